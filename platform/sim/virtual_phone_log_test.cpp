/*
 * Feeds keyboard and pointer reports to a virtual phone and compares, line by line, what its log
 * writes. The fixture's helpers deliver a report and call log.report() straight after it, so the
 * log meets every state in turn. Each fixture test advances the virtual time by a second before it
 * reads lines().
 */
#include "platform/sim/virtual_phone_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/hid_database.h"
#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;

// What the phone types reaches the log unchanged in meaning but never as raw control bytes.
TEST(VirtualPhoneLogQuoting, EscapesWhatCouldForgeOrBreakALine) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // The expected side is a raw string, so \n there is a backslash and an n, not a line break. The
  // length 5 in the fourth case counts ESC, [, 2, J and DEL.
  const std::vector<Case> cases = {
      {"Hello, World!", R"("Hello, World!")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\nnext\tcell", R"("line\nnext\tcell")"},
      {std::string("\x1B[2J\x7F", 5), R"("\x1B[2J\x7F")"},
      {"", R"("")"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(VirtualPhoneLog::quoted(c.text), c.quoted) << c.quoted;
}

class VirtualPhoneLogTest : public ::testing::Test {
 protected:
  VirtualPhoneLogTest() { log.setUp(true, &phone); }

  // Shows the log the press and the release separately, so the same key can follow again. A failed
  // ASSERT_TRUE leaves only this helper; the calling test goes on.
  void key(uint8_t usage, uint8_t modifiers = 0) {
    KeyboardReport report;
    report.modifiers = modifiers;
    report.press(usage);
    ASSERT_TRUE(phone.onNotification(1, report.data()));
    log.report(phone);
    ASSERT_TRUE(phone.onNotification(1, KeyboardReport::released()));
    log.report(phone);
    timeline.advance(0.05);
  }
  // x and y are fractions of the screen: 0.5 and 0.5 are logged as (195.0, 422.0), half of 390 by
  // 844.
  void absolute(double x, double y, uint8_t buttons) {
    ASSERT_TRUE(phone.onNotification(3, *AbsolutePointerReport::data(x, y, buttons)));
    log.report(phone);
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    for (const auto& e : system.entries())
      all.push_back(e.message);
    return all;
  }

  // Order matters: executor is made from timeline, and log is built from system and *executor.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> executor = timeline.makeExecutor("bluetooth");
  RecordingSystemLog system;
  VirtualPhoneLog log{system, *executor, "Phone"};
  VirtualPhone phone = *VirtualPhone::make(HidDatabase::reportMapValue());
};

TEST_F(VirtualPhoneLogTest, TypingIsOneLineAndAClickComesAfterIt) {
  key(0x0B, 0x02);  // H
  key(0x0C);        // i
  absolute(0.5, 0.5, 1);
  absolute(0.5, 0.5, 0);
  key(0x2A);  // backspace
  timeline.advance(1);
  EXPECT_THAT(lines(),
              ElementsAre("Phone: bonded: report map read, input reports subscribed",
                          "Phone: typed \"Hi\"", "Phone: pointer at (195.0, 422.0)",
                          "Phone: click button 1 at (195.0, 422.0)", "Phone: text now \"H\""));
}

// What stays held once input pauses is told, and told again when it is let go.
TEST_F(VirtualPhoneLogTest, SaysWhatStaysHeldAndWhenItIsLetGo) {
  KeyboardReport report;
  // Bit 0x02 is left Shift, so usages 0x04 and 0x1D, a and z, are logged as AZ.
  report.modifiers = 0x02;
  report.press(0x04);
  report.press(0x1D);
  ASSERT_TRUE(phone.onNotification(1, report.data()));
  log.report(phone);
  absolute(0.5, 0.5, 1);
  // Both keys and the button stay down through this second, which brings out the holding line; the
  // click line comes only after the release.
  timeline.advance(1);
  ASSERT_TRUE(phone.onNotification(1, KeyboardReport::released()));
  log.report(phone);
  absolute(0.5, 0.5, 0);
  timeline.advance(1);
  EXPECT_THAT(lines(),
              ElementsAre("Phone: bonded: report map read, input reports subscribed",
                          "Phone: typed \"AZ\"", "Phone: pointer at (195.0, 422.0)",
                          "Phone: holding keys=0x04,0x1D modifiers=0x02 buttons=0x01",
                          "Phone: click button 1 at (195.0, 422.0)", "Phone: holding nothing"));
}

}  // namespace
}  // namespace korvane
