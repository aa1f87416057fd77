#include "platform/linux/wayland/portal_trigger.h"

#include <gtest/gtest.h>

#include "capture/hot_key_service.h"

namespace korvane {
namespace {

constexpr uint32_t kCtrl = HotKeyService::kControl;
constexpr uint32_t kAlt = HotKeyService::kOption;
constexpr uint32_t kShift = HotKeyService::kShift;
constexpr uint32_t kCmd = HotKeyService::kCommand;

TEST(PortalTriggerTest, NamesModifiersAndKeysInThePortalsTriggerSyntax) {
  const struct {
    uint16_t keyCode;
    uint32_t modifiers;
    const char* trigger;
  } cases[] = {
      {2, kCtrl | kAlt, "CTRL+ALT+d"},  // the default ⌃⌥D
      {96, 0, "F5"},                    // a bare function key
      {0, kCtrl | kAlt | kShift | kCmd, "CTRL+ALT+SHIFT+LOGO+a"},
      {29, kCmd, "LOGO+0"},       // a digit
      {43, kCtrl, "CTRL+comma"},  // punctuation by keysym name
      {82, kAlt, "ALT+KP_0"},     // the keypad is its own key
      {116, kCtrl, "CTRL+Prior"},
      {90, kShift, "SHIFT+F20"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portalTrigger(c.keyCode, c.modifiers), c.trigger) << c.keyCode;
}

TEST(PortalTriggerTest, AKeyWithoutAKeysymHereHasNoTrigger) {
  EXPECT_EQ(portalTrigger(10, kCtrl), std::nullopt);  // ISO section: depends on the layout
  EXPECT_EQ(portalTrigger(0xFFFF, kCtrl), std::nullopt);
}

}  // namespace
}  // namespace korvane
