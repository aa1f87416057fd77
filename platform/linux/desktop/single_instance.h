#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/application_identifier.h"
#include "runtime/executor.h"
#include "runtime/readiness_watch.h"

namespace korvane {

// One running copy per user session. The first copy takes an exclusive lock on
// <runtime dir>/<name>.lock and listens on <runtime dir>/<name>.socket (the name is
// org.korvane.Korvane, or that of the virtual phones' runs); a
// later copy finds the lock taken, connects and so asks the first to show itself, then quits. The
// lock (not the socket) decides, so a socket left behind by a crash is simply replaced, and a
// socket path too long to bind only makes the running copy unreachable. Only a runtime folder of
// this user that nobody else may write, with a lock that is no symbolic link, is used; otherwise
// the lock and socket go to <fallback base>/korvane-<uid>, a folder created private (and refused
// unless it is this user's, private and no link). Only connections from this user count. Lives on
// the main executor; onActivate is called there.
class SingleInstance {
 public:
  enum class Role {
    primary,      // this is the running copy
    secondary,    // another copy runs; call activateRunning() and quit
    unavailable,  // neither folder is usable: problem() says why; run without the guarantee
  };

  static constexpr const char* kFallbackBase = "/tmp";
  // The lock of runs with virtual phones, which leave the user's phones and settings alone and so
  // may run beside the program.
  static constexpr std::string_view kVirtualPhoneName = "org.korvane.Korvane.VirtualPhone";

  // `runtimeDir` is the user's runtime folder (XdgFolders::runtime()); `name` names the lock and
  // the socket, the application identifier unless another kind of run has its own.
  [[nodiscard]] static std::unique_ptr<SingleInstance> claim(
      Executor& main,
      const std::optional<std::filesystem::path>& runtimeDir,
      const std::filesystem::path& fallbackBase = kFallbackBase,
      std::string_view name = kApplicationIdentifier);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] Role role() const { return role_; }
  // Why the runtime folder was not used (and, when unavailable, why the fallback was not either);
  // empty when it was.
  [[nodiscard]] const std::string& problem() const { return problem_; }
  // Another copy was started.
  std::function<void()> onActivate;

  // Secondary: asks the running copy to show itself; false when it cannot be reached.
  [[nodiscard]] bool activateRunning() const;
  // Primary: takes the waiting connections (the readiness watch calls this).
  void process() const;

 private:
  SingleInstance() = default;
  // Takes or finds the lock in `dir`; false, with `why`, when it cannot be opened or taken.
  bool lockIn(const std::filesystem::path& dir, std::string& why);
  void listen(Executor& main);

  std::string name_;
  Role role_ = Role::unavailable;
  std::string problem_;
  std::filesystem::path socketPath_;
  int lock_ = -1;
  int listen_ = -1;
  ReadinessWatch watch_;
};

}  // namespace korvane
