#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace korvane {

// SHA-1 of `data`, for name-based (version 5) UUIDs only; not for anything that needs a secure
// hash.
std::array<uint8_t, 20> sha1(std::span<const uint8_t> data);

}  // namespace korvane
