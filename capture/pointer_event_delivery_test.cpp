/*
 * Exercises the pairing of sightings at the two taps through shouldHandle() and pending(). Events
 * come from move(), and each test builds its own delivery object; the cases cover a pair, a lone
 * second sighting, near matches, overflow of the record and non-pointer types.
 */
#include "capture/pointer_event_delivery.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

CaptureEvent move(uint64_t timestamp, int64_t source = 42) {
  CaptureEvent event;
  event.type = CaptureEventType::mouseMoved;
  event.timestamp = timestamp;
  event.sourcePid = source;
  return event;
}

TEST(PointerEventDeliveryTest, PointerEventSeenAtBothTapsIsHandledOnceAtTheFirst) {
  PointerEventDelivery delivery;
  const CaptureEvent event = move(7);
  EXPECT_TRUE(delivery.shouldHandle(event.type, event, TapLocation::session));
  EXPECT_FALSE(delivery.shouldHandle(event.type, event, TapLocation::annotatedSession));
  // The second sighting uses up the id, so one recorded event can suppress one later sighting and
  // no more.
  EXPECT_TRUE(delivery.pending().empty());
  // A third sighting no longer matches anything recorded.
  EXPECT_TRUE(delivery.shouldHandle(event.type, event, TapLocation::annotatedSession));
}

TEST(PointerEventDeliveryTest, EventSeenOnlyAtTheSecondTapIsHandledThere) {
  PointerEventDelivery delivery;
  const CaptureEvent event = move(7);
  EXPECT_TRUE(delivery.shouldHandle(event.type, event, TapLocation::annotatedSession));
}

TEST(PointerEventDeliveryTest, IdentityIsTimestampTypeAndSource) {
  struct Case {
    const char* name;
    uint64_t timestamp;
    CaptureEventType type;
    int64_t source;
  };
  const Case cases[] = {
      {"other timestamp", 8, CaptureEventType::mouseMoved, 42},
      {"other type", 7, CaptureEventType::leftMouseDragged, 42},
      {"other source", 7, CaptureEventType::mouseMoved, 43},
  };
  // A fresh object per case keeps ids of earlier cases from matching or adding to the size.
  for (const Case& c : cases) {
    PointerEventDelivery delivery;
    const CaptureEvent first = move(7);
    ASSERT_TRUE(delivery.shouldHandle(first.type, first, TapLocation::session));
    CaptureEvent second = move(c.timestamp, c.source);
    second.type = c.type;
    EXPECT_TRUE(delivery.shouldHandle(c.type, second, TapLocation::annotatedSession)) << c.name;
    // One differing field is enough for a miss, and a miss leaves the recorded first id in place,
    // hence size 1.
    EXPECT_EQ(delivery.pending().size(), 1U) << c.name;
  }
}

TEST(PointerEventDeliveryTest, KeepsTheNewest32) {
  PointerEventDelivery delivery;
  // 33 events against room for 32: recording timestamp 33 pushes out 1, which leaves 2 at the
  // front and 33 at the back.
  for (uint64_t t = 1; t <= 33; ++t) {
    const CaptureEvent event = move(t);
    ASSERT_TRUE(delivery.shouldHandle(event.type, event, TapLocation::session));
  }
  ASSERT_EQ(delivery.pending().size(), PointerEventDelivery::kCapacity);
  EXPECT_EQ(delivery.pending().front().timestamp, 2U);
  EXPECT_EQ(delivery.pending().back().timestamp, 33U);
  // The pushed-out event is handled again at the second tap.
  const CaptureEvent oldest = move(1);
  EXPECT_TRUE(delivery.shouldHandle(oldest.type, oldest, TapLocation::annotatedSession));
}

TEST(PointerEventDeliveryTest, KeyboardEventsAndNotificationsAreNeverRecorded) {
  PointerEventDelivery delivery;
  for (const CaptureEventType type :
       {CaptureEventType::keyDown, CaptureEventType::keyUp, CaptureEventType::flagsChanged,
        CaptureEventType::tapDisabledByTimeout, CaptureEventType::tapDisabledByUserInput}) {
    // The same id is offered at both taps; a pointer event would be refused the second time, but
    // these types return before an id is even built.
    CaptureEvent event = move(1);
    event.type = type;
    EXPECT_TRUE(delivery.shouldHandle(type, event, TapLocation::session));
    EXPECT_TRUE(delivery.shouldHandle(type, event, TapLocation::annotatedSession));
  }
  EXPECT_TRUE(delivery.pending().empty());
}

}  // namespace
}  // namespace korvane
