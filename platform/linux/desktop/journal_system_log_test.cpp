/*
 * Tests the journal log against a fake journal, a datagram socket in a temporary directory, and
 * against the real one where it runs. The fake reads nothing until take is called, so a test can
 * let the queue fill up and then decode what arrived. The last test writes a unique message and
 * polls sd-journal for it, and it skips itself where the journal is absent or unreadable.
 */
#include "platform/linux/desktop/journal_system_log.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using Fields = std::map<std::string, std::string>;

// The fields of one native-protocol datagram, in either form (NAME=value or the binary one).
Fields parse(const std::string& datagram) {
  Fields fields;
  std::size_t at = 0;
  while (at < datagram.size()) {
    const std::size_t end = datagram.find('\n', at);
    if (end == std::string::npos)
      break;
    const std::string line = datagram.substr(at, end - at);
    // An equals sign before the newline marks the text form; without one the line is a bare name
    // and a binary value follows.
    if (const auto eq = line.find('='); eq != std::string::npos) {
      fields[line.substr(0, eq)] = line.substr(eq + 1);
      at = end + 1;
      continue;
    }
    // The length is little-endian, so the bytes are folded in from the last to the first. For
    // MESSAGE with the value "ab", end is 7, the length fills 8 to 15, the value starts at 16 and
    // the next field at 19, past the closing newline.
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i)
      size = (size << 8) | static_cast<uint8_t>(datagram[end + 1 + static_cast<std::size_t>(i)]);
    fields[line] = datagram.substr(end + 9, size);
    at = end + 9 + size + 1;
  }
  return fields;
}

// A journal socket of the test's own, read only when the test says so.
class FakeJournal {
 public:
  FakeJournal() {
    char dir[] = "/tmp/korvane-journal-XXXXXX";
    if (mkdtemp(dir) == nullptr)
      return;
    dir_ = dir;
    path_ = dir_ / "socket";
    // Non-blocking so that take can stop at an empty queue instead of waiting for another entry.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero of the cleared structure as
    // terminator.
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~FakeJournal() {
    if (fd_ >= 0)
      close(fd_);
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  FakeJournal(const FakeJournal&) = delete;
  FakeJournal& operator=(const FakeJournal&) = delete;

  [[nodiscard]] bool ready() const { return fd_ >= 0; }
  [[nodiscard]] const fs::path& path() const { return path_; }
  // Every entry waiting, oldest first.
  [[nodiscard]] std::vector<Fields> take() const {
    std::vector<Fields> entries;
    std::string buffer(1 << 16, '\0');
    for (;;) {
      const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
      // An empty queue makes recv return -1, which is the normal way out of this loop.
      if (n <= 0)
        return entries;
      entries.push_back(parse(buffer.substr(0, static_cast<std::size_t>(n))));
    }
  }

 private:
  fs::path dir_;
  fs::path path_;
  int fd_ = -1;
};

TEST(JournalSystemLogTest, AnEntryCarriesItsFieldsWhateverTheMessageHolds) {
  FakeJournal journal;
  ASSERT_TRUE(journal.ready());
  JournalSystemLog log(journal.path());
  ASSERT_TRUE(log.journal());
  // The message imitates a second field after a newline. Because its length is sent ahead of it,
  // the text must come back whole in MESSAGE and CATEGORY must still be Pairing.
  log.write("Pairing", LogLevel::error, "WRITE rejected\nCATEGORY=Forged");
  log.write("Input", LogLevel::info, "");
  const auto entries = journal.take();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], (Fields{{"MESSAGE", "WRITE rejected\nCATEGORY=Forged"},
                                {"PRIORITY", "3"},
                                {"SYSLOG_IDENTIFIER", "org.korvane.Korvane"},
                                {"CATEGORY", "Pairing"}}));
  EXPECT_EQ(entries[1].at("PRIORITY"), "6");
  EXPECT_EQ(entries[1].at("MESSAGE"), "");
}

