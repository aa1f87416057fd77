/*
 * Checks the store against real files in a temporary folder that each test gets for itself. Many
 * tests write a file by hand or through one store and then open another on the same folder, so
 * that the values can only have come from disk. They also look at what lies around the file: kept
 * copies, symbolic links, leftover temporary files and the folder's mode. Where a write has to
 * fail, a plain file takes a folder's place or write permission is taken away.
 */
#include "platform/linux/desktop/file_defaults_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace korvane {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;
using ::testing::Not;

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what was there. The stream is a temporary that closes at the end of its statement, so
// the next line already finds the text in the file.
void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A set, because the order of a directory listing is not fixed. Dot files are included, so a
// forgotten temporary file would show.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename());
  return names;
}

// `folder_` is only named here, not created: unless a test makes it, the store has to create both
// `config` and `korvane` on its first write.
class FileDefaultsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "defaults-XXXXXX").string();
    // Fills in the X's in place, so `pattern` is the real path afterwards.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    folder_ = root_ / "config" / "korvane";
  }
  void TearDown() override {
    std::error_code ignored;
    // A test that stops while its folder is read-only would otherwise leave files that cannot be
    // removed. The error is ignored because some tests have no such folder.
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(root_, ignored);
  }
  fs::path file() const { return folder_ / "defaults.json"; }

  fs::path root_;
  fs::path folder_;
};

TEST_F(FileDefaultsStoreTest, EveryTypeComesBackFromTheFile) {
  Bytes everyByte;
  for (int b = 0; b < 256; ++b)
    everyByte.push_back(static_cast<uint8_t>(b));
  // Data of 1, 2 and 3 bytes ends in two, one and no '=' in base64. The int64_t limits would show
  // a detour through double, which rounds the largest one up to 2^63, and the smallest double
  // would show digits lost in the text.
  const std::map<std::string, DefaultsStore::Value> written = {
      {"sharingPreferences.v1", everyByte},
      {"empty", Bytes{}},
      {"one", Bytes{0xFF}},
      {"two", Bytes{0x00, 0xFE}},
      {"three", Bytes{0x01, 0x02, 0x03}},
      {"preferredHostID", std::string("6B29FC40-CA47-1067-B31D-00DD010662DA")},
      {"name", std::string("张三的 iPhone")},
      {"menuBarIntroduced.v1", true},
      {"reverseScroll", false},
      {"pointerSpeed", 0.1},
      {"tiny", std::numeric_limits<double>::denorm_min()},
      {"wide", std::numeric_limits<int64_t>::min()},
      {"wider", std::numeric_limits<int64_t>::max()},
      {"hostAliases", DefaultsStore::StringMap{{"6B29FC40-CA47-1067-B31D-00DD010662DA", "小米"}}},
  };
  {
    // The block ends this store before the next one opens the file.
    FileDefaultsStore store(folder_);
    for (const auto& [key, value] : written)
      ASSERT_TRUE(store.set(key, value)) << store.error();
    EXPECT_THAT(store.error(), IsEmpty());
  }
  const FileDefaultsStore reopened(folder_);
  EXPECT_FALSE(reopened.unreadable());
  for (const auto& [key, value] : written)
    EXPECT_EQ(reopened.object(key), value) << key;
  EXPECT_EQ(reopened.data("sharingPreferences.v1"), everyByte);
}

TEST_F(FileDefaultsStoreTest, ReadsAnswerOnlyTheirOwnType) {
  FileDefaultsStore store(folder_);
  ASSERT_TRUE(store.set("flag", true));
  ASSERT_TRUE(store.set("count", int64_t{3}));
  EXPECT_EQ(store.boolValue("flag"), true);
  EXPECT_EQ(store.string("flag"), std::nullopt);
  EXPECT_EQ(store.data("flag"), std::nullopt);
  EXPECT_EQ(store.doubleValue("flag"), std::nullopt);
  // A whole number also answers as a double, whereas the flag above answers only as a flag.
  EXPECT_EQ(store.doubleValue("count"), 3.0);
  EXPECT_EQ(store.integer("count"), 3);
  EXPECT_EQ(store.boolValue("absent"), std::nullopt);
  EXPECT_FALSE(store.contains("absent"));
  EXPECT_TRUE(store.contains("count"));
}

