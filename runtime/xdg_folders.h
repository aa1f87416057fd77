#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace korvane {

// The user's base folders, found once with one set of fallbacks, so that the settings, the
// autostart entry, the pairing log and the single-instance socket never disagree about where
// the user lives:
// - home: $HOME when it names an absolute path, else the password database's entry for the real
//   user, else none;
// - config: $XDG_CONFIG_HOME when absolute, else home/.config, else none;
// - runtime: $XDG_RUNTIME_DIR when absolute, else none (the base-directory rule offers no
//   fallback that is guaranteed private).
// A value: it reads nothing after it was made.
class XdgFolders {
 public:
  // Looks up an environment variable, std::getenv in the program, a table in tests.
  using Environment = std::function<std::optional<std::string>(const char* name)>;
  // The password database's home of the real user.
  using PasswordHome = std::function<std::optional<std::filesystem::path>()>;

  [[nodiscard]] static XdgFolders find(const Environment& environment,
                                       const PasswordHome& passwordHome);
  // The process's environment and the password database. Call it on the main thread before
  // other threads exist or change the environment.
  [[nodiscard]] static XdgFolders ofProcess();

  [[nodiscard]] const std::optional<std::filesystem::path>& home() const { return home_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& config() const { return config_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& runtime() const { return runtime_; }
  // home came from the password database because $HOME was unusable.
  [[nodiscard]] bool homeFromPasswordDatabase() const { return homeFromPasswordDatabase_; }

 private:
  std::optional<std::filesystem::path> home_;
  std::optional<std::filesystem::path> config_;
  std::optional<std::filesystem::path> runtime_;
  bool homeFromPasswordDatabase_ = false;
};

}  // namespace korvane
