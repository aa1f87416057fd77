/*
 * Runs a simulated phone against the Bluetooth keyboard facade over a simulated stack, on virtual
 * time, and checks both ends: what the phone decoded and what the keyboard side holds afterwards.
 * The fixture joins the two and connectPhone() brings the link up. Reports then go in through the
 * keyboard, cross the stack as notifications and end in the VirtualPhone that the assertions read.
 * Queued work runs when the timeline is advanced or runReady() is called, so a check on delivered
 * input has to follow one of them. The last test replaces the keyboard with a scripted peripheral
 * to make set up fail.
 */
#include "platform/sim/virtual_central.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "bluetooth/bluetooth_keyboard.h"
#include "bluetooth/hid_database.h"
#include "bluetooth/pairing_diagnostics.h"
#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "runtime/system_log.h"
#include "runtime/virtual_executor.h"
#include "runtime/wall_clock.h"

namespace korvane {
namespace {

constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCapsLockUsage = 0x39;
const Uuid kPhone = *Uuid::parse("0A000000-0000-4000-8000-000000000001");

// The US-layout usage and shift of one character of the test texts.
std::pair<uint8_t, bool> usageOf(char c) {
  // Letters take consecutive usages from 0x04 whatever their case, and upper case adds shift: 'H'
  // gives 0x04 + 7 = 0x0B with shift. The casts to unsigned char are needed because the cctype
  // functions are undefined for negative values.
  if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return {static_cast<uint8_t>(0x04 + (lower - 'a')),
            std::isupper(static_cast<unsigned char>(c)) != 0};
  }
  switch (c) {
    case ' ':
      return {0x2C, false};
    case ',':
      return {0x36, false};
    case '!':
      return {0x1E, true};
    default:
      // Marks the test as failed but does not stop it; the caller goes on with usage 0.
      ADD_FAILURE() << "no usage for " << c;
      return {0, false};
  }
}

// The facade, the simulated stack and one bonded phone on virtual time, as the program runs them
// (the central on the Bluetooth executor).
class VirtualCentralTest : public ::testing::Test {
 protected:
  VirtualCentralTest() {
    auto queue = timeline.makeExecutor("bluetooth");
    // Borrowed before the move below hands the executor to the keyboard, so this pointer is good
    // only while the keyboard lives.
    bluetooth = queue.get();
    // No home folder: the test leaves no pairing log behind.
    keyboard = std::make_unique<BluetoothKeyboard>(
        *main, std::move(queue), stack, timeline,
        std::make_unique<PairingDiagnostics>(log, timeline.makeExecutor("diagnostics"),
                                             std::nullopt, wallClock));
  }
  ~VirtualCentralTest() override {
    // The centrals refer to the Bluetooth executor, which went to the keyboard, so they must be
    // gone before the keyboard is.
    phones.reset();
    keyboard.reset();
  }

  // The phone bonds once we advertise; the Mac side lets it in and makes it the host.
  void connectPhone(std::size_t mtu = VirtualCentral::kDefaultMtu) {
    phones = std::make_unique<VirtualPhones>(stack, *bluetooth, timeline);
    central = &phones->add(kPhone, SimLink{}, mtu);
    // Set before connect() so that no outcome of the set up is missed.
    central->onSetUp = [this](bool subscribed) { setUps.push_back(subscribed); };
    // The phone starts looking before anything advertises. Its scans are 0.1 s apart, so the 0.5 s
    // below leaves time for a scan to succeed and for the map to be read.
    central->connect();
    keyboard->start();
    keyboard->allow({kPhone});
    timeline.advance(0.5);
    ASSERT_EQ(central->state(), VirtualCentral::State::subscribed);
    keyboard->activate(kPhone);
    timeline.advance(0.1);
  }

