// The whole input chain, tap → capture → coordinator → hop to the Bluetooth executor → transport →
// simulated stack with an iPhone-like link (4 notifications per 15 ms connection event):
//
// - BM_PipelineLatency: 10 simulated seconds of a 1000 Hz stream of pointer moves on the phone
//   plus a key press every 50 ms, on virtual time. Reports, from event to acceptance by the link,
//   the median and p99 added latency of motion and of keys, the largest queue, and whether any
//   motion was lost; then the same stream through a naive sender that queues every report as it
//   comes (no merging), and the ratio of the two motion p99s.
// - BM_PipelineEvent: time and heap allocations per pointer event through the same chain on the
//   Asio executors (main loop on this thread, Bluetooth on its own).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench/alloc_counter.h"
#include "bluetooth/bluetooth_input.h"
#include "bluetooth/bluetooth_transport.h"
#include "bluetooth/hid_database.h"
#include "bluetooth/pairing_diagnostics.h"
#include "capture/keyboard_capture.h"
#include "capture/system_cursor_session.h"
#include "coordination/input_coordinator.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_hint_panels.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/silent_system_log.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "platform/sim/sim_input_events.h"
#include "platform/sim/sim_input_rig.h"
#include "platform/sim/sim_peripheral.h"
#include "runtime/asio_executor.h"
#include "runtime/asio_main_executor.h"
#include "runtime/clock.h"
#include "runtime/virtual_executor.h"
#include "runtime/wall_clock.h"

namespace korvane {
namespace {

constexpr SimLink kPhoneLink{4, 0.015};
constexpr double kStreamSeconds = 10;
constexpr int kMovesPerSecond = 1000;
constexpr int kKeyEvery = 50;         // moves between key presses (50 ms)
constexpr int kKeyHeldFor = 10;       // moves between a key's press and release
constexpr double kDrainSeconds = 60;  // enough for the naive queue to empty
constexpr int kRowLength = 500;       // the raster the pointer follows never revisits a point

enum class Kind { keyboard, pointer, absolute };

// The sender the chain ends in, on the Bluetooth executor.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual void submit(Kind kind, const Bytes& report, bool immediate, double at) = 0;
  virtual void release() = 0;
  virtual void select(const Uuid& id) = 0;
  [[nodiscard]] virtual std::size_t queued() const = 0;
};

// The transport, as the facade drives it.
class TransportSender final : public Sender {
 public:
  explicit TransportSender(std::shared_ptr<BluetoothTransport> transport)
      : transport_(std::move(transport)) {}
  void submit(Kind kind, const Bytes& report, bool immediate, double at) override {
    switch (kind) {
      case Kind::keyboard:
        transport_->send(report);
        break;
      case Kind::pointer:
        transport_->sendPointer(PointerReport(report[0], 0, 0, 0, 0));
        break;
      case Kind::absolute:
        transport_->sendAbsolute(report, immediate, at);
        break;
    }
  }
  void release() override { transport_->releaseInput(); }
  void select(const Uuid& id) override { transport_->selectHost(id); }
  [[nodiscard]] std::size_t queued() const override {
    return transport_->outbox().pending().size() + transport_->pointerOutbox().pending().size() +
           transport_->absolutePending().pending().size();
  }
  [[nodiscard]] BluetoothTransport& transport() const { return *transport_; }

