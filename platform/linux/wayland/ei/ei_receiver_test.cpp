/*
 * Runs EiReceiver against a libeis server in the same process, over a real socket but without a
 * compositor. PollingExecutor stands in for the main executor and takes turns with FakeEis until
 * neither has work left, so a test writes events, calls run and then reads what RecordingDelegate
 * collected. Tests on the fixture start with the handshake done and both devices present. The
 * connect tests build their own ends, because they look at what happens before or instead of a
 * finished handshake.
 */
#include "platform/linux/wayland/ei/ei_receiver.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libeis.h>
#include <poll.h>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/virtual_executor.h"

namespace korvane {

// googletest finds this by argument-dependent lookup, so it stands in the event's namespace and
// not in the unnamed one below. The switch back to std::dec keeps the numbers after the flags
// decimal.
void PrintTo(const CaptureEvent& e, std::ostream* os) {
  *os << "{type " << static_cast<uint32_t>(e.type) << " key " << e.keyCode << " flags 0x"
      << std::hex << e.flags << std::dec << " button " << e.buttonNumber << " d(" << e.deltaX
      << ", " << e.deltaY << ") at (" << e.location.x << ", " << e.location.y << ") lines ("
      << e.scrollLineDeltaX << ", " << e.scrollLineDeltaY << ") points (" << e.scrollPointDeltaX
      << ", " << e.scrollPointDeltaY << ") t " << e.timestamp << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using Type = CaptureEventType;
namespace ef = event_flags;

// The first four are sent from the compositor's end; kMacA and kMacShift are the key codes
// expected for kKeyA and kKeyLeftShift in the delivered events.
constexpr uint32_t kLeft = 0x110;
constexpr uint32_t kRight = 0x111;
constexpr uint32_t kKeyA = 30;
constexpr uint32_t kKeyLeftShift = 42;
constexpr uint16_t kMacA = 0x00;
constexpr uint16_t kMacShift = 0x38;

// The main executor of a test: readiness watches answered by poll() with no wait, so that a test
// runs what the other end of a socket has already written and never sleeps.
class PollingExecutor final : public Executor {
 public:
  // Only queues the work; it runs in the next round of runReady.
  void post(Work work) override { posted_.push_back(std::move(work)); }
  TimerId schedule(double /*delay*/, double /*leeway*/, Work /*work*/) override {
    ADD_FAILURE() << "the receiver needs no timer";
    return kNoTimer;
  }
  bool cancel(TimerId /*timer*/) override { return false; }
  [[nodiscard]] bool sync(Work /*work*/) override { return false; }
  // The tests have a single thread, which counts as the executor's own.
  [[nodiscard]] bool isCurrent() const override { return true; }
  // The returned watch holds the call that erases the entry, so watches() tells whether the
  // receiver let go of its descriptors.
  [[nodiscard]] ReadinessWatch watchReadable(int fd, Work onReadable) override {
    const uint64_t id = ++lastWatch_;
    watches_.emplace(id, Watch{fd, std::make_shared<Work>(std::move(onReadable))});
    return ReadinessWatch([this, id] { watches_.erase(id); });
  }

  // Runs posted work and every watch whose descriptor is readable, then `between` (the other
  // end's turn), until a round finds nothing to do.
  void runReady(const std::function<void()>& between) {
    // Two ends that keep waking each other fail the test here instead of hanging it.
    for (int round = 0; round < 1000; ++round) {
      between();
      bool ran = false;
      // Takes the queue out first: work posted by a running callback lands in the new queue and
      // waits for the next round.
      for (Work& work : std::exchange(posted_, {})) {
        work();
        ran = true;
      }
      // Callbacks may add or erase watches, so the ready ones are collected before the first is
      // called. The shared pointer keeps a callback alive while it erases its own watch.
      std::vector<std::shared_ptr<Work>> ready;
      for (const auto& [id, watch] : watches_) {
        pollfd p{watch.fd, POLLIN, 0};
        // A hang-up also makes poll return 1, so the closing of the other end wakes the watch too.
        if (poll(&p, 1, 0) == 1)
          ready.push_back(watch.work);
      }
      for (const std::shared_ptr<Work>& work : ready) {
        (*work)();
        ran = true;
      }
      // The other end has had its turn in this round already, so nothing is left in flight.
      if (!ran)
        return;
    }
    ADD_FAILURE() << "the two ends never went quiet";
  }

  [[nodiscard]] std::size_t watches() const { return watches_.size(); }

 private:
  struct Watch {
    int fd;
    std::shared_ptr<Work> work;
  };
  std::vector<Work> posted_;
  uint64_t lastWatch_ = 0;
  std::map<uint64_t, Watch> watches_;
};

// A compositor's end of the connection, made with libeis: one seat with a pointer (buttons and
// scrolling) and a keyboard, created once the client binds them.
class FakeEis {
 public:
  FakeEis() : eis_(eis_new(nullptr)) { EXPECT_EQ(eis_setup_backend_fd(eis_), 0); }
  // Gives back the references held here before the context itself. The pointers are null if the
  // client never connected or never bound a seat.
  ~FakeEis() {
    for (eis_device* device : {pointer_, keyboard_}) {
      if (device != nullptr)
        eis_device_unref(device);
    }
    if (seat_ != nullptr)
      eis_seat_unref(seat_);
    if (client_ != nullptr)
      eis_client_unref(client_);
    eis_unref(eis_);
  }
  FakeEis(const FakeEis&) = delete;
  FakeEis& operator=(const FakeEis&) = delete;

  // Returns the client's end of a new socket pair. The receiver's connect takes it over and closes
  // it on failure as well.
  int addClient() { return eis_backend_fd_add_client(eis_); }

  void dispatch() {
    eis_dispatch(eis_);
    while (eis_event* event = eis_get_event(eis_)) {
      handle(event);
      eis_event_unref(event);
    }
  }

  // Null until dispatch has handled the client's bind request.
  eis_device* pointer() const { return pointer_; }
  eis_device* keyboard() const { return keyboard_; }
  bool clientGone() const { return clientGone_; }

  void startEmulating(uint32_t sequence) {
    eis_device_start_emulating(pointer_, sequence);
    eis_device_start_emulating(keyboard_, sequence);
  }
  // The frame closes the group and carries its time in microseconds; the delivered events have
  // nanoseconds, so 1000 becomes 1'000'000.
  void key(uint32_t code, bool press, uint64_t time) {
    eis_device_keyboard_key(keyboard_, code, press);
    eis_device_frame(keyboard_, time);
  }
  void button(uint32_t code, bool press, uint64_t time) {
    eis_device_button_button(pointer_, code, press);
    eis_device_frame(pointer_, time);
  }
  void disconnect() { eis_client_disconnect(client_); }

 private:
  void handle(eis_event* event) {
    switch (eis_event_get_type(event)) {
      case EIS_EVENT_CLIENT_CONNECT:
        // The event's own reference ends when dispatch releases the event, so one is taken to keep
        // the client.
        client_ = eis_client_ref(eis_event_get_client(event));
        eis_client_connect(client_);
        seat_ = eis_client_new_seat(client_, "test seat");
        // Capabilities must be set before the seat is added, since the client learns of them with
        // the seat.
        for (const eis_device_capability capability :
             {EIS_DEVICE_CAP_POINTER, EIS_DEVICE_CAP_BUTTON, EIS_DEVICE_CAP_SCROLL,
              EIS_DEVICE_CAP_KEYBOARD})
          eis_seat_configure_capability(seat_, capability);
        eis_seat_add(seat_);
        break;
      case EIS_EVENT_SEAT_BIND:
        // The null check keeps a repeated bind from making a second device.
        if (pointer_ == nullptr && eis_event_seat_has_capability(event, EIS_DEVICE_CAP_POINTER))
          pointer_ = addDevice("captured pointer", {EIS_DEVICE_CAP_POINTER, EIS_DEVICE_CAP_BUTTON,
                                                    EIS_DEVICE_CAP_SCROLL});
        if (keyboard_ == nullptr && eis_event_seat_has_capability(event, EIS_DEVICE_CAP_KEYBOARD))
          keyboard_ = addDevice("captured keyboard", {EIS_DEVICE_CAP_KEYBOARD});
        break;
      case EIS_EVENT_CLIENT_DISCONNECT:
        clientGone_ = true;
        break;
      default:
        break;
    }
  }

  // Configures the device fully before adding it, as its description is fixed from then on. The
  // caller keeps the returned reference, which the destructor gives back.
  eis_device* addDevice(const char* name, std::initializer_list<eis_device_capability> caps) {
    eis_device* device = eis_seat_new_device(seat_);
    eis_device_configure_name(device, name);
    eis_device_configure_type(device, EIS_DEVICE_TYPE_VIRTUAL);
    for (const eis_device_capability capability : caps)
      eis_device_configure_capability(device, capability);
    eis_device_add(device);
    // A new device starts paused; events can be sent on it only after this.
    eis_device_resume(device);
    return device;
  }

  eis* eis_;
  eis_client* client_ = nullptr;
  eis_seat* seat_ = nullptr;
  eis_device* pointer_ = nullptr;
  eis_device* keyboard_ = nullptr;
  bool clientGone_ = false;
};

struct RecordingDelegate final : EiInputDelegate {
  void eiDidReceive(const CaptureEvent& event) override {
    received.push_back(event);
    // Called after the event is recorded, so an event whose hook destroys the receiver is still
    // counted.
    if (onReceive)
      onReceive();
  }
  void eiDidEnd(std::string why) override { ended.push_back(std::move(why)); }

  std::vector<CaptureEvent> received;
  std::vector<std::string> ended;
  std::function<void()> onReceive;
};

// Leaves the other fields at their defaults; with fills in those a case expects to differ.
CaptureEvent event(Type type, Point at, uint64_t timestamp) {
  CaptureEvent e;
  e.type = type;
  e.location = at;
  e.timestamp = timestamp;
  return e;
}

CaptureEvent with(CaptureEvent e, const std::function<void(CaptureEvent&)>& change) {
  change(e);
  return e;
}

// The fixture hands each test a receiver that is connected and has a pointer and a keyboard, but
// no capture yet.
class EiReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(receiver->connect(eis.addClient(), why)) << why;
    // The handshake, the seat, the bind and the devices each need the other end's answer; run goes
    // on until they are through.
    run();
    ASSERT_TRUE(receiver->connected());
    ASSERT_NE(eis.pointer(), nullptr);
    ASSERT_NE(eis.keyboard(), nullptr);
  }