  // Sends a press and a full release for each character, so the two l's of "Hello" arrive as two
  // separate presses. The reports are queued first and delivered by the advance at the end.
  void type(std::string_view text) {
    for (char c : text) {
      const auto [usage, shift] = usageOf(c);
      KeyboardReport report;
      report.modifiers = shift ? kLeftShift : 0;
      report.press(usage);
      keyboard->send(report.data());
      keyboard->send(KeyboardReport::released());
    }
    timeline.advance(1);
  }

  // Takes x and y as fractions of the screen, from the top left: 0.25 lands at a quarter of
  // kScreenWidth. The short advance delivers the report, along with whatever was sent before it.
  void absolute(double x, double y, uint8_t buttons) {
    keyboard->sendAbsolute(*AbsolutePointerReport::data(x, y, buttons), true);
    timeline.advance(0.05);
  }

  // Valid only after the report map was read and parsed; before that the optional is empty and
  // must not be dereferenced.
  const VirtualPhone& phone() const { return *central->phone(); }

  // Declared first, and so destroyed last, because the stack is built on a reference to it and the
  // executors come from it.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  RecordingSystemLog log;
  SystemWallClock wallClock;
  SimPeripheralStack stack{timeline};
  VirtualExecutor* bluetooth = nullptr;
  std::unique_ptr<BluetoothKeyboard> keyboard;
  std::unique_ptr<VirtualPhones> phones;
  // Points into phones, so it dangles once phones is reset or replaced.
  VirtualCentral* central = nullptr;
  std::vector<bool> setUps;
};

// A host reads the map one ATT payload at a time; the last piece is the short one.
TEST_F(VirtualCentralTest, ReadsTheWholeMapInPiecesAndSubscribesToEveryInputReport) {
  const Bytes map = HidDatabase::reportMapValue();
  for (std::size_t mtu : {std::size_t{23}, std::size_t{64}, VirtualCentral::kDefaultMtu}) {
    SCOPED_TRACE(mtu);
    // The old VirtualPhones must go before connectPhone() builds the next one, since the stack's
    // onNotification belongs to one such object while it lives. The plain assignment there would
    // build the new one first.
    phones.reset();
    setUps.clear();
    connectPhone(mtu);
    EXPECT_EQ(central->reportMap(), map);
    // A read carries at most mtu - 1 bytes and a short piece ends the map. With an MTU of 23, a
    // map of 100 bytes would take 100 / 22 + 1 = 5 reads, the last of 12 bytes. A map of exactly
    // 88 bytes would also take 5, the last one empty.
    EXPECT_EQ(central->mapReads(), map.size() / (mtu - 1) + 1);
    EXPECT_EQ(setUps, std::vector<bool>{true});
    // The reports share one UUID, so the pair of report id and report type picks out the
    // characteristic that is meant.
    for (uint8_t id : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
      EXPECT_TRUE(central->link().isSubscribed(
          stack.characteristic(gattUuid(0x2A4D), Bytes{id, HidDatabase::kInputReport})));
    }
    // Leaves the subscriptions and lets the keyboard side see it before the next MTU is tried.
    central->disconnect();
    timeline.advance(0.1);
  }
}

TEST_F(VirtualCentralTest, WaitsForTheAdvertisementBeforeSettingUp) {
  phones = std::make_unique<VirtualPhones>(stack, *bluetooth, timeline);
  central = &phones->add(kPhone);
  central->connect();
  // Ten scan intervals pass with nothing advertising: the phone keeps scanning and does not fail.
  timeline.advance(1);
  EXPECT_EQ(central->state(), VirtualCentral::State::scanning);
  keyboard->start();
  // Neither allow() nor activate() is called here, so set up alone must reach subscribed without
  // them.
  timeline.advance(0.5);
  EXPECT_EQ(central->state(), VirtualCentral::State::subscribed);
}

TEST_F(VirtualCentralTest, KeyboardReportsArriveAsTypedText) {
  connectPhone();
  type("Hello, World!");
  EXPECT_EQ(phone().text(), "Hello, World!");
  // The last report sent was a release, so no key or shift may stay behind.
  EXPECT_TRUE(phone().keys().empty());
  EXPECT_EQ(phone().modifiers(), 0);
}

TEST_F(VirtualCentralTest, AbsoluteReportsPlaceThePointerAndClick) {
  connectPhone();
  // The first report moves with no button down; press and release then happen on the same spot,
  // which makes the gesture a click and not a drag.
  absolute(0.25, 0.75, 0);
  absolute(0.25, 0.75, 1);
  absolute(0.25, 0.75, 0);
  const Point at{0.25 * VirtualPhone::kScreenWidth, 0.75 * VirtualPhone::kScreenHeight};
  EXPECT_NEAR(phone().pointer().x, at.x, 0.05);
  EXPECT_NEAR(phone().pointer().y, at.y, 0.05);
  ASSERT_EQ(phone().gestures().size(), 1u);
  EXPECT_TRUE(phone().gestures()[0].isClick());
  EXPECT_EQ(phone().gestures()[0].button, 1);
}

TEST_F(VirtualCentralTest, RelativeReportsDragAndScroll) {
  connectPhone();
  absolute(0.5, 0.5, 0);
  const Point start = phone().pointer();
  // Holds button 1 through ten moves of (3, -2), which add up to the (30, -20) expected between
  // the gesture's two ends. The scroll follows the release, so it takes no part in the drag.
  keyboard->sendPointer(PointerReport(1, 0, 0, 0, 0), true);
  for (int i = 0; i < 10; ++i)
    keyboard->sendPointer(PointerReport(1, 3, -2, 0, 0), false);
  keyboard->sendPointer(PointerReport(0, 0, 0, 0, 0), true);
  keyboard->sendPointer(PointerReport(0, 0, 0, -3, 2), false);
  timeline.advance(1);
  ASSERT_EQ(phone().gestures().size(), 1u);
  EXPECT_EQ(phone().gestures()[0].from, start);
  EXPECT_EQ(phone().gestures()[0].to, (Point{start.x + 30, start.y - 20}));
  EXPECT_EQ(phone().wheel(), -3);
  EXPECT_EQ(phone().pan(), 2);
  EXPECT_EQ(phone().buttons(), 0);
}

// Caps Lock toggles the phone's LED, which it writes back to us as the keyboard output report.
TEST_F(VirtualCentralTest, CapsLockComesBackAsAnLEDOutputReport) {
  connectPhone();
  KeyboardReport caps;
  caps.press(kCapsLockUsage);
  keyboard->send(caps.data());
  keyboard->send(KeyboardReport::released());
  // The "a" is sent without shift and still arrives as "A", because the lock is on by then. The
  // advance inside type() delivers the Caps Lock reports too.
  type("a");
  EXPECT_EQ(phone().text(), "A");
  EXPECT_EQ(phone().leds(), VirtualPhone::kCapsLock);
  const auto output = stack.characteristic(gattUuid(0x2A4D), Bytes{1, HidDatabase::kOutputReport});
  // Reads the output report back over the link, which shows that the phone's write reached the
  // keyboard side. The answer is there only after runReady() has run the queued request.
  const auto read = central->link().read(output);
  timeline.runReady();
  ASSERT_TRUE(stack.response(read));
  EXPECT_EQ(stack.response(read)->value, Bytes{VirtualPhone::kCapsLock});
  EXPECT_EQ(central->unsentLEDReports(), 0u);
}

// The phone's window as the program feeds it: every frame and link change hops from the
// central's executor to the main one, where the screen lives.
TEST_F(VirtualCentralTest, TheWindowsScreenFollowsTheLinkTextClicksAndLights) {
  PhoneScreen screen;
  std::vector<PhoneLink::State> links;
  std::size_t seen = 0;
  phones = std::make_unique<VirtualPhones>(stack, *bluetooth, timeline);
  central = &phones->add(kPhone);
  central->onLink = [&](const PhoneLink& link) {
    // The link is captured by value because the posted task runs later, when the reference may no
    // longer be valid.
    main->post([&, link] {
      screen.link = link;
      links.push_back(link.state);
    });
  };
  central->onReport = [&](const VirtualPhone& phone) {
    // The frame is made in the capture, so the phone is read on its own executor during the
    // callback, and the main executor gets just the finished frame.
    main->post([&, frame = PhoneFrame::of(phone, seen)] { screen.show(frame, timeline.uptime()); });
  };
  central->connect();
  timeline.advance(0.5);
  // onLink tells of changes only. A link starts out as searching, so looking for the advertisement
  // calls nothing.
  EXPECT_TRUE(links.empty()) << "searching, as a window starts";
  EXPECT_EQ(central->linkState().state, PhoneLink::State::searching);
  keyboard->start();
  keyboard->allow({kPhone});
  timeline.advance(0.5);
  keyboard->activate(kPhone);
  timeline.advance(0.1);
  // Allowing and activating the phone adds no entry: the link state follows the phone's own set
  // up.
  EXPECT_EQ(links, (std::vector<PhoneLink::State>{PhoneLink::State::connecting,
                                                  PhoneLink::State::subscribed}));
  EXPECT_EQ(screen.link.text(), "已连接，已订阅输入报告");

  type("Hello");
  EXPECT_EQ(screen.field().text(), "Hello");
  EXPECT_EQ(screen.field().caret(), 5u);

  absolute(0.3, 0.6, 0);
  absolute(0.3, 0.6, 1);
  absolute(0.3, 0.6, 0);
  ASSERT_EQ(screen.ripples(timeline.uptime()).size(), 1u);
  EXPECT_EQ(screen.ripples(timeline.uptime())[0].at, screen.pointer());
  EXPECT_NEAR(screen.pointer().x, 0.3 * VirtualPhone::kScreenWidth, 0.1);

  // Caps Lock's light shows what the phone wrote back in its output report.
  KeyboardReport caps;
  caps.press(kCapsLockUsage);
  keyboard->send(caps.data());
  keyboard->send(KeyboardReport::released());
  timeline.advance(0.1);
  const auto output = stack.characteristic(gattUuid(0x2A4D), Bytes{1, HidDatabase::kOutputReport});
  const auto read = central->link().read(output);
  timeline.runReady();
  ASSERT_TRUE(stack.response(read));
  // Compares the light on the screen with the byte the phone wrote, so the two paths have to
  // agree.
  EXPECT_EQ(stack.response(read)->value, Bytes{screen.frame().leds});
  EXPECT_EQ(screen.frame().leds, VirtualPhone::kCapsLock);

  central->disconnect();
  timeline.advance(0.1);
  EXPECT_EQ(links.back(), PhoneLink::State::searching);
}

// A phone that locks its screen suspends the link; one that falls back to the boot protocol gets
// the boot keyboard's reports and writes its lights to the boot output report.
TEST_F(VirtualCentralTest, SuspendsAndSwitchesToTheBootProtocolAsAPhoneDoes) {
  std::vector<PhoneLink> links;
  std::optional<BluetoothSnapshot> snapshot;
  // Installed before connecting so that a snapshot exists by the first check.
  keyboard->onChange = [&](const BluetoothSnapshot& s) { snapshot = s; };
  connectPhone();
  // Installed after connecting, so links holds just the changes made below, in order: suspended,
  // awake, boot, report.
  central->onLink = [&](const PhoneLink& link) { links.push_back(link); };
  // True when the latest snapshot lists a host and the first one takes keyboard reports. It is
  // false as long as no snapshot has come.
  const auto keyboardTaken = [&] {
    return snapshot && !snapshot->hosts.empty() && snapshot->hosts.front().keyboard;
  };
  ASSERT_TRUE(keyboardTaken());

  ASSERT_TRUE(central->setSuspended(true));
  timeline.advance(0.1);
  // The phone stays subscribed while suspended, yet the keyboard side must stop counting it as
  // taking keys.
  EXPECT_FALSE(keyboardTaken());
  EXPECT_EQ(central->linkState().text(), "已连接，已订阅输入报告 · 已暂停");
  ASSERT_TRUE(central->setSuspended(false));
  timeline.advance(0.1);
  EXPECT_TRUE(keyboardTaken());

  ASSERT_TRUE(central->setBootMode(true));
  timeline.advance(0.1);
  EXPECT_TRUE(keyboardTaken()) << "the boot keyboard input is subscribed";
  type("Hi");
  EXPECT_EQ(phone().text(), "Hi");
  EXPECT_EQ(central->unknownNotifications(), 0u);
  KeyboardReport caps;
  caps.press(kCapsLockUsage);
  keyboard->send(caps.data());
  keyboard->send(KeyboardReport::released());
  timeline.advance(0.1);
  // No report id is needed to find this one, unlike the output report used in report mode.
  const auto bootOutput = stack.characteristic(gattUuid(0x2A32));
  const auto read = central->link().read(bootOutput);
  timeline.runReady();
  ASSERT_TRUE(stack.response(read));
  EXPECT_EQ(stack.response(read)->value, Bytes{VirtualPhone::kCapsLock});

  ASSERT_TRUE(central->setBootMode(false));
  timeline.advance(0.1);
  // Caps Lock was turned on in boot mode and outlasts the switch back, so a plain "a" adds "A" to
  // the text.
  type("a");
  EXPECT_EQ(phone().text(), "HiA");
  ASSERT_EQ(links.size(), 4u);
  EXPECT_TRUE(links[0].suspended);
  EXPECT_FALSE(links[1].suspended);
  EXPECT_TRUE(links[2].bootMode);
  EXPECT_FALSE(links[3].bootMode);

  // A new connection starts awake, in report mode.
  ASSERT_TRUE(central->setSuspended(true));
  central->disconnect();
  EXPECT_FALSE(central->setBootMode(true)) << "not while the link is down";
  EXPECT_EQ(central->linkState(), PhoneLink{});
}

// A link that goes away mid-key leaves nothing held; reconnected, the phone keeps its text.
TEST_F(VirtualCentralTest, DisconnectReleasesAndReconnectKeepsTheText) {
  connectPhone();
  type("Hi");
  KeyboardReport held;
  held.press(0x04);
  // Never released by the keyboard. It is delivered by the advance inside absolute(), which also
  // presses button 1, so the link drops with a key and a button down.
  keyboard->send(held.data());
  absolute(0.5, 0.5, 1);
  ASSERT_FALSE(phone().keys().empty());
  central->disconnect();
  // Checked without advancing the timeline: disconnect() has to let go before it returns.
  EXPECT_TRUE(phone().keys().empty());
  EXPECT_EQ(phone().buttons(), 0);
  timeline.advance(0.5);
  central->connect();
  timeline.advance(0.5);
  ASSERT_EQ(central->state(), VirtualCentral::State::subscribed);
  // The held key typed its "a" once, when it was pressed; neither the disconnect nor the new set
  // up may type it again.
  EXPECT_EQ(phone().text(), "Hia");
  EXPECT_EQ(central->unknownNotifications(), 0u);
}

// A peripheral of the test's making: a report map that is refused, garbage, or never answered.
class ScriptedPeripheral final : public PeripheralManagerDelegate {
 public:
  // What a read gets: no response at all, an error, or bytes that do not parse as a report map.
  enum class Answer { never, refuse, garbage };
  explicit ScriptedPeripheral(Answer answer) : answer_(answer) {}

