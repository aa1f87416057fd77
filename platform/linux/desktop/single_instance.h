#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "runtime/executor.h"
#include "runtime/readiness_watch.h"

namespace korvane {

// One running copy per user session. The first copy takes an exclusive lock on
// <runtime dir>/org.korvane.Korvane.lock and listens on <runtime dir>/org.korvane.Korvane.socket; a
// later copy finds the lock taken, connects and so asks the first to show itself, then quits. The
// lock (not the socket) decides, so a socket left behind by a crash is simply replaced. Only a
// runtime folder of this user that nobody else may write is used, and only connections from this
// user count. Lives on the main executor; onActivate is called there.
class SingleInstance {
 public:
  enum class Role {
    primary,      // this is the running copy
    secondary,    // another copy runs; call activateRunning() and quit
    unavailable,  // no usable runtime folder: run without the guarantee
  };

  // `runtimeDir` is the user's runtime folder (XdgFolders::runtime()).
  [[nodiscard]] static std::unique_ptr<SingleInstance> claim(
      Executor& main,
      const std::optional<std::filesystem::path>& runtimeDir);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] Role role() const { return role_; }
  // Another copy was started.
  std::function<void()> onActivate;

  // Secondary: asks the running copy to show itself; false when it cannot be reached.
  [[nodiscard]] bool activateRunning() const;
  // Primary: takes the waiting connections (the readiness watch calls this).
  void process() const;

 private:
  SingleInstance() = default;

  Role role_ = Role::unavailable;
  std::filesystem::path socketPath_;
  int lock_ = -1;
  int listen_ = -1;
  ReadinessWatch watch_;
};

}  // namespace korvane
