// Arbitrary bytes as the settings file. Loading never crashes; what loads survives a save and a
// second load (every readable value, every entry this version cannot read, the preferences
// record), the saved file grows at most linearly, and a file that cannot be read is kept aside
// byte for byte.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/preferences_storage.h"
#include "platform/linux/desktop/file_defaults_store.h"
#include "runtime/system_log.h"

namespace {

namespace fs = std::filesystem;
using korvane::FileDefaultsStore;

// Small enough that the size limit is reached within the fuzzer's input length. What is saved may
// be larger (a kept copy of an unreadable record sits beside the new one), so it is read back
// with the usual limits.
constexpr FileDefaultsStore::Limits kLimits{2048, FileDefaultsStore::Limits{}.maxDepth};
constexpr const char* kProbe = "fuzz.probe";

const std::vector<korvane::DisplayGeometry>& displays() {
  static const std::vector<korvane::DisplayGeometry> list = {
      {"11111111-2222-3333-4444-555555555555", "Built-in", {0, 0, 1920, 1080}}};
  return list;
}

// In shared memory where there is some. Made once, emptied before each input and removed after
// it, so that nothing is left behind however the fuzzer exits.
const fs::path& folder() {
  static const fs::path path = [] {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "korvane-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      std::abort();
    return fs::path(pattern);
  }();
  return path;
}

std::string readText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void check(bool condition) {
  if (!condition)
    std::abort();
}

// Saves the way the program does: the preferences record, or a probe when the record cannot be
// encoded. Answers the file's text.
std::string save(FileDefaultsStore& store, korvane::SystemLog& log) {
  const auto preferences = korvane::loadSharingPreferences(store, displays(), log);
  if (!korvane::saveSharingPreferences(store, preferences))
    check(store.set(kProbe, true));
  return readText(store.file());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::error_code ignored;
  fs::remove_all(folder(), ignored);
  fs::create_directories(folder());
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(folder() / FileDefaultsStore::kFileName, std::ios::binary) << input;

  korvane::RecordingSystemLog log;
  FileDefaultsStore first(folder(), kLimits);
  const bool unreadable = first.unreadable();
  const std::string saved = save(first, log);
  if (unreadable) {
    check(first.keptAside().has_value());
    check(readText(*first.keptAside()) == input);
  }
  // A value may grow from its shortest form ("1e9" to 1000000000.0), never by more than a factor.
  check(saved.size() <= 8 * size + 1024);

  FileDefaultsStore second(folder());
  check(!second.unreadable());
  if (!unreadable) {
    const auto original = nlohmann::json::parse(input);
    const auto again = nlohmann::json::parse(saved);
    for (const auto& [key, entry] : original.items()) {
      if (key == kProbe || key.starts_with(korvane::defaults_key::kSharingPreferences))
        continue;
      if (auto value = first.object(key)) {
        check(second.object(key) == value);
      } else {
        check(again.contains(key) && again.at(key).dump() == entry.dump());
      }
    }
  }
  korvane::RecordingSystemLog quiet;
  check(korvane::loadSharingPreferences(second, displays(), quiet) ==
        korvane::loadSharingPreferences(first, displays(), quiet));
  // A second round changes nothing.
  check(save(second, quiet) == saved);
  fs::remove_all(folder(), ignored);
  return 0;
}
