// The X11 input side: translating X key and pointer input into tapped events, and the whole way
// from an XTest move on a private Xvfb to the tap's handler (the server, the raw event, the
// pointer read per batch).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

#include "bench/alloc_counter.h"
#include "platform/linux/x11/key_event_translator.h"
#include "platform/linux/x11/pointer_event_translator.h"
#include "platform/linux/x11/x11_capture_event_tap.h"
#include "platform/linux/x11/x11_connection.h"
#include "runtime/virtual_executor.h"
#include "tests/xvfb_server.h"

namespace korvane {
namespace {

void BM_X11KeyTranslation(benchmark::State& state) {
  KeyEventTranslator translator;
  constexpr uint8_t kLeftShift = 50;
  constexpr uint8_t kA = 38;
  bench::AllocationScope allocations(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(translator.translate(kLeftShift, true, 1));
    benchmark::DoNotOptimize(translator.translate(kA, true, 2));
    benchmark::DoNotOptimize(translator.translate(kA, false, 3));
    benchmark::DoNotOptimize(translator.translate(kLeftShift, false, 4));
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_X11KeyTranslation);

void BM_X11MotionTranslation(benchmark::State& state) {
  PointerEventTranslator translator;
  translator.setScrollAxes(11, {{3, true, 15, false}});
  const RawValuator move[] = {{0, 3}, {1, -2}};
  const RawValuator scroll[] = {{3, 4.5}};
  bench::AllocationScope allocations(state);
  for (auto _ : state) {
    benchmark::DoNotOptimize(translator.motion(10, move, {500, 500}, 1));
    benchmark::DoNotOptimize(translator.motion(11, scroll, {500, 500}, 2));
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_X11MotionTranslation);

// One relative XTest move per iteration, waited for until the tap's handler has seen it.
void BM_X11MoveToTapHandler(benchmark::State& state) {
  XvfbServer server;
  VirtualTimeline timeline;
  auto main = timeline.makeExecutor("main");
  auto connection = server.started() ? X11Connection::open(*main, server.display()) : nullptr;
  xcb_connection_t* injector =
      server.started() ? xcb_connect(server.display().c_str(), nullptr) : nullptr;
  if (!connection || !injector || xcb_connection_has_error(injector)) {
    if (injector)
      xcb_disconnect(injector);
    state.SkipWithError("no Xvfb");
    return;
  }
  X11CaptureEventTap tap(*connection);
  uint64_t moves = 0;
  if (!tap.start([&](const CaptureEvent& event) -> std::optional<CaptureEvent> {
        if (event.type == CaptureEventType::mouseMoved)
          ++moves;
        return event;
      })) {
    state.SkipWithError("tap did not start");
    return;
  }
  int16_t step = 1;
  for (auto _ : state) {
    const uint64_t before = moves;
    xcb_test_fake_input(injector, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE, step, 0, 0);
    xcb_flush(injector);
    step = static_cast<int16_t>(-step);  // back and forth, never against an edge
    while (moves == before) {
      pollfd p{xcb_get_file_descriptor(connection->xcb()), POLLIN, 0};
      (void)poll(&p, 1, 1000);
      connection->dispatch();
      timeline.runReady();
    }
  }
  state.SetItemsProcessed(state.iterations());
  tap.stop();
  xcb_disconnect(injector);
}
BENCHMARK(BM_X11MoveToTapHandler)->UseRealTime();

}  // namespace
}  // namespace korvane