  // Publishes one service with a readable map and one input report, then advertises it so that the
  // central's scan can find it. The input report is there so that the test can show it stays
  // unsubscribed.
  void didUpdateState(PeripheralManager& manager) override {
    auto map = std::make_shared<GattCharacteristic>();
    map->uuid = gattUuid(0x2A4B);
    map->properties = GattProperty::read;
    auto input = std::make_shared<GattCharacteristic>();
    input->uuid = gattUuid(0x2A4D);
    input->properties = GattProperty::read | GattProperty::notify;
    input->descriptors.push_back({gattUuid(0x2908), Bytes{1, 1}});
    manager.addService(GattService{gattUuid(0x1812), true, {map, input}});
    manager.startAdvertising({"Korvane", {gattUuid(0x1812)}});
  }
  void didAddService(PeripheralManager&,
                     const GattService&,
                     const std::optional<PeripheralError>&) override {}
  void didStartAdvertising(PeripheralManager&, const std::optional<PeripheralError>&) override {}
  void didSubscribe(PeripheralManager&, const Central&, const CharacteristicRef&) override {}
  void didUnsubscribe(PeripheralManager&, const Central&, const CharacteristicRef&) override {}
  void isReadyToUpdateSubscribers(PeripheralManager&) override {}
  void didChangeNotifyReach(PeripheralManager&) override {}
  void didReceiveRead(PeripheralManager& manager, AttRequest request) override {
    // Without a response the request stays open until the central's own timeout ends the attempt.
    if (answer_ == Answer::never)
      return;
    if (answer_ == Answer::refuse) {
      manager.respond(request, AttResult::readNotPermitted);
      return;
    }
    // Six bytes are fewer than one payload holds, so this single piece counts as the whole map and
    // goes straight to the parser.
    request.value = Bytes{0x05, 0x01, 0x09, 0x06, 0xA1, 0x01};  // a collection never closed
    manager.respond(request, AttResult::success);
  }
  void didReceiveWrites(PeripheralManager& manager, std::vector<AttRequest> requests) override {
    manager.respond(requests.front(), AttResult::success);
  }

