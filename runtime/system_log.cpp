#include "runtime/system_log.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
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

StderrSystemLog::StderrSystemLog(int fd) : fd_(fd) {
  // A file never blocks, and a description of our own would keep an offset of its own: lines of
  // other writers to the same file (Qt's warnings) would overwrite ours.
  struct stat status {};
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
    return;
  // O_NONBLOCK belongs to the open file description, which the shell shares: open a new one.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  own_ = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

StderrSystemLog::~StderrSystemLog() {
  if (own_ >= 0)
    ::close(own_);
}

bool StderrSystemLog::put(std::string line) {
  if (line.size() >= PIPE_BUF - 1)
    line.resize(PIPE_BUF - 2);
  line.push_back('\n');
  // A terminal may take part of a line; the next line then starts on a line of its own.
  if (cut_.load())
    line.insert(line.begin(), '\n');
  int fd = own_;
  if (fd < 0) {
    // A socket or the like: room for one whole line, asked without waiting.
    fd = fd_;
    pollfd ready{fd, POLLOUT, 0};
    int polled = 0;
    do {
      polled = poll(&ready, 1, 0);
    } while (polled < 0 && errno == EINTR);
    if (polled != 1 || (ready.revents & POLLOUT) == 0)
      return false;
  }
  // A terminal also refuses a non-blocking write while another thread's write is under way: that
  // passes in moments, unlike a full buffer, so a few more tries are worth it.
  constexpr int kTries = 16;
  ssize_t n = 0;
  for (int tries = 0; tries < kTries; ++tries) {
    n = ::write(fd, line.data(), line.size());
    if (n >= 0 || (errno != EINTR && errno != EAGAIN))
      break;
    sched_yield();
  }
  if (n <= 0)
    return false;
  cut_ = static_cast<std::size_t>(n) < line.size();
  return true;
}

}  // namespace korvane