TEST_F(FileDefaultsStoreTest, RemoveLastsAcrossLaunches) {
  {
    FileDefaultsStore store(folder_);
    ASSERT_TRUE(store.set("a", true));
    ASSERT_TRUE(store.set("b", true));
    ASSERT_TRUE(store.remove("a"));
    // Removing what was never stored succeeds.
    ASSERT_TRUE(store.remove("never-there"));
  }
  const FileDefaultsStore reopened(folder_);
  EXPECT_FALSE(reopened.contains("a"));
  EXPECT_TRUE(reopened.contains("b"));
}

TEST_F(FileDefaultsStoreTest, WritesLeaveOnlyTheFileInAPrivateFolder) {
  FileDefaultsStore store(folder_);
  // Several writes, because each one makes a temporary file and any that stayed would add a name
  // to the listing.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(store.set("n", int64_t{i}));
  EXPECT_EQ(namesIn(folder_), std::set<std::string>{"defaults.json"});
  struct stat info {};
  ASSERT_EQ(::stat(folder_.c_str(), &info), 0);
  // The mask strips the file type and leaves the permission bits.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(FileDefaultsStoreTest, AnUnreadableFileIsKeptAsideBeforeTheFirstWrite) {
  // Cut off inside a string: shallow enough for the depth check, so it is the parser that refuses
  // it.
  const std::string garbage = "{\"sharingPreferences.v1\": {\"data\": \"AAEC";
  writeText(file(), garbage);
  FileDefaultsStore store(folder_);
  EXPECT_TRUE(store.unreadable());
  EXPECT_FALSE(store.contains("sharingPreferences.v1"));
  EXPECT_EQ(readText(file()), garbage) << "reading alone must not touch the file";

  ASSERT_TRUE(store.set("menuBarIntroduced.v1", true)) << store.error();
  const fs::path kept = folder_ / "defaults.json.unreadable-1";
  EXPECT_EQ(store.keptAside(), kept);
  EXPECT_EQ(readText(kept), garbage);
  EXPECT_FALSE(store.unreadable());
  EXPECT_EQ(FileDefaultsStore(folder_).boolValue("menuBarIntroduced.v1"), true);

  // A second bad file later must not replace the first kept one.
  writeText(file(), "[1, 2]");
  // This text is valid JSON, but its top level is no object. The number 1 is taken by the first
  // kept file, so this one gets 2.
  FileDefaultsStore again(folder_);
  EXPECT_TRUE(again.unreadable());
  ASSERT_TRUE(again.set("x", true));
  EXPECT_EQ(again.keptAside(), folder_ / "defaults.json.unreadable-2");
  EXPECT_EQ(readText(kept), garbage);
  EXPECT_EQ(readText(folder_ / "defaults.json.unreadable-2"), "[1, 2]");
}

TEST_F(FileDefaultsStoreTest, AFileThatCannotBeReadIsKeptAsideToo) {
  // A folder where the file should be: opening works, reading does not.
  fs::create_directories(file() / "inside");
  FileDefaultsStore store(folder_);
  EXPECT_TRUE(store.unreadable());
  ASSERT_TRUE(store.set("x", true)) << store.error();
  // The rename moves the folder as a whole, with what is in it.
  EXPECT_TRUE(fs::exists(folder_ / "defaults.json.unreadable-1" / "inside"));
  EXPECT_EQ(FileDefaultsStore(folder_).boolValue("x"), true);
}

