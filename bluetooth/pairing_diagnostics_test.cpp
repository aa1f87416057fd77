/*
 * Exercises pairing diagnostics through two outputs: the system log, which receives a record at
 * once, and a log file, which is written later on an executor. Most tests queue records, let the
 * virtual timeline run its ready work, and only then read the file, so the order of those steps
 * decides what is visible. A temporary home folder and a fixed clock make paths and timestamps
 * predictable. The last test uses a real executor instead and relies on destruction to finish the
 * pending writes.
 */
#include "bluetooth/pairing_diagnostics.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/asio_executor.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

struct FixedWallClock final : WallClock {
  std::chrono::system_clock::time_point time;
  [[nodiscard]] std::chrono::system_clock::time_point now() const override { return time; }
};

// 2026-12-20T11:54:08Z
constexpr std::chrono::system_clock::time_point kMorning{std::chrono::seconds(1797767648)};

struct TemporaryFolder {
  fs::path path;
  TemporaryFolder() {
    // mkdtemp overwrites the trailing X characters in place, so the pattern must be a writable
    // string and not a temporary path.
    std::string pattern = (fs::temp_directory_path() / "korvane-diagnostics-XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~TemporaryFolder() {
    // With an error code, remove_all reports a filesystem failure here instead of throwing, which
    // would end the process from a destructor.
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// Newlines are stripped, and a file that cannot be opened gives an empty vector, so callers check
// the size before using front or back.
std::vector<std::string> readLines(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

std::string readAll(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

struct PairingDiagnosticsTest : ::testing::Test {
  TemporaryFolder home;
  VirtualTimeline timeline;
  RecordingSystemLog log;
  FixedWallClock clock;
  // Declared after everything it is built from: members are initialised in order and destroyed in
  // reverse, so the folder is still there while this object shuts down.
  PairingDiagnostics diagnostics{log, timeline.makeExecutor("org.korvane.Korvane.diagnostics"),
                                 home.path, clock};
  fs::path file = home.path / "Library/Logs/Korvane/bluetooth.log";

  PairingDiagnosticsTest() { clock.time = kMorning; }

  [[nodiscard]] std::vector<RecordingSystemLog::Entry> errors() const {
    std::vector<RecordingSystemLog::Entry> found;
    for (const auto& entry : log.entries()) {
      if (entry.level == LogLevel::error)
        found.push_back(entry);
    }
    return found;
  }
};

TEST_F(PairingDiagnosticsTest, RecordLogsAtOnceAndWritesTheTimestampedLineOnTheFileQueue) {
  ASSERT_FALSE(fs::exists(home.path / "Library"));
  diagnostics.record("START version=0.1.0 authorization=allowedAlways");
  EXPECT_EQ(
      log.entries(),
      (std::vector<RecordingSystemLog::Entry>{
          {"Pairing", LogLevel::defaultLevel, "START version=0.1.0 authorization=allowedAlways"}}));
  // The write is still queued, because nothing runs on the timeline until runReady.
  EXPECT_FALSE(fs::exists(file));

  timeline.runReady();
  // Moves the clock to 54:09.5. The expected stamp is 54:09, so fractions of a second are cut off
  // and not rounded.
  clock.time += std::chrono::milliseconds(1500);
  diagnostics.record("STOP");
  timeline.runReady();
  EXPECT_EQ(readAll(file),
            "2026-12-20T11:54:08Z START version=0.1.0 authorization=allowedAlways\n"
            "2026-12-20T11:54:09Z STOP\n");
  EXPECT_EQ(diagnostics.logFile(), file);
  EXPECT_TRUE(errors().empty());
  // Only the file itself remains in the folder: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(PairingDiagnosticsTest, KeepsTheLastLinesOfThisRun) {
  // The inclusive bound records one line more than the limit. With numbers 0 to 250, READ 0 must
  // drop out and 250 lines remain.
  for (std::size_t i = 0; i <= PairingDiagnostics::kMaximumLines; ++i) {
    diagnostics.record("READ " + std::to_string(i));
  }
  timeline.runReady();
  const auto lines = readLines(file);
  ASSERT_EQ(lines.size(), PairingDiagnostics::kMaximumLines);
  EXPECT_EQ(lines.front(), "2026-12-20T11:54:08Z READ 1");
  EXPECT_EQ(lines.back(), "2026-12-20T11:54:08Z READ 250");
}

TEST_F(PairingDiagnosticsTest, FailedWritesAreLoggedOncePerRecordAndTheLinesKeptForTheNext) {
  struct Case {
    const char* name;
    fs::path obstacle;
    bool asFolder;
  };
  // The first obstacle is a plain file where the log folder belongs; the second is a folder at the
  // log file's own path, which a file cannot be renamed over.
  for (const Case& c :
       {Case{"folder cannot be created", "Library/Logs/Korvane", false},
        Case{"file cannot be replaced", "Library/Logs/Korvane/bluetooth.log", true}}) {
    SCOPED_TRACE(c.name);
    log.clear();
    fs::remove_all(home.path / "Library");
    const fs::path obstacle = home.path / c.obstacle;
    fs::create_directories(obstacle.parent_path());
    if (c.asFolder) {
      fs::create_directories(obstacle / "occupied");
    } else {
      std::ofstream(obstacle) << "not a folder";
    }

    diagnostics.record("SUBSCRIBE keyboard peer=0A1B2C3D");
    diagnostics.record("WRITE rejected protocolMode");
    timeline.runReady();
    // Two entries logged by record itself plus one error for each failed write.
    ASSERT_EQ(log.entries().size(), 4u);
    const auto failures = errors();
    ASSERT_EQ(failures.size(), 2u);
    for (const auto& entry : failures) {
      EXPECT_EQ(entry.category, "Pairing");
      // Searching backwards from position 0 can only match at the start, so this is a prefix test;
      // the next check requires some detail after the prefix.
      EXPECT_EQ(entry.message.rfind(PairingDiagnostics::kWriteFailed, 0), 0u) << entry.message;
      EXPECT_GT(entry.message.size(), PairingDiagnostics::kWriteFailed.size());
    }

    fs::remove_all(obstacle);
    diagnostics.record("UNSUBSCRIBE keyboard peer=0A1B2C3D");
    timeline.runReady();
    // The log was not cleared, so the two earlier errors are still counted and the third record
    // must add none.
    EXPECT_EQ(errors().size(), 2u);
    const auto lines = readLines(file);
    // Both cases share one diagnostics object. The second case therefore also finds the three
    // lines of the first, and only the last three are compared.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - 3, lines.end()),
        (std::vector<std::string>{"2026-12-20T11:54:08Z SUBSCRIBE keyboard peer=0A1B2C3D",
                                  "2026-12-20T11:54:08Z WRITE rejected protocolMode",
                                  "2026-12-20T11:54:08Z UNSUBSCRIBE keyboard peer=0A1B2C3D"}));
  }
}

TEST(PairingDiagnosticsHomeTest, WithoutAHomeEveryRecordReportsTheFailure) {
  VirtualTimeline timeline;
  RecordingSystemLog log;
  SystemWallClock clock;
  PairingDiagnostics diagnostics{log, timeline.makeExecutor("diagnostics"), std::nullopt, clock};
  diagnostics.record("STATE poweredOn authorization=allowedAlways");
  diagnostics.record("STOP");
  timeline.runReady();
  // Both records reach the log before the timeline runs, so the two errors follow at indexes 2 and
  // 3.
  ASSERT_EQ(log.entries().size(), 4u);
  EXPECT_EQ(log.entries()[2].level, LogLevel::error);
  EXPECT_EQ(log.entries()[3].level, LogLevel::error);
  EXPECT_EQ(diagnostics.logFile(), std::nullopt);
}

TEST(PairingDiagnosticsHomeTest, DestructionWaitsForTheLinesAlreadyRecorded) {
  TemporaryFolder home;
  RecordingSystemLog log;
  SystemWallClock clock;
  {
    // The inner scope destroys the object before the file is read, with no explicit wait. Twenty
    // READ lines and STOP make 21.
    PairingDiagnostics diagnostics{
        log, std::make_unique<AsioExecutor>("org.korvane.Korvane.diagnostics"), home.path, clock};
    for (int i = 0; i < 20; ++i)
      diagnostics.record("READ " + std::to_string(i));
    diagnostics.record("STOP");
  }
  const auto lines = readLines(home.path / "Library/Logs/Korvane/bluetooth.log");
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_TRUE(lines.back().ends_with(" STOP"));
}

}  // namespace
}  // namespace korvane
