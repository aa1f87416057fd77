/*
 * Checks how submitted keyboard, pointer and absolute reports reach the selected phone, using a
 * simulated Bluetooth stack and a timeline that the tests advance by hand. A typical test brings
 * up a ready host, blocks or slows its link, submits reports, then moves time on and compares what
 * the phone received with the interruptions raised. The stall watch, pointer pacing, queue
 * overflow and the releases owed to a host are exercised this way. A submission acts at once,
 * while timers and queued stack callbacks need run() or timeline.advance() before their effect
 * shows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/bluetooth_texts.h"
#include "bluetooth/bluetooth_transport.h"
#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "tests/support/transport_fixture.h"

namespace korvane {
namespace {

namespace text = bluetooth_text;
using ::testing::ElementsAre;

// Puts one usage in the first key slot with no modifiers, so two calls with different usages give
// reports that differ in one byte.
Bytes key(uint8_t usage) {
  return Bytes{0, 0, usage, 0, 0, 0, 0, 0};
}

// The x delta sits after the button byte, low byte first. The cast restores the sign: bytes A3 06
// give 1699, and FF FF give -1.
int16_t pointerX(const Bytes& report) {
  return static_cast<int16_t>(report[1] | (report[2] << 8));
}

// A selected, ready host on the link given to it.
class SendPipelineTest : public testing::TransportFixture {
 protected:
  // Selecting the phone explicitly also makes it the preferred host. Interruptions raised during
  // setup are cleared last, so a test sees only those it causes itself.
  SimCentral& readyHost(SimLink link = testing::kWideLink) {
    startPublished();
    auto& phone = connect('A', {}, link);
    transport->selectHost(phone.id());
    run();
    EXPECT_TRUE(transport->ready());
    interruptions.clear();
    return phone;
  }

  std::size_t stalls() const { return count(interruptions, text::kStalled); }
};

// No phone has connected here. The dropped key must not reach latest() either, or it would count
// as held once a host becomes ready.
TEST_F(SendPipelineTest, AKeyboardReportWhileNotReadyIsDropped) {
  startPublished();
  transport->send(key(4));
  EXPECT_EQ(transport->latest(), KeyboardReport::released());
  EXPECT_TRUE(transport->outbox().pending().empty());
}

// The 0.2 s block ends well before the 0.75 s stall timeout, so the key is only late: it stays
// queued, then leaves, and no interruption is raised.
TEST_F(SendPipelineTest, AShortBlockDelaysTheReportWithoutTellingTheUser) {
  auto& phone = readyHost();
  phone.blockLink(0.2);
  transport->send(key(4));
  EXPECT_TRUE(transport->transportBlocked());
  EXPECT_EQ(transport->outbox().pending().size(), 1u);

  timeline.advance(1.0);
  EXPECT_EQ(phone.received(c().input).back(), key(4));
  EXPECT_FALSE(transport->transportBlocked());
  EXPECT_EQ(stalls(), 0u);
  EXPECT_TRUE(interruptions.empty());
}

TEST_F(SendPipelineTest, ALongBlockStallsOnceAndReleasesEverythingWhenTheLinkFlows) {
  auto& phone = readyHost();
  // A modifier, two keys, a pointer button and an absolute button are all held before the block,
  // so that the release has something to undo on all three paths.
  transport->send(Bytes{2, 0, 4, 5, 0, 0, 0, 0});
  transport->sendPointer(PointerReport(1, 0, 0, 0, 0));
  transport->sendAbsolute(*AbsolutePointerReport::data(0.3, 0.3, 1), false, std::nullopt);
  run();
  phone.blockLink(2.0);
  const double blockedAt = timeline.uptime();
  transport->send(key(6));

  // The two steps straddle the timeout: nothing at 0.749 s, exactly one stall at 0.751 s.
  timeline.advance(BluetoothTransport::kStallTimeout - 0.001);
  EXPECT_EQ(stalls(), 0u);
  timeline.advance(0.002);
  EXPECT_EQ(stalls(), 1u);
  EXPECT_TRUE(transport->stalled());
  // Not offered while stalled: the pointer cannot enter a link that does not deliver.
  ASSERT_EQ(transport->snapshot().hosts.size(), 1u);
  EXPECT_TRUE(transport->snapshot().hosts[0].stalled);
  EXPECT_TRUE(transport->snapshot().readyIDs().empty());

  // Time now reaches 3.751 s, past the end of the 2 s block. The stall ends by itself, the host is
  // offered again and no second interruption is raised.
  timeline.advance(3.0);
  EXPECT_EQ(stalls(), 1u);
  EXPECT_FALSE(transport->stalled());
  EXPECT_EQ(transport->snapshot().readyIDs(), std::set<Uuid>{phone.id()});
  EXPECT_EQ(phone.received(c().input).back(), KeyboardReport::released());
  EXPECT_EQ(phone.received(c().pointerInput).back(), PointerReport::released());
  // The absolute release repeats the last position with the buttons cleared, so letting go does
  // not move the cursor.
  EXPECT_EQ(phone.received(c().absoluteInput).back(), *AbsolutePointerReport::data(0.3, 0.3, 0));
  EXPECT_GE(stack.notifications().back().time, blockedAt + 2.0);
}

// After the switch, keys travel on the boot report, yet the key held on the report keyboard must
// still be released there. Sending the release only on the newly active input would leave that key
// stuck on the phone.
TEST_F(SendPipelineTest, ASwitchToBootModeOnABlockedLinkStillReleasesTheReportKeyboard) {
  startPublished();
  auto& phone = connect('A', {c().input, c().bootInput});
  transport->selectHost(phone.id());
  transport->send(key(4));
  run();
  ASSERT_EQ(phone.received(c().input).back(), key(4));
  phone.blockLink(0.2);
  transport->send(key(5));
  write(phone, {{c().protocolMode, 0, {0}}});  // the release waits behind the key

  timeline.advance(1.0);
  ASSERT_FALSE(phone.received(c().bootInput).empty());
  EXPECT_EQ(phone.received(c().input).back(), KeyboardReport::released());
  EXPECT_EQ(phone.received(c().bootInput).back(), KeyboardReport::released());
}

// Suspending takes the host out of service while the link is still blocked. The link reopens after
// 0.2 s, so the only interruption is the lost host, and the waiting key ends as a release.
TEST_F(SendPipelineTest, ALinkThatFlowsAgainAfterTheHostPausedIsNoStall) {
  auto& phone = readyHost();
  phone.blockLink(0.2);
  transport->send(key(4));
  ASSERT_TRUE(transport->transportBlocked());
  write(phone, {{c().control, 0, {0}}});  // Suspend while the key waits

  timeline.advance(2.0);
  EXPECT_FALSE(transport->transportBlocked());
  EXPECT_EQ(phone.received(c().input).back(), KeyboardReport::released());
  EXPECT_THAT(interruptions, ElementsAre(std::string(text::kHostLost)));
  EXPECT_FALSE(transport->stalled());
}

TEST_F(SendPipelineTest, RefusalsOnASlowLinkDoNotRestartTheWatchdog) {
  // One notification per 15 ms event: a backlog of keys takes longer than the watchdog allows.
  auto& phone = readyHost(SimLink{1, 0.015});
  timeline.advance(1.0);
  // The block uses 0.7 s and twenty keys at 15 ms need another 0.3 s, so the queue is still
  // refusing at 0.75 s. If a refusal after a successful send restarted the watch, no stall would
  // be reported.
  phone.blockLink(0.7);
  for (uint8_t usage = 4; usage < 24; ++usage)
    transport->send(key(usage));

  timeline.advance(5.0);
  EXPECT_EQ(stalls(), 1u);
  EXPECT_FALSE(transport->stalled());
  EXPECT_EQ(phone.received(c().input).back(), KeyboardReport::released());
}

TEST_F(SendPipelineTest, PointerReportsLeaveFourPerDrainThenEvery8Ms) {
  auto& phone = readyHost();
  phone.blockLink(0.05);
  // The button byte alternates 0, 1, 0, 1, so neighbouring reports differ in more than motion and
  // ten separate entries are expected in the queue.
  for (int i = 0; i < 10; ++i) {
    transport->sendPointer(PointerReport(static_cast<uint8_t>(i % 2), 1, 0, 0, 0));
  }
  EXPECT_EQ(transport->pointerOutbox().pending().size(), 10u);
  // Counted while the link is blocked, so it covers only earlier pointer reports and serves as the
  // index of the first of the ten.
  const auto before = phone.received(c().pointerInput).size();
  timeline.advance(1.0);

  std::vector<double> times;
  for (const auto& n : stack.notifications()) {
    if (n.characteristic == c().pointerInput)
      times.push_back(n.time);
  }
  ASSERT_EQ(times.size(), before + 10);
  const double first = times[before];
  // Integer division gives the drain number: reports 0 to 3 leave at once, 4 to 7 after 8 ms, 8
  // and 9 after 16 ms.
  for (std::size_t i = 0; i < 10; ++i) {
    const std::size_t drain = i / 4;
    const double expected =
        first + static_cast<double>(drain) * BluetoothTransport::kPointerInterval;
    EXPECT_NEAR(times[before + i], expected, 1e-9) << i;
  }
}

TEST_F(SendPipelineTest, ALargeDeltaIsSplitAcrossReportsInOneDrain) {
  auto& phone = readyHost();
  const auto before = phone.received(c().pointerInput).size();
  transport->sendPointer(PointerReport(0, 100000, 0, 0, 0));
  std::vector<int16_t> xs;
  const auto received = phone.received(c().pointerInput);
  for (auto i = before; i < received.size(); ++i)
    xs.push_back(pointerX(received[i]));
  // Three full 16-bit steps carry 98301 of the 100000, which leaves 1699. Four reports just fit
  // the burst of kPointerBurst, so a single drain sends them all.
  EXPECT_THAT(xs, ElementsAre(32767, 32767, 32767, 1699));
  EXPECT_EQ(timeline.pendingCount(), 0u);  // nothing left for a later drain
}

TEST_F(SendPipelineTest, OverflowingAQueueReleasesAndSaysWhich) {
  const struct {
    const char* name;
    std::function<void(BluetoothTransport&, int)> submit;
    int count;
    std::string_view message;
  } cases[] = {
      {"keyboard", [](BluetoothTransport& t, int i) { t.send(key(static_cast<uint8_t>(4 + i))); },
       BluetoothTransport::kKeyboardCapacity + 1, text::kKeyboardCongested},
      {"pointer",
       [](BluetoothTransport& t, int i) {
         t.sendPointer(PointerReport(static_cast<uint8_t>(i % 2), 1, 0, 0, 0));
       },
       BluetoothTransport::kPointerCapacity + 1, text::kPointerCongested},
      {"absolute",
       [](BluetoothTransport& t, int i) {
         t.sendAbsolute(*AbsolutePointerReport::data(0.5, 0.5, static_cast<uint8_t>(i % 2)), false,
                        std::nullopt);
       },
       65, text::kAbsoluteCongested},
  };
  // Stopping first matters because start() is ignored while running. The link stays blocked
  // throughout, as time does not advance: filling a queue to its capacity is silent, and the one
  // report beyond it raises the interruption.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    interruptions.clear();
    transport->stop();
    auto& phone = readyHost();
    phone.blockLink(10);
    for (int i = 0; i < c.count - 1; ++i)
      c.submit(*transport, i);
    EXPECT_TRUE(interruptions.empty());
    c.submit(*transport, c.count - 1);
    EXPECT_EQ(count(interruptions, c.message), 1u);
  }
  EXPECT_EQ(transport->latest(), KeyboardReport::released());
}

// Sends 65 reports into a queue of 64. The overflow discards the backlog and leaves one release,
// so the phone cannot end up with a key held from a half-delivered sequence.
TEST_F(SendPipelineTest, AKeyboardOverflowLeavesOnlyTheRelease) {
  auto& phone = readyHost();
  phone.blockLink(0.5);
  for (int i = 0; i <= BluetoothTransport::kKeyboardCapacity; ++i) {
    transport->send(key(static_cast<uint8_t>(4 + i)));
  }
  EXPECT_EQ(transport->latest(), KeyboardReport::released());
  ASSERT_EQ(transport->outbox().pending().size(), 1u);
  timeline.advance(1.0);
  EXPECT_EQ(phone.received(c().input).back(), KeyboardReport::released());
}

// The phone takes no absolute reports yet, so the release has to wait. A timer re-armed at the
// minimum delay of 0.1 ms would fire about 10000 times in the second advanced here. With no
// position sent before, the release uses the centre, 0.5 and 0.5.
TEST_F(SendPipelineTest, AnAbsoluteReleaseWaitsWithoutSpinningUntilTheHostTakesAbsolute) {
  startPublished();
  auto& phone = connect('A', {c().input, c().pointerInput});
  transport->selectHost(phone.id());
  transport->releaseInput();
  EXPECT_EQ(transport->absolutePending().pending().size(), 1u);
  EXPECT_LT(timeline.advance(1.0), 5u);  // no timer re-armed while the path is closed

  phone.subscribe(c().absoluteInput);
  run();
  transport->send(key(4));
  EXPECT_THAT(phone.received(c().absoluteInput),
              ElementsAre(*AbsolutePointerReport::data(0.5, 0.5, 0)));
}

// The report is refused before it is queued or counted, so motion timing covers only what the host
// could take.
TEST_F(SendPipelineTest, AbsoluteReportsNeedTheAbsoluteSubscription) {
  startPublished();
  auto& phone = connect('A', {c().input, c().pointerInput});
  transport->selectHost(phone.id());
  transport->sendAbsolute(*AbsolutePointerReport::data(0.1, 0.2, 0), false, std::nullopt);
  EXPECT_TRUE(transport->absolutePending().pending().empty());
  EXPECT_EQ(transport->motionTiming().submitted(), 0);
}

// One report is too short and one too long, and both values of immediate are tried, so neither
// path may queue a bad length.
TEST_F(SendPipelineTest, AMalformedAbsoluteReportIsDroppedQuietly) {
  readyHost();
  transport->sendAbsolute(Bytes{1, 2, 3, 4}, false, std::nullopt);
  transport->sendAbsolute(Bytes{1, 2, 3, 4, 5, 6}, true, std::nullopt);
  EXPECT_TRUE(interruptions.empty());
  EXPECT_TRUE(transport->absolutePending().pending().empty());
}

// The first report is stamped 2 ms before now. The second is stamped at +8 ms but submitted at +10
// ms. That gives a 10 ms gap between stamps, a 10 ms gap between sends and 2 ms of waiting for
// both, which are the figures in the logged line.
TEST_F(SendPipelineTest, EndingForwardingLogsTheMotionLineAndReleases) {
  auto& phone = readyHost();
  const double now = timeline.uptime();
  transport->sendAbsolute(*AbsolutePointerReport::data(0.2, 0.2, 0), false, now - 0.002);
  timeline.advance(0.010);
  transport->sendAbsolute(*AbsolutePointerReport::data(0.3, 0.2, 1), false, now + 0.008);
  transport->releaseInput();

  EXPECT_TRUE(
      logged("MOTION reports=2 accepted=2 inputMaxGapMs=10.00 sendMaxGapMs=10.00 queueMaxMs=2.00 "
             "queueMeanMs=2.000"));
  EXPECT_EQ(phone.received(c().absoluteInput).back(), *AbsolutePointerReport::data(0.3, 0.2, 0));
  EXPECT_FALSE(transport->motionTiming().active());
}

TEST_F(SendPipelineTest, TheStatusFollowsTheHost) {
  startPublished();
  EXPECT_EQ(transport->status(), text::kWaitingForPairing);
  // Taken from the stack directly instead of through connect(), so the phone subscribes without
  // being allowed. A pointer subscription alone does not change the status, because a host is
  // chosen by its keyboard subscription.
  auto& phone = stack.central(testing::phoneId('A'), testing::kWideLink);
  phone.subscribe(c().pointerInput);
  run();
  EXPECT_EQ(transport->status(), text::kWaitingForPairing);
  phone.subscribe(c().input);  // alone, so selected, but not allowed
  run();
  EXPECT_EQ(transport->status(), text::kWaitingForSubscription);
  transport->setAllowedHosts({phone.id()});
  EXPECT_EQ(transport->status(), text::kSubscribedAdvertising);
  transport->setAllowedHosts({});
  EXPECT_EQ(transport->status(), text::kWaitingForPairing);
  EXPECT_THAT(interruptions, ::testing::Contains(std::string(text::kHostLost)));
}

}  // namespace
}  // namespace korvane