  void run() {
    main.runReady([this] { eis.dispatch(); });
  }

  PollingExecutor main;
  FakeEis eis;
  RecordingDelegate delegate;
  // Declared last and so destroyed first, while the executor and the delegate it refers to still
  // exist.
  std::unique_ptr<EiReceiver> receiver = std::make_unique<EiReceiver>(main, delegate);
};

// Follows one capture from the crossing to its end. Motion that arrives before beginCapture is
// held back and delivered once the start position is known; what arrives after endCapture is
// dropped.
TEST_F(EiReceiverTest, DeliversACaptureAsTheX11TapWould) {
  // The compositor starts emulating and sends the crossing move before the portal's Activated.
  eis.startEmulating(7);
  eis_device_pointer_motion(eis.pointer(), 0, -10);
  eis_device_frame(eis.pointer(), 1000);
  run();
  EXPECT_THAT(delegate.received, IsEmpty());

  receiver->beginCapture({300, 0});
  // The start (300, 0) moved by the held motion (0, -10).
  const Point at{300, -10};
  const CaptureEvent crossing =
      with(event(Type::mouseMoved, at, 1'000'000), [](CaptureEvent& e) { e.deltaY = -10; });
  EXPECT_THAT(delegate.received, ElementsAre(crossing));

  eis.button(kLeft, true, 2000);
  eis_device_pointer_motion(eis.pointer(), 4, 2);
  eis_device_frame(eis.pointer(), 3000);
  eis.button(kLeft, false, 4000);
  // 120 units are one wheel step, so -120 is expected as -1 line; the scroll delta after it is
  // expected as continuous points instead.
  eis_device_scroll_discrete(eis.pointer(), 0, -120);
  eis_device_frame(eis.pointer(), 5000);
  eis_device_scroll_delta(eis.pointer(), 1.5, 0);
  eis_device_frame(eis.pointer(), 6000);
  eis.key(kKeyLeftShift, true, 7000);
  eis.key(kKeyA, true, 8000);
  eis.key(kKeyA, false, 9000);
  run();

  const uint64_t shift = ef::kShift | ef::kLeftShift;
  // The drag adds (4, 2) to (300, -10). Later events keep this position, as nothing moves the
  // pointer again.
  const Point dragged{304, -8};
  EXPECT_THAT(
      delegate.received,
      ElementsAre(crossing, with(event(Type::leftMouseDown, at, 2'000'000), [](CaptureEvent&) {}),
                  with(event(Type::leftMouseDragged, dragged, 3'000'000),
                       [](CaptureEvent& e) {
                         e.deltaX = 4;
                         e.deltaY = 2;
                       }),
                  event(Type::leftMouseUp, dragged, 4'000'000),
                  with(event(Type::scrollWheel, dragged, 5'000'000),
                       [](CaptureEvent& e) { e.scrollLineDeltaY = -1; }),
                  with(event(Type::scrollWheel, dragged, 6'000'000),
                       [](CaptureEvent& e) {
                         e.continuous = 1;
                         e.scrollPointDeltaX = 1.5;
                       }),
                  with(event(Type::flagsChanged, dragged, 7'000'000),
                       [&](CaptureEvent& e) {
                         e.keyCode = kMacShift;
                         e.flags = shift;
                       }),
                  with(event(Type::keyDown, dragged, 8'000'000),
                       [&](CaptureEvent& e) {
                         e.keyCode = kMacA;
                         e.flags = shift;
                       }),
                  with(event(Type::keyUp, dragged, 9'000'000), [&](CaptureEvent& e) {
                    e.keyCode = kMacA;
                    e.flags = shift;
                  })));

  // Shift is still down: the end of the capture lets it go, and nothing comes after.
  EXPECT_THAT(receiver->endCapture(),
              ElementsAre(with(event(Type::flagsChanged, dragged, 9'000'000),
                               [](CaptureEvent& e) { e.keyCode = kMacShift; })));
  delegate.received.clear();
  // The devices still emulate, but without a capture their keys must not reach the delegate, and
  // the end of emulation is not the end of the connection.
  eis.key(kKeyA, true, 10'000);
  eis_device_stop_emulating(eis.pointer());
  eis_device_stop_emulating(eis.keyboard());
  run();
  EXPECT_THAT(delegate.received, IsEmpty());
  EXPECT_THAT(delegate.ended, IsEmpty());
}

// The releases must come before eiDidEnd, or the key and button would stay down for whoever
// receives the events.
TEST_F(EiReceiverTest, ADisconnectDuringACaptureReleasesWhatIsHeldThenEnds) {
  eis.startEmulating(1);
  run();
  receiver->beginCapture({0, 500});
  eis.key(kKeyA, true, 1000);
  eis.button(kRight, true, 2000);
  run();
  ASSERT_EQ(delegate.received.size(), 2u);
  delegate.received.clear();

  eis.disconnect();
  run();
  // Both releases carry the time of the last frame, 2000 microseconds, since a disconnect brings
  // none of its own. Their order is left open.
  EXPECT_THAT(delegate.received,
              UnorderedElementsAre(with(event(Type::keyUp, {0, 500}, 2'000'000),
                                        [](CaptureEvent& e) { e.keyCode = kMacA; }),
                                   with(event(Type::rightMouseUp, {0, 500}, 2'000'000),
                                        [](CaptureEvent& e) { e.buttonNumber = 1; })));
  EXPECT_THAT(delegate.ended, ElementsAre(EiReceiver::kDisconnected));
  EXPECT_FALSE(receiver->connected());
  EXPECT_EQ(main.watches(), 0u);
  // The releases were already delivered with the disconnect and must not come a second time.
  EXPECT_THAT(receiver->endCapture(), IsEmpty());
}

TEST_F(EiReceiverTest, ADisconnectWhileIdleOnlyEnds) {
  eis.disconnect();
  run();
  EXPECT_THAT(delegate.received, IsEmpty());
  EXPECT_THAT(delegate.ended, ElementsAre(EiReceiver::kDisconnected));
}

TEST_F(EiReceiverTest, CloseDropsTheConnectionWithoutTellingTheDelegate) {
  // The owner asked for this end itself, so no eiDidEnd follows; the run only lets the other end
  // notice the closed socket.
  receiver->close();
  run();
  EXPECT_TRUE(eis.clientGone());
  EXPECT_THAT(delegate.ended, IsEmpty());
  EXPECT_EQ(main.watches(), 0u);
}

// Both key events are mapped in one read and delivered in a loop. The hook destroys the receiver
// during the first, and the loop has to notice that before it touches a member again.
TEST_F(EiReceiverTest, TheDelegateMayDestroyTheReceiverFromInsideACall) {
  eis.startEmulating(1);
  run();
  receiver->beginCapture({0, 0});
  delegate.onReceive = [this] { receiver.reset(); };
  eis.key(kKeyA, true, 1000);
  eis.key(kKeyA, false, 1000);  // same read, never delivered: the receiver is gone
  run();
  EXPECT_EQ(delegate.received.size(), 1u);
  EXPECT_EQ(receiver, nullptr);
  EXPECT_TRUE(eis.clientGone());
}

// Closing in the middle of the handshake leaves the context with a watch of its own until the
// answer comes. The run delivers that answer, after which the client must be gone and the watch
// erased, whether the receiver was closed or destroyed.
TEST(EiReceiverConnectTest, ClosesSafelyBeforeTheCompositorAnswers) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    PollingExecutor main;
    FakeEis eis;
    RecordingDelegate delegate;
    auto receiver = std::make_unique<EiReceiver>(main, delegate);
    std::string why;
    ASSERT_TRUE(receiver->connect(eis.addClient(), why)) << why;
    // The handshake is under way: the compositor has not answered yet.
    if (destroy) {
      receiver.reset();
    } else {
      receiver->close();
    }
    main.runReady([&] { eis.dispatch(); });
    EXPECT_TRUE(eis.clientGone());
    EXPECT_EQ(main.watches(), 0u);
    EXPECT_THAT(delegate.ended, IsEmpty());
  }
}