TEST_F(FileDefaultsStoreTest, EntriesItCannotReadAreWrittenBackUnchanged) {
  // Two ways for an entry to be unknown: `future` has a tag the store does not know, `badData` a
  // known tag with text that is not base64. Neither makes the file as a whole unreadable.
  writeText(file(), R"({"future": {"set": [1, 2]}, "badData": {"data": "A@=="},
                        "flag": {"bool": true}})");
  FileDefaultsStore store(folder_);
  EXPECT_FALSE(store.unreadable());
  EXPECT_EQ(store.boolValue("flag"), true);
  EXPECT_FALSE(store.contains("future"));
  EXPECT_FALSE(store.contains("badData"));

  // Writes an unrelated key, so the two entries have to be carried over from memory.
  ASSERT_TRUE(store.set("other", int64_t{1}));
  const auto document = nlohmann::json::parse(readText(file()));
  EXPECT_EQ(document.at("future"), nlohmann::json::parse(R"({"set": [1, 2]})"));
  EXPECT_EQ(document.at("badData"), nlohmann::json::parse(R"({"data": "A@=="})"));

  // Writing a key replaces what this version could not read under it, and keeps that aside.
  std::vector<std::pair<std::string, std::string>> kept;
  store.onEntryKeptAside = [&](std::string_view key, std::string_view as) {
    kept.emplace_back(key, as);
  };
  ASSERT_TRUE(store.set("future", true));
  // The store does not report this key as present, yet removing it still moves the entry aside.
  ASSERT_TRUE(store.remove("badData"));
  const FileDefaultsStore reopened(folder_);
  EXPECT_EQ(reopened.boolValue("future"), true);
  EXPECT_FALSE(reopened.contains("badData"));
  // Numbering starts anew for each key, so both get 1.
  EXPECT_THAT(kept, ::testing::ElementsAre(
                        std::pair<std::string, std::string>{"future", "future.unreadable-1"},
                        std::pair<std::string, std::string>{"badData", "badData.unreadable-1"}));
  const auto after = nlohmann::json::parse(readText(file()));
  EXPECT_EQ(after.at("future.unreadable-1"), nlohmann::json::parse(R"({"set": [1, 2]})"));
  EXPECT_EQ(after.at("badData.unreadable-1"), nlohmann::json::parse(R"({"data": "A@=="})"));
}

// nested(2) gives [[0]]. `inner` can add levels of its own, which the callers count in.
std::string nested(int depth, std::string_view inner = "0") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

