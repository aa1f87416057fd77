/*
 * Feeds the mapper hand-written event streams and compares the list of capture events it answers.
 * Capture holds a mapper already begun at kEntry, and its run() joins the answers of successive
 * map() calls; the tests of what precedes a capture drive a bare mapper instead. The small
 * builders make the expected events, leaving the fields they don't set at their defaults. Frame
 * times go in as microseconds and come out as nanoseconds, so a frame at 5 is expected as 5000.
 */
#include "platform/linux/wayland/ei_event_mapper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

namespace korvane {

// Readable failures; gtest finds it by argument-dependent lookup.
void PrintTo(const CaptureEvent& e, std::ostream* os) {
  *os << "{type " << static_cast<uint32_t>(e.type) << " key " << e.keyCode << " repeat "
      << e.autorepeat << " flags 0x" << std::hex << e.flags << std::dec << " button "
      << e.buttonNumber << " d(" << e.deltaX << ", " << e.deltaY << ") at (" << e.location.x << ", "
      << e.location.y << ") continuous " << e.continuous << " lines (" << e.scrollLineDeltaX << ", "
      << e.scrollLineDeltaY << ") points (" << e.scrollPointDeltaX << ", " << e.scrollPointDeltaY
      << ") t " << e.timestamp << "}";
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Type = CaptureEventType;
namespace ef = event_flags;

// The two numbers just have to differ: the device removal test relies on the mapper telling the
// keyboard's entries from the pointer's.
constexpr uint32_t kPointer = 1;
constexpr uint32_t kKeyboard = 2;
constexpr uint32_t kLeft = 0x110;
constexpr uint32_t kRight = 0x111;
constexpr uint32_t kMiddle = 0x112;
constexpr uint32_t kSide = 0x113;
// Kernel codes, as they go in through EiEvent; the kMac codes below are what the translated events
// have to carry.
constexpr uint32_t kKeyA = 30;
constexpr uint32_t kKeyLeftShift = 42;
constexpr uint32_t kKeyCapsLock = 58;
constexpr uint32_t kKeyRightCtrl = 97;
constexpr uint16_t kMacA = 0x00;
constexpr uint16_t kMacShift = 0x38;
constexpr uint16_t kMacCapsLock = 0x39;
constexpr uint16_t kMacRightControl = 0x3E;
// This position and the distances added to it are exact as doubles, so the tests can compare
// locations for equality.
constexpr Point kEntry{1920, 300};

CaptureEvent event(Type type, Point at, uint64_t timestamp) {
  CaptureEvent e;
  e.type = type;
  e.location = at;
  e.timestamp = timestamp;
  return e;
}

CaptureEvent move(Type type, Point at, double dx, double dy, uint64_t timestamp) {
  CaptureEvent e = event(type, at, timestamp);
  e.deltaX = dx;
  e.deltaY = dy;
  return e;
}

CaptureEvent click(Type type, int64_t number, Point at, uint64_t timestamp) {
  CaptureEvent e = event(type, at, timestamp);
  e.buttonNumber = number;
  return e;
}

// The location is fixed at kEntry, so this suits tests that don't move the pointer before the key.
CaptureEvent keyEvent(Type type, uint16_t keyCode, uint64_t flags, uint64_t timestamp) {
  CaptureEvent e = event(type, kEntry, timestamp);
  e.keyCode = keyCode;
  e.flags = flags;
  return e;
}

// A capture that began at kEntry; run() maps events and answers everything they released.
struct Capture {
  EiEventMapper mapper;

  // A fresh mapper has nothing parked, so begin() has nothing to answer.
  Capture() { EXPECT_THAT(mapper.begin(kEntry), IsEmpty()); }

  // Doesn't flush: events after the last frame stay in the mapper until a later run(), flush() or
  // end().
  std::vector<CaptureEvent> run(const std::vector<EiEvent>& events) {
    std::vector<CaptureEvent> out;
    for (const EiEvent& e : events) {
      std::vector<CaptureEvent> mapped = mapper.map(e);
      out.insert(out.end(), mapped.begin(), mapped.end());
    }
    return out;
  }
};

// The zero motion opens the second frame but adds no event to it, so two events come out of three
// motions. Locations add up from kEntry: 1920 + 5 = 1925, then 1925 + 2.5 = 1927.5.
TEST(EiEventMapperTest, MotionMovesTheLocationFromTheActivationPoint) {
  Capture capture;
  EXPECT_THAT(capture.run({EiEvent::motion(kPointer, 5, -3), EiEvent::frame(kPointer, 1000),
                           EiEvent::motion(kPointer, 0, 0),  // KDE's empty move before the end
                           EiEvent::motion(kPointer, 2.5, 1), EiEvent::frame(kPointer, 2000)}),
              ElementsAre(move(Type::mouseMoved, {1925, 297}, 5, -3, 1'000'000),
                          move(Type::mouseMoved, {1927.5, 298}, 2.5, 1, 2'000'000)));
  EXPECT_EQ(capture.mapper.location(), (Point{1927.5, 298}));
}

// The first position serves as the reference and gives no event. The second differs from it by 10,
// -5, which moves kEntry to 1930, 295; the device's own coordinates don't appear in the result.
TEST(EiEventMapperTest, AbsolutePositionsMoveByTheirChange) {
  Capture capture;
  EXPECT_THAT(
      capture.run({EiEvent::absoluteMotion(kPointer, 100, 100),
                   EiEvent::absoluteMotion(kPointer, 110, 95), EiEvent::frame(kPointer, 1)}),
      ElementsAre(move(Type::mouseMoved, {1930, 295}, 10, -5, 1000)));
}

TEST(EiEventMapperTest, ButtonsAreNumberedAsOnX11) {
  struct Case {
    uint32_t code;
    // Empty for a code the mapper has to ignore; down and up then go unused.
    std::optional<int64_t> number;
    Type down;
    Type up;
  };
  // 0x100 lies below the accepted range and 0x14a above it, so both bounds are tried.
  const Case cases[] = {
      {kLeft, 0, Type::leftMouseDown, Type::leftMouseUp},
      {kRight, 1, Type::rightMouseDown, Type::rightMouseUp},
      {kMiddle, 2, Type::otherMouseDown, Type::otherMouseUp},
      {kSide, 3, Type::otherMouseDown, Type::otherMouseUp},
      {0x114, 4, Type::otherMouseDown, Type::otherMouseUp},  // BTN_EXTRA
      {0x115, 5, Type::otherMouseDown, Type::otherMouseUp},  // BTN_FORWARD
      {0x117, 7, Type::otherMouseDown, Type::otherMouseUp},  // BTN_TASK
      {0x100, std::nullopt, {}, {}},                         // BTN_0, not a mouse button
      {0x14a, std::nullopt, {}, {}},                         // BTN_TOUCH
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // A new capture per case, so that no button stays held from the case before.
    Capture capture;
    const std::vector<CaptureEvent> got =
        capture.run({EiEvent::button(kPointer, c.code, true), EiEvent::frame(kPointer, 1),
                     EiEvent::button(kPointer, c.code, false), EiEvent::frame(kPointer, 2)});
    // Neither the press nor the release may give an event, though both frames are closed.
    if (!c.number) {
      EXPECT_THAT(got, IsEmpty());
      continue;
    }
    EXPECT_THAT(got, ElementsAre(click(c.down, *c.number, kEntry, 1000),
                                 click(c.up, *c.number, kEntry, 2000)));
  }
}

TEST(EiEventMapperTest, MovesWithAButtonHeldAreDrags) {
  struct Case {
    // In press order, which decides between buttons of equal rank.
    std::vector<uint32_t> held;
    Type type;
    int64_t number;
  };
  // Left wins over right and right over the others, whatever the order of presses. Side before
  // middle gives 3, not the lower number 2, because those two rank the same.
  const Case cases[] = {
      {{kLeft}, Type::leftMouseDragged, 0},
      {{kRight}, Type::rightMouseDragged, 1},
      {{kMiddle}, Type::otherMouseDragged, 2},
      {{kSide, kMiddle}, Type::otherMouseDragged, 3},  // the first other one held
      {{kMiddle, kRight, kLeft}, Type::leftMouseDragged, 0},
      {{kMiddle, kRight}, Type::rightMouseDragged, 1},
  };
  for (const Case& c : cases) {
    Capture capture;
    // The presses are mapped without a frame and then flushed away, which leaves the buttons held
    // and the queue empty for the motion.
    for (const uint32_t code : c.held)
      (void)capture.mapper.map(EiEvent::button(kPointer, code, true));
    (void)capture.mapper.flush();
    // The time is 0 because this capture has not seen a frame event, and flush() reuses the last
    // frame's time.
    CaptureEvent expected = move(c.type, {1921, 300}, 1, 0, 0);
    expected.buttonNumber = c.number;
    // Without a frame the drag stays queued; the flush below fetches it.
    EXPECT_THAT(capture.run({EiEvent::motion(kPointer, 1, 0)}), IsEmpty());
    EXPECT_THAT(capture.mapper.flush(), ElementsAre(expected));
  }
}

TEST(EiEventMapperTest, WheelStepsGatherFractionsAndKeepTheirSign) {
  struct Case {
    const char* name;
    std::vector<int32_t> v120;  // one frame each
    std::vector<double> steps;  // the line deltas answered, in order
  };
  // For the last case, 100 gives no step, then 200 gives one and leaves 80. In the one before, the
  // turn from 90 to -60 drops the 90, so two times -60 make the step up.
  const Case cases[] = {
      {"one step down", {120}, {1}},
      {"one step up", {-120}, {-1}},
      {"two at once", {240}, {2}},
      {"halves", {60, 60, 60, 60}, {1, 1}},
      {"a high-resolution wheel", {15, 15, 15, 15, 15, 15, 15, 15}, {1}},
      {"a turn back starts afresh", {90, -60, -60}, {-1}},
      {"an unfinished step is kept", {100, 100}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The axes keep separate remainders, so the same turns are tried on both.
    for (const bool vertical : {true, false}) {
      // Needs to be new for each run, since a remainder outlives its frame and would leak into the
      // next case.
      Capture capture;
      std::vector<double> got;
      for (const int32_t v : c.v120) {
        const EiEvent wheel = vertical ? EiEvent::scrollDiscrete(kPointer, 0, v)
                                       : EiEvent::scrollDiscrete(kPointer, v, 0);
        // A frame that completes no step answers nothing, and the inner loop then doesn't run.
        for (const CaptureEvent& e : capture.run({wheel, EiEvent::frame(kPointer, 1)})) {
          EXPECT_EQ(e.type, Type::scrollWheel);
          EXPECT_EQ(e.continuous, 0);
          // A turn on one axis must not show up on the other.
          EXPECT_EQ(vertical ? e.scrollLineDeltaX : e.scrollLineDeltaY, 0);
          got.push_back(vertical ? e.scrollLineDeltaY : e.scrollLineDeltaX);
        }
      }
      EXPECT_EQ(got, c.steps);
    }
  }
}

// Three frames give two events. Frame 2 has just a stop and a zero delta, neither of which is
// mapped. In frame 3 the smooth delta of 15 comes before the step and is dropped all the same,
// since the choice is made when the frame ends.
TEST(EiEventMapperTest, SmoothScrollingIsInPointsAndAWheelIsNotCountedTwice) {
  Capture capture;
  CaptureEvent smooth = event(Type::scrollWheel, kEntry, 1000);
  // Marks the smooth event; step below keeps the default, as wheel steps do.
  smooth.continuous = 1;
  smooth.scrollPointDeltaX = -1;
  smooth.scrollPointDeltaY = 2.5;
  CaptureEvent step = event(Type::scrollWheel, kEntry, 3000);
  step.scrollLineDeltaY = 1;
  EXPECT_THAT(capture.run({EiEvent::scrollDelta(kPointer, -1, 2.5), EiEvent::frame(kPointer, 1),
                           // the end of the gesture: GNOME's stop, then an empty delta
                           EiEvent::scrollStop(kPointer), EiEvent::scrollDelta(kPointer, 0, 0),
                           EiEvent::frame(kPointer, 2),
                           // a wheel that sends its step and the same motion smoothly
                           EiEvent::scrollDelta(kPointer, 0, 15),
                           EiEvent::scrollDiscrete(kPointer, 0, 120), EiEvent::frame(kPointer, 3)}),
              ElementsAre(smooth, step));
}

// Shift's own event already carries the new flags, and its release carries none. The second Shift
// press gives nothing, while the second press of A gives a key down marked as a repeat. Code 0x2ff
// is too large for an X keycode, so frame 7 is empty.
TEST(EiEventMapperTest, KeysCarryTheFlagsOfTheModifiersSeen) {
  Capture capture;
  EXPECT_THAT(
      capture.run({EiEvent::key(kKeyboard, kKeyLeftShift, true), EiEvent::frame(kKeyboard, 1),
                   EiEvent::key(kKeyboard, kKeyLeftShift, true),  // a held modifier: nothing
                   EiEvent::key(kKeyboard, kKeyA, true), EiEvent::frame(kKeyboard, 2),
                   EiEvent::key(kKeyboard, kKeyA, true), EiEvent::frame(kKeyboard, 3),
                   EiEvent::key(kKeyboard, kKeyA, false), EiEvent::frame(kKeyboard, 4),
                   EiEvent::key(kKeyboard, kKeyLeftShift, false), EiEvent::frame(kKeyboard, 5),
                   EiEvent::key(kKeyboard, kKeyRightCtrl, true), EiEvent::frame(kKeyboard, 6),
                   EiEvent::key(kKeyboard, 0x2ff, true), EiEvent::frame(kKeyboard, 7)}),
      ElementsAre(
          keyEvent(Type::flagsChanged, kMacShift, ef::kShift | ef::kLeftShift, 1000),
          keyEvent(Type::keyDown, kMacA, ef::kShift | ef::kLeftShift, 2000),
          [] {
            CaptureEvent repeat = keyEvent(Type::keyDown, kMacA, ef::kShift | ef::kLeftShift, 3000);
            repeat.autorepeat = 1;
            return repeat;
          }(),
          keyEvent(Type::keyUp, kMacA, ef::kShift | ef::kLeftShift, 4000),
          keyEvent(Type::flagsChanged, kMacShift, 0, 5000),
          keyEvent(Type::flagsChanged, kMacRightControl, ef::kControl | ef::kRightControl, 6000)));
}

// The presses in frames 1 and 3 turn the flag on and off, and the releases in frames 2 and 4 give
// no event. The modifiers event is silent as well; its effect shows in the flags of the A that
// follows.
TEST(EiEventMapperTest, CapsLockTogglesPerPressAndFollowsTheLockedModifiers) {
  Capture capture;
  EXPECT_THAT(
      capture.run({EiEvent::key(kKeyboard, kKeyCapsLock, true), EiEvent::frame(kKeyboard, 1),
                   EiEvent::key(kKeyboard, kKeyCapsLock, false), EiEvent::frame(kKeyboard, 2),
                   EiEvent::key(kKeyboard, kKeyCapsLock, true), EiEvent::frame(kKeyboard, 3),
                   EiEvent::key(kKeyboard, kKeyCapsLock, false), EiEvent::frame(kKeyboard, 4),
                   EiEvent::modifiers(kKeyboard, EiEventMapper::kLockModifier),
                   EiEvent::key(kKeyboard, kKeyA, true), EiEvent::frame(kKeyboard, 5)}),
      ElementsAre(keyEvent(Type::flagsChanged, kMacCapsLock, ef::kAlphaShift, 1000),
                  keyEvent(Type::flagsChanged, kMacCapsLock, 0, 3000),
                  keyEvent(Type::keyDown, kMacA, ef::kAlphaShift, 5000)));
}

TEST(EiEventMapperTest, EventsOfAFrameComeWhenItEnds) {
  Capture capture;
  EXPECT_THAT(
      capture.run({EiEvent::motion(kPointer, 1, 0), EiEvent::button(kPointer, kLeft, true)}),
      IsEmpty());
  // Both events carry the frame's time, and the click has the location after the motion that
  // preceded it in the frame.
  EXPECT_THAT(capture.run({EiEvent::frame(kPointer, 7)}),
              ElementsAre(move(Type::mouseMoved, {1921, 300}, 1, 0, 7000),
                          click(Type::leftMouseDown, 0, {1921, 300}, 7000)));
  // Unframed events take the last frame's time.
  (void)capture.mapper.map(EiEvent::button(kPointer, kLeft, false));
  EXPECT_THAT(capture.mapper.flush(), ElementsAre(click(Type::leftMouseUp, 0, {1921, 300}, 7000)));
}

TEST(EiEventMapperTest, WhatComesBeforeTheActivationIsMappedFromItsPosition) {
  // No Capture here: the point is what map() does before begin().
  EiEventMapper mapper;
  // Not emulating: nothing of it belongs to a capture.
  EXPECT_THAT(mapper.map(EiEvent::motion(kPointer, 4, 4)), IsEmpty());
  // The compositor starts emulating a moment before the portal says where the pointer is.
  for (const EiEvent& e : {EiEvent::startEmulating(kPointer), EiEvent::motion(kPointer, 0, -10),
                           EiEvent::frame(kPointer, 5)})
    EXPECT_THAT(mapper.map(e), IsEmpty());
  // 300, 0 plus 0, -10 gives 300, -10: a location may go negative, since it isn't clamped to a
  // screen. The 4, 4 from before the emulation is missing from it, and the parked frame keeps its
  // own time.
  EXPECT_THAT(mapper.begin({300, 0}),
              ElementsAre(move(Type::mouseMoved, {300, -10}, 0, -10, 5000)));
  EXPECT_TRUE(mapper.capturing());
}

TEST(EiEventMapperTest, AnActivationWithoutCaptureLeavesNothingForTheNext) {
  EiEventMapper mapper;
  // Released at once (outside the wanted segment): emulation stops before any begin().
  for (const EiEvent& e : {EiEvent::startEmulating(kPointer), EiEvent::key(kKeyboard, kKeyA, true),
                           EiEvent::frame(kKeyboard, 1), EiEvent::stopEmulating(kPointer)})
    EXPECT_THAT(mapper.map(e), IsEmpty());
  // Without the clearing on stopEmulating, the parked press of A would come out here.
  EXPECT_THAT(mapper.begin(kEntry), IsEmpty());
  // The press was dropped before it was mapped, so there is nothing to release.
  EXPECT_THAT(mapper.end(), IsEmpty());
}

TEST(EiEventMapperTest, EndReleasesEverythingHeldLastPressedFirst) {
  Capture capture;
  (void)capture.run({EiEvent::key(kKeyboard, kKeyLeftShift, true),
                     EiEvent::key(kKeyboard, kKeyA, true),
                     EiEvent::key(kKeyboard, kKeyCapsLock, true),
                     EiEvent::button(kPointer, kLeft, true), EiEvent::frame(kPointer, 9)});
  // Caps Lock counts as engaged after its press, so its flag joins Shift's in the releases.
  const uint64_t shifted = ef::kShift | ef::kLeftShift | ef::kAlphaShift;
  CaptureEvent leftUp = click(Type::leftMouseUp, 0, kEntry, 9000);
  leftUp.flags = shifted;
  // Four things are held but three events come: the release of Caps Lock is silent. Shift goes
  // last, so A's release still has the Shift flags, and Shift's own has just the Caps Lock flag
  // left.
  EXPECT_THAT(capture.mapper.end(),
              ElementsAre(leftUp, keyEvent(Type::keyUp, kMacA, shifted, 9000),
                          keyEvent(Type::flagsChanged, kMacShift, ef::kAlphaShift, 9000)));
  EXPECT_FALSE(capture.mapper.capturing());
  // A second end() finds no capture and answers nothing, so the releases can't go out twice.
  EXPECT_THAT(capture.mapper.end(), IsEmpty());
  // Nothing is held into the next capture, and what comes between the two is dropped.
  EXPECT_THAT(capture.mapper.map(EiEvent::key(kKeyboard, kKeyA, false)), IsEmpty());
  // The key release above came with emulation off, so it was not parked for this begin().
  EXPECT_THAT(capture.mapper.begin(kEntry), IsEmpty());
  // The press is a plain key down and not a repeat, though A was down when the last capture ended.
  // The flag shows that the Caps Lock state outlives end().
  EXPECT_THAT(capture.run({EiEvent::key(kKeyboard, kKeyA, true), EiEvent::frame(kKeyboard, 10)}),
              ElementsAre(keyEvent(Type::keyDown, kMacA, ef::kAlphaShift, 10'000)));
}

// Removal answers at once, without a frame event, and uses the time of the last frame. The right
// button belongs to the other device, so it stays held until end() releases it.
TEST(EiEventMapperTest, ARemovedDeviceReleasesWhatItHeldAtOnce) {
  Capture capture;
  (void)capture.run({EiEvent::key(kKeyboard, kKeyA, true), EiEvent::button(kPointer, kRight, true),
                     EiEvent::frame(kPointer, 1)});
  EXPECT_THAT(capture.run({EiEvent::deviceRemoved(kKeyboard)}),
              ElementsAre(keyEvent(Type::keyUp, kMacA, 0, 1000)));
  EXPECT_THAT(capture.mapper.end(), ElementsAre(click(Type::rightMouseUp, 1, kEntry, 1000)));
}

}  // namespace
}  // namespace korvane
