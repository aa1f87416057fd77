// The whole input chain, tap → capture → coordinator → hand-over to the Bluetooth executor →
// transport → simulated stack with an iPhone-like link (4 notifications per 15 ms connection event;
// a notification leaves at the first event after the link took it):
//
// - BM_PipelineLatency: 1, 10 and 30 simulated seconds of a 1000 Hz stream of pointer moves on the
//   phone plus a key press every 50 ms, on virtual time. Latency runs from the input event to the
//   connection event that carries it to the phone (for a move: the first report carrying it or a
//   later position). Three senders: the Bluetooth facade as the program has it (one hand-over,
//   taken at the link's send slots); the transport fed by one post per event (the facade before
//   the hand-over); and the fair baseline a careful engineer would write, a FIFO fed by one post
//   per event whose newest absolute report replaces one still waiting at its tail.
// - BM_PipelineCpu: the same stream at a real 1000 Hz pace on the Asio executors (main loop on
//   this thread, the Bluetooth thread), CPU per event and wake-ups per second of each thread,
//   behind the facade and behind one post per event.
// - BM_PipelineEvent: time and heap allocations per pointer event through the same chain.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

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
#include "bluetooth/bluetooth_keyboard.h"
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
constexpr double kStreamSeconds[] = {1, 10, 30};
constexpr int kMovesPerSecond = 1000;
constexpr int kKeyEvery = 50;        // moves between key presses (50 ms)
constexpr int kKeyHeldFor = 10;      // moves between a key's press and release
constexpr double kDrainSeconds = 2;  // what still waits after the stream leaves by then
constexpr int kRowLength = 500;      // the raster the pointer follows never revisits a point

enum class Kind { keyboard, pointer, absolute };

// Records what the coordinator submitted for each input event, then passes it on.
class Recorder final : public BluetoothInput {
 public:
  explicit Recorder(BluetoothInput& next) : next_(next) {}

  void send(const Bytes& report) override {
    note(Kind::keyboard, report);
    next_.send(report);
  }
  void sendPointer(const PointerReport& report, bool immediate) override {
    note(Kind::pointer, report.data());
    next_.sendPointer(report, immediate);
  }
  void sendAbsolute(const Bytes& report, bool immediate) override {
    note(Kind::absolute, report);
    next_.sendAbsolute(report, immediate);
  }
  void releaseInput() override { next_.releaseInput(); }
  void activate(const Uuid& id) override { next_.activate(id); }

  struct Submission {
    Kind kind;
    Bytes report;
    int64_t event;
  };
  std::vector<Submission> submissions;
  int64_t event = -1;  // the input event being handled

 private:
  void note(Kind kind, const Bytes& report) {
    if (event >= 0)
      submissions.push_back({kind, report, event});
  }
  BluetoothInput& next_;
};

// What the chain ends in, on the Bluetooth executor, behind a post per call.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual void submit(Kind kind, const Bytes& report, bool immediate, double at) = 0;
  virtual void release() = 0;
  virtual void select(const Uuid& id) = 0;
};

// The transport, as the facade drove it before the hand-over: one post per call.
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

 private:
  std::shared_ptr<BluetoothTransport> transport_;
};

