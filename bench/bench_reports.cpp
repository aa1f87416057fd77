// The per-event report builders of the input path: each should run without touching the heap.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <initializer_list>

#include "bench/alloc_counter.h"
#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"

namespace korvane {
namespace {

// Times turning input state into report bytes for the keyboard, the pointer accumulator and the
// absolute pointer. Each benchmark prepares its state before the allocation scope opens, then
// builds one report per iteration.
void BM_KeyboardReportData(benchmark::State& state) {
  KeyboardReport report;
  report.modifiers = 0x02;
  for (uint8_t usage : std::initializer_list<uint8_t>{0x1D, 0x04, 0x2C})
    report.press(usage);
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    // Nothing in the loop changes the report, so the compiler is made to assume it may have
    // changed; otherwise data() could be computed once and reused.
    benchmark::DoNotOptimize(report);
    Bytes bytes = report.data();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_KeyboardReportData);

void BM_PointerAccumulatorReport(benchmark::State& state) {
  PointerAccumulator accumulator;
  double amount = 0.37;
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(amount);
    // One accumulator serves the whole run, so whatever it keeps from one call reaches the next.
    const PointerReport report = accumulator.report(0x01, amount, -amount, 0.1, 0);
    Bytes bytes = report.data();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_PointerAccumulatorReport);

void BM_AbsolutePointerReportData(benchmark::State& state) {
  double x = 0.25;
  double y = 0.75;
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    auto bytes = AbsolutePointerReport::data(x, y, 0x01);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_AbsolutePointerReportData);

}  // namespace
}  // namespace korvane
