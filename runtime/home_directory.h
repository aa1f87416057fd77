#pragma once

#include <filesystem>
#include <optional>

namespace korvane {

// The user's home: $HOME when it names an absolute path, otherwise the password database's entry
// for the real user. Absent when neither answers.
[[nodiscard]] std::optional<std::filesystem::path> userHomeDirectory();

}  // namespace korvane
