#include "runtime/system_log.h"

#include <unistd.h>

#include <cerrno>

#include "runtime/application_identifier.h"

namespace korvane {

std::string_view rawValue(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return "debug";
    case LogLevel::info:
      return "info";
    case LogLevel::defaultLevel:
      return "default";
    case LogLevel::error:
      return "error";
    case LogLevel::fault:
      return "fault";
  }
  return "default";
}

std::string StderrSystemLog::format(std::string_view category,
                                    LogLevel level,
                                    std::string_view message) {
  std::string line;
  line.reserve(kApplicationIdentifier.size() + category.size() + message.size() + 12);
  line.append(kApplicationIdentifier).append("[").append(category).append("] ");
  line.append(rawValue(level)).append(": ").append(message);
  return line;
}

void StderrSystemLog::write(std::string_view category, LogLevel level, std::string_view message) {
  std::string line = format(category, level, message);
  line.push_back('\n');
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace korvane
