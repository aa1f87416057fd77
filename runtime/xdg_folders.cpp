/*
 * Works out the home, config and runtime folders from two lookup functions handed in by the
 * caller. Home is settled first because config falls back to it; a value that is not an absolute
 * path counts as unset.
 */
#include "runtime/xdg_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvane {

namespace {

std::optional<std::filesystem::path> absolute(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/')
    return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> passwordDatabaseHome() {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when there is no fixed limit, and 16384 bytes are used then. The entry's
  // strings live in this buffer, so the path is copied out before it goes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // With no entry for the user the call still returns 0 and only leaves found null, so both are
  // tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::string> processVariable(const char* name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read on the main thread, before other threads exist
  const char* value = std::getenv(name);
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

}  // namespace

XdgFolders XdgFolders::find(const Environment& environment, const PasswordHome& passwordHome) {
  XdgFolders folders;
  folders.home_ = absolute(environment("HOME"));
  if (!folders.home_) {
    folders.home_ = passwordHome();
    folders.homeFromPasswordDatabase_ = folders.home_.has_value();
  }
  folders.config_ = absolute(environment("XDG_CONFIG_HOME"));
  if (!folders.config_ && folders.home_)
    folders.config_ = *folders.home_ / ".config";
  folders.runtime_ = absolute(environment("XDG_RUNTIME_DIR"));
  return folders;
}

XdgFolders XdgFolders::ofProcess() {
  return find(processVariable, passwordDatabaseHome);
}

}  // namespace korvane
