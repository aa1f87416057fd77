/*
 * Drives a VirtualPhone with encoded keyboard and pointer reports and checks what PhoneScreen
 * shows at chosen times. The fixture's helpers build a report, hand it to the phone and show the
 * resulting frame at `now`, so a test is a list of reports with clock steps between them. Queries
 * take a later time directly, which lets one test look ahead without moving the clock. The link's
 * texts are checked apart, without the fixture.
 */
#include "phone/phone_screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint8_t kKeyboardID = 1;
constexpr uint8_t kPointerID = 2;
constexpr uint8_t kAbsoluteID = 3;

// A phone on our report map and the screen its window shows, fed report by report on a clock
// the test moves.
class PhoneScreenTest : public ::testing::Test {
 protected:
  // The three descriptors are joined into one map, so a single phone accepts all the reports the
  // helpers send.
  void SetUp() override {
    Bytes map = KeyboardReport::descriptor();
    map.append(PointerReport::descriptor().span());
    map.append(AbsolutePointerReport::descriptor().span());
    phone_ = VirtualPhone::make(map.span());
    ASSERT_TRUE(phone_);
  }

  void deliver(uint8_t reportID, const Bytes& payload) {
    // A fatal assertion in a helper leaves the helper alone: the test goes on, but no frame is
    // shown for the refused report.
    ASSERT_TRUE(phone_->onNotification(reportID, payload.span()));
    // The shared seen_ counter makes each frame carry just the gestures finished since the one
    // before.
    screen.show(PhoneFrame::of(*phone_, seen_), now);
  }
  void absolute(double x, double y, uint8_t buttons) {
    deliver(kAbsoluteID, *AbsolutePointerReport::data(x, y, buttons));
  }
  void relative(uint8_t buttons, int64_t dx, int64_t dy, int64_t wheel = 0, int64_t pan = 0) {
    deliver(kPointerID, PointerReport(buttons, dx, dy, wheel, pan).data());
  }
  void keys(uint8_t modifiers, std::initializer_list<uint8_t> usages = {}) {
    KeyboardReport report;
    report.modifiers = modifiers;
    for (const uint8_t usage : usages)
      report.press(usage);
    deliver(kKeyboardID, report.data());
  }

  std::optional<VirtualPhone> phone_;
  std::size_t seen_ = 0;
  PhoneScreen screen;
  // The clock starts well above zero and moves only when a test adds to it, so reports sent in a
  // row share one time.
  double now = 100;
};

TEST_F(PhoneScreenTest, ARippleShowsWhereTheClickLandedAndFades) {
  // Moves first with no button down, so that the press and release that follow happen at one place
  // and count as a click.
  absolute(0.25, 0.75, 0);
  const Point where = screen.pointer();
  EXPECT_NEAR(where.x, VirtualPhone::kScreenWidth / 4, 0.1);
  EXPECT_NEAR(where.y, VirtualPhone::kScreenHeight * 3 / 4, 0.1);
  absolute(0.25, 0.75, 1);
  EXPECT_THAT(screen.ripples(now), IsEmpty()) << "a press alone is not a click yet";
  now += 0.1;
  absolute(0.25, 0.75, 0);
  EXPECT_THAT(screen.ripples(now), ElementsAre(PhoneScreen::Ripple{where, 1, now}));
  EXPECT_TRUE(screen.animating(now));

  // A secondary click elsewhere while the first still shows: both, oldest first.
  now += 0.2;
  // Moves 10 to the right, then presses and releases the button with mask 2, which the ripple
  // reports as button 2.
  relative(0, 10, 0);
  relative(2, 0, 0);
  relative(0, 0, 0);
  const Point second{where.x + 10, where.y};
  EXPECT_THAT(screen.ripples(now), ElementsAre(PhoneScreen::Ripple{where, 1, now - 0.2},
                                               PhoneScreen::Ripple{second, 2, now}));
  // At now + 0.5 the first ripple is 0.7 old and past its 0.6, while the second is 0.5 old and
  // still shows.
  EXPECT_THAT(screen.ripples(now + PhoneScreen::kRippleDuration - 0.1),
              ElementsAre(PhoneScreen::Ripple{second, 2, now}));
  // The small addition steps past the limit, where rounding in the subtraction could otherwise
  // leave the age just below it.
  const double gone = now + PhoneScreen::kRippleDuration + 1e-9;
  EXPECT_THAT(screen.ripples(gone), IsEmpty());
  EXPECT_FALSE(screen.animating(gone));

  // Frames after a ripple ended carry no gesture again.
  now += 1;
  // A new frame after the clicks: had the counter not advanced, the old gestures would start
  // ripples again.
  relative(0, 1, 1);
  EXPECT_THAT(screen.ripples(now), IsEmpty());
}

