// The outgoing report queues under a 1000 Hz input stream whose buttons change every 100 reports,
// drained as the link would: up to 4 reports every 8 ms. Steady state should not allocate.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>

#include "bench/alloc_counter.h"
#include "core/absolute_scheduler.h"
#include "core/keyboard_report.h"
#include "core/pointer_queue.h"
#include "core/pointer_report.h"
#include "core/report_queue.h"

namespace korvane {
namespace {

constexpr int kButtonPeriod = 100;  // reports between button changes
constexpr int kDrainPeriod = 8;     // reports (milliseconds) between drains
constexpr int kPerDrain = 4;

uint8_t buttonsAt(int64_t i) {
  return (i / kButtonPeriod) % 2 == 0 ? 0 : 1;
}

Bytes absoluteAt(int64_t i) {
  const auto x = static_cast<uint16_t>(i % 32768);
  return {buttonsAt(i), static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(x >> 8), 0x00, 0x40};
}

void BM_ReportQueue(benchmark::State& state) {
  KeyboardReport keyboard;
  keyboard.press(0x04);
  const Bytes pressed = keyboard.data();
  const Bytes& released = KeyboardReport::released();
  ReportQueue queue(64);
  int64_t i = 0;
  korvane::bench::AllocationScope scope(state);
  for (auto _ : state) {
    // Typing: the key goes down and up on alternate reports, with a held stretch every 100.
    const bool down = buttonsAt(i) == 1 || i % 2 == 0;
    benchmark::DoNotOptimize(queue.append(down ? pressed : released));
    if (++i % kDrainPeriod == 0) {
      for (int n = 0; n < kPerDrain && !queue.pending().empty(); ++n)
        queue.pop();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReportQueue);

void BM_PointerQueue(benchmark::State& state) {
  PointerQueue queue(32);
  int64_t i = 0;
  korvane::bench::AllocationScope scope(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        queue.append(PointerReport(buttonsAt(i), 3, -2, i % 7 == 0 ? 1 : 0, 0)));
    if (++i % kDrainPeriod == 0) {
      for (int n = 0; n < kPerDrain; ++n) {
        const std::optional<Bytes> first = queue.first();
        if (!first)
          break;
        benchmark::DoNotOptimize(first->data());
        queue.pop();
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PointerQueue);

void BM_AbsoluteQueue(benchmark::State& state) {
  AbsoluteQueue queue;
  int64_t i = 0;
  korvane::bench::AllocationScope scope(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(queue.append(absoluteAt(i)));
    if (++i % kDrainPeriod == 0) {
      for (int n = 0; n < kPerDrain && !queue.pending().empty(); ++n)
        queue.pop();
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AbsoluteQueue);

// One enqueue per millisecond of virtual time; the stack accepts whatever is due at each drain.
// Argument: the pacing rate in reports per second, 0 for none (paced only by acceptance).
void BM_AbsoluteScheduler(benchmark::State& state) {
  const auto rate = state.range(0);
  AbsoluteScheduler scheduler(rate > 0 ? std::optional<double>(static_cast<double>(rate))
                                       : std::nullopt);
  int64_t i = 0;
  korvane::bench::AllocationScope scope(state);
  for (auto _ : state) {
    const double now = static_cast<double>(i) / 1000;
    benchmark::DoNotOptimize(scheduler.enqueue(absoluteAt(i), false));
    if (++i % kDrainPeriod == 0) {
      for (int n = 0; n < kPerDrain; ++n) {
        const std::optional<Bytes> head = scheduler.next(now);
        if (!head)
          break;
        benchmark::DoNotOptimize(head->data());
        scheduler.accepted(now);
      }
      benchmark::DoNotOptimize(scheduler.delay(now));
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AbsoluteScheduler)->Arg(0)->Arg(125);

}  // namespace
}  // namespace korvane
