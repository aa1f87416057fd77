/*
 * Sends each log entry to journald as one datagram over a non-blocking Unix socket. When the
 * constructor cannot connect, fd_ stays at -1 and write passes entries to the fallback. Otherwise
 * write first reports losses held in dropped_, then sends the entry itself, and the three-way
 * result of send decides whether that entry is done, counted as lost or given to the fallback.
 */
#include "platform/linux/desktop/journal_system_log.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/application_identifier.h"

namespace korvane {

namespace {

// One field of the native protocol in its binary form (name, newline, little-endian 64-bit
// length, the value, newline), which carries any bytes: a message cannot add fields of its own.
struct Field {
  std::string head;
  std::array<uint8_t, 8> size{};
  std::string_view value;

  // Only head owns its bytes; value stays a view, so the text behind it must outlive the Field. A
  // value of 300 bytes gives the size bytes 2C 01 and then six zeros.
  Field(std::string_view name, std::string_view v) : head(name), value(v) {
    head.push_back('\n');
    uint64_t n = value.size();
    for (auto& byte : size) {
      byte = static_cast<uint8_t>(n & 0xFF);
      n >>= 8;
    }
  }
};

}  // namespace

JournalSystemLog::JournalSystemLog(const std::filesystem::path& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = socketPath.string();
  // A path that would fill sun_path exactly is refused too, which leaves at least one zero byte
  // after the copy as terminator.
  if (path.size() >= sizeof address.sun_path)
    return;
  std::memcpy(address.sun_path, path.c_str(), path.size());
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0)
    return;
  if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

JournalSystemLog::~JournalSystemLog() {
  if (fd_ >= 0)
    close(fd_);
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

int JournalSystemLog::send(std::string_view category,
                           LogLevel level,
                           std::string_view message) const {
  // Kept in a named variable because its Field holds just a view, which sendmsg reads further
  // down.
  const std::string priorityText = std::to_string(priority(level));
  const std::array<Field, 4> fields = {Field("MESSAGE", message), Field("PRIORITY", priorityText),
                                       Field("SYSLOG_IDENTIFIER", kApplicationIdentifier),
                                       Field("CATEGORY", category)};
  static constexpr char kNewline = '\n';
  // Four slices per field, sixteen in all, which sendmsg gathers into a single datagram without
  // first joining them in a buffer.
  std::array<iovec, fields.size() * 4> parts{};
  std::size_t at = 0;
  for (const Field& field : fields) {
    parts[at++] = {const_cast<char*>(field.head.data()), field.head.size()};
    parts[at++] = {const_cast<uint8_t*>(field.size.data()), field.size.size()};
    parts[at++] = {const_cast<char*>(field.value.data()), field.value.size()};
    parts[at++] = {const_cast<char*>(&kNewline), 1};
  }
  msghdr header{};
  header.msg_iov = parts.data();
  header.msg_iovlen = parts.size();
  ssize_t n = 0;
  do {
    n = sendmsg(fd_, &header, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0)
    return 1;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS ? 0 : -1;
}

void JournalSystemLog::write(std::string_view category, LogLevel level, std::string_view message) {
  if (fd_ < 0) {
    fallback_.write(category, level, message);
    return;
  }
  // The exchange hands the count to one thread alone, so concurrent writers do not report the same
  // loss twice. If the report does not get through, the count goes back plus one for the current
  // entry, which is then not tried: 7 becomes 8.
  if (const uint64_t lost = dropped_.exchange(0); lost > 0) {
    const std::string text = std::to_string(lost) + std::string(StderrSystemLog::kDropped);
    if (send(StderrSystemLog::kCategory, LogLevel::error, text) != 1) {
      dropped_ += lost + 1;
      return;
    }
  }
  const int sent = send(category, level, message);
  if (sent == 0) {
    ++dropped_;
  } else if (sent < 0) {
    fallback_.write(category, level, message);
  }
}

}  // namespace korvane
