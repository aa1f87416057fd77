// The application model's steady costs: the safety tick that runs twice a second for the life of
// the program, a routing recomputation when a phone comes or goes, and the status line of every
// device that the popover draws.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/app_model.h"
#include "app/display_list.h"
#include "app/preferences_storage.h"
#include "bench/alloc_counter.h"
#include "capture/system_cursor_session.h"
#include "core/layout_validation.h"
#include "platform/sim/fake_bluetooth_control.h"
#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_hint_panels.h"
#include "platform/sim/fake_hot_key_service.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/recording_url_opener.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "platform/sim/sim_login_item.h"
#include "platform/sim/sim_screen_service.h"
#include "platform/sim/sim_session_events.h"
#include "runtime/system_log.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

// Also the upper limit for snapshot(), which indexes the ids of this many phones.
constexpr int kDevices = 4;

// A model with four placed phones under two displays, on virtual time.
struct Rig {
  Rig() {
    std::vector<RememberedDevice> devices;
    const auto displays = currentDisplays(screens);
    // Each layout is computed from the phones placed so far. The result is dereferenced unchecked,
    // so the displays must have room for all four.
    for (int i = 0; i < kDevices; ++i) {
      devices.emplace_back(Uuid::random(), "phone", true,
                           *LayoutValidation::availableLayout(displays, devices));
      ids.push_back(devices.back().id);
    }
    SharingPreferences preferences;
    preferences.devices = devices;
    (void)saveSharingPreferences(defaults, preferences);
    // The phones must be in the store by now, since the model is handed the store and not the
    // preferences.
    model = std::make_unique<AppModel>(
        defaults, capture, std::nullopt, true,
        AppPlatform{*main, timeline, screens, session, loginItem, urls, log, input, hotKeys,
                    [this]() -> std::unique_ptr<BluetoothControl> {
                      // The model's side owns the fake; the rig keeps only a plain pointer, valid
                      // no longer than that owner keeps it. The benchmarks use it right after
                      // construction, so the factory must have run by then.
                      auto fake = std::make_unique<FakeBluetoothControl>();
                      bluetooth = fake.get();
                      return fake;
                    },
                    hintPanels});
    // Runs the work queued during construction now, so that it does not fall into the first
    // measured iteration.
    timeline.runReady();
  }
  // The model goes first, while everything it was given by reference still exists.
  ~Rig() { model.reset(); }

  // Lists the first `ready` phones as hosts: with 3, the fourth is simply absent.
  BluetoothSnapshot snapshot(std::size_t ready) const {
    BluetoothSnapshot s;
    s.running = true;
    for (std::size_t i = 0; i < ready; ++i)
      s.hosts.push_back({ids[i], true, true, true});
    return s;
  }

  // Members are built in this order, and later ones take references to earlier ones: the cursor
  // session and the capture need `main`, and `main` comes from the timeline.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  MemoryDefaultsStore defaults;
  SimScreenService screens{
      {{Uuid::random(), "A", {0, 0, 1920, 1080}}, {Uuid::random(), "B", {1920, 0, 1440, 900}}}};
  SimSessionEvents session;
  SimLoginItem loginItem;
  RecordingUrlOpener urls;
  RecordingSystemLog log;
  FakeInputPlatform input;
  FakeHotKeyService hotKeys;
  FakeHintPanelService hintPanels;
  SimCaptureEventTap tap;
  FakeFocusWindowing windowing;
  FakeProcessActivity activity;
  SystemCursorSession cursor{input, windowing, *main};
  KeyboardCapture capture{tap, [this] { return input.isAccessibilityTrusted(); }, cursor, activity,
                          *main};
  FakeBluetoothControl* bluetooth = nullptr;
  std::vector<Uuid> ids;
  std::unique_ptr<AppModel> model;
};

void BM_QuietSafetyTick(benchmark::State& state) {
  Rig rig;
  // Declared after the rig, so it starts counting once the setup is done and stops before the
  // teardown.
  bench::AllocationScope scope(state);
  // Time is virtual: each iteration moves it one safety interval ahead without waiting.
  for (auto _ : state)
    rig.timeline.advance(AppModel::kSafetyInterval);
}
BENCHMARK(BM_QuietSafetyTick);

// Two recomputations per iteration: one phone gets ready, then drops again.
void BM_RoutingOnReadyChange(benchmark::State& state) {
  Rig rig;
  // Both snapshots are built before counting starts, so their allocations stay out of the result.
  // The first iteration goes from no host to four; later ones alternate between three and four.
  const auto some = rig.snapshot(kDevices - 1);
  const auto all = rig.snapshot(kDevices);
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    rig.bluetooth->deliver(all);
    rig.bluetooth->deliver(some);
    // Keeps the fake's recorded calls from piling up over the iterations.
    rig.bluetooth->calls.clear();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_RoutingOnReadyChange);

void BM_StatusOfEveryDevice(benchmark::State& state) {
  Rig rig;
  // Every phone is made ready before counting begins, so only the status queries are measured.
  rig.bluetooth->deliver(rig.snapshot(kDevices));
  bench::AllocationScope scope(state);
  for (auto _ : state) {
    for (const auto& device : rig.model->settings().devices) {
      // The result is otherwise unused, and the compiler could drop the work.
      benchmark::DoNotOptimize(rig.model->status(device));
    }
  }
  state.SetItemsProcessed(state.iterations() * kDevices);
}
BENCHMARK(BM_StatusOfEveryDevice);

}  // namespace
}  // namespace korvane