 private:
  std::shared_ptr<BluetoothTransport> transport_;
};

// The baseline: every report goes into one queue as it comes and out as fast as the link takes it.
class NaiveSender final : public Sender,
                          public PeripheralManagerDelegate,
                          public std::enable_shared_from_this<NaiveSender> {
 public:
  NaiveSender(PeripheralManagerFactory& factory, Executor& executor)
      : factory_(factory), executor_(executor), database_(HidDatabase::make()) {}
  void start() { manager_ = factory_.create(weak_from_this(), executor_, false); }
  [[nodiscard]] const HidCharacteristics& characteristics() const {
    return database_.characteristics;
  }

  void submit(Kind kind, const Bytes& report, bool, double) override {
    const auto& c = database_.characteristics;
    queue_.push_back({kind == Kind::keyboard  ? c.input
                      : kind == Kind::pointer ? c.pointerInput
                                              : c.absoluteInput,
                      report});
    drain();
  }
  void release() override {
    submit(Kind::keyboard, KeyboardReport::released(), true, 0);
    submit(Kind::pointer, PointerReport::released(), true, 0);
  }
  void select(const Uuid& id) override { host_ = Central{id}; }
  [[nodiscard]] std::size_t queued() const override { return queue_.size(); }

  void didUpdateState(PeripheralManager& manager) override {
    if (manager.state() != PeripheralState::poweredOn)
      return;
    for (const auto& service : database_.services)
      manager.addService(service);
  }
  void didAddService(PeripheralManager&,
                     const GattService&,
                     const std::optional<PeripheralError>&) override {}
  void didStartAdvertising(PeripheralManager&, const std::optional<PeripheralError>&) override {}
  void didSubscribe(PeripheralManager&, const Central&, const CharacteristicRef&) override {}
  void didUnsubscribe(PeripheralManager&, const Central&, const CharacteristicRef&) override {}
  void isReadyToUpdateSubscribers(PeripheralManager&) override {
    blocked_ = false;
    drain();
  }
  void didChangeNotifyReach(PeripheralManager&) override {}
  void didReceiveRead(PeripheralManager& manager, AttRequest request) override {
    manager.respond(request, AttResult::readNotPermitted);
  }
  void didReceiveWrites(PeripheralManager& manager, std::vector<AttRequest> requests) override {
    manager.respond(requests.front(), AttResult::success);
  }

 private:
  struct Entry {
    CharacteristicRef characteristic;
    Bytes report;
  };
  void drain() {
    while (!blocked_ && host_ && !queue_.empty()) {
      if (!manager_->updateValue(queue_.front().report, queue_.front().characteristic, *host_)) {
        blocked_ = true;
        return;
      }
      queue_.pop_front();
    }
  }

  PeripheralManagerFactory& factory_;
  Executor& executor_;
  HidDatabase database_;
  std::shared_ptr<PeripheralManager> manager_;
  std::deque<Entry> queue_;
  std::optional<Central> host_;
  bool blocked_ = false;
};

// The facade's hop: every call queued on the Bluetooth executor, in call order. Records what was
// submitted (on the main executor) and the largest queue (on the Bluetooth executor).
class Hop final : public BluetoothInput {
 public:
  Hop(Executor& queue, const Clock& clock, Sender& sender)
      : queue_(queue), clock_(clock), sender_(sender) {}

  void send(const Bytes& report) override { submit(Kind::keyboard, report, false); }
  void sendPointer(const PointerReport& report, bool immediate) override {
    submit(Kind::pointer, report.data(), immediate);
  }
  void sendAbsolute(const Bytes& report, bool immediate) override {
    submit(Kind::absolute, report, immediate);
  }
  void releaseInput() override {
    queue_.post([this] { sender_.release(); });
  }
  void activate(const Uuid& id) override {
    queue_.post([this, id] { sender_.select(id); });
  }

  struct Submission {
    Kind kind;
    Bytes report;
    int64_t event;
  };
  std::vector<Submission> submissions;  // main executor
  std::size_t maxQueue = 0;             // Bluetooth executor
  int64_t event = -1;                   // the input event being handled

 private:
  void submit(Kind kind, const Bytes& report, bool immediate) {
    if (event >= 0)
      submissions.push_back({kind, report, event});
    const double at = clock_.uptime();
    queue_.post([this, kind, report, immediate, at] {
      sender_.submit(kind, report, immediate, at);
      maxQueue = std::max(maxQueue, sender_.queued());
    });
  }