TEST_F(FileDefaultsStoreTest, AFileBeyondTheLimitsIsKeptAsideUnread) {
  const FileDefaultsStore::Limits limits;
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const std::string deep = R"({"future": )" + nested(100000) + "}";
  // The outer object, 31 arrays and the inner object make 33 levels, one more than the limit of
  // 32.
  const std::string oneTooDeep =
      R"({"future": )" + nested(limits.maxDepth - 1, R"({"x": 1})") + "}";
  // Each case is stopped by a different check: depth far over and just over the limit, the size
  // before anything is read, and the file type. The pipe has no writer, so an open that blocks
  // would hang the test.
  const Case cases[] = {
      {"nested 100000 deep", [&](const fs::path& path) { writeText(path, deep); }},
      {"one level beyond the limit", [&](const fs::path& path) { writeText(path, oneTooDeep); }},
      {"50 MB",
       [](const fs::path& path) {
         writeText(path, "{");
         fs::resize_file(path, 50U << 20);  // sparse: costs nothing unless it is read
       }},
      {"a named pipe", [](const fs::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts each case with an empty folder, so the kept copy is number 1 every time.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    c.make(file());
    // Only a regular file has a size to compare; 0 makes the pipe skip that check below.
    const auto size =
        fs::symlink_status(file()).type() == fs::file_type::regular ? fs::file_size(file()) : 0;
    FileDefaultsStore store(folder_);
    EXPECT_TRUE(store.unreadable());
    EXPECT_FALSE(store.contains("future"));
    ASSERT_TRUE(store.set("x", true)) << store.error();
    const fs::path kept = folder_ / "defaults.json.unreadable-1";
    EXPECT_EQ(store.keptAside(), kept);
    if (size > 0) {
      EXPECT_EQ(fs::file_size(kept), size);
    }
    // The new file holds only `x`, so nothing of the refused one was carried over.
    EXPECT_LT(fs::file_size(file()), 100U);
  }
}

TEST_F(FileDefaultsStoreTest, AnEntryItCannotReadIsWrittenBackCompactly) {
  // At the depth limit, where an indented copy would be hundreds of times its size.
  const FileDefaultsStore::Limits limits;
  // One outer object, 29 arrays, an object and an array make exactly 32 levels, the deepest that
  // is still read.
  const std::string entry = nested(limits.maxDepth - 3, R"({"a": [1, 2.5, "x"]})");
  writeText(file(), R"({"future": )" + entry + "}");
  FileDefaultsStore store(folder_);
  ASSERT_FALSE(store.unreadable());
  // Repeated, so an entry that grew with each write would be noticed.
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(store.set("n", int64_t{i}));
  const std::string text = readText(file());
  // The 64 bytes leave room for both keys, the entry of `n` and the punctuation.
  EXPECT_LT(text.size(), entry.size() + 64) << text;
  EXPECT_EQ(nlohmann::json::parse(text).at("future"), nlohmann::json::parse(entry));
}

TEST_F(FileDefaultsStoreTest, ASymbolicLinkIsWrittenThrough) {
  const fs::path dotfiles = root_ / "dotfiles";
  const fs::path target = dotfiles / "korvane.json";
  writeText(target, R"({"a": {"integer": 1}})");
  fs::create_directories(folder_);
  // Relative to the folder that holds the link: two levels up from config/korvane is `root_`.
  fs::create_symlink("../../dotfiles/korvane.json", file());
  writeText(dotfiles / ".defaults.json.a1B2c3", "{\"half");  // where writes through the link go
  {
    FileDefaultsStore store(folder_);
    EXPECT_EQ(store.integer("a"), 1);
    ASSERT_TRUE(store.set("b", true)) << store.error();
  }
  EXPECT_TRUE(fs::is_symlink(file()));
  // The sweep has to run where the temporary files are made, which is the target's folder and not
  // the link's.
  EXPECT_FALSE(fs::exists(dotfiles / ".defaults.json.a1B2c3"));
  EXPECT_EQ(FileDefaultsStore(folder_).boolValue("b"), true);
  EXPECT_EQ(nlohmann::json::parse(readText(target)).at("b"),
            nlohmann::json::parse(R"({"bool": true})"));

  // An unreadable target is kept beside itself; the link still leads to the settings.
  writeText(target, "not json");
  FileDefaultsStore store(folder_);
  ASSERT_TRUE(store.set("c", true)) << store.error();
  EXPECT_EQ(readText(dotfiles / "korvane.json.unreadable-1"), "not json");
  EXPECT_TRUE(fs::is_symlink(file()));
  EXPECT_EQ(FileDefaultsStore(folder_).boolValue("c"), true);
  // The kept copy and the temporary files all belong beside the target, so the link stays alone in
  // its folder.
  EXPECT_EQ(namesIn(folder_), std::set<std::string>{"defaults.json"});
}

TEST_F(FileDefaultsStoreTest, TheFirstWriteRemovesWhatInterruptedWritesLeft) {
  writeText(folder_ / ".defaults.json.a1B2c3", "{\"half");
  writeText(folder_ / ".defaults.json.zzzzzz", "");
  // Has the right prefix, but `keep` is four characters where a temporary name has six, so the
  // length check spares it.
  writeText(folder_ / ".defaults.json.keep", "not one of ours");
  writeText(folder_ / "notes.txt", "mine");
  FileDefaultsStore store(folder_);
  EXPECT_EQ(namesIn(folder_).size(), 4U) << "reading alone must not touch the folder";
  ASSERT_TRUE(store.set("x", true));
  EXPECT_EQ(namesIn(folder_),
            (std::set<std::string>{"defaults.json", ".defaults.json.keep", "notes.txt"}));
}

// Opening a file below a plain file fails with ENOTDIR. There is nothing to rename in that case,
// so the store reports the folder, and the file in its place must survive the refused write.
TEST_F(FileDefaultsStoreTest, AFolderPathThatIsAFileIsAProblemNotAnUnreadableFile) {
  writeText(folder_, "a file where the folder belongs");
  FileDefaultsStore store(folder_);
  EXPECT_FALSE(store.unreadable());
  EXPECT_THAT(store.folderProblem(), ::testing::HasSubstr(folder_.string()));
  EXPECT_FALSE(store.set("x", true));
  EXPECT_EQ(readText(folder_), "a file where the folder belongs");
}

TEST_F(FileDefaultsStoreTest, StrictBase64) {
  struct Case {
    const char* text;
    std::optional<Bytes> bytes;
  };
  // The refused texts each break one rule: "AAE" is no whole group, "A===" pads too early in its
  // group, "AA=A" goes on after padding, "AA==AAAA" pads before the last group, and the space is
  // not in the alphabet.
  const Case cases[] = {
      {"", Bytes{}},
      {"AA==", Bytes{0x00}},
      {"AAE=", Bytes{0x00, 0x01}},
      {"AAEC", Bytes{0x00, 0x01, 0x02}},
      {"AB==", std::nullopt},  // stray bits
      {"AAE", std::nullopt},
      {"A===", std::nullopt},
      {"=AAA", std::nullopt},
      {"AA=A", std::nullopt},
      {"AA==AAAA", std::nullopt},
      {"AA A", std::nullopt},
  };
  for (const auto& c : cases) {
    // The file is read only at construction, so each text needs a new store. Refused text makes
    // the entry unknown, which reads as no data.
    writeText(file(), std::string(R"({"k": {"data": ")") + c.text + "\"}}");
    EXPECT_EQ(FileDefaultsStore(folder_).data("k"), c.bytes) << c.text;
  }
}

// The parent `config` is the plain file here. Creating it reports that it exists, and creating
// `korvane` below it then fails.
TEST_F(FileDefaultsStoreTest, AFailedWriteSaysWhyAndChangesNothing) {
  // A plain file where the folder should be: no write can succeed, whoever runs the test.
  writeText(root_ / "config", "not a folder");
  FileDefaultsStore store(folder_);
  EXPECT_FALSE(store.set("menuBarIntroduced.v1", true));
  EXPECT_THAT(store.error(), Not(IsEmpty()));
  EXPECT_FALSE(store.contains("menuBarIntroduced.v1"));
  // Fails even though the key is absent, because removing has to write the file too.
  EXPECT_FALSE(store.remove("menuBarIntroduced.v1"));
}

TEST_F(FileDefaultsStoreTest, AReadOnlyFolderRefusesWrites) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "permissions do not bind root";
  FileDefaultsStore store(folder_);
  ASSERT_TRUE(store.set("a", int64_t{1}));
  // The folder can still be opened and listed, but no temporary file can be created in it.
  fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(store.set("a", int64_t{2}));
  EXPECT_THAT(store.error(), Not(IsEmpty()));
  // Memory still has the old value here; the last line checks the same for the file.
  EXPECT_EQ(store.integer("a"), 1);
  fs::permissions(folder_, fs::perms::owner_all);
  EXPECT_EQ(FileDefaultsStore(folder_).integer("a"), 1);
}

TEST_F(FileDefaultsStoreTest, ValuesTheFileCannotCarryAreRefused) {
  FileDefaultsStore store(folder_);
  ASSERT_TRUE(store.set("speed", 1.5));
  // The two numbers are refused by `set` itself. The texts get as far as the JSON writer: \xFF
  // cannot occur in UTF-8, and \xC3 starts a two-byte character that does not follow.
  const DefaultsStore::Value refused[] = {
      std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::infinity(),
      std::string("\xFF\xFE"),
      DefaultsStore::StringMap{{"\xC3", "x"}},
  };
  for (const auto& value : refused) {
    EXPECT_FALSE(store.set("speed", value)) << value.index();
    EXPECT_THAT(store.error(), Not(IsEmpty()));
    EXPECT_EQ(store.doubleValue("speed"), 1.5);
  }
  // Here the value is fine and the key is not; keys are written in a separate step from the
  // values, so they need a check of their own.
  EXPECT_FALSE(store.set("\xFF", true));
  EXPECT_EQ(FileDefaultsStore(folder_).object("speed"), DefaultsStore::Value(1.5));
}

}  // namespace
}  // namespace korvane
