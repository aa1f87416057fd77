/*
 * Keeps the latest pairing lines in memory and mirrors them to a file. record() writes to the
 * system log on the caller's thread and posts the stamped line to the file queue, where append()
 * trims the list and replaces the whole file. Because only that queue touches the list, it needs
 * no lock. File errors go to the system log and never back to the caller.
 */
#include "bluetooth/pairing_diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "runtime/application_identifier.h"
#include "runtime/asio_executor.h"
#include "runtime/xdg_folders.h"

namespace korvane {
namespace {

std::string failure(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::strerror(error);
}

// write() may take only part of the data or be interrupted by a signal, so it loops until nothing
// is left. On false, errno holds the cause if write() set one.
bool writeAll(int fd, const std::string& content) {
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

// Replaces `file` by `content` so that a reader sees the old or the new file, never a part: a
// temporary file beside it, flushed to disk, renamed over it. Answers what went wrong, if anything.
std::optional<std::string> writeAtomically(const std::filesystem::path& file,
                                           const std::string& content) {
  const std::filesystem::path folder = file.parent_path();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    return folder.string() + ": " + ec.message();

  // The temporary file sits in the target's folder because rename() replaces atomically only
  // within one file system. mkostemp fills in the X's, so `temporary` holds the real name
  // afterwards.
  std::string name = file.filename().string();
  name.insert(name.begin(), '.');
  name.append(".XXXXXX");
  std::string temporary = (folder / name).string();
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0)
    return failure(temporary, errno);
  int error = 0;
  // A write that returns 0 sets no errno, so EIO stands in when there is no code; otherwise the
  // failure would pass for success.
  if (!writeAll(fd, content) || fsync(fd) != 0)
    error = errno != 0 ? errno : EIO;
  // close() can report a late write error, but an earlier error is kept as the cause.
  if (close(fd) != 0 && error == 0)
    error = errno;
  if (error == 0 && std::rename(temporary.c_str(), file.c_str()) != 0)
    error = errno;
  if (error != 0) {
    // The target has not been replaced at this point, so the previous log stays readable.
    unlink(temporary.c_str());
    return failure(file, error);
  }
  // The rename itself is durable only once the folder is flushed; a failure here loses nothing yet.
  if (const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return std::nullopt;
}

}  // namespace

PairingDiagnostics::PairingDiagnostics(SystemLog& systemLog)
    : PairingDiagnostics(systemLog, XdgFolders::ofProcess().home()) {}

PairingDiagnostics::PairingDiagnostics(SystemLog& systemLog,
                                       std::optional<std::filesystem::path> homeDirectory)
    : PairingDiagnostics(systemLog,
                         std::make_unique<AsioExecutor>(std::string(kApplicationIdentifier) +
                                                        std::string(kFileQueueSuffix)),
                         std::move(homeDirectory),
                         systemWallClock_) {}

PairingDiagnostics::PairingDiagnostics(SystemLog& systemLog,
                                       std::unique_ptr<Executor> fileQueue,
                                       std::optional<std::filesystem::path> homeDirectory,
                                       const WallClock& wallClock)
    : systemLog_(systemLog), wallClock_(wallClock), fileQueue_(std::move(fileQueue)) {
  if (homeDirectory)
    logFile_ = *homeDirectory / std::filesystem::path(kLogFile);
}

// Queued work holds a bare `this`, so an empty task is queued behind it and waited for. On the
// file queue itself that wait would never end, hence the check.
PairingDiagnostics::~PairingDiagnostics() {
  if (!fileQueue_->isCurrent())
    (void)fileQueue_->sync([] {});
}

void PairingDiagnostics::record(std::string_view text) {
  systemLog_.write(kCategory, LogLevel::defaultLevel, text);
  // Stamped here rather than in append(), so the time is that of the event even when the queue
  // lags.
  std::string line = iso8601(wallClock_.now());
  line.push_back(' ');
  line.append(text);
  fileQueue_->post([this, line = std::move(line)]() mutable { append(std::move(line)); });
}

void PairingDiagnostics::append(std::string line) {
  lines_.push_back(std::move(line));
  while (lines_.size() > kMaximumLines)
    lines_.pop_front();

  std::optional<std::string> error;
  if (!logFile_) {
    error = "no home directory";
  } else {
    std::string content;
    for (const std::string& l : lines_)
      content.append(l).push_back('\n');
    error = writeAtomically(*logFile_, content);
  }
  if (error)
    systemLog_.write(kCategory, LogLevel::error, std::string(kWriteFailed) + *error);
}

}  // namespace korvane