  Executor& queue_;
  const Clock& clock_;
  Sender& sender_;
};

// Tap → capture → coordinator on the main executor, one display with one phone below it.
struct Chain {
  Chain(Executor& main, const Clock& clock, BluetoothInput& bluetooth)
      : session(platform, windowing, main),
        capture(
            tap,
            [this] { return platform.isAccessibilityTrusted(); },
            session,
            activity,
            main),
        coordinator(bluetooth, capture, platform, hints, main, clock) {
    windowing.grantsActivation = true;
    (void)capture.install();
    coordinator.setEnabled(true);
    coordinator.configure(SimInputRig::devices(), SimInputRig::displays(),
                          {SimInputRig::phoneId()});
  }
  // Across the bottom edge, then to the raster's first point, (100, 300) on the phone.
  bool enter() {
    platform.cursor = Point{900, 1079.5};
    (void)tap.deliver(sim_events::mouseMove({900, 1079.5}, {0, 3}));
    for (int i = 0; i < 15; ++i)
      (void)tap.deliver(sim_events::mouseMove({}, {0, 20}));
    for (int i = 0; i < 10; ++i)
      (void)tap.deliver(sim_events::mouseMove({}, {-20, 0}));
    return coordinator.activeDevice().has_value();
  }

  SimCaptureEventTap tap;
  FakeInputPlatform platform;
  FakeFocusWindowing windowing;
  FakeProcessActivity activity;
  FakeHintPanelService hints;
  SystemCursorSession session;
  KeyboardCapture capture;
  InputCoordinator coordinator;
};

// The n-th move of the stream: along a row of the raster, then one point down to the next row.
Point rasterStep(int64_t n) {
  const int64_t row = n / kRowLength;
  if (n % kRowLength == kRowLength - 1)
    return {0, 1};
  return {row % 2 == 0 ? 1.0 : -1.0, 0};
}

uint16_t keyCode(int64_t press) {
  static const std::vector<uint16_t> codes = [] {
    std::vector<uint16_t> all;
    for (uint8_t usage = 0x04; usage <= 0x1D; ++usage) {  // a … z
      for (const auto& [code, mapped] : KeyboardReport::usages()) {
        if (mapped == usage)
          all.push_back(code);
      }
    }
    return all;
  }();
  return codes[static_cast<std::size_t>(press) % codes.size()];
}

// The phone, on its link, subscribes to the three input reports.
void subscribePhone(SimPeripheralStack& stack, const HidCharacteristics& c) {
  auto& phone = stack.central(SimInputRig::phoneId(), kPhoneLink);
  for (const auto& characteristic : {c.input, c.pointerInput, c.absoluteInput})
    (void)phone.subscribe(characteristic);
}

// The stream: one move per millisecond, a key press every kKeyEvery moves, released kKeyHeldFor
// moves later.
struct Stream {
  explicit Stream(double seconds)
      : eventTime(static_cast<std::size_t>(seconds * kMovesPerSecond)) {}

  [[nodiscard]] int64_t events() const { return static_cast<int64_t>(eventTime.size()); }

  // Delivers the n-th event, noting `now` as its time.
  void deliver(int64_t n, double now, Chain& chain, Hop& hop) {
    eventTime[static_cast<std::size_t>(n)] = now;
    hop.event = n;
    (void)chain.tap.deliver(sim_events::mouseMove({}, rasterStep(n)));
    if (n % kKeyEvery == 0) {
      pressEvents.push_back(n);
      (void)chain.tap.deliver(sim_events::keyDown(keyCode(n / kKeyEvery)));
    } else if (n % kKeyEvery == kKeyHeldFor) {
      (void)chain.tap.deliver(sim_events::keyUp(keyCode(n / kKeyEvery)));
    }
    hop.event = -1;
  }

