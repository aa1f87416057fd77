#include "runtime/system_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvane {
namespace {

// What arrives until `text` satisfies `done`; a terminal hands written bytes to its reader in its
// own time, so this waits for them (up to twenty seconds), never for a fixed while.
std::string readUntil(int fd, const std::function<bool(const std::string&)>& done) {
  std::string text;
  char buffer[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0)
      continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0)
      text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

long lineCount(const std::string& text) {
  return std::count(text.begin(), text.end(), '\n');
}

// Where a user's standard error goes when nobody reads it: a pipe (`korvane | less` left
// unscrolled) or a terminal (its output stopped). Both ends are the test's; the writing end
// blocks, as a shell's does.
struct Outlet {
  const char* name;
  bool (*open)(int& reader, int& writer);
  // Whether lost and kept lines are counted against each other after a flood. A terminal hands
  // bytes on through a kernel worker, which under load is too loose a clock for that.
  bool countFlood;
};

bool openPipe(int& reader, int& writer) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0)
    return false;
  reader = fds[0];
  writer = fds[1];
  return true;
}

bool openTerminal(int& reader, int& writer) {
  if (openpty(&reader, &writer, nullptr, nullptr, nullptr) != 0)
    return false;
  termios raw{};
  tcgetattr(writer, &raw);
  cfmakeraw(&raw);  // lines arrive as written
  tcsetattr(writer, TCSANOW, &raw);
  return true;
}

// Redirected to a file, the log shares the file with whatever else the process writes there
// (Qt's own warnings, say): neither may write over the other's lines.
TEST(StderrSystemLogTest, AFileSharedWithOtherWritersKeepsEveryLine) {
  char path[] = "/tmp/korvane-log-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  {
    StderrSystemLog log(file);
    log.write("Program", LogLevel::defaultLevel, "running with 1 virtual phone");
    const std::string other = "qt.svg: an unsupported element\n";
    ASSERT_EQ(::write(file, other.data(), other.size()), static_cast<ssize_t>(other.size()));
    log.write("Pairing", LogLevel::defaultLevel, "START");
  }
  std::string text(4096, '\0');
  const ssize_t n = pread(file, text.data(), text.size(), 0);
  ASSERT_GT(n, 0);
  text.resize(static_cast<std::size_t>(n));
  close(file);
  EXPECT_EQ(text,
            "org.korvane.Korvane[Program] default: running with 1 virtual phone\n"
            "qt.svg: an unsupported element\n"
            "org.korvane.Korvane[Pairing] default: START\n");
}

TEST(StderrSystemLogTest, OutputNobodyReadsLosesLinesButNeverHoldsTheWriterUp) {
  for (const Outlet& outlet :
       {Outlet{"pipe", openPipe, true}, Outlet{"terminal", openTerminal, false}}) {
    SCOPED_TRACE(outlet.name);
    int reader = -1;
    int writer = -1;
    ASSERT_TRUE(outlet.open(reader, writer));
    ASSERT_EQ(fcntl(reader, F_SETFL, O_NONBLOCK), 0);
    StderrSystemLog log(writer);

    // A burst as at start-up, with nobody reading yet, is kept whole.
    for (int i = 0; i < 40; ++i)
      log.write("Pairing", LogLevel::defaultLevel, "SUBSCRIBE 2A4D peer=5EED0001");
    EXPECT_EQ(log.dropped(), 0u);
    std::string held = readUntil(reader, [](const std::string& t) { return lineCount(t) == 40; });
    EXPECT_EQ(lineCount(held), 40);
    if (!outlet.countFlood) {
      close(reader);
      close(writer);
      continue;
    }

    constexpr int kLines = 4000;  // far more than either holds
    for (int i = 0; i < kLines; ++i)
      log.write("Input", LogLevel::info, "report " + std::to_string(i));
    const uint64_t lost = log.dropped();
    EXPECT_GT(lost, 0u);
    const std::string last = "org.korvane.Korvane[Program] default: stopped\n";
    auto ended = [&](const std::string& t) {
      return t.size() >= last.size() && t.compare(t.size() - last.size(), last.size(), last) == 0;
    };
    // Once what was kept is read (the last of it perhaps cut short), the next line gets through.
    held = readUntil(reader, [&](const std::string& t) {
      return lineCount(t) + static_cast<long>(lost) >= kLines - 1;
    });
    log.write("Program", LogLevel::defaultLevel, "stopped");
    held += readUntil(reader, ended);
    EXPECT_EQ(log.dropped(), 0u);
    // Every line that began got its own line (a terminal may have cut the last one short).
    std::vector<std::string> lines;
    for (std::size_t at = 0, end = 0; at < held.size(); at = end + 1) {
      end = held.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "an unfinished line";
      lines.push_back(held.substr(at, end - at));
    }
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "org.korvane.Korvane[Input] info: report 0");
    EXPECT_EQ(lines.size() - 2 + lost, static_cast<std::size_t>(kLines));
    EXPECT_EQ(lines[lines.size() - 2], "org.korvane.Korvane[Log] error: " + std::to_string(lost) +
                                           std::string(StderrSystemLog::kDropped));
    EXPECT_EQ(lines.back(), "org.korvane.Korvane[Program] default: stopped");

    // A line longer than a pipe takes whole is cut, not split between writes.
    log.write("Input", LogLevel::info, std::string(std::size_t{3} * PIPE_BUF, 'x'));
    EXPECT_EQ(readUntil(reader, [](const std::string& t) { return lineCount(t) == 1; }).size(),
              static_cast<std::size_t>(PIPE_BUF) - 1);
    EXPECT_EQ(fcntl(writer, F_GETFL) & O_NONBLOCK, 0) << "the shared description was changed";
    close(reader);
    close(writer);
  }
}

}  // namespace
}  // namespace korvane
