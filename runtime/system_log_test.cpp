#include "runtime/system_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace korvane {
namespace {

// Everything waiting in the pipe, read without blocking.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0)
      return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(StderrSystemLogTest, APipeNobodyReadsLosesLinesButNeverHoldsTheWriterUp) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
  // The write end blocks, as a shell's pipe does; only the test's reading end does not.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, 0), 0);
  StderrSystemLog log(fds[1]);
  constexpr int kLines = 5000;  // far more than a pipe holds
  for (int i = 0; i < kLines; ++i)
    log.write("Input", LogLevel::info, "report " + std::to_string(i));
  const std::string held = drain(fds[0]);
  const auto kept = std::count(held.begin(), held.end(), '\n');
  EXPECT_GT(kept, 0);
  EXPECT_EQ(kept + static_cast<long>(log.dropped()), kLines);
  EXPECT_EQ(held.substr(0, held.find('\n')), "org.korvane.Korvane[Input] info: report 0");

  const uint64_t lost = log.dropped();
  log.write("Program", LogLevel::defaultLevel, "stopped");
  EXPECT_EQ(drain(fds[0]), "org.korvane.Korvane[Log] error: " + std::to_string(lost) +
                               std::string(StderrSystemLog::kDropped) +
                               "\norg.korvane.Korvane[Program] default: stopped\n");
  EXPECT_EQ(log.dropped(), 0u);

  // A line longer than a pipe takes whole is cut, not split between writes.
  log.write("Input", LogLevel::info, std::string(std::size_t{3} * PIPE_BUF, 'x'));
  EXPECT_EQ(drain(fds[0]).size(), static_cast<std::size_t>(PIPE_BUF));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace korvane
