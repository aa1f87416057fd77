/*
 * Feeds raw button and valuator values to the translator and checks the events it returns, mostly
 * without any capture behind it. Cases that differ in buttons get a translator of their own,
 * because held buttons carry over from one call to the next. The last test sends the events on
 * through a simulated tap into the real capture and adds up the wheel reports that come out.
 */
#include "platform/linux/x11/pointer_event_translator.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/keyboard_capture.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

constexpr uint16_t kMouse = 10;
constexpr uint16_t kTouchpad = 11;
const Point kAt{300, 200};

TEST(PointerEventTranslator, ButtonsByNumber) {
  struct Case {
    uint32_t xButton;
    CaptureEventType down;
    CaptureEventType up;
    int64_t number;
  };
  // Each row is X button, type on press, type on release and capture number. 2 and 3 swap places,
  // and 12 stands for the buttons that follow on: 12 - 5 = 7.
  const Case cases[] = {
      {1, CaptureEventType::leftMouseDown, CaptureEventType::leftMouseUp, 0},
      {3, CaptureEventType::rightMouseDown, CaptureEventType::rightMouseUp, 1},
      {2, CaptureEventType::otherMouseDown, CaptureEventType::otherMouseUp, 2},
      {8, CaptureEventType::otherMouseDown, CaptureEventType::otherMouseUp, 3},
      {9, CaptureEventType::otherMouseDown, CaptureEventType::otherMouseUp, 4},
      {12, CaptureEventType::otherMouseDown, CaptureEventType::otherMouseUp, 7},
  };
  for (const Case& c : cases) {
    // A fresh translator for each row keeps a button from one case out of the next.
    PointerEventTranslator translator;
    const auto down = translator.button(c.xButton, true, false, kMouse, kAt, 5);
    const auto up = translator.button(c.xButton, false, false, kMouse, kAt, 6);
    ASSERT_TRUE(down && up) << c.xButton;
    EXPECT_EQ(down->type, c.down) << c.xButton;
    EXPECT_EQ(up->type, c.up) << c.xButton;
    EXPECT_EQ(down->buttonNumber, c.number);
    EXPECT_EQ(up->buttonNumber, c.number);
    EXPECT_EQ(down->location, kAt);
    EXPECT_EQ(down->timestamp, 5u);
  }
}

TEST(PointerEventTranslator, MovesAreDragsWhileAButtonIsHeld) {
  struct Case {
    std::vector<uint32_t> held;
    CaptureEventType type;
    int64_t number;
  };
  // The last two rows hold two buttons and test rank against press order. In {9, 3} button 9 went
  // down first, but right wins over it; in {3, 1} left wins over right although it was pressed
  // later.
  const Case cases[] = {
      {{}, CaptureEventType::mouseMoved, 0},
      {{1}, CaptureEventType::leftMouseDragged, 0},
      {{3}, CaptureEventType::rightMouseDragged, 1},
      {{2}, CaptureEventType::otherMouseDragged, 2},
      {{9, 3}, CaptureEventType::rightMouseDragged, 1},
      {{3, 1}, CaptureEventType::leftMouseDragged, 0},
  };
  for (const Case& c : cases) {
    PointerEventTranslator translator;
    for (uint32_t b : c.held)
      (void)translator.button(b, true, false, kMouse, kAt, 1);
    // Valuator 0 is x and 1 is y. The values must come out unscaled, including the fraction and
    // the sign.
    const RawValuator valuators[] = {{0, 3.5}, {1, -2}};
    const auto motion = translator.motion(kMouse, valuators, kAt, 2);
    ASSERT_TRUE(motion.move);
    EXPECT_FALSE(motion.scroll);
    EXPECT_EQ(motion.move->type, c.type);
    EXPECT_EQ(motion.move->buttonNumber, c.number);
    EXPECT_EQ(motion.move->deltaX, 3.5);
    EXPECT_EQ(motion.move->deltaY, -2);
    EXPECT_EQ(motion.move->location, kAt);
  }
  PointerEventTranslator translator;
  (void)translator.button(1, true, false, kMouse, kAt, 1);
  (void)translator.button(1, false, false, kMouse, kAt, 2);
  // The release emptied the held list, so the move is plain again. One valuator is enough to make
  // a move.
  const RawValuator x[] = {{0, 1}};
  EXPECT_EQ(translator.motion(kMouse, x, kAt, 3).move->type, CaptureEventType::mouseMoved);
}

TEST(PointerEventTranslator, AbsoluteDevicesMoveByLocation) {
  PointerEventTranslator translator;
  translator.setAbsoluteMotion(kMouse, true);
  // Values far from kAt and far from zero, so that taking them for deltas would show at once.
  const RawValuator positions[] = {{0, 31000}, {1, 12000}};
  const auto motion = translator.motion(kMouse, positions, kAt, 1);
  ASSERT_TRUE(motion.move);  // a move without a delta of its own
  EXPECT_EQ(motion.move->deltaX, 0);
  EXPECT_EQ(motion.move->deltaY, 0);
  EXPECT_EQ(motion.move->location, kAt);
}

TEST(PointerEventTranslator, WheelButtonsAreLineStepsOnPress) {
  struct Case {
    uint32_t xButton;
    double lineY;
    double lineX;
  };
  // Columns are X button, vertical lines, horizontal lines. Up and left are the negative steps.
  const Case cases[] = {{4, -1, 0}, {5, 1, 0}, {6, 0, -1}, {7, 0, 1}};
  for (const Case& c : cases) {
    PointerEventTranslator translator;
    const auto press = translator.button(c.xButton, true, false, kMouse, kAt, 1);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->type, CaptureEventType::scrollWheel);
    // Line steps leave `continuous` at 0, which tells them from the point scrolls that motion()
    // makes.
    EXPECT_EQ(press->continuous, 0);
    EXPECT_EQ(press->scrollLineDeltaY, c.lineY);
    EXPECT_EQ(press->scrollLineDeltaX, c.lineX);
    EXPECT_FALSE(translator.button(c.xButton, false, false, kMouse, kAt, 2));
  }
}

