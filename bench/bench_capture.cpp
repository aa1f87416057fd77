// The input path on the main executor: a tapped event through KeyboardCapture::handle and the
// coordinator into the Bluetooth facade, here a facade that only counts.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>

#include "bench/alloc_counter.h"
#include "bluetooth/bluetooth_input.h"
#include "core/pointer_report.h"
#include "platform/sim/sim_input_events.h"
#include "platform/sim/sim_input_rig.h"

namespace korvane {
namespace {

// Measures what one captured key, move or scroll event costs on the calling thread, with no
// Bluetooth work behind it. Each benchmark builds its own OnPhone, which brings a simulated rig to
// the state where input is forwarded, and prepares its events beforehand so that the timed loop
// holds only the handle calls. The reports end in a running byte total instead of a send.
class CountingBluetoothInput final : public BluetoothInput {
 public:
  void send(const Bytes& report) override { bytes += report.size(); }
  // Not a report length like the other two: the button bits are added in, so the total depends on
  // the report's contents.
  void sendPointer(const PointerReport& report, bool) override { bytes += report.buttons + 7U; }
  void sendAbsolute(const Bytes& report, bool) override { bytes += report.size(); }
  void releaseInput() override {}
  void activate(const Uuid&) override {}

  uint64_t bytes = 0;
};

// A rig already forwarding to its phone.
struct OnPhone {
  OnPhone() {
    rig.timeline.advance(1);
    // Without the phone entered the loops would time another path, so a failure ends the process
    // instead of giving a figure.
    if (!rig.enterPhone())
      std::abort();
  }
  CountingBluetoothInput bluetooth;
  // Declared after bluetooth, which it is built from: members are constructed in this order and
  // destroyed in reverse.
  SimInputRig rig{bluetooth};
};

void BM_KeyPressRelease(benchmark::State& state) {
  OnPhone phone;
  const CaptureEvent down = sim_events::keyDown(0);
  const CaptureEvent up = sim_events::keyUp(0);
  bench::AllocationScope allocations(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(phone.rig.capture.handle(down));
    benchmark::DoNotOptimize(phone.rig.capture.handle(up));
  }
  benchmark::DoNotOptimize(phone.bluetooth.bytes);
  // Each iteration handles a press and a release, so the rate is per event, not per pair.
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_KeyPressRelease);

void BM_MoveOnPhone(benchmark::State& state) {
  OnPhone phone;
  const Point anchor = phone.rig.platform.cursor.value_or(Point{});
  // Back and forth, so the phone's pointer stays well inside.
  const CaptureEvent right = sim_events::mouseMove(anchor, {3, 2});
  const CaptureEvent left = sim_events::mouseMove(anchor, {-3, -2});
  bench::AllocationScope allocations(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(phone.rig.capture.handle(right));
    benchmark::DoNotOptimize(phone.rig.capture.handle(left));
  }
  // Checked once after the loop: had the pointer left, some of the moves would have been timed off
  // the phone.
  if (!phone.rig.coordinator.activeDevice())
    state.SkipWithError("left the phone");
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_MoveOnPhone);

void BM_ScrollOnPhone(benchmark::State& state) {
  OnPhone phone;
  const CaptureEvent scroll = sim_events::scrollPoints(7, -3);
  bench::AllocationScope allocations(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(phone.rig.capture.handle(scroll));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrollOnPhone);

}  // namespace
}  // namespace korvane
