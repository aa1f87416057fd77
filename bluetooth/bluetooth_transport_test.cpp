/*
 * Checks BluetoothTransport from the outside: its start and stop, the GATT database it publishes,
 * and its answers to phones that read, write, subscribe and leave. The fixture supplies a
 * simulated Bluetooth stack, and the tests compare statuses, log lines, interruptions and the
 * reports phones received. Stack callbacks are queued, so a test calls run() to deliver them.
 * Tests that leave run() out between two steps do so to make events overlap. Host selection
 * depends on three things that these tests keep apart: the allowed set, the preferred phone and
 * the current keyboard subscriptions.
 */
#include "bluetooth/bluetooth_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/bluetooth_texts.h"
#include "bluetooth/hid_database.h"
#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "korvane/version.h"
#include "tests/support/transport_fixture.h"

namespace korvane {
namespace {

namespace text = bluetooth_text;
using ::testing::ElementsAre;
using testing::phoneId;

// The adapter begins powered off, so a test decides when power arrives, either before start() or
// while the transport is already running.
class TransportLifecycleTest : public testing::TransportFixture {
 protected:
  TransportLifecycleTest() : TransportFixture(PeripheralState::poweredOff) {}
};

// Services are registered one at a time, the next only after the previous one succeeded, and
// advertising is requested after the third. The log therefore fixes the order of the whole chain,
// which the status texts alone would not show.
TEST_F(TransportLifecycleTest, PowerOnWalksTheChainFromRegistrationToAdvertising) {
  transport->start();
  run();
  EXPECT_EQ(transport->status(), text::kPoweredOff);
  stack.setState(PeripheralState::poweredOn);
  run();

  // The waiting text is expected twice in a row, so this list keeps repeats and is not a list of
  // distinct statuses.
  EXPECT_THAT(statuses,
              ElementsAre(std::string(text::kStarting), std::string(text::kPoweredOff),
                          std::string(text::kRegistering), std::string(text::kWaitingForPairing),
                          std::string(text::kWaitingForPairing)));
  EXPECT_THAT(
      log(),
      ElementsAre(std::string("START version=") + kVersionString + " authorization=3",
                  "STATE 4 authorization=3", "STATE 5 authorization=3", "PUBLISH 1812",
                  "PUBLISH succeeded 1812", "PUBLISH 180A", "PUBLISH succeeded 180A",
                  "PUBLISH 180F", "PUBLISH succeeded 180F", "ADVERTISE requested name=Korvane",
                  "ADVERTISE result active=true error=none"));
  // Two state reports arrive, off and then on, and both interrupt forwarding, even though no host
  // was ready at either time.
  EXPECT_THAT(interruptions,
              ElementsAre(std::string(text::kStateChanged), std::string(text::kStateChanged)));
  const auto manager = stack.manager();
  ASSERT_TRUE(manager);
  EXPECT_TRUE(manager->showPowerAlert());
  ASSERT_TRUE(manager->advertisement());
  EXPECT_EQ(manager->advertisement()->localName, "Korvane");
  // Three services are published but only HID is named in the advertisement.
  EXPECT_THAT(manager->advertisement()->serviceUuids, ElementsAre(gattUuid(0x1812)));
  EXPECT_TRUE(transport->published());
}

// One running transport is taken through all the states in turn, so a text left over from the
// previous state would show up. None of them stops the transport, and none publishes anything.
TEST_F(TransportLifecycleTest, EachAdapterStateHasItsStatusText) {
  const struct {
    PeripheralState state;
    std::string_view status;
  } cases[] = {
      {PeripheralState::unknown, text::kChecking},
      {PeripheralState::resetting, text::kResetting},
      {PeripheralState::unsupported, text::kUnsupported},
      {PeripheralState::unauthorized, text::kUnauthorized},
      {PeripheralState::poweredOff, text::kPoweredOff},
  };
  transport->start();
  run();
  for (const auto& c : cases) {
    stack.setState(c.state);
    run();
    EXPECT_EQ(transport->status(), c.status) << rawValue(c.state);
    EXPECT_TRUE(transport->running());
    EXPECT_FALSE(transport->published());
  }
}

// There is no run() after start(), so the status and the first log line must be set inside start()
// itself, before any state report arrives.
TEST_F(TransportLifecycleTest, UndeterminedAuthorizationAsksForPermissionFirst) {
  stack.setAuthorization(BluetoothAuthorization::notDetermined);
  transport->start();
  EXPECT_EQ(transport->status(), text::kAskPermission);
  EXPECT_EQ(log().front(), std::string("START version=") + kVersionString + " authorization=0");
}

// The second call comes before the first state report is delivered. It must leave no trace,
// neither another manager nor another START line.
TEST_F(TransportLifecycleTest, StartingTwiceMakesOneManager) {
  transport->start();
  transport->start();
  run();
  EXPECT_EQ(stack.managersCreated(), 1u);
  EXPECT_EQ(count(log(), std::string("START version=") + kVersionString + " authorization=3"), 1u);
}

// The first manager's state report is still queued when it is replaced. If it were accepted, the
// new session would act on the state of a manager that is gone.
TEST_F(TransportLifecycleTest, CallsFromAStoppedManagerChangeNothing) {
  stack.setState(PeripheralState::poweredOn);
  transport->start();
  run();
  stack.setState(PeripheralState::poweredOff);  // queued for the first manager
  transport->stop();
  EXPECT_EQ(transport->status(), text::kStopped);
  EXPECT_EQ(log().back(), "STOP");
  transport->start();
  // Marks the end of the log before delivery, so that the slice below holds only what run() adds.
  // Two accepted reports would add two STATE lines and two interruptions.
  const auto before = log().size();
  interruptions.clear();
  run();

  // Only the new manager's first state report counts.
  EXPECT_EQ(stack.managersCreated(), 2u);
  const auto lines = log();
  EXPECT_THAT(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              ElementsAre("STATE 4 authorization=3"));
  EXPECT_EQ(interruptions.size(), 1u);
  EXPECT_EQ(transport->status(), text::kPoweredOff);
}

// The second of three services fails. The third is then not attempted and advertising does not
// begin, so phones are not offered an incomplete database.
TEST_F(TransportLifecycleTest, ARegistrationFailureStopsPublishingUntilTheNextPowerOn) {
  stack.failService(gattUuid(0x180A), "The operation couldn’t be completed.");
  stack.setState(PeripheralState::poweredOn);
  transport->start();
  run();

  EXPECT_EQ(transport->status(),
            std::string(text::kRegistrationFailed) + "The operation couldn’t be completed.");
  EXPECT_TRUE(logged("PUBLISH failed 180A The operation couldn’t be completed."));
  EXPECT_FALSE(logged("PUBLISH 180F"));
  EXPECT_FALSE(transport->published());
  EXPECT_FALSE(transport->advertising());
  EXPECT_EQ(stack.manager()->services().size(), 1u);  // only HID

  // Power goes off and on again to begin a new round. The count of 3 afterwards shows that the HID
  // service kept from the failed round was replaced and not added to.
  stack.failService(gattUuid(0x180A), std::nullopt);
  stack.setState(PeripheralState::poweredOff);
  stack.setState(PeripheralState::poweredOn);
  run();
  EXPECT_TRUE(transport->advertising());
  EXPECT_EQ(stack.manager()->services().size(), 3u);
}

// Results from the earlier rounds arrive while a newer round is under way. Taking one of them for
// the current registration would advance the chain too early and publish a service twice.
TEST_F(TransportLifecycleTest, AnswersFromAnAbandonedRegistrationRoundAreIgnored) {
  transport->start();
  stack.setState(PeripheralState::poweredOn);
  stack.setState(PeripheralState::poweredOn);  // three rounds, each HID first
  run();

  const auto lines = log();
  // The base of a reverse iterator points one past the element found, so the slice begins at the
  // line after the last power-on report.
  const auto last = std::find(lines.rbegin(), lines.rend(), "STATE 5 authorization=3").base();
  EXPECT_THAT(
      std::vector<std::string>(last, lines.end()),
      ElementsAre("PUBLISH 1812", "PUBLISH succeeded 1812", "PUBLISH 180A",
                  "PUBLISH succeeded 180A", "PUBLISH 180F", "PUBLISH succeeded 180F",
                  "ADVERTISE requested name=Korvane", "ADVERTISE result active=true error=none"));
  EXPECT_EQ(stack.manager()->services().size(), 3u);
}

// The result of the first request is held back, so changing the allowed hosts asks again while it
// is outstanding and must log nothing. Once the failure is delivered the flag clears, and the next
// change produces the second request, which succeeds.
TEST_F(TransportLifecycleTest, OneAdvertisingRequestIsOutstandingAtATime) {
  stack.setState(PeripheralState::poweredOn);
  stack.holdAdvertisingResults(true);
  stack.failAdvertising("busy");
  transport->start();
  run();
  transport->setAllowedHosts({phoneId('A')});  // asks to advertise again
  EXPECT_EQ(count(log(), "ADVERTISE requested name=Korvane"), 1u);

  stack.holdAdvertisingResults(false);
  run();
  EXPECT_FALSE(transport->advertisingRequested());
  stack.failAdvertising(std::nullopt);
  transport->setAllowedHosts({});  // possible again once the result is in
  run();
  EXPECT_EQ(count(log(), "ADVERTISE requested name=Korvane"), 2u);
  EXPECT_TRUE(transport->advertising());
}

// The request is still open when the adapter goes off. Its late success must not overwrite the
// powered-off status or claim that advertising is active.
TEST_F(TransportLifecycleTest, AnAdvertisingResultOvertakenByAStateChangeIsIgnored) {
  stack.setState(PeripheralState::poweredOn);
  stack.holdAdvertisingResults(true);
  transport->start();
  run();
  ASSERT_TRUE(transport->advertisingRequested());
  stack.setState(PeripheralState::poweredOff);
  run();
  stack.holdAdvertisingResults(false);
  run();
  EXPECT_EQ(transport->status(), text::kPoweredOff);
  EXPECT_FALSE(logged("ADVERTISE result active=true error=none"));
}

// Both flags end false: advertising did not begin, and the finished request no longer holds back
// another attempt.
TEST_F(TransportLifecycleTest, AnAdvertisingFailureShowsTheStacksText) {
  stack.failAdvertising("Advertising is not supported.");
  stack.setState(PeripheralState::poweredOn);
  transport->start();
  run();

  EXPECT_EQ(transport->status(),
            std::string(text::kAdvertisingFailed) + "Advertising is not supported.");
  EXPECT_EQ(log().back(), "ADVERTISE result active=false error=Advertising is not supported.");
  EXPECT_FALSE(transport->advertising());
  EXPECT_FALSE(transport->advertisingRequested());
}

// A key is held when stop() is called. The release has to be handed to the old manager before the
// transport lets go of it, and the phone still receives it although the manager no longer exists.
TEST_F(TransportLifecycleTest, StopClearsTheManagerAndReleasesTheHost) {
  stack.setState(PeripheralState::poweredOn);
  transport->start();
  run();
  auto& phone = connect('A');
  transport->selectHost(phone.id());
  transport->send(Bytes{0, 0, 4, 0, 0, 0, 0, 0});
  transport->stop();
  run();

  EXPECT_FALSE(transport->hasManager());
  EXPECT_FALSE(stack.manager());  // nothing holds the old manager any more
  EXPECT_FALSE(transport->ready());
  EXPECT_EQ(phone.received(c().input).back(), KeyboardReport::released());
  EXPECT_EQ(transport->snapshot().hosts.size(), 0u);
}

class GattDatabaseTest : public testing::TransportFixture {};

TEST_F(GattDatabaseTest, TheDatabaseHasTheHidLayout) {
  startPublished();
  const auto& services = stack.manager()->services();
  ASSERT_EQ(services.size(), 3u);
  // Written out in full, so that the expansion of a 16-bit number onto the Bluetooth base UUID is
  // checked without relying on gattUuid().
  EXPECT_EQ(services[0].uuid, *Uuid::parse("00001812-0000-1000-8000-00805F9B34FB"));
  EXPECT_EQ(services[1].uuid, gattUuid(0x180A));
  EXPECT_EQ(services[2].uuid, gattUuid(0x180F));

  // Four rows share the UUID 2A4D and are told apart by their report reference, which holds the
  // report ID and then the type, 1 for input and 2 for output. The rows whose permissions contain
  // 04 or 08 are those that refuse an unpaired phone in the next test.
  const struct {
    CharacteristicRef characteristic;
    uint16_t uuid;
    uint16_t properties;
    uint8_t permissions;
    std::optional<Bytes> reportReference;
  } cases[] = {
      {c().information, 0x2A4A, 0x02, 0x01, std::nullopt},
      {c().reportMap, 0x2A4B, 0x02, 0x04, std::nullopt},
      {c().control, 0x2A4C, 0x04, 0x08, std::nullopt},
      {c().protocolMode, 0x2A4E, 0x06, 0x03, std::nullopt},
      {c().input, 0x2A4D, 0x102, 0x04, Bytes{1, 1}},
      {c().output, 0x2A4D, 0x0E, 0x0C, Bytes{1, 2}},
      {c().bootInput, 0x2A22, 0x102, 0x04, std::nullopt},
      {c().bootOutput, 0x2A32, 0x0E, 0x0C, std::nullopt},
      {c().pointerInput, 0x2A4D, 0x102, 0x04, Bytes{2, 1}},
      {c().absoluteInput, 0x2A4D, 0x102, 0x04, Bytes{3, 1}},
  };
  ASSERT_EQ(services[0].characteristics.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& expected = cases[i];
    const auto& actual = *services[0].characteristics[i];
    // Compares the handle itself and not just its UUID. Because several characteristics share
    // 2A4D, a swapped pair could otherwise pass unnoticed.
    EXPECT_EQ(services[0].characteristics[i], expected.characteristic) << i;
    EXPECT_EQ(actual.uuid, gattUuid(expected.uuid)) << i;
    EXPECT_EQ(actual.properties, expected.properties) << i;
    EXPECT_EQ(actual.permissions, expected.permissions) << i;
    // No value is fixed in the database, as these answers depend on the phone that asks and on
    // what was last sent.
    EXPECT_FALSE(actual.value) << i;
    if (expected.reportReference) {
      // Stops the test here if the descriptor is missing, since the next two lines index it.
      ASSERT_EQ(actual.descriptors.size(), 1u) << i;
      EXPECT_EQ(actual.descriptors[0].uuid, gattUuid(0x2908));
      EXPECT_EQ(actual.descriptors[0].value, *expected.reportReference) << i;
    } else {
      EXPECT_TRUE(actual.descriptors.empty()) << i;
    }
  }

  // This phone has not subscribed to anything, which shows that device information can be read
  // without being a host.
  auto& phone = stack.central(phoneId('D'));
  const auto& info = services[1].characteristics;
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(read(phone, info[0]).value, (Bytes{'K', 'o', 'r', 'v', 'a', 'n', 'e'}));
  EXPECT_EQ(read(phone, info[1]).value, (Bytes{'K', 'o', 'r', 'v', 'a', 'n', 'e', ' ', '1'}));
  EXPECT_EQ(read(phone, info[2]).value, (Bytes{0x02, 0xFF, 0xFF, 0x01, 0x00, 0x01, 0x00}));
  EXPECT_EQ(services[2].characteristics[0], c().battery);
  EXPECT_EQ(c().battery->uuid, gattUuid(0x2A19));
  // The battery has 12 where the input reports have 102. The next test shows the effect: an
  // unpaired phone may subscribe to the battery but not to the inputs.
  EXPECT_EQ(services[2].characteristics[0]->properties, 0x12);
  EXPECT_EQ(services[2].characteristics[0]->permissions, 0x01);
}

// Information, protocol mode and battery stay open before pairing. Everything that carries keys,
// LEDs, pointer data or the report map asks for encryption, as does the control point.
TEST_F(GattDatabaseTest, AnUnpairedPhoneReachesOnlyWhatNeedsNoEncryption) {
  startPublished();
  auto& phone = stack.central(phoneId('U'));
  phone.setBonded(false);
  const struct {
    CharacteristicRef characteristic;
    AttResult result;
  } reads[] = {
      {c().information, AttResult::success},
      {c().protocolMode, AttResult::success},
      {c().battery, AttResult::success},
      {c().reportMap, kSimInsufficientEncryption},
      {c().input, kSimInsufficientEncryption},
      {c().output, kSimInsufficientEncryption},
      {c().bootOutput, kSimInsufficientEncryption},
  };
  for (const auto& r : reads) {
    EXPECT_EQ(read(phone, r.characteristic).result, r.result)
        << gattUuidString(r.characteristic->uuid);
  }
  EXPECT_EQ(write(phone, {{c().output, 0, {1}}}).result, kSimInsufficientEncryption);
  EXPECT_EQ(write(phone, {{c().control, 0, {0}}}).result, kSimInsufficientEncryption);
  EXPECT_EQ(write(phone, {{c().protocolMode, 0, {1}}}).result, AttResult::success);
  // All four input reports are tried, because a single one left open would let an unpaired phone
  // read along with what is typed or pointed.
  for (const auto& input : {c().input, c().bootInput, c().pointerInput, c().absoluteInput}) {
    EXPECT_FALSE(phone.subscribe(input));
  }
  EXPECT_TRUE(phone.subscribe(c().battery));
}

class CentralRequestTest : public testing::TransportFixture {};

// Phone A is the host and phone B only listens, so the same characteristic can give different
// answers to the two.
TEST_F(CentralRequestTest, ReadsAnswerTheTableFromTheOffset) {
  startPublished();
  auto& host = connect('A');
  auto& other = connect('B', {c().input});
  transport->selectHost(host.id());
  transport->send(Bytes{2, 0, 4, 0, 0, 0, 0, 0});
  transport->sendPointer(PointerReport(0x03, 5, 5, 0, 0));
  run();
  const Bytes map = HidDatabase::reportMapValue();
  // The report map is the three descriptors joined, so its length is the sum of theirs. The
  // boundary rows below rely on that size.
  ASSERT_EQ(map.size(), KeyboardReport::descriptor().size() + PointerReport::descriptor().size() +
                            AbsolutePointerReport::descriptor().size());

  // An offset equal to the length succeeds with an empty value, and one past it is an error: for
  // the four information bytes, 4 is accepted and 5 is refused. The host reads its held keys and
  // buttons, but the pointer's motion reads as zero, since a delta already sent must not be
  // applied again. The other phone gets released reports, so it learns nothing about the input
  // sent to the host.
  const struct {
    SimCentral* phone;
    CharacteristicRef characteristic;
    std::size_t offset;
    AttResult result;
    Bytes value;
  } cases[] = {
      {&host, c().information, 0, AttResult::success, {0x11, 0x01, 0x00, 0x02}},
      {&host, c().information, 2, AttResult::success, {0x00, 0x02}},
      {&host, c().information, 4, AttResult::success, {}},
      {&host, c().information, 5, AttResult::invalidOffset, {}},
      {&host, c().reportMap, 0, AttResult::success, map},
      {&host, c().reportMap, map.size(), AttResult::success, {}},
      {&host, c().reportMap, map.size() + 1, AttResult::invalidOffset, {}},
      {&host, c().battery, 0, AttResult::success, {100}},
      {&host, c().protocolMode, 0, AttResult::success, {1}},
      {&host, c().output, 0, AttResult::success, {0}},
      {&host, c().input, 0, AttResult::success, {2, 0, 4, 0, 0, 0, 0, 0}},
      {&host, c().bootInput, 2, AttResult::success, {4, 0, 0, 0, 0, 0}},
      {&other, c().input, 0, AttResult::success, KeyboardReport::released()},
      {&host, c().pointerInput, 0, AttResult::success, {3, 0, 0, 0, 0, 0, 0}},
      {&other, c().pointerInput, 0, AttResult::success, PointerReport::released()},
      {&other, c().absoluteInput, 0, AttResult::success, *AbsolutePointerReport::data(0.5, 0.5, 0)},
      {&host, c().control, 0, AttResult::readNotPermitted, {}},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& expected = cases[i];
    const auto answer = read(*expected.phone, expected.characteristic, expected.offset);
    EXPECT_EQ(answer.result, expected.result) << i;
    EXPECT_EQ(answer.value, expected.value) << i;
  }
  // The peer is logged by the first eight characters of its id, the length set by kPeerPrefix.
  EXPECT_TRUE(logged("READ 2A4A peer=AAAAAAAA"));
  // A request without a response would leave the phone waiting, so refusals have to be answered as
  // well as successes.
  EXPECT_EQ(stack.unanswered(), 0u);
}

// A keyboard LED write may carry the report ID 1 in front: 1, 2 is accepted and stores 2. A write
// of 2, 2 has no valid prefix and counts as a two-byte value, which is too long. The boot output
// has no report ID, so there the same 1, 2 is refused.
TEST_F(CentralRequestTest, WritesAreCheckedWithTheirAttCodes) {
  startPublished();
  auto& phone = connect('A');
  const struct {
    std::vector<SimWrite> batch;
    AttResult result;
    std::string line;  // the rejection logged, if any
  } cases[] = {
      {{{c().output, 0, {1, 2}}},
       AttResult::success,
       "WRITE accepted keyboardLED length=2 reportIDPrefix=true peer=AAAAAAAA"},
      {{{c().bootOutput, 0, {1, 2}}},
       AttResult::invalidAttributeValueLength,
       "WRITE rejected bootLED ATT=13 length=2 offset=0 reportIDPrefix=false"},
      {{{c().output, 0, {2, 2}}},
       AttResult::invalidAttributeValueLength,
       "WRITE rejected keyboardLED ATT=13 length=2 offset=0 reportIDPrefix=false"},
      {{{c().output, 0, {1, 2, 3}}},
       AttResult::invalidAttributeValueLength,
       "WRITE rejected keyboardLED ATT=13 length=3 offset=0 reportIDPrefix=true"},
      {{{c().protocolMode, 0, {2}}},
       AttResult::unlikelyError,
       "WRITE rejected 2A4E ATT=14 length=1 offset=0 reportIDPrefix=false"},
      {{{c().control, 0, {7}}},
       AttResult::unlikelyError,
       "WRITE rejected 2A4C ATT=14 length=1 offset=0 reportIDPrefix=false"},
      {{{c().control, 0, {}}},
       AttResult::invalidAttributeValueLength,
       "WRITE rejected 2A4C ATT=13 length=0 offset=0 reportIDPrefix=false"},
      {{{c().input, 0, {0}}},
       AttResult::writeNotPermitted,
       "WRITE rejected 2A4D ATT=3 length=1 offset=0 reportIDPrefix=false"},
      {{{c().output, 1, {5}}},
       AttResult::invalidOffset,
       "WRITE rejected keyboardLED ATT=7 length=1 offset=1 reportIDPrefix=false"},
  };
  // Each row is also checked against the newest log line, so a rejection that answers correctly
  // but logs the wrong code or length still fails.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(write(phone, cases[i].batch).result, cases[i].result) << i;
    EXPECT_EQ(log().back(), cases[i].line) << i;
  }
  EXPECT_EQ(read(phone, c().output).value, (Bytes{2}));  // only the first write applied
  // Both outputs show one shared LED state, so the value written to the report output is read back
  // here as well.
  EXPECT_EQ(read(phone, c().bootOutput).value, (Bytes{2}));
  EXPECT_EQ(stack.unanswered(), 0u);
}

// The bad write stands last, behind two valid ones. Applying writes as they are checked would
// leave LED value 5 and a suspended host, so the whole batch has to be checked before the first
// change.
TEST_F(CentralRequestTest, AWriteBatchIsAllOrNothing) {
  startPublished();
  auto& phone = connect('A');
  transport->selectHost(phone.id());
  ASSERT_TRUE(transport->ready());

  EXPECT_EQ(
      write(phone, {{c().output, 0, {5}}, {c().control, 0, {0}}, {c().output, 2, {1}}}).result,
      AttResult::invalidOffset);
  EXPECT_TRUE(transport->ready());  // the suspend before the bad write was not applied
  EXPECT_EQ(read(phone, c().output).value, (Bytes{0}));

  EXPECT_EQ(write(phone, {{c().output, 0, {5}}, {c().bootOutput, 0, {6}}}).result,
            AttResult::success);
  EXPECT_EQ(read(phone, c().output).value, (Bytes{6}));  // one LED state, last write wins
}

// The first phone is alone and would be chosen, but nobody activated it, so the second
// subscription makes the choice open again. The status then includes the number of phones to
// choose from.
TEST_F(CentralRequestTest, TwoPhonesWithoutAPreferenceWaitForAChoice) {
  startPublished();
  auto& a = connect('A');
  auto& b = connect('B');
  EXPECT_FALSE(transport->peers().selectedID());
  EXPECT_EQ(transport->status(),
            std::string(text::kChooseTargetPrefix) + "2" + std::string(text::kChooseTargetSuffix));

  // With one phone left the choice is clear again, so it is selected and becomes ready without a
  // call to selectHost().
  a.disconnect();
  run();
  EXPECT_EQ(transport->peers().selectedID(), b.id());
  EXPECT_TRUE(transport->ready());
  EXPECT_EQ(transport->status(), text::kSubscribedAdvertising);
}

// After the preferred phone leaves, B is the only subscriber, yet it is not selected. Falling back
// to it would send the user's typing to a phone they did not pick.
TEST_F(CentralRequestTest, APreferredPhoneIsWaitedForAndChosenWhenItSubscribes) {
  startPublished();
  auto& a = connect('A');
  auto& b = connect('B', {c().input});
  transport->selectHost(a.id());
  a.disconnect();
  run();
  EXPECT_FALSE(transport->peers().selectedID());
  EXPECT_EQ(transport->status(), text::kWaitingForPreferred);
  EXPECT_THAT(interruptions, ::testing::Contains(std::string(text::kHostLost)));

  a.subscribe(c().input);
  run();
  EXPECT_EQ(transport->peers().selectedID(), a.id());
  EXPECT_NE(transport->peers().selectedID(), b.id());
}

// Selecting a phone that is already selected still matters, because it records the preference.
// Without it the second subscription would clear the selection, as in the test with two phones and
// no preference.
TEST_F(CentralRequestTest, ActivatingTheOnlyPhoneKeepsItWhenASecondSubscribes) {
  startPublished();
  auto& a = connect('A');
  ASSERT_EQ(transport->peers().selectedID(), a.id());  // alone, so chosen
  transport->selectHost(a.id());
  interruptions.clear();
  connect('B');
  EXPECT_EQ(transport->peers().selectedID(), a.id());
  EXPECT_TRUE(transport->ready());
  EXPECT_TRUE(interruptions.empty());
}

// The chosen phone is allowed but no longer subscribed. The old host must still lose its selection
// and get its keys released, and the key sent afterwards has nowhere to go and is dropped.
TEST_F(CentralRequestTest, ActivatingAPhoneThatJustLeftSendsNothingToThePreviousHost) {
  startPublished();
  auto& a = connect('A');
  auto& b = connect('B');
  transport->selectHost(a.id());
  b.disconnect();  // left before the activation reached the transport
  run();
  transport->send(Bytes{0, 0, 4, 0, 0, 0, 0, 0});
  run();
  // Marks the notifications sent so far, so that the loop below looks only at what follows the
  // change of host.
  const auto mark = stack.notifications().size();

  transport->selectHost(b.id());
  transport->send(Bytes{0, 0, 5, 0, 0, 0, 0, 0});
  run();
  EXPECT_FALSE(transport->peers().selectedID());
  EXPECT_FALSE(transport->ready());
  EXPECT_EQ(a.received(c().input).back(), KeyboardReport::released());
  for (auto i = mark; i < stack.notifications().size(); ++i)
    EXPECT_NE(stack.notifications()[i].value, (Bytes{0, 0, 5, 0, 0, 0, 0, 0})) << i;

  // The chosen phone is waited for, not the one that was alone.
  b.subscribe(c().input);
  // Delivers the subscription. A is still subscribed too, so B is selected here through the stored
  // preference and not for being alone.
  run();
  EXPECT_EQ(transport->peers().selectedID(), b.id());
}

// Removing a phone from the allowed set drops both its selection and its preference. Allowing it
// again restores neither, so the user has to choose anew.
TEST_F(CentralRequestTest, DisallowingTheHostForgetsThePreference) {
  startPublished();
  auto& a = connect('A');
  auto& b = connect('B');
  transport->selectHost(a.id());
  transport->setAllowedHosts({b.id()});
  EXPECT_FALSE(transport->peers().selectedID());
  EXPECT_FALSE(transport->peers().preferredID());

  transport->setAllowedHosts({a.id(), b.id()});
  EXPECT_FALSE(transport->peers().selectedID());  // two subscribed, none preferred
  transport->selectHost(phoneId('C'));            // not allowed: ignored
  EXPECT_FALSE(transport->peers().preferredID());
}

// The released report comes before the first key, so the phone starts from a known state. Both
// keyboard inputs get one, but the key follows only on the report input, as the phone is in report
// protocol.
TEST_F(CentralRequestTest, AKeyboardSubscriptionFirstGetsAReleasedReport) {
  startPublished();
  auto& phone = connect('A', {c().input, c().bootInput});
  transport->send(Bytes{0, 0, 4, 0, 0, 0, 0, 0});
  run();
  EXPECT_THAT(phone.received(c().input),
              ElementsAre(KeyboardReport::released(), Bytes{0, 0, 4, 0, 0, 0, 0, 0}));
  EXPECT_THAT(phone.received(c().bootInput), ElementsAre(KeyboardReport::released()));
  EXPECT_TRUE(stack.strays().empty());
  EXPECT_TRUE(logged("SUBSCRIBE 2A22 peer=AAAAAAAA"));
}

// A host is listed while it holds at least one of the two keyboard subscriptions. Leaving the
// report input keeps it, and leaving the boot input as well removes it.
TEST_F(CentralRequestTest, LeavingOneKeyboardCharacteristicKeepsTheCentralKnown) {
  startPublished();
  auto& phone = connect('A', {c().input, c().bootInput});
  phone.unsubscribe(c().input);
  run();
  ASSERT_EQ(transport->snapshot().hosts.size(), 1u);
  EXPECT_TRUE(logged("UNSUBSCRIBE 2A4D peer=AAAAAAAA"));
  EXPECT_TRUE(stack.strays().empty());

  phone.unsubscribe(c().bootInput);
  run();
  EXPECT_TRUE(transport->snapshot().hosts.empty());
}

// Writing protocol mode 0 moves keys to the boot report and closes both pointer paths, although
// their subscriptions remain. The host stays ready throughout.
TEST_F(CentralRequestTest, BootProtocolSendsKeysOnTheBootReportAndNoPointer) {
  startPublished();
  auto& phone = connect('A', {c().input, c().bootInput, c().pointerInput, c().absoluteInput});
  transport->selectHost(phone.id());
  transport->sendPointer(PointerReport(1, 3, 0, 0, 0));
  run();
  // A button is held on the pointer at this moment, so the switch owes exactly one further report
  // there, the release.
  const auto pointerBefore = phone.received(c().pointerInput).size();

  EXPECT_EQ(write(phone, {{c().protocolMode, 0, {0}}}).result, AttResult::success);
  EXPECT_TRUE(transport->ready());
  transport->send(Bytes{0, 0, 5, 0, 0, 0, 0, 0});
  transport->sendPointer(PointerReport(0, 9, 9, 0, 0));
  transport->sendAbsolute(*AbsolutePointerReport::data(0.1, 0.1, 1), false, std::nullopt);
  run();

  EXPECT_EQ(phone.received(c().bootInput).back(), (Bytes{0, 0, 5, 0, 0, 0, 0, 0}));
  // The release on the old mode's pointer, then nothing more.
  EXPECT_EQ(phone.received(c().pointerInput).size(), pointerBefore + 1);
  EXPECT_EQ(phone.received(c().pointerInput).back(), PointerReport::released());
  // The motion submitted after the switch was dropped and not queued. A queued report would be
  // sent late if the phone returned to report protocol.
  EXPECT_TRUE(transport->pointerOutbox().pending().empty());
  const auto host = transport->snapshot().hosts.at(0);
  EXPECT_TRUE(host.keyboard);
  EXPECT_FALSE(host.relative);
  EXPECT_FALSE(host.absolute);
}

TEST_F(CentralRequestTest, APhoneInBootProtocolGetsNoPointerBaseline) {
  startPublished();
  auto& phone = connect('A', {c().bootInput});
  // The mode is written before the pointer subscriptions arrive. In the other order the phone
  // would still be in report protocol and could be sent a baseline.
  write(phone, {{c().protocolMode, 0, {0}}});
  phone.subscribe(c().pointerInput);
  phone.subscribe(c().absoluteInput);
  run();
  EXPECT_TRUE(phone.received(c().pointerInput).empty());
  EXPECT_TRUE(stack.strays().empty());
}

// Suspending keeps the phone selected but makes it unable to take input, which raises a single
// lost-host interruption. Leaving suspend makes it ready again without a new selectHost().
TEST_F(CentralRequestTest, ASuspendedHostIsNotReady) {
  startPublished();
  auto& phone = connect('A');
  transport->selectHost(phone.id());
  // Drops what connecting and selecting raised, so the list checked below can hold exactly one
  // entry.
  interruptions.clear();

  write(phone, {{c().control, 0, {0}}});
  EXPECT_FALSE(transport->ready());
  EXPECT_EQ(transport->status(), text::kHostSuspended);
  EXPECT_THAT(interruptions, ElementsAre(std::string(text::kHostLost)));
  EXPECT_FALSE(transport->snapshot().hosts.at(0).keyboard);

  write(phone, {{c().control, 0, {1}}});
  EXPECT_TRUE(transport->ready());
}

// Keys, a pointer button and an absolute button are held on the old phone. Their releases must
// come before anything goes to the new one, otherwise both phones could have keys down at the same
// time.
TEST_F(CentralRequestTest, ChangingTheHostReleasesEverythingOnTheOldOneFirst) {
  startPublished();
  auto& a = connect('A', {c().input, c().bootInput, c().pointerInput, c().absoluteInput});
  auto& b = connect('B');
  transport->selectHost(a.id());
  transport->send(Bytes{2, 0, 4, 0, 0, 0, 0, 0});
  transport->sendPointer(PointerReport(1, 0, 0, 0, 0));
  const Bytes pressed = *AbsolutePointerReport::data(0.25, 0.75, 1);
  transport->sendAbsolute(pressed, false, std::nullopt);
  run();
  const auto mark = stack.notifications().size();

  transport->selectHost(b.id());
  transport->send(Bytes{0, 0, 9, 0, 0, 0, 0, 0});
  run();

  // Reduces the notifications to who received them and on what. After the first one for B, none
  // may go to A.
  std::vector<std::pair<Uuid, CharacteristicRef>> order;
  for (auto i = mark; i < stack.notifications().size(); ++i) {
    order.emplace_back(stack.notifications()[i].central, stack.notifications()[i].characteristic);
  }
  const auto firstToB =
      std::find_if(order.begin(), order.end(), [&](const auto& n) { return n.first == b.id(); });
  ASSERT_NE(firstToB, order.end());
  for (auto it = firstToB; it != order.end(); ++it)
    EXPECT_EQ(it->first, b.id());
  EXPECT_EQ(a.received(c().input).back(), KeyboardReport::released());
  // The key was sent on the report input only, but the boot input was subscribed too and is
  // released along with it.
  EXPECT_EQ(a.received(c().bootInput).back(), KeyboardReport::released());
  EXPECT_EQ(a.received(c().pointerInput).back(), PointerReport::released());
  // Clearing the first byte, which holds the buttons, gives the expected release: same position,
  // nothing pressed.
  Bytes releasedThere = pressed;
  releasedThere[0] = 0;
  EXPECT_EQ(a.received(c().absoluteInput).back(), releasedThere);
  EXPECT_EQ(b.received(c().input).back(), (Bytes{0, 0, 9, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(stack.strays().empty());
}

// Once the phone has left the keyboard report, not even a release may be sent on it, hence the
// unchanged count. The pointer is still subscribed, so its held button is released there.
TEST_F(CentralRequestTest, AHostThatLeavesTheKeyboardGetsNothingMoreOnIt) {
  startPublished();
  auto& phone = connect('A');
  transport->selectHost(phone.id());
  transport->send(Bytes{0, 0, 4, 0, 0, 0, 0, 0});
  transport->sendPointer(PointerReport(1, 0, 0, 0, 0));
  run();
  const auto keys = phone.received(c().input).size();

  phone.unsubscribe(c().input);
  run();
  EXPECT_EQ(phone.received(c().input).size(), keys);
  EXPECT_TRUE(stack.strays().empty());
  EXPECT_EQ(phone.received(c().pointerInput).back(), PointerReport::released());
}

// In report protocol keys need the report input, so leaving it ends readiness even though the boot
// subscription keeps the phone selected. The remaining subscribed paths must still be released,
// since no change of host will do it later.
TEST_F(CentralRequestTest, AHostThatStopsTakingKeysWhileSelectedIsReleased) {
  startPublished();
  auto& phone = connect('A', {c().input, c().bootInput, c().pointerInput, c().absoluteInput});
  transport->selectHost(phone.id());
  transport->send(Bytes{0, 0, 4, 0, 0, 0, 0, 0});
  transport->sendPointer(PointerReport(1, 0, 0, 0, 0));
  transport->sendAbsolute(*AbsolutePointerReport::data(0.5, 0.25, 1), false, std::nullopt);
  run();

  phone.unsubscribe(c().input);  // still subscribed to the boot keyboard, so still selected
  run();
  EXPECT_EQ(transport->peers().selectedID(), phone.id());
  EXPECT_FALSE(transport->ready());
  EXPECT_EQ(phone.received(c().bootInput).back(), KeyboardReport::released());
  EXPECT_EQ(phone.received(c().pointerInput).back(), PointerReport::released());
  EXPECT_EQ(phone.received(c().absoluteInput).back(), *AbsolutePointerReport::data(0.5, 0.25, 0));
}

// An absolute button is held when the phone leaves the relative pointer, and it must be released
// although the absolute subscription stays. In the second case the release is waiting on a blocked
// link when the keyboard is left as well, so it has to outlast the loss of the host.
TEST_F(CentralRequestTest, LeavingThePointerReleasesTheAbsolutePointer) {
  const struct {
    const char* name;
    double blocked;      // the link refuses for this long when the pointer is left
    bool leaveKeyboard;  // then the keyboard is left too, the absolute pointer kept
  } cases[] = {
      {"flowing", 0, false},
      {"blocked, keyboard left while the release waits", 0.5, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Begins each case with a new session, so the subscriptions and queued releases of the
    // previous one cannot satisfy the checks.
    transport->stop();
    startPublished();
    auto& phone = connect('A');
    transport->selectHost(phone.id());
    transport->sendAbsolute(*AbsolutePointerReport::data(0.5, 0.25, 2), false, std::nullopt);
    run();
    // The first case passes 0, which leaves the link flowing. The 0.5 s of the second is shorter
    // than the stall timeout, so the release is delayed and no stall is involved.
    phone.blockLink(k.blocked);
    phone.unsubscribe(c().pointerInput);
    run();
    if (k.leaveKeyboard) {
      phone.unsubscribe(c().input);
      run();
    }
    timeline.advance(1.0);
    // If the phone had lost this subscription, the release would have no path and the next check
    // would say nothing about the transport.
    ASSERT_TRUE(phone.isSubscribed(c().absoluteInput));
    EXPECT_EQ(phone.received(c().absoluteInput).back(), *AbsolutePointerReport::data(0.5, 0.25, 0));
  }
}

// Selecting the same phone a second time repeats neither the request to the stack nor its log
// line.
TEST_F(CentralRequestTest, LowLatencyIsAskedOncePerHost) {
  startPublished();
  auto& phone = connect('A');
  transport->selectHost(phone.id());
  transport->selectHost(phone.id());
  EXPECT_EQ(stack.lowLatencyRequests().size(), 1u);
  EXPECT_EQ(count(log(), "LATENCY requested=low peer=AAAAAAAA"), 1u);
  EXPECT_TRUE(logged("ABSOLUTE subscribed peer=AAAAAAAA"));
  EXPECT_TRUE(logged("MOUSE subscribed peer=AAAAAAAA"));
}

// Losing power invalidates the subscriptions, so all hosts disappear from the snapshot. The
// allowed set and the preference are the user's choices and remain, which is why one new keyboard
// subscription is enough to make the phone ready again.
TEST_F(CentralRequestTest, AnAdapterStateChangeForgetsEveryHostButNotThePermissions) {
  startPublished();
  auto& phone = connect('A');
  transport->selectHost(phone.id());
  stack.setState(PeripheralState::poweredOff);
  run();
  EXPECT_FALSE(transport->ready());
  EXPECT_TRUE(transport->snapshot().hosts.empty());
  EXPECT_EQ(transport->allowedHosts(), allowed);
  EXPECT_EQ(transport->peers().preferredID(), phone.id());

  stack.setState(PeripheralState::poweredOn);
  run();
  phone.subscribe(c().input);  // handles of the new database
  run();
  EXPECT_TRUE(transport->ready());
}

}  // namespace
}  // namespace korvane