TEST_F(PhoneScreenTest, ADragLeavesATrailThatFadesAfterRelease) {
  absolute(0.5, 0.5, 0);
  const Point start = screen.pointer();
  relative(1, 0, 0);
  relative(1, 5, 0);
  relative(1, 5, 5);
  // The press and this report both repeat the last position, so the five reports so far yield
  // three points.
  relative(1, 0, 0);  // no motion, no new point
  // Ten seconds is far beyond the fade of 0.4, so an opacity of 1 shows that time does not matter
  // during the drag.
  auto trail = screen.trail(now + 10);
  EXPECT_EQ(trail.opacity, 1) << "it stays while the button is held";
  EXPECT_THAT(trail.points,
              ElementsAre(start, Point{start.x + 5, start.y}, Point{start.x + 10, start.y + 5}));
  EXPECT_THAT(screen.ripples(now), IsEmpty());

  relative(0, 0, 0);
  EXPECT_THAT(screen.ripples(now), IsEmpty()) << "a drag is not a click";
  // Half of the fade has passed, so half of the opacity is left.
  EXPECT_NEAR(screen.trail(now + PhoneScreen::kTrailFade / 2).opacity, 0.5, 1e-9);
  EXPECT_TRUE(screen.animating(now + PhoneScreen::kTrailFade / 2));
  EXPECT_THAT(screen.trail(now + PhoneScreen::kTrailFade).points, IsEmpty());

  // A click draws no trail.
  now += 5;
  // Press and release at one position leave one point, and a trail needs two.
  relative(1, 0, 0);
  relative(0, 0, 0);
  EXPECT_THAT(screen.trail(now).points, IsEmpty());
}

TEST_F(PhoneScreenTest, TheScrollIndicatorFollowsThePageAndHides) {
  EXPECT_EQ(screen.scroll(now).opacity, 0);
  // The offset is clamped at 0, yet the indicator appears because the wheel total changed.
  relative(0, 0, 0, 3);  // towards the top, which it is at already
  EXPECT_EQ(screen.scroll(now).vertical, 0);
  EXPECT_EQ(screen.scroll(now).opacity, 1);
  // A negative wheel moves down the page: 15 of 60 detents put the indicator at 0.25.
  relative(0, 0, 0, -15);
  EXPECT_DOUBLE_EQ(screen.scroll(now).vertical, 15 / PhoneScreen::kPageDetents);
  EXPECT_FALSE(screen.scroll(now).horizontalMoved);
  relative(0, 0, 0, -1000);
  EXPECT_EQ(screen.scroll(now).vertical, 1) << "the page ends";
  // Pan moves the horizontal offset alone, to 6 / 60 = 0.1, and marks the last scroll as
  // horizontal.
  relative(0, 0, 0, 0, 6);
  EXPECT_DOUBLE_EQ(screen.scroll(now).horizontal, 6 / PhoneScreen::kPageDetents);
  EXPECT_TRUE(screen.scroll(now).horizontalMoved);

  // The fade begins at full opacity, (1.2 - 0.8) / 0.4 = 1, so there is no jump when the hold
  // ends.
  EXPECT_EQ(screen.scroll(now + PhoneScreen::kScrollIndicatorHold).opacity, 1);
  // With 0.01 left the opacity is about 0.01 / 0.4 = 0.025, small but not yet zero.
  EXPECT_GT(screen.scroll(now + PhoneScreen::kScrollIndicatorDuration - 0.01).opacity, 0);
  EXPECT_EQ(screen.scroll(now + PhoneScreen::kScrollIndicatorDuration).opacity, 0);
  EXPECT_FALSE(screen.animating(now + PhoneScreen::kScrollIndicatorDuration));
}

TEST_F(PhoneScreenTest, ShowsTheTextHeldModifiersAndLights) {
  keys(0x02, {0x0B});  // Shift+h
  // The key is released between the letters, so each press is a new one.
  keys(0, {});
  keys(0, {0x0C});  // i
  keys(0x02 | 0x08, {});
  EXPECT_EQ(screen.field().text(), "Hi");
  EXPECT_EQ(screen.modifierSymbols(), "⇧⌘");
  // Left Control, left Option, right Shift and right Command: the bits of either side give the
  // same symbol.
  keys(0x01 | 0x04 | 0x20 | 0x80, {});
  EXPECT_EQ(screen.modifierSymbols(), "⌃⌥⇧⌘") << "left and right keys alike";
  // 0x39 is Caps Lock. The phone's light is read from the frame, not from the modifiers.
  keys(0, {0x39});
  EXPECT_EQ(screen.frame().leds, VirtualPhone::kCapsLock);
  keys(0, {});
  EXPECT_EQ(screen.modifierSymbols(), "");
}

TEST(PhoneLinkTest, SaysWhereTheLinkStands) {
  struct Case {
    PhoneLink link;
    std::string text;
  };
  using State = PhoneLink::State;
  // Each link lists its state, then suspended, then boot mode. The last row sets both flags while
  // searching, where they must add nothing.
  const Case cases[] = {
      {{State::searching, false, false}, "正在寻找 Korvane"},
      {{State::connecting, false, false}, "已连接，正在读取报告描述"},
      {{State::subscribed, false, false}, "已连接，已订阅输入报告"},
      {{State::subscribed, true, true}, "已连接，已订阅输入报告 · 已暂停 · 引导模式"},
      {{State::failed, false, false}, "无法读取报告描述"},
      {{State::searching, true, true}, "正在寻找 Korvane"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.link.text(), c.text);
}

}  // namespace
}  // namespace korvane
