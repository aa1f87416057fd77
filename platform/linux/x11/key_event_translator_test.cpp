/*
 * Feeds X keycodes to the translator and checks the events and flags that come out. Each test
 * makes its own translator, since the result of a step depends on the keys pressed before it. The
 * flags are also passed through KeyboardCapture::modifierByte, so both sides must agree on the
 * left and right bits.
 */
#include "platform/linux/x11/key_event_translator.h"

#include <gtest/gtest.h>

#include <vector>

#include "capture/keyboard_capture.h"

namespace korvane {
namespace {

namespace ef = event_flags;

// These are X keycodes, the input side; the tests expect Mac codes from them, such as 0x02 for kD.
constexpr uint8_t kA = 38, kD = 40, kLCtrl = 37, kRCtrl = 105, kLShift = 50, kRShift = 62,
                  kLAlt = 64, kRAlt = 108, kLSuper = 133, kRSuper = 134, kCaps = 66, kMenu = 135,
                  kUnmapped = 200;

struct Step {
  uint8_t key;
  bool press;
};

TEST(KeyEventTranslator, FlagsFromHeldModifierKeys) {
  struct Case {
    std::vector<Step> steps;
    uint64_t flags;
    uint8_t hidModifiers;
  };
  // The last column has one bit per physical modifier key: left Shift 0x02 and right Command 0x80
  // give 0x82.
  const Case cases[] = {
      {{{kLCtrl, true}}, ef::kControl | ef::kLeftControl, 0x01},
      {{{kRCtrl, true}}, ef::kControl | ef::kRightControl, 0x10},
      {{{kLShift, true}, {kRSuper, true}},
       ef::kShift | ef::kLeftShift | ef::kCommand | ef::kRightCommand,
       0x82},
      {{{kLAlt, true}, {kRAlt, true}}, ef::kOption | ef::kLeftOption | ef::kRightOption, 0x44},
      {{{kLSuper, true}, {kRShift, true}},
       ef::kCommand | ef::kLeftCommand | ef::kShift | ef::kRightShift,
       0x28},
      // Releasing one side keeps the family while the other side is held.
      {{{kLCtrl, true}, {kRCtrl, true}, {kLCtrl, false}}, ef::kControl | ef::kRightControl, 0x10},
      {{{kLShift, true}, {kLShift, false}}, 0, 0},
  };
  for (const Case& c : cases) {
    // A new translator for each case, or modifiers still held from the last one would add their
    // flags.
    KeyEventTranslator translator;
    for (const Step& step : c.steps)
      (void)translator.translate(step.key, step.press, 1);
    EXPECT_EQ(translator.flags(), c.flags);
    EXPECT_EQ(KeyboardCapture::modifierByte(translator.flags()), c.hidModifiers);
  }
}

TEST(KeyEventTranslator, ModifiersAreFlagChangesAndKeysCarryTheFlags) {
  KeyEventTranslator translator;
  auto ctrl = translator.translate(kLCtrl, true, 10);
  ASSERT_TRUE(ctrl);
  EXPECT_EQ(ctrl->type, CaptureEventType::flagsChanged);
  EXPECT_EQ(ctrl->keyCode, 0x3B);
  EXPECT_EQ(ctrl->timestamp, 10u);

  auto d = translator.translate(kD, true, 11);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->type, CaptureEventType::keyDown);
  EXPECT_EQ(d->keyCode, 0x02);
  // The letter carries the modifier that is still held, though it changed no flag itself.
  EXPECT_EQ(d->flags, ef::kControl | ef::kLeftControl);
  EXPECT_EQ(d->autorepeat, 0);

  auto up = translator.translate(kD, false, 12);
  ASSERT_TRUE(up);
  EXPECT_EQ(up->type, CaptureEventType::keyUp);

  auto ctrlUp = translator.translate(kLCtrl, false, 13);
  ASSERT_TRUE(ctrlUp);
  EXPECT_EQ(ctrlUp->type, CaptureEventType::flagsChanged);
  // The flags are taken after the release, so the event already shows the key as gone.
  EXPECT_EQ(ctrlUp->flags, 0u);
}

TEST(KeyEventTranslator, OneKeyDownPerPressRepeatsMarked) {
  KeyEventTranslator translator;
  EXPECT_EQ(translator.translate(kA, true, 1)->autorepeat, 0);
  EXPECT_EQ(translator.translate(kA, true, 2)->autorepeat, 1);
  EXPECT_EQ(translator.translate(kA, false, 3)->type, CaptureEventType::keyUp);
  // The release before it makes this a first press again.
  EXPECT_EQ(translator.translate(kA, true, 4)->autorepeat, 0);
  // A modifier held down again changes nothing and sends nothing.
  EXPECT_TRUE(translator.translate(kLShift, true, 5));
  EXPECT_FALSE(translator.translate(kLShift, true, 6));
}

TEST(KeyEventTranslator, CapsLockTogglesOncePerPress) {
  KeyEventTranslator translator;
  auto press = translator.translate(kCaps, true, 1);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->type, CaptureEventType::flagsChanged);
  EXPECT_EQ(press->keyCode, 0x39);
  EXPECT_EQ(press->flags, ef::kAlphaShift);
  EXPECT_FALSE(translator.translate(kCaps, false, 2));
  // The second press switches the lock off. The release between the two is needed: without it this
  // press would count as a repeat and give no event.
  EXPECT_EQ(translator.translate(kCaps, true, 3)->flags, 0u);
  EXPECT_FALSE(translator.translate(kCaps, false, 4));
}

TEST(KeyEventTranslator, KeysWithoutMacCodeAreDropped) {
  KeyEventTranslator translator;
  EXPECT_FALSE(translator.translate(kUnmapped, true, 1));
  // No event came out, yet the key is recorded as held.
  EXPECT_TRUE(translator.isDown(kUnmapped));
  EXPECT_FALSE(translator.translate(kUnmapped, false, 2));
  // The Menu key is no modifier here, but it does have a Mac code and so gives an event.
  EXPECT_EQ(translator.translate(kMenu, true, 3)->keyCode, 0x6E);
}

TEST(KeyEventTranslator, ResetForgetsHeldKeysButNotCapsLock) {
  KeyEventTranslator translator;
  (void)translator.translate(kCaps, true, 1);
  (void)translator.translate(kLCtrl, true, 2);
  (void)translator.translate(kA, true, 3);
  translator.reset();
  // Control is gone and the lock remains.
  EXPECT_EQ(translator.flags(), ef::kAlphaShift);
  // Were A still recorded as held, this press would be marked as a repeat.
  EXPECT_EQ(translator.translate(kA, true, 4)->autorepeat, 0);
}

}  // namespace
}  // namespace korvane
