#include "platform/linux/desktop/journal_system_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <string>

#include "runtime/application_identifier.h"

namespace korvane {

namespace {
constexpr char kJournalSocket[] = "/run/systemd/journal/socket";
}

JournalSystemLog::JournalSystemLog() {
  struct stat info {};
  journal_ = stat(kJournalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
}

int JournalSystemLog::priority(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return LOG_DEBUG;
    case LogLevel::info:
      return LOG_INFO;
    case LogLevel::defaultLevel:
      return LOG_NOTICE;
    case LogLevel::error:
      return LOG_ERR;
    case LogLevel::fault:
      return LOG_CRIT;
  }
  return LOG_NOTICE;
}

void JournalSystemLog::write(std::string_view category, LogLevel level, std::string_view message) {
  if (!journal_) {
    fallback_.write(category, level, message);
    return;
  }
  // Fields are passed as printf arguments, never as formats, so a message cannot inject fields.
  const std::string text(message);
  const std::string cat(category);
  const std::string id(kApplicationIdentifier);
  if (sd_journal_send("MESSAGE=%s", text.c_str(), "PRIORITY=%i", priority(level),
                      "SYSLOG_IDENTIFIER=%s", id.c_str(), "CATEGORY=%s", cat.c_str(),
                      nullptr) < 0) {
    fallback_.write(category, level, message);
  }
}

}  // namespace korvane
