// Reports submitted through the Bluetooth facade on its own Asio thread until the simulated stack
// has taken them: the cost per report of the hop, the queues, the drain and the notification.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "bench/alloc_counter.h"
#include "bluetooth/bluetooth_keyboard.h"
#include "bluetooth/pairing_diagnostics.h"
#include "core/absolute_pointer_report.h"
#include "core/pointer_report.h"
#include "platform/sim/silent_system_log.h"
#include "platform/sim/sim_peripheral.h"
#include "runtime/asio_executor.h"
#include "runtime/clock.h"
#include "runtime/wall_clock.h"

namespace korvane {
namespace {

constexpr int kBatch = 64;  // one keyboard queue's worth

// One phone subscribed to everything on a link that never refuses, selected and ready.
class Rig {
 public:
  Rig() {
    auto queue = std::make_unique<AsioExecutor>("org.korvane.Korvane.bluetooth");
    bluetooth_ = queue.get();
    keyboard_ = std::make_unique<BluetoothKeyboard>(
        main_, std::move(queue), stack_, clock_,
        std::make_unique<PairingDiagnostics>(
            log_, std::make_unique<AsioExecutor>("org.korvane.Korvane.diagnostics"), std::nullopt,
            wallClock_));
    keyboard_->start();
    Uuid id = Uuid::random();
    keyboard_->allow({id});
    bool published = false;
    while (!published) {  // registration is a chain of callbacks on the Bluetooth thread
      (void)bluetooth_->sync(
          [&] { published = stack_.manager() && stack_.manager()->isAdvertising(); });
    }
    (void)bluetooth_->sync([&] {
      stack_.setRecording(false);
      auto& phone = stack_.central(id, SimLink{1 << 30, 1e-6});
      for (uint8_t report = 1; report <= 3; ++report) {
        phone.subscribe(stack_.characteristic(gattUuid(0x2A4D), Bytes{report, 1}));
      }
    });
    keyboard_->activate(id);
    (void)bluetooth_->sync([] {});
  }

  BluetoothKeyboard& keyboard() { return *keyboard_; }
  // Waits until everything submitted so far has reached the stack.
  std::size_t settle() {
    std::size_t accepted = 0;
    (void)bluetooth_->sync([&] { accepted = stack_.accepted(); });
    return accepted;
  }

 private:
  SystemClock clock_;
  SilentSystemLog log_;
  SystemWallClock wallClock_;
  AsioExecutor main_{"org.korvane.Korvane.main"};
  SimPeripheralStack stack_{clock_};
  AsioExecutor* bluetooth_ = nullptr;
  std::unique_ptr<BluetoothKeyboard> keyboard_;
};

// Batches of kBatch reports, each batch waited for; `submit(i)` sends the i-th report.
template <class Submit>
void runBatches(benchmark::State& state, Rig& rig, Submit submit) {
  const auto before = rig.settle();
  const auto allocations = bench::allocationCount();
  {
    bench::AllocationScope scope(state);
    for (auto _ : state) {
      for (int i = 0; i < kBatch; ++i)
        submit(i);
      benchmark::DoNotOptimize(rig.settle());
    }
  }
  const auto reports = static_cast<double>(state.iterations() * kBatch);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["allocs/report"] =
      static_cast<double>(bench::allocationCount() - allocations) / reports;
  state.counters["accepted/report"] = static_cast<double>(rig.settle() - before) / reports;
}

void BM_KeyboardReport(benchmark::State& state) {
  Rig rig;
  const Bytes pressed{0, 0, 4, 0, 0, 0, 0, 0};
  const Bytes released(8, 0);
  runBatches(state, rig, [&](int i) { rig.keyboard().send(i % 2 == 0 ? pressed : released); });
}
BENCHMARK(BM_KeyboardReport);

void BM_PointerReport(benchmark::State& state) {
  Rig rig;
  runBatches(state, rig,
             [&](int) { rig.keyboard().sendPointer(PointerReport(0, 3, -2, 0, 0), false); });
}
BENCHMARK(BM_PointerReport);

void BM_AbsoluteReport(benchmark::State& state) {
  Rig rig;
  const Bytes left = *AbsolutePointerReport::data(0.25, 0.5, 0);
  const Bytes right = *AbsolutePointerReport::data(0.75, 0.5, 0);
  runBatches(state, rig,
             [&](int i) { rig.keyboard().sendAbsolute(i % 2 == 0 ? left : right, false); });
}
BENCHMARK(BM_AbsoluteReport);

}  // namespace
}  // namespace korvane
