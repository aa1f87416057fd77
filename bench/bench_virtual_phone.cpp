// What the virtual phone costs per report: the end-to-end runs feed it every notification, so it
// must keep up with the send pipeline (a report every few hundred microseconds at most).
#include <benchmark/benchmark.h>

#include "bench/alloc_counter.h"
#include "bluetooth/hid_database.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "phone/report_descriptor.h"
#include "phone/virtual_phone.h"

namespace korvane {
namespace {

void BM_ParseOurReportMap(benchmark::State& state) {
  const Bytes map = HidDatabase::reportMapValue();
  bench::AllocationScope scope(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(ReportDescriptor::parse(map.span()));
}
BENCHMARK(BM_ParseOurReportMap);

void BM_PhoneDecodesAPointerReport(benchmark::State& state) {
  const Bytes map = HidDatabase::reportMapValue();
  auto phone = VirtualPhone::make(map.span());
  const Bytes there = PointerReport(1, 3, -2, 0, 0).data();
  const Bytes back = PointerReport(1, -3, 2, 0, 0).data();
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(phone->onNotification(2, there.span()));
    benchmark::DoNotOptimize(phone->onNotification(2, back.span()));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PhoneDecodesAPointerReport);

void BM_PhoneDecodesAKeyReport(benchmark::State& state) {
  const Bytes map = HidDatabase::reportMapValue();
  auto phone = VirtualPhone::make(map.span());
  KeyboardReport held;
  held.press(0x04);
  const Bytes down = held.data();
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(phone->onNotification(1, down.span()));
    benchmark::DoNotOptimize(phone->onNotification(1, KeyboardReport::released().span()));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_PhoneDecodesAKeyReport);

}  // namespace
}  // namespace korvane
