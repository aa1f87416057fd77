/*
 * Runs the registration against a fake hot-key service, whose registered, taken and
 * handlerInstalled members show or steer what the registration did. The tests cover presses, the
 * modifier mask, replacement, refusal and what destruction leaves behind.
 */
#include "capture/shortcut_registration.h"

#include <gtest/gtest.h>

#include "platform/sim/fake_hot_key_service.h"

namespace korvane {
namespace {

constexpr uint32_t kControlOption = HotKeyService::kControl | HotKeyService::kOption;

class ShortcutRegistrationTest : public ::testing::Test {
 protected:
  FakeHotKeyService hotKeys;
  // Declared after hotKeys, so it is destroyed first and its destructor still finds a live
  // service.
  ShortcutRegistration registration{hotKeys};
  int presses = 0;
};

TEST_F(ShortcutRegistrationTest, RegisteredShortcutCallsOnPressed) {
  registration.onPressed = [this] { ++presses; };
  ASSERT_TRUE(registration.registerShortcut(SharingShortcut::defaultShortcut()));
  hotKeys.press(2, kControlOption);
  hotKeys.press(2, HotKeyService::kControl);  // another combination
  EXPECT_EQ(presses, 1);
}

TEST_F(ShortcutRegistrationTest, ModifierMaskCombinesEveryFlag) {
  const SharingShortcut all{40, true, true, true, true, "K"};
  // Command and shift make 0x0300, as the next case shows; option and control add 0x1800, which
  // gives 0x1B00.
  EXPECT_EQ(ShortcutRegistration::modifiers(all), 0x1B00U);
  const SharingShortcut commandShift{2, false, false, true, true, "D"};
  EXPECT_EQ(ShortcutRegistration::modifiers(commandShift), 0x0300U);
}

TEST_F(ShortcutRegistrationTest, EveryRegisterReplacesThePreviousHotKey) {
  ASSERT_TRUE(registration.registerShortcut(SharingShortcut::defaultShortcut()));
  const SharingShortcut f5{96, false, false, false, false, "F5"};
  ASSERT_TRUE(registration.registerShortcut(f5));
  ASSERT_EQ(hotKeys.registered.size(), 1U);
  EXPECT_EQ(hotKeys.registered.begin()->second.keyCode, 96);

  // No shortcut: nothing left registered, which is fine.
  EXPECT_TRUE(registration.registerShortcut(std::nullopt));
  EXPECT_TRUE(hotKeys.registered.empty());
}

TEST_F(ShortcutRegistrationTest, InvalidOrTakenShortcutAnswersFalseAndLeavesNothing) {
  ASSERT_TRUE(registration.registerShortcut(SharingShortcut::defaultShortcut()));
  const SharingShortcut bare{2, false, false, false, false, "D"};
  // The invalid shortcut is turned down after the old key was released, so the service ends up
  // empty.
  EXPECT_FALSE(registration.registerShortcut(bare));
  EXPECT_TRUE(hotKeys.registered.empty());

  // This shortcut is valid, so the refusal comes from the service: registerHotKey() gives no key
  // and hotKey_ stays empty.
  hotKeys.taken.insert({2, kControlOption});
  EXPECT_FALSE(registration.registerShortcut(SharingShortcut::defaultShortcut()));
  EXPECT_TRUE(hotKeys.registered.empty());
  EXPECT_FALSE(registration.registered());
}

TEST(ShortcutRegistrationLifetimeTest, ReleasingUnregistersAndRemovesTheHandler) {
  FakeHotKeyService hotKeys;
  {
    // The inner scope ends the registration while hotKeys lives on to be inspected.
    ShortcutRegistration registration{hotKeys};
    EXPECT_TRUE(hotKeys.handlerInstalled);
    ASSERT_TRUE(registration.registerShortcut(SharingShortcut::defaultShortcut()));
  }
  EXPECT_TRUE(hotKeys.registered.empty());
  EXPECT_FALSE(hotKeys.handlerInstalled);
}

}  // namespace
}  // namespace korvane