// Recorded from a libinput touchpad: vertical valuator 3 and horizontal 2, increment 15, then the
// wheel buttons the server emulated from them.
TEST(PointerEventTranslator, SmoothScrollingFromValuatorsWithoutDoubleCounting) {
  PointerEventTranslator translator;
  translator.setScrollAxes(kTouchpad, {{3, true, 15, false}, {2, false, 15, false}});
  // The vertical values add up to 30, two steps of 15 and so 24 points. The single horizontal -1.5
  // is a tenth of a step to the left, or -1.2 points. The last entry also carries x and y values
  // of zero, which must not count as a move.
  const std::vector<std::vector<RawValuator>> recorded = {
      {{3, 4.5}}, {{3, 6.0}}, {{3, 4.5}}, {{3, 7.5}, {2, -1.5}}, {{0, 0.0}, {1, 0.0}, {3, 7.5}},
  };
  double pointsY = 0;
  double pointsX = 0;
  for (const auto& valuators : recorded) {
    const auto motion = translator.motion(kTouchpad, valuators, kAt, 1);
    EXPECT_FALSE(motion.move);
    ASSERT_TRUE(motion.scroll);
    EXPECT_EQ(motion.scroll->continuous, 1);
    pointsY += motion.scroll->scrollPointDeltaY;
    pointsX += motion.scroll->scrollPointDeltaX;
  }
  EXPECT_DOUBLE_EQ(pointsY, 30.0 / 15 * PointerEventTranslator::kPointsPerWheelStep);
  EXPECT_DOUBLE_EQ(pointsX, -1.5 / 15 * PointerEventTranslator::kPointsPerWheelStep);
  // The same scroll again as an emulated button 5; returning an event here would count it twice.
  EXPECT_FALSE(translator.button(5, true, true, kTouchpad, kAt, 1));
  // A device without scroll valuators keeps its wheel buttons, emulated or not.
  EXPECT_TRUE(translator.button(5, true, true, kMouse, kAt, 1));
}

TEST(PointerEventTranslator, AbsoluteScrollValuatorsScrollByTheirChange) {
  PointerEventTranslator translator;
  // A negative increment means that falling positions scroll down.
  translator.setScrollAxes(kTouchpad, {{3, true, -120, true}});
  const RawValuator first[] = {{3, 1000}};
  EXPECT_FALSE(translator.motion(kTouchpad, first, kAt, 1).scroll);  // no earlier position
  // 880 - 1000 = -120, and divided by the increment of -120 that is one step down, 12 points.
  const RawValuator second[] = {{3, 880}};
  const auto motion = translator.motion(kTouchpad, second, kAt, 2);
  ASSERT_TRUE(motion.scroll);
  EXPECT_DOUBLE_EQ(motion.scroll->scrollPointDeltaY, PointerEventTranslator::kPointsPerWheelStep);
  // Setting the same axes again still drops the stored position, so 880 becomes a new baseline and
  // scrolls nothing.
  translator.setScrollAxes(kTouchpad, {{3, true, -120, true}});  // device changed: start over
  EXPECT_FALSE(translator.motion(kTouchpad, second, kAt, 3).scroll);
}

// The whole way through the capture: a touchpad swipe of two wheel steps scrolls the phone by two,
// whatever the valuator increments are.
TEST(PointerEventTranslator, SmoothScrollReachesThePhoneAsWheelSteps) {
  VirtualTimeline timeline;
  auto main = timeline.makeExecutor("main");
  SimCaptureEventTap tap;
  // A cursor session that agrees to everything at once, so that the capture can run without a
  // display.
  struct NoCursor final : CursorSession {
    void prepare(std::function<void(bool)> completion) override { completion(true); }
    bool lock() override { return true; }
    void end() override {}
    void containPointer(Point) override {}
  } cursor;
  FakeProcessActivity activity;
  KeyboardCapture capture(
      tap, [] { return true; }, cursor, activity, *main);
  int64_t wheel = 0;
  // Sums the wheel steps of every report, as the phone would receive them.
  capture.onPointer = [&](const PointerReport& report, bool) { wheel += report.wheel; };
  capture.includePointer = true;
  ASSERT_TRUE(capture.install());
  ASSERT_TRUE(capture.setForwarding(true, false));

  PointerEventTranslator translator;
  translator.setScrollAxes(kTouchpad, {{3, true, 15, false}});
  for (int i = 0; i < 10; ++i) {
    // Each event is 3 / 15 * 12 = 2.4 points, well short of the 12 that make a step. The total is
    // right only if the capture carries the remainder from event to event.
    const RawValuator step[] = {{3, 3.0}};  // ten small moves make two steps down
    (void)tap.deliver(*translator.motion(kTouchpad, step, kAt, 1).scroll);
  }
  // Two steps down count as -2: the reports have the opposite sign of the capture events.
  EXPECT_EQ(wheel, -2);
  // A line step up from another device adds 1 to the -2, so both kinds of scrolling have the same
  // size and direction in the reports.
  const auto up = translator.button(4, true, false, kMouse, kAt, 2);
  (void)tap.deliver(*up);
  EXPECT_EQ(wheel, -1);
}

}  // namespace
}  // namespace korvane