// connect owns the descriptor from the call on, so a refusal has to close it too; fcntl failing on
// it afterwards shows that it did.
TEST(EiReceiverConnectTest, RefusesWhatItCannotUseAndClosesTheDescriptor) {
  RecordingDelegate delegate;
  {
    PollingExecutor main;
    EiReceiver receiver(main, delegate);
    std::string why;
    EXPECT_FALSE(receiver.connect(-1, why));
    EXPECT_EQ(why, EiReceiver::kUnusableDescriptor);
    // Not a socket.
    const int file = open("/dev/null", O_RDWR | O_CLOEXEC);
    why.clear();
    EXPECT_FALSE(receiver.connect(file, why));
    EXPECT_EQ(why, EiReceiver::kUnusableDescriptor);
    EXPECT_EQ(fcntl(file, F_GETFD), -1);
    EXPECT_EQ(main.watches(), 0u);
  }
  {
    // An executor that cannot watch descriptors.
    VirtualTimeline timeline;
    // This executor yields an empty watch, so a proper socket passes the first check and is
    // refused only at the watching.
    std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
    EiReceiver receiver(*main, delegate);
    FakeEis eis;
    const int fd = eis.addClient();
    std::string why;
    EXPECT_FALSE(receiver.connect(fd, why));
    EXPECT_EQ(why, EiReceiver::kNotWatched);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
  }
  // A refused connect reports through its result and why, not through the delegate.
  EXPECT_THAT(delegate.ended, IsEmpty());
}

TEST(EiInputTest, TheFactoryMakesTheReceiver) {
  PollingExecutor main;
  RecordingDelegate delegate;
  EXPECT_NE(makeEiInput(main, delegate), nullptr);
}

}  // namespace
}  // namespace korvane
