#pragma once

#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/executor.h"
#include "runtime/system_log.h"
#include "runtime/wall_clock.h"

namespace korvane {

// The pairing log, owned by the transport. Every line goes to the system log (category "Pairing")
// and, timestamped, into a file under the home directory that holds the last kMaximumLines lines of
// this run. record() may be called from any thread; the file is rewritten on the file queue, in
// record order. The system log must accept writes from the caller's thread and the file queue.
class PairingDiagnostics {
 public:
  static constexpr std::size_t kMaximumLines = 250;
  static constexpr std::string_view kCategory = "Pairing";
  static constexpr std::string_view kFileQueueSuffix = ".diagnostics";
  static constexpr std::string_view kLogFile = "Library/Logs/Korvane/bluetooth.log";
  // Followed by the platform's description of the failure.
  static constexpr std::string_view kWriteFailed = "Cannot write connection diagnostics: ";

  // The file queue on its own thread, the user's home directory, the system's calendar clock.
  explicit PairingDiagnostics(SystemLog& systemLog);
  // The same under `homeDirectory` (XdgFolders::home()).
  PairingDiagnostics(SystemLog& systemLog, std::optional<std::filesystem::path> homeDirectory);
  // `homeDirectory` absent: every file write fails (and says so on the system log).
  PairingDiagnostics(SystemLog& systemLog,
                     std::unique_ptr<Executor> fileQueue,
                     std::optional<std::filesystem::path> homeDirectory,
                     const WallClock& wallClock);
  // Waits for the file work already recorded, so that the last lines (a STOP) reach the file.
  ~PairingDiagnostics();
  PairingDiagnostics(const PairingDiagnostics&) = delete;
  PairingDiagnostics& operator=(const PairingDiagnostics&) = delete;

  void record(std::string_view text);

  // Absent without a home directory.
  [[nodiscard]] const std::optional<std::filesystem::path>& logFile() const { return logFile_; }

 private:
  void append(std::string line);

  SystemLog& systemLog_;
  SystemWallClock systemWallClock_;
  const WallClock& wallClock_;
  std::optional<std::filesystem::path> logFile_;
  std::deque<std::string> lines_;        // only on fileQueue_
  std::unique_ptr<Executor> fileQueue_;  // last: stops before what its work touches goes away
};

}  // namespace korvane
