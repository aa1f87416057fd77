#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// A 128-bit UUID. Text form is the canonical upper-case 8-4-4-4-12 string; ordering is by that text
// (which is the same as ordering by the bytes).
class Uuid {
 public:
  constexpr Uuid() = default;
  constexpr explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  // Accepts the canonical form in either case; anything else is no value.
  static std::optional<Uuid> parse(std::string_view text);
  // A random (version 4) UUID.
  static Uuid random();
  // The name-based (version 5, SHA-1) UUID of `name` in `space`.
  static Uuid nameBased(const Uuid& space, std::string_view name);

  [[nodiscard]] std::string uuidString() const;
  [[nodiscard]] const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend auto operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

}  // namespace korvane

template <>
struct std::hash<korvane::Uuid> {
  std::size_t operator()(const korvane::Uuid& id) const noexcept;
};