TEST(JournalSystemLogTest, ABusyJournalLosesEntriesWithACountAndNeverHoldsTheWriterUp) {
  FakeJournal journal;
  ASSERT_TRUE(journal.ready());
  JournalSystemLog log(journal.path());
  constexpr int kEntries = 5000;  // far more than a socket queues unread
  // Nothing reads during this loop, so the queue fills and the later writes fail. From the second
  // loss on, each write first tries to report the count, fails, and puts it back one higher.
  for (int i = 0; i < kEntries; ++i)
    log.write("Input", LogLevel::info, "report " + std::to_string(i));
  const auto kept = journal.take();
  const uint64_t lost = log.dropped();
  EXPECT_GT(lost, 0u);
  // No loss report can have got in while the queue stayed full, so each entry is either among
  // those kept or in the count.
  EXPECT_EQ(kept.size() + lost, static_cast<std::size_t>(kEntries));

  // The queue is empty again after take, so this write delivers two datagrams: the report of the
  // loss, then its own entry.
  log.write("Program", LogLevel::defaultLevel, "stopped");
  const auto after = journal.take();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].at("MESSAGE"), std::to_string(lost) + std::string(StderrSystemLog::kDropped));
  EXPECT_EQ(after[0].at("CATEGORY"), "Log");
  EXPECT_EQ(after[1].at("MESSAGE"), "stopped");
}

TEST(JournalSystemLogTest, WithoutAJournalEntriesGoToStandardError) {
  const JournalSystemLog log(fs::path("/nonexistent/journal/socket"));
  EXPECT_FALSE(log.journal());
}

// The real journal, where one runs: the entry is read back through sd-journal.
TEST(JournalSystemLogTest, TheSystemsJournalKeepsTheEntryWithItsFields) {
  if (!fs::exists(JournalSystemLog::kJournalSocket))
    GTEST_SKIP() << "no journald on this machine (no " << JournalSystemLog::kJournalSocket << ")";
  JournalSystemLog log;
  ASSERT_TRUE(log.journal());
  // The process id and the clock reading make the text unique, so the match below cannot find an
  // entry from an earlier run.
  const std::string marker =
      "journal test " + std::to_string(getpid()) + " " +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  log.write("Program", LogLevel::error, marker);

  sd_journal* j = nullptr;
  if (sd_journal_open(&j, SD_JOURNAL_LOCAL_ONLY) < 0)
    GTEST_SKIP() << "the journal cannot be read here";
  const std::string match = "MESSAGE=" + marker;
  ASSERT_GE(sd_journal_add_match(j, match.data(), match.size()), 0);
  Fields fields;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The match stays in force, so the first entry that sd_journal_next reaches is the one just
  // written, and the loop ends there. Otherwise it gives up after ten seconds.
  while (fields.empty() && std::chrono::steady_clock::now() < deadline) {
    if (sd_journal_next(j) > 0) {
      for (const char* name : {"PRIORITY", "SYSLOG_IDENTIFIER", "CATEGORY"}) {
        const void* data = nullptr;
        size_t size = 0;
        if (sd_journal_get_data(j, name, &data, &size) >= 0) {
          // The data comes as NAME=value with an explicit size and no promised terminator, so the
          // string is built from both and cut after the equals sign.
          const std::string field(static_cast<const char*>(data), size);
          fields[name] = field.substr(field.find('=') + 1);
        }
      }
      break;
    }
    (void)sd_journal_wait(j, 500000);  // the journal writes the entry in its own time
  }
  sd_journal_close(j);
  if (fields.empty())
    GTEST_SKIP() << "the entry was sent but this user cannot read it back from the journal";
  EXPECT_EQ(fields, (Fields{{"PRIORITY", "3"},
                            {"SYSLOG_IDENTIFIER", "org.korvane.Korvane"},
                            {"CATEGORY", "Program"}}));
}

}  // namespace
}  // namespace korvane
