#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "runtime/system_log.h"

namespace korvane {

// The system log on journald: each entry carries the message, its priority, the application
// identifier as SYSLOG_IDENTIFIER (so `journalctl -t org.korvane.Korvane` finds it) and the
// category as CATEGORY. Entries go to the journal's socket in its native protocol through a socket
// of our own that never waits: an entry the journal cannot take at once is dropped and counted,
// and the next one that gets through is preceded by an entry saying how many were lost. Without a
// journal (no socket, or it refuses us) entries go to standard error instead. Callable from any
// thread.
class JournalSystemLog final : public SystemLog {
 public:
  static constexpr std::string_view kJournalSocket = "/run/systemd/journal/socket";

  JournalSystemLog() : JournalSystemLog(std::filesystem::path(kJournalSocket)) {}
  // Sends to the datagram socket at `socket` instead (tests).
  explicit JournalSystemLog(const std::filesystem::path& socket);
  ~JournalSystemLog() override;
  JournalSystemLog(const JournalSystemLog&) = delete;
  JournalSystemLog& operator=(const JournalSystemLog&) = delete;

  void write(std::string_view category, LogLevel level, std::string_view message) override;

  // Whether entries reach a journal (else standard error).
  [[nodiscard]] bool journal() const { return fd_ >= 0; }
  [[nodiscard]] uint64_t dropped() const { return dropped_.load(); }

  // The syslog priority of a level.
  [[nodiscard]] static int priority(LogLevel level);

 private:
  // 1 sent, 0 the journal is busy, -1 it cannot be reached.
  int send(std::string_view category, LogLevel level, std::string_view message) const;

  int fd_ = -1;
  std::atomic<uint64_t> dropped_{0};
  StderrSystemLog fallback_;
};

}  // namespace korvane
