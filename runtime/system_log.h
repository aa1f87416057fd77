#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Severity of a system-log entry, from the least to the most severe.
enum class LogLevel { debug, info, defaultLevel, error, fault };

[[nodiscard]] std::string_view rawValue(LogLevel level);

// The system's log. Every entry carries the application identifier as its subsystem, a category
// ("Pairing", "Input") and a level. Nothing is redacted. Implementations say from which threads
// they may be called; a failing log drops the entry silently.
class SystemLog {
 public:
  virtual ~SystemLog() = default;
  virtual void write(std::string_view category, LogLevel level, std::string_view message) = 0;
};

// One line per entry on standard error, written with a single system call so that lines from
// several threads never interleave. Never waits: a line that cannot be written at once (a pipe
// nobody reads, a terminal stopped with Ctrl+S) is dropped and counted, and the next line that
// gets through is preceded by one saying how many were lost. Terminals and pipes are written
// through a non-blocking description of their own, opened anew so that the shell's stays as it
// was; anything else is asked for room first. Lines are cut at PIPE_BUF, the most a pipe takes
// whole. Callable from any thread.
class StderrSystemLog final : public SystemLog {
 public:
  static constexpr std::string_view kCategory = "Log";
  static constexpr std::string_view kDropped =
      " lines were dropped: the log output was not being read";

  StderrSystemLog() : StderrSystemLog(2) {}
  // Writes to `fd` instead (tests); it stays the caller's.
  explicit StderrSystemLog(int fd);
  ~StderrSystemLog() override;
  StderrSystemLog(const StderrSystemLog&) = delete;
  StderrSystemLog& operator=(const StderrSystemLog&) = delete;

  void write(std::string_view category, LogLevel level, std::string_view message) override;
  [[nodiscard]] uint64_t dropped() const { return dropped_.load(); }

  // "org.korvane.Korvane[Pairing] error: text", without the line feed.
  [[nodiscard]] static std::string format(std::string_view category,
                                          LogLevel level,
                                          std::string_view message);

 private:
  bool put(std::string line);

  int fd_;
  int own_ = -1;  // fd_'s file opened again without blocking, when it could be
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> cut_{false};
};

// Keeps every entry for tests. Not synchronised: confine it to one thread, as tests on virtual
// executors do.
class RecordingSystemLog final : public SystemLog {
 public:
  struct Entry {
    std::string category;
    LogLevel level = LogLevel::defaultLevel;
    std::string message;
    bool operator==(const Entry&) const = default;
  };

  void write(std::string_view category, LogLevel level, std::string_view message) override {
    entries_.push_back(Entry{std::string(category), level, std::string(message)});
  }

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace korvane
