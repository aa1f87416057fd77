// Encoding and decoding the stored preferences, as done on every settings change and at launch.
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "core/sharing_preferences.h"

namespace korvane {
namespace {

// Times encoding, decoding, and decoding followed by sanitizing on the same shape of
// sixteen-device preferences. Each benchmark builds its input before opening the allocation scope,
// which keeps that setup out of the timed loop. The device ids are random on each call, so the
// encoded bytes differ between benchmarks although the layouts match.
SharingPreferences sixteenDevices() {
  SharingPreferences preferences;
  for (int i = 0; i < 16; ++i) {
    const auto side = allCases<DeviceSide>[static_cast<std::size_t>(i) % 4];
    // The flag is false when i is a multiple of 3, six of the sixteen, and the 0.06 step runs from
    // 0.05 up to 0.95.
    preferences.devices.emplace_back(Uuid::random(), "iPhone " + std::to_string(i), i % 3 != 0,
                                     DeviceLayout("37D8832A-2D66-02CA-B9F7-8F30A301B230", side,
                                                  0.05 + 0.06 * i, 2.0 / 3.0, 0.4));
  }
  preferences.threeFingerAppSwitcher = true;
  return preferences;
}

void BM_PreferencesEncode(benchmark::State& state) {
  const SharingPreferences preferences = sixteenDevices();
  bench::AllocationScope scope(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(preferences.encode());
  state.counters["bytes"] = static_cast<double>(preferences.encode()->size());
}
BENCHMARK(BM_PreferencesEncode);

void BM_PreferencesDecode(benchmark::State& state) {
  const Bytes stored = *sixteenDevices().encode();
  bench::AllocationScope scope(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(SharingPreferences::decode(stored));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stored.size()));
}
BENCHMARK(BM_PreferencesDecode);

void BM_PreferencesDecodeAndSanitize(benchmark::State& state) {
  const Bytes stored = *sixteenDevices().encode();
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    // Decoding again on each pass gives sanitize() fresh input; reusing one object would time it
    // on already sanitized data.
    auto preferences = SharingPreferences::decode(stored);
    preferences->sanitize();
    benchmark::DoNotOptimize(preferences);
  }
}
BENCHMARK(BM_PreferencesDecodeAndSanitize);

}  // namespace
}  // namespace korvane
