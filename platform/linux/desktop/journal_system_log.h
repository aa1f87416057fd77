#pragma once

#include <string_view>

#include "runtime/system_log.h"

namespace korvane {

// The system log on journald: each entry carries the message, its priority, the application
// identifier as SYSLOG_IDENTIFIER and the category as CATEGORY. Without a journal (no systemd)
// entries go to standard error. sd_journal_send is thread-safe, so any thread may write.
class JournalSystemLog final : public SystemLog {
 public:
  JournalSystemLog();
  void write(std::string_view category, LogLevel level, std::string_view message) override;

  // The syslog priority of a level.
  [[nodiscard]] static int priority(LogLevel level);

 private:
  bool journal_ = false;
  StderrSystemLog fallback_;
};

}  // namespace korvane