  std::vector<double> eventTime;
  std::vector<int64_t> pressEvents;
};

// An absolute report (5 bytes) as one number.
uint64_t packed(const Bytes& report) {
  uint64_t value = 0;
  for (uint8_t byte : report)
    value = value << 8 | byte;
  return value;
}

struct Figures {
  double motionMedian = 0;
  double motionP99 = 0;
  double keyMedian = 0;
  double keyP99 = 0;
  std::size_t maxQueue = 0;
  std::size_t moves = 0;
  std::size_t movesArrived = 0;
  bool lastPositionArrived = false;
  std::size_t notifications = 0;
};

double percentile(std::vector<double> values, double p) {
  if (values.empty())
    return 0;
  std::sort(values.begin(), values.end());
  const auto index =
      static_cast<std::size_t>(std::lround(p * static_cast<double>(values.size() - 1)));
  return values[std::min(index, values.size() - 1)];
}

// One run of the stream through `sender` on virtual time.
struct Taken {
  double time;
  CharacteristicRef characteristic;
  Bytes report;
};

// Latencies from the events of the stream to the notifications the link took.
Figures analyse(const std::vector<Taken>& taken,
                const Hop& hop,
                const Stream& stream,
                const HidCharacteristics& characteristics) {
  const auto& eventTime = stream.eventTime;
  const auto& pressEvents = stream.pressEvents;
  Figures figures;
  figures.maxQueue = hop.maxQueue;
  figures.notifications = taken.size();
  // Which event each absolute report carries (positions never repeat), and the last one sent.
  std::map<uint64_t, int64_t> carries;
  std::optional<Bytes> lastAbsolute;
  for (const auto& s : hop.submissions) {
    if (s.kind != Kind::absolute)
      continue;
    carries[packed(s.report)] = s.event;
    lastAbsolute = s.report;
  }
  // A move has arrived when a report carrying it or a later move is taken.
  std::vector<double> motion;
  std::vector<double> keys;
  int64_t covered = -1;
  std::size_t press = 0;
  std::optional<Bytes> lastTaken;
  for (const auto& t : taken) {
    if (t.characteristic == characteristics.absoluteInput) {
      lastTaken = t.report;
      auto it = carries.find(packed(t.report));
      if (it == carries.end())
        continue;
      for (int64_t e = covered + 1; e <= it->second; ++e) {
        motion.push_back(t.time - eventTime[static_cast<std::size_t>(e)]);
      }
      covered = std::max(covered, it->second);
    } else if (t.characteristic == characteristics.input && t.report.size() > 2 &&
               t.report[2] != 0 && press < pressEvents.size()) {
      keys.push_back(t.time - eventTime[static_cast<std::size_t>(pressEvents[press++])]);
    }
  }
  figures.moves = eventTime.size();
  figures.movesArrived = motion.size();
  figures.lastPositionArrived = lastAbsolute && lastTaken && *lastAbsolute == *lastTaken;
  figures.motionMedian = percentile(motion, 0.5) * 1000;
  figures.motionP99 = percentile(motion, 0.99) * 1000;
  figures.keyMedian = percentile(keys, 0.5) * 1000;
  figures.keyP99 = percentile(keys, 0.99) * 1000;
  return figures;
}

template <class MakeSender>
Figures runStream(MakeSender makeSender) {
  VirtualTimeline timeline;
  auto main = timeline.makeExecutor("main");
  auto bluetooth = timeline.makeExecutor("bluetooth");
  SimPeripheralStack stack(timeline);
  stack.setRecording(false);
  std::vector<Taken> taken;
  taken.reserve(40000);
  stack.onNotification = [&](const SimNotification& n) {
    taken.push_back({n.time, n.characteristic, n.value});
  };

  auto [sender, characteristics] = makeSender(stack, *bluetooth, timeline);
  timeline.advance(1);
  subscribePhone(stack, characteristics);
  timeline.advance(1);

  Hop hop(*bluetooth, timeline, *sender);
  Chain chain(*main, timeline, hop);
  if (!chain.enter())
    std::abort();
  timeline.advance(1);
  taken.clear();

  Stream stream(kStreamSeconds);
  const double start = timeline.uptime();
  for (int64_t n = 0; n < stream.events(); ++n) {
    const double due = start + static_cast<double>(n) / kMovesPerSecond;
    timeline.advance(due - timeline.uptime());
    stream.deliver(n, timeline.uptime(), chain, hop);
    timeline.runReady();
  }
  timeline.advance(kDrainSeconds);

  Figures figures = analyse(taken, hop, stream, characteristics);
  chain.coordinator.shutdown();
  timeline.runReady();
  stack.onNotification = nullptr;
  return figures;
}

struct Made {
  std::shared_ptr<Sender> sender;
  HidCharacteristics characteristics;
};

Made makeTransport(SimPeripheralStack& stack,
                   VirtualExecutor& bluetooth,
                   VirtualTimeline& clock,
                   SilentSystemLog& log,
                   SystemWallClock& wall) {
  auto transport =
      BluetoothTransport::make(stack, bluetooth, clock,
                               std::make_unique<PairingDiagnostics>(
                                   log, clock.makeExecutor("diagnostics"), std::nullopt, wall));
  transport->setAllowedHosts({SimInputRig::phoneId()});
  transport->start();
  clock.advance(0.5);
  return {std::make_shared<TransportSender>(transport), transport->characteristics()};
}

void print(const char* name, const Figures& f) {
  std::printf(
      "%-22s motion p50 %7.2f ms  p99 %8.2f ms | keys p50 %7.2f ms  p99 %8.2f ms | max queue "
      "%5zu | moves arrived %zu/%zu, last position %s | %zu notifications\n",
      name, f.motionMedian, f.motionP99, f.keyMedian, f.keyP99, f.maxQueue, f.movesArrived, f.moves,
      f.lastPositionArrived ? "arrived" : "LOST", f.notifications);
}

// Counters of our transport's figures, and an error when motion was lost.
void report(benchmark::State& state, const Figures& f) {
  if (f.movesArrived != f.moves || !f.lastPositionArrived)
    state.SkipWithError("motion was lost");
  state.counters["p50_ms"] = f.motionMedian;
  state.counters["p99_ms"] = f.motionP99;
  state.counters["key_p99_ms"] = f.keyP99;
  state.counters["max_queue"] = static_cast<double>(f.maxQueue);
}

void BM_PipelineLatency(benchmark::State& state) {
  SilentSystemLog log;
  SystemWallClock wall;
  Figures ours;
  Figures naive;
  for (auto _ : state) {
    ours = runStream(
        [&](SimPeripheralStack& stack, VirtualExecutor& bluetooth, VirtualTimeline& clock) {
          return makeTransport(stack, bluetooth, clock, log, wall);
        });
    naive = runStream(
        [&](SimPeripheralStack& stack, VirtualExecutor& bluetooth, VirtualTimeline& clock) {
          auto sender = std::make_shared<NaiveSender>(stack, bluetooth);
          sender->start();
          clock.advance(0.5);
          return Made{sender, sender->characteristics()};
        });
  }
  std::printf(
      "\n%.0f simulated seconds, %d moves/s + a key press every %d ms, link %d per %.0f ms\n",
      kStreamSeconds, kMovesPerSecond, kKeyEvery, kPhoneLink.capacity, kPhoneLink.interval * 1000);
  print("merging transport", ours);
  print("naive FIFO baseline", naive);
  const double ratio = ours.motionP99 > 0 ? naive.motionP99 / ours.motionP99 : 0;
  std::printf("motion p99 ratio naive / merging: %.1f\n\n", ratio);
  report(state, ours);
  state.counters["naive_p99_ms"] = naive.motionP99;
  state.counters["p99_ratio"] = ratio;
}
BENCHMARK(BM_PipelineLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// The chain on the Asio executors, as runOnAsio hands it to its work.
struct AsioChain {
  SystemClock& clock;
  AsioMainExecutor& main;
  AsioExecutor& bluetooth;
  SimPeripheralStack& stack;
  const HidCharacteristics& characteristics;
  Hop& hop;
  Chain& chain;
};

// The main loop on this thread, our transport on its own Bluetooth thread: starts the transport,
// subscribes the phone, enters it and lets the chain settle for `settle` seconds, then calls
// `work` with the chain and shuts everything down in order. `onNotification` runs on the
// Bluetooth thread.
template <class Work>
void runOnAsio(benchmark::State& state,
               double settle,
               std::function<void(const SimNotification&)> onNotification,
               Work work) {
  SilentSystemLog log;
  SystemWallClock wall;
  SystemClock clock;
  AsioMainExecutor main("bench.main");
  AsioExecutor bluetooth("bench.bluetooth");
  SimPeripheralStack stack(clock);
  stack.setRecording(false);
  std::shared_ptr<BluetoothTransport> transport;
  (void)bluetooth.sync([&] {
    stack.onNotification = std::move(onNotification);
    transport = BluetoothTransport::make(
        stack, bluetooth, clock,
        std::make_unique<PairingDiagnostics>(log, std::make_unique<AsioExecutor>("bench.log"),
                                             std::nullopt, wall));
    transport->setAllowedHosts({SimInputRig::phoneId()});
    transport->start();
  });
  main.runFor(0.3);
  HidCharacteristics characteristics;
  (void)bluetooth.sync([&] {
    characteristics = transport->characteristics();
    subscribePhone(stack, characteristics);
  });
  main.runFor(0.1);
  TransportSender sender(transport);
  Hop hop(bluetooth, clock, sender);
  Chain chain(main, clock, hop);
  if (chain.enter()) {
    main.runFor(settle);
    work(AsioChain{clock, main, bluetooth, stack, characteristics, hop, chain});
  } else {
    state.SkipWithError("did not enter the phone");
  }
  chain.coordinator.shutdown();
  (void)bluetooth.sync([&] {
    stack.onNotification = nullptr;
    transport->stop();
    transport.reset();
  });
  bluetooth.stop();
}

// The same stream for kWallSeconds of wall time on the Asio executors (main loop on this thread,
// transport on its own): timer jitter and the thread hop included. Only our transport: the naive
// queue would need half a minute more to drain.
constexpr double kWallSeconds = 2;

void BM_PipelineLatencyAsio(benchmark::State& state) {
  Figures figures;
  for (auto _ : state) {
    std::vector<Taken> taken;  // Bluetooth thread until it is stopped
    taken.reserve(20000);
    runOnAsio(
        state, 0.3,
        [&](const SimNotification& n) {
          taken.push_back({n.time, n.characteristic, n.value});
        },
        [&](const AsioChain& asio) {
          (void)asio.bluetooth.sync([&] { taken.clear(); });
          Stream stream(kWallSeconds);
          const double start = asio.clock.uptime();
          int64_t n = 0;
          std::function<void()> tick = [&] {
            stream.deliver(n, asio.clock.uptime(), asio.chain, asio.hop);
            if (++n < stream.events()) {
              const double due = start + static_cast<double>(n) / kMovesPerSecond;
              asio.main.schedule(std::max(0.0, due - asio.clock.uptime()), 0, tick);
            }
          };
          asio.main.post(tick);
          asio.main.runFor(kWallSeconds + 1);
          (void)asio.bluetooth.sync([&] { asio.stack.onNotification = nullptr; });
          figures = analyse(taken, asio.hop, stream, asio.characteristics);
          figures.maxQueue = 0;
          (void)asio.bluetooth.sync([&] { figures.maxQueue = asio.hop.maxQueue; });
        });
  }
  std::printf("\n%.0f wall seconds on the Asio executors, same stream and link\n", kWallSeconds);
  print("merging transport", figures);
  report(state, figures);
}
BENCHMARK(BM_PipelineLatencyAsio)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per event through the chain on the real executors: the main loop is this thread, the transport
// runs on its Bluetooth thread; every 64 events wait for the Bluetooth side to catch up.
void BM_PipelineEvent(benchmark::State& state) {
  runOnAsio(state, 0.05, nullptr, [&](const AsioChain& asio) {
    int64_t n = 0;
    {
      bench::AllocationScope allocations(state);
      for (auto _ : state) {
        (void)asio.chain.tap.deliver(sim_events::mouseMove({}, rasterStep(n)));
        if (++n % 64 == 0)
          (void)asio.bluetooth.sync([] {});
      }
      (void)asio.bluetooth.sync([] {});
    }
    state.SetItemsProcessed(state.iterations());
  });
}
BENCHMARK(BM_PipelineEvent);

}  // namespace
}  // namespace korvane
