// The routing work done per Mac pointer event while idle (every route tries to enter), per motion
// on a phone, and on every reconfiguration (validation of each phone against all others).
#include <benchmark/benchmark.h>

#include <set>
#include <vector>

#include "bench/alloc_counter.h"
#include "core/edge_router.h"
#include "core/layout_validation.h"
#include "core/multi_device_router.h"

namespace korvane {
namespace {

const std::vector<DisplayGeometry>& threeDisplays() {
  static const std::vector<DisplayGeometry> displays = {
      {"A", "Built-in", {0, 0, 1512, 982}},
      {"B", "Left", {-2560, -458, 2560, 1440}},
      {"C", "Right", {1512, -218, 1920, 1080}},
  };
  return displays;
}

// Eight phones placed the way the application places new ones.
const std::vector<RememberedDevice>& eightPhones() {
  static const std::vector<RememberedDevice> devices = [] {
    std::vector<RememberedDevice> placed;
    while (placed.size() < 8) {
      const auto layout = LayoutValidation::availableLayout(threeDisplays(), placed);
      if (!layout)
        break;
      placed.emplace_back(Uuid::random(), "iPhone", true, *layout);
    }
    return placed;
  }();
  return devices;
}

std::set<Uuid> allReady() {
  std::set<Uuid> ready;
  for (const auto& device : eightPhones())
    ready.insert(device.id);
  return ready;
}

// An idle Mac pointer sweeping to the right along y = 500 between x = 100 and `lastX`, far from
// every shared edge: each event asks the router and misses.
template <class Router>
void enterMisses(benchmark::State& state, Router& router, double lastX) {
  double x = 100;
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    x = x > lastX ? 100 : x + 1;
    benchmark::DoNotOptimize(router.enter({x, 500}, {1, 0}, false));
  }
}

void BM_EdgeRouterEnterMiss(benchmark::State& state) {
  EdgeRouter router = *EdgeRouter::make({0, 0, 1920, 1080}, {600, 1080, 720, 720});
  enterMisses(state, router, 1800);
}
BENCHMARK(BM_EdgeRouterEnterMiss);

void BM_EdgeRouterEnterAtTheEdge(benchmark::State& state) {
  const EdgeRouter fresh = *EdgeRouter::make({0, 0, 1920, 1080}, {600, 1080, 720, 720});
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    EdgeRouter router = fresh;
    benchmark::DoNotOptimize(router.enter({900, 1079.5}, {0, 3}, false));
  }
}
BENCHMARK(BM_EdgeRouterEnterAtTheEdge);

void BM_EdgeRouterMove(benchmark::State& state) {
  EdgeRouter router = *EdgeRouter::make({0, 0, 1920, 1080}, {600, 1080, 720, 720});
  (void)router.enter({900, 1079.5}, {0, 3}, false);
  double dx = 3;
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    // Back and forth across the phone without leaving it.
    const auto result = router.move(dx, 1, 0);
    if (result.point.x >= 1 || result.point.x <= 0)
      dx = -dx;
    if (result.point.y >= 1)
      (void)router.move(0, -700, 1);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_EdgeRouterMove);

void BM_MultiDeviceRouterBuild(benchmark::State& state) {
  const auto& devices = eightPhones();
  const auto& displays = threeDisplays();
  const auto ready = allReady();
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    MultiDeviceRouter router(devices, displays, ready);
    benchmark::DoNotOptimize(router.isEmpty());
  }
  state.counters["routes"] =
      static_cast<double>(MultiDeviceRouter(devices, displays, ready).portals().size());
}
BENCHMARK(BM_MultiDeviceRouterBuild);

void BM_MultiDeviceRouterEnterMiss(benchmark::State& state) {
  MultiDeviceRouter router(eightPhones(), threeDisplays(), allReady());
  enterMisses(state, router, 1400);
}
BENCHMARK(BM_MultiDeviceRouterEnterMiss);

void BM_AvailableLayoutWithEightPlaced(benchmark::State& state) {
  const auto& devices = eightPhones();
  const auto& displays = threeDisplays();
  bench::AllocationScope scope(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(LayoutValidation::availableLayout(displays, devices));
}
BENCHMARK(BM_AvailableLayoutWithEightPlaced);

}  // namespace
}  // namespace korvane