 private:
  Answer answer_;
};

// A phone that cannot read a usable map gives up, says so once, and subscribes to nothing.
TEST(VirtualCentralSetUp, AMapThatCannotBeReadEndsTheAttempt) {
  struct Case {
    ScriptedPeripheral::Answer answer;
    double givesUpAfter;
  };
  // A refused or unusable map must fail within the first 0.5 s, so those cases wait no longer; the
  // silent one needs the transaction timeout on top.
  for (const auto& c :
       {Case{ScriptedPeripheral::Answer::refuse, 0}, Case{ScriptedPeripheral::Answer::garbage, 0},
        Case{ScriptedPeripheral::Answer::never, VirtualCentral::kTransactionTimeout}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    VirtualTimeline timeline;
    auto executor = timeline.makeExecutor("bluetooth");
    SimPeripheralStack stack{timeline};
    auto peripheral = std::make_shared<ScriptedPeripheral>(c.answer);
    auto manager = stack.create(peripheral, *executor, false);
    // Lets the peripheral publish its service and advertise before the phone starts looking.
    timeline.runReady();
    // Declared after the stack and the executor so that it is destroyed before them, as its
    // centrals need both.
    VirtualPhones phones(stack, *executor, timeline);
    auto& central = phones.add(kPhone);
    std::vector<bool> setUps;
    central.onSetUp = [&](bool subscribed) { setUps.push_back(subscribed); };
    central.connect();
    timeline.advance(0.5);
    if (c.givesUpAfter > 0) {
      EXPECT_EQ(central.state(), VirtualCentral::State::readingMap);
      // The read goes out at a scan soon after connect(), so its 30 s are over before this advance
      // ends at 30.5 s.
      timeline.advance(c.givesUpAfter);
    }
    EXPECT_EQ(central.state(), VirtualCentral::State::failed);
    // One entry, and it is false: the failure is told exactly once.
    EXPECT_EQ(setUps, std::vector<bool>{false});
    EXPECT_FALSE(central.phone().has_value());
    EXPECT_FALSE(central.link().isSubscribed(stack.characteristic(gattUuid(0x2A4D))));
  }
}

}  // namespace
}  // namespace korvane