// The fair baseline: one FIFO for every report, drained as fast as the link takes it, where a new
// absolute position replaces one still waiting at the tail with the same buttons (so presses stay
// where they happened and a busy link sends the newest position).
class FifoSender final : public Sender,
                         public PeripheralManagerDelegate,
                         public std::enable_shared_from_this<FifoSender> {
 public:
  FifoSender(PeripheralManagerFactory& factory, Executor& executor)
      : factory_(factory), executor_(executor), database_(HidDatabase::make()) {}
  void start() { manager_ = factory_.create(weak_from_this(), executor_, false); }

  void submit(Kind kind, const Bytes& report, bool, double) override {
    const auto& c = database_.characteristics;
    const auto& characteristic = kind == Kind::keyboard  ? c.input
                                 : kind == Kind::pointer ? c.pointerInput
                                                         : c.absoluteInput;
    if (kind == Kind::absolute && !queue_.empty() &&
        queue_.back().characteristic == characteristic && queue_.back().report[0] == report[0]) {
      queue_.back().report = report;
    } else {
      queue_.push_back({characteristic, report});
    }
    drain();
  }
  void release() override {
    submit(Kind::keyboard, KeyboardReport::released(), true, 0);
    submit(Kind::pointer, PointerReport::released(), true, 0);
  }
  void select(const Uuid& id) override { host_ = Central{id}; }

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

// One post per call onto the Bluetooth executor, in call order: the hop before the hand-over.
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

 private:
  void submit(Kind kind, const Bytes& report, bool immediate) {
    const double at = clock_.uptime();
    queue_.post(
        [this, kind, report, immediate, at] { sender_.submit(kind, report, immediate, at); });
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

// The database's input report characteristic with this report id.
CharacteristicRef inputReport(const SimPeripheralStack& stack, uint8_t id) {
  return stack.characteristic(gattUuid(0x2A4D), Bytes{id, 1});
}

// The phone, on its link, subscribes to the three input reports.
void subscribePhone(SimPeripheralStack& stack, SimLink link = kPhoneLink) {
  auto& phone = stack.central(SimInputRig::phoneId(), link);
  for (uint8_t id = 1; id <= 3; ++id)
    (void)phone.subscribe(inputReport(stack, id));
}

// The stream: one move per millisecond, a key press every kKeyEvery moves, released kKeyHeldFor
// moves later.
struct Stream {
  explicit Stream(double seconds, bool keys = true)
      : eventTime(static_cast<std::size_t>(seconds * kMovesPerSecond)), withKeys(keys) {}

  [[nodiscard]] int64_t events() const { return static_cast<int64_t>(eventTime.size()); }

  // Delivers the n-th event, noting `now` as its time.
  void deliver(int64_t n, double now, Chain& chain, Recorder& recorder) {
    eventTime[static_cast<std::size_t>(n)] = now;
    recorder.event = n;
    (void)chain.tap.deliver(sim_events::mouseMove({}, rasterStep(n)));
    if (withKeys && n % kKeyEvery == 0) {
      pressEvents.push_back(n);
      (void)chain.tap.deliver(sim_events::keyDown(keyCode(n / kKeyEvery)));
    } else if (withKeys && n % kKeyEvery == kKeyHeldFor) {
      (void)chain.tap.deliver(sim_events::keyUp(keyCode(n / kKeyEvery)));
    }
    recorder.event = -1;
  }

  std::vector<double> eventTime;
  std::vector<int64_t> pressEvents;
  bool withKeys;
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
  double motionMax = 0;
  double keyMedian = 0;
  double keyP99 = 0;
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

// One notification the link took, with the connection event that carries it.
struct Taken {
  double deliveredAt;
  CharacteristicRef characteristic;
  Bytes report;
};

// Latencies from the events of the stream to the connection events that carried them.
Figures analyse(const std::vector<Taken>& taken,
                const Recorder& recorder,
                const Stream& stream,
                const SimPeripheralStack& stack) {
  const auto absoluteInput = inputReport(stack, 3);
  const auto keyboardInput = inputReport(stack, 1);
  const auto& eventTime = stream.eventTime;
  const auto& pressEvents = stream.pressEvents;
  Figures figures;
  figures.notifications = taken.size();
  // Which event each absolute report carries (positions never repeat), and the last one sent.
  std::map<uint64_t, int64_t> carries;
  std::optional<Bytes> lastAbsolute;
  for (const auto& s : recorder.submissions) {
    if (s.kind != Kind::absolute)
      continue;
    carries[packed(s.report)] = s.event;
    lastAbsolute = s.report;
  }
  // A move has arrived when a report carrying it or a later move is delivered.
  std::vector<double> motion;
  std::vector<double> keys;
  int64_t covered = -1;
  std::size_t press = 0;
  std::optional<Bytes> lastTaken;
  for (const auto& t : taken) {
    if (t.characteristic == absoluteInput) {
      lastTaken = t.report;
      auto it = carries.find(packed(t.report));
      if (it == carries.end())
        continue;
      for (int64_t e = covered + 1; e <= it->second; ++e)
        motion.push_back(t.deliveredAt - eventTime[static_cast<std::size_t>(e)]);
      covered = std::max(covered, it->second);
    } else if (t.characteristic == keyboardInput && t.report.size() > 2 && t.report[2] != 0 &&
               press < pressEvents.size()) {
      keys.push_back(t.deliveredAt - eventTime[static_cast<std::size_t>(pressEvents[press++])]);
    }
  }
  figures.moves = eventTime.size();
  figures.movesArrived = motion.size();
  figures.lastPositionArrived = lastAbsolute && lastTaken && *lastAbsolute == *lastTaken;
  figures.motionMedian = percentile(motion, 0.5) * 1000;
  figures.motionP99 = percentile(motion, 0.99) * 1000;
  figures.motionMax = percentile(motion, 1.0) * 1000;
  figures.keyMedian = percentile(keys, 0.5) * 1000;
  figures.keyP99 = percentile(keys, 0.99) * 1000;
  return figures;
}

enum class Path { facade, postPerEvent, fifo };

// One run of a `seconds` stream through `path` on virtual time.
Figures runStream(Path path, double seconds, bool keys = true, SimLink link = kPhoneLink) {
  SilentSystemLog log;
  SystemWallClock wall;
  VirtualTimeline timeline;
  auto main = timeline.makeExecutor("main");
  auto bluetoothQueue = timeline.makeExecutor("bluetooth");
  VirtualExecutor& bluetooth = *bluetoothQueue;
  SimPeripheralStack stack(timeline);
  stack.setRecording(false);
  std::vector<Taken> taken;
  taken.reserve(static_cast<std::size_t>(seconds * 400));
  stack.onNotification = [&](const SimNotification& n) {
    taken.push_back({n.deliveredAt, n.characteristic, n.value});
  };
  auto diagnostics = [&] {
    return std::make_unique<PairingDiagnostics>(log, timeline.makeExecutor("diagnostics"),
                                                std::nullopt, wall);
  };

  std::unique_ptr<BluetoothKeyboard> keyboard;
  std::shared_ptr<BluetoothTransport> transport;
  std::shared_ptr<FifoSender> fifo;
  std::unique_ptr<Sender> sender;
  std::unique_ptr<Hop> hop;
  BluetoothInput* input = nullptr;
  switch (path) {
    case Path::facade:
      keyboard = std::make_unique<BluetoothKeyboard>(*main, std::move(bluetoothQueue), stack,
                                                     timeline, diagnostics());
      keyboard->allow({SimInputRig::phoneId()});
      keyboard->start();
      input = keyboard.get();
      break;
    case Path::postPerEvent:
      transport = BluetoothTransport::make(stack, bluetooth, timeline, diagnostics());
      transport->setAllowedHosts({SimInputRig::phoneId()});
      transport->start();
      sender = std::make_unique<TransportSender>(transport);
      break;
    case Path::fifo:
      fifo = std::make_shared<FifoSender>(stack, bluetooth);
      fifo->start();
      break;
  }
  if (!input) {
    hop = std::make_unique<Hop>(bluetooth, timeline, fifo ? static_cast<Sender&>(*fifo) : *sender);
    input = hop.get();
  }
  timeline.advance(1);
  subscribePhone(stack, link);
  timeline.advance(1);

  Recorder recorder(*input);
  Chain chain(*main, timeline, recorder);
  if (!chain.enter())
    std::abort();
  timeline.advance(1);
  taken.clear();

  Stream stream(seconds, keys);
  const double start = timeline.uptime();
  for (int64_t n = 0; n < stream.events(); ++n) {
    const double due = start + static_cast<double>(n) / kMovesPerSecond;
    timeline.advance(due - timeline.uptime());
    stream.deliver(n, timeline.uptime(), chain, recorder);
    timeline.runReady();
  }
  timeline.advance(kDrainSeconds);

  Figures figures = analyse(taken, recorder, stream, stack);
  chain.coordinator.shutdown();
  timeline.runReady();
  stack.onNotification = nullptr;
  return figures;
}

constexpr const char* kPathNames[] = {"hand-over at slots", "post per event", "fair FIFO baseline"};

void print(const char* name, double seconds, const Figures& f) {
  std::printf(
      "%-19s %3.0f s | motion p50 %6.2f  p99 %6.2f  max %6.2f ms | keys p50 %6.2f  p99 %6.2f ms | "
      "moves arrived %zu/%zu, last position %s | %zu notifications\n",
      name, seconds, f.motionMedian, f.motionP99, f.motionMax, f.keyMedian, f.keyP99,
      f.movesArrived, f.moves, f.lastPositionArrived ? "arrived" : "LOST", f.notifications);
}

void BM_PipelineLatency(benchmark::State& state) {
  Figures figures[3][3];
  for (auto _ : state) {
    for (std::size_t length = 0; length < 3; ++length) {
      for (std::size_t path = 0; path < 3; ++path)
        figures[path][length] = runStream(static_cast<Path>(path), kStreamSeconds[length]);
    }
  }
  std::printf(
      "\n%d moves/s + a key press every %d ms, link %d per %.0f ms; latency from the event to "
      "the connection event that carries it\n",
      kMovesPerSecond, kKeyEvery, kPhoneLink.capacity, kPhoneLink.interval * 1000);
  for (std::size_t path = 0; path < 3; ++path) {
    for (std::size_t length = 0; length < 3; ++length)
      print(kPathNames[path], kStreamSeconds[length], figures[path][length]);
  }
  Figures motionOnly[3];
  for (std::size_t path = 0; path < 3; ++path) {
    motionOnly[path] = runStream(static_cast<Path>(path), kStreamSeconds[1], false);
    std::printf("%-19s %3.0f s | motion p50 %6.2f  p99 %6.2f  max %6.2f ms | moves only\n",
                kPathNames[path], kStreamSeconds[1], motionOnly[path].motionMedian,
                motionOnly[path].motionP99, motionOnly[path].motionMax);
  }
  // The slots' place between the events is unknown to a real host; 0 is the worst.
  std::printf("%-19s %3.0f s | motion p99 by where the slots start after each event:",
              kPathNames[0], kStreamSeconds[1]);
  for (const double offset : {0.0, 0.25, 0.5, 0.75}) {
    SimLink link = kPhoneLink;
    link.slotOffset = offset;
    std::printf("  %.2f slot %5.2f ms", offset,
                runStream(Path::facade, kStreamSeconds[1], true, link).motionP99);
  }
  std::printf("\n");
  const Figures& ours = figures[0][1];
  const Figures& fair = figures[2][1];
  const double ratio = ours.motionP99 > 0 ? fair.motionP99 / ours.motionP99 : 0;
  std::printf("motion p99, fair FIFO / hand-over (10 s): %.2f; in connection intervals: %.2f\n\n",
              ratio, ours.motionP99 / (kPhoneLink.interval * 1000));
  for (const auto& row : figures) {
    for (const auto& f : row) {
      if (f.movesArrived != f.moves || !f.lastPositionArrived)
        state.SkipWithError("motion was lost");
    }
  }
  state.counters["p50_ms"] = ours.motionMedian;
  state.counters["p99_ms"] = ours.motionP99;
  state.counters["key_p99_ms"] = ours.keyP99;
  state.counters["post_p99_ms"] = figures[1][1].motionP99;
  state.counters["fifo_p99_ms"] = fair.motionP99;
  state.counters["p99_ratio"] = ratio;
  state.counters["moves_only_p99_ms"] = motionOnly[0].motionP99;
}
BENCHMARK(BM_PipelineLatency)->Iterations(1)->Unit(benchmark::kMillisecond);

// This thread's CPU seconds and voluntary context switches (each one a wake-up).
struct ThreadUse {
  double cpu = 0;
  double wakes = 0;
  static ThreadUse now() {
    rusage use{};
    getrusage(RUSAGE_THREAD, &use);
    const auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {seconds(use.ru_utime) + seconds(use.ru_stime), static_cast<double>(use.ru_nvcsw)};
  }
  ThreadUse operator-(const ThreadUse& other) const {
    return {cpu - other.cpu, wakes - other.wakes};
  }
};

// The chain on the Asio executors: the main loop on this thread, the Bluetooth executor on its
// own, behind the facade or (`postPerEvent`) behind one post per call to the transport. Starts it,
// subscribes the phone, enters it and lets it settle, then calls `work` and shuts everything down
// in order.
template <class Work>
void runOnAsio(benchmark::State& state, bool postPerEvent, Work work) {
  SilentSystemLog log;
  SystemWallClock wall;
  SystemClock clock;
  AsioMainExecutor main("bench.main");
  auto queue = std::make_unique<AsioExecutor>("bench.bluetooth");
  Executor& bluetooth = *queue;
  SimPeripheralStack stack(clock);
  stack.setRecording(false);
  auto diagnostics = [&] {
    return std::make_unique<PairingDiagnostics>(log, std::make_unique<AsioExecutor>("bench.log"),
                                                std::nullopt, wall);
  };
  std::unique_ptr<BluetoothKeyboard> keyboard;
  std::shared_ptr<BluetoothTransport> transport;
  std::unique_ptr<TransportSender> sender;
  std::unique_ptr<Hop> hop;
  BluetoothInput* input = nullptr;
  if (postPerEvent) {
    (void)bluetooth.sync([&] {
      transport = BluetoothTransport::make(stack, bluetooth, clock, diagnostics());
      transport->setAllowedHosts({SimInputRig::phoneId()});
      transport->start();
    });
    sender = std::make_unique<TransportSender>(transport);
    hop = std::make_unique<Hop>(bluetooth, clock, *sender);
    input = hop.get();
  } else {
    keyboard =
        std::make_unique<BluetoothKeyboard>(main, std::move(queue), stack, clock, diagnostics());
    keyboard->allow({SimInputRig::phoneId()});
    keyboard->start();
    input = keyboard.get();
  }
  main.runFor(0.3);
  (void)bluetooth.sync([&] { subscribePhone(stack); });
  main.runFor(0.1);
  Recorder recorder(*input);
  Chain chain(main, clock, recorder);
  if (chain.enter()) {
    main.runFor(0.1);
    work(main, bluetooth, clock, chain, recorder);
  } else {
    state.SkipWithError("did not enter the phone");
  }
  chain.coordinator.shutdown();
  if (transport) {
    (void)bluetooth.sync([&] {
      transport->stop();
      transport.reset();
    });
  }
  keyboard.reset();
}

// CPU per event and wake-ups per second of each thread with the stream at a real 1000 Hz pace
// for kCpuSeconds.
constexpr double kCpuSeconds = 3;

struct CpuFigures {
  ThreadUse main;
  ThreadUse bluetooth;
  double events = 1;
  double seconds = 1;
};

CpuFigures measureCpu(benchmark::State& state, bool postPerEvent) {
  CpuFigures figures;
  runOnAsio(state, postPerEvent,
            [&](AsioMainExecutor& main, Executor& bluetooth, SystemClock& clock, Chain& chain,
                Recorder& recorder) {
              Stream stream(kCpuSeconds);
              ThreadUse bluetoothStart;
              (void)bluetooth.sync([&] { bluetoothStart = ThreadUse::now(); });
              const ThreadUse mainStart = ThreadUse::now();
              const double start = clock.uptime();
              int64_t n = 0;
              std::function<void()> tick = [&] {
                stream.deliver(n, clock.uptime(), chain, recorder);
                recorder.submissions.clear();
                if (++n < stream.events()) {
                  const double due = start + static_cast<double>(n) / kMovesPerSecond;
                  main.schedule(std::max(0.0, due - clock.uptime()), 0, tick);
                }
              };
              main.post(tick);
              main.runFor(kCpuSeconds + 0.05);
              figures.main = ThreadUse::now() - mainStart;
              (void)bluetooth.sync([&] { figures.bluetooth = ThreadUse::now() - bluetoothStart; });
              figures.events = static_cast<double>(std::max<int64_t>(n, 1));
              figures.seconds = clock.uptime() - start;
            });
  return figures;
}

void BM_PipelineCpu(benchmark::State& state) {
  CpuFigures figures[2];
  for (auto _ : state) {
    // Interleaved, best of three each, as the machine is shared.
    for (int round = 0; round < 3; ++round) {
      for (int path = 0; path < 2; ++path) {
        const CpuFigures f = measureCpu(state, path == 1);
        if (round == 0 ||
            f.main.cpu + f.bluetooth.cpu < figures[path].main.cpu + figures[path].bluetooth.cpu) {
          figures[path] = f;
        }
      }
    }
  }
  std::printf(
      "\n%.0f s at %d events/s on the Asio executors (sim tap, no X server; "
      "bench/whole_program.sh has the X11 capture), best of 3:\n",
      kCpuSeconds, kMovesPerSecond);
  const char* names[] = {"hand-over at slots", "post per event"};
  for (int path = 0; path < 2; ++path) {
    const auto& f = figures[path];
    std::printf(
        "%-19s | main %5.2f µs/event %6.0f wakes/s | bluetooth %5.2f µs/event %6.0f "
        "wakes/s\n",
        names[path], f.main.cpu / f.events * 1e6, f.main.wakes / f.seconds,
        f.bluetooth.cpu / f.events * 1e6, f.bluetooth.wakes / f.seconds);
  }
  std::printf("\n");
  state.counters["main_us"] = figures[0].main.cpu / figures[0].events * 1e6;
  state.counters["bluetooth_us"] = figures[0].bluetooth.cpu / figures[0].events * 1e6;
  state.counters["bluetooth_wakes"] = figures[0].bluetooth.wakes / figures[0].seconds;
  state.counters["post_bluetooth_wakes"] = figures[1].bluetooth.wakes / figures[1].seconds;
}
BENCHMARK(BM_PipelineCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per event through the chain on the real executors as fast as it goes; every 64 events wait for
// the Bluetooth side to catch up.
void BM_PipelineEvent(benchmark::State& state) {
  runOnAsio(state, false,
            [&](AsioMainExecutor&, Executor& bluetooth, SystemClock&, Chain& chain, Recorder&) {
              int64_t n = 0;
              {
                bench::AllocationScope allocations(state);
                for (auto _ : state) {
                  (void)chain.tap.deliver(sim_events::mouseMove({}, rasterStep(n)));
                  if (++n % 64 == 0)
                    (void)bluetooth.sync([] {});
                }
                (void)bluetooth.sync([] {});
              }
              state.SetItemsProcessed(state.iterations());
            });
}
BENCHMARK(BM_PipelineEvent);

}  // namespace
}  // namespace korvane
