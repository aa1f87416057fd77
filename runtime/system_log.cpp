#include "runtime/system_log.h"

#include <limits.h>
#include <poll.h>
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
  if (const uint64_t lost = dropped_.exchange(0); lost > 0) {
    if (!put(format(kCategory, LogLevel::error, std::to_string(lost) + std::string(kDropped)))) {
      dropped_ += lost + 1;
      return;
    }
  }
  if (!put(format(category, level, message)))
    ++dropped_;
}

bool StderrSystemLog::put(std::string line) {
  // Room for one whole line, asked without waiting: a pipe with a free page takes up to PIPE_BUF
  // bytes in one piece.
  pollfd ready{fd_, POLLOUT, 0};
  int polled = 0;
  do {
    polled = poll(&ready, 1, 0);
  } while (polled < 0 && errno == EINTR);
  if (polled != 1 || (ready.revents & POLLOUT) == 0)
    return false;
  if (line.size() >= PIPE_BUF)
    line.resize(PIPE_BUF - 1);
  line.push_back('\n');
  ssize_t n = 0;
  do {
    n = ::write(fd_, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  return n > 0;
}

}  // namespace korvane
