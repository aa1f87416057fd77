// Loading the settings file at launch and saving it on a change: the usual file, and the files a
// broken disk or a hostile hand can leave (50 MB, an entry nested to the depth limit).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/preferences_storage.h"
#include "bench/alloc_counter.h"
#include "platform/linux/desktop/file_defaults_store.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "korvane-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path file() const { return path_ / FileDefaultsStore::kFileName; }

 private:
  fs::path path_;
};

void writeUsualFile(const Folder& folder) {
  FileDefaultsStore store(folder.path());
  SharingPreferences preferences;
  for (int i = 0; i < 16; ++i) {
    preferences.devices.emplace_back(Uuid::random(), "iPhone " + std::to_string(i), true,
                                     DeviceLayout("37D8832A-2D66-02CA-B9F7-8F30A301B230",
                                                  DeviceSide::bottom, 0.5, 2.0 / 3.0, 0.4));
  }
  (void)saveSharingPreferences(store, preferences);
}

void BM_SettingsFileLoadUsual(benchmark::State& state) {
  const Folder folder;
  writeUsualFile(folder);
  bench::AllocationScope scope(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(FileDefaultsStore(folder.path()).contains("sharingPreferences.v1"));
  state.counters["bytes"] = static_cast<double>(fs::file_size(folder.file()));
}
BENCHMARK(BM_SettingsFileLoadUsual);

// Beyond the size limit: found unreadable without being read.
void BM_SettingsFileLoad50MB(benchmark::State& state) {
  const Folder folder;
  std::ofstream(folder.file(), std::ios::binary) << std::string(50U << 20, '[');
  bench::AllocationScope scope(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(FileDefaultsStore(folder.path()).unreadable());
}
BENCHMARK(BM_SettingsFileLoad50MB);

// An entry this version cannot read, at the depth limit, written back on every save.
void BM_SettingsFileSaveWithDeepEntry(benchmark::State& state) {
  const Folder folder;
  const int depth = FileDefaultsStore::Limits{}.maxDepth - 1;
  std::ofstream(folder.file(), std::ios::binary)
      << R"({"future": )" + std::string(static_cast<std::size_t>(depth), '[') + "1" +
             std::string(static_cast<std::size_t>(depth), ']') + "}";
  FileDefaultsStore store(folder.path());
  bench::AllocationScope scope(state);
  int64_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(store.set("n", ++n));
  state.counters["bytes"] = static_cast<double>(fs::file_size(folder.file()));
}
BENCHMARK(BM_SettingsFileSaveWithDeepEntry);

}  // namespace
}  // namespace korvane
