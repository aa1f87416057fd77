// Throughput of the Bluetooth thread's executor: posting, a sync round trip, timers, and the cost
// of arming and cancelling (the stall watchdog is re-armed on every refused notification).
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>

#include "bench/alloc_counter.h"
#include "runtime/asio_executor.h"

namespace korvane {
namespace {

// Times an AsioExecutor from the thread that submits to it. Each benchmark creates its executor
// before the timed loop, so starting it is not counted. The two batch benchmarks wait for their
// work in every iteration, which makes the figure cover running the tasks as well as submitting
// them.
constexpr int kBatch = 1000;

void BM_PostBatchThenSync(benchmark::State& state) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  int ran = 0;
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i)
      executor.post([&ran] { ++ran; });
    // Queued behind the batch, so the iteration ends once the posts have run and the backlog
    // cannot grow from one iteration to the next.
    benchmark::DoNotOptimize(executor.sync([] {}));
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  benchmark::DoNotOptimize(ran);
}
BENCHMARK(BM_PostBatchThenSync);

void BM_SyncRoundTrip(benchmark::State& state) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  bench::AllocationScope scope(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(executor.sync([] {}));
}
BENCHMARK(BM_SyncRoundTrip);

void BM_ImmediateTimers(benchmark::State& state) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    std::promise<void> last;
    // Starts at 1 because the timer after the loop completes the batch: 999 empty ones plus that
    // one make 1000.
    for (int i = 1; i < kBatch; ++i)
      executor.schedule(0, 0, [] {});
    executor.schedule(0, 0, [&last] { last.set_value(); });
    // The timer holds a reference to this iteration's promise, so the wait must finish before the
    // promise goes out of scope.
    last.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ImmediateTimers);

void BM_ScheduleAndCancel(benchmark::State& state) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    // The 0.75 s delay leaves the timer still pending when it is cancelled on the next line.
    const auto timer = executor.schedule(0.75, 0, [] {});
    benchmark::DoNotOptimize(executor.cancel(timer));
  }
}
BENCHMARK(BM_ScheduleAndCancel);

}  // namespace
}  // namespace korvane
