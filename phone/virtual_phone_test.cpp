/*
 * Feeds a VirtualPhone the bytes that the report classes encode and checks what it makes of them:
 * typed text, held keys, pointer position, gestures, scroll sums and LED writes. The fixture
 * builds the phone from three descriptors joined into one map, and its helpers send a report under
 * the ID that selects its layout. The keyboard helpers share one KeyboardReport, so a key pressed
 * there stays down in later reports until it is released. LED reports travel the other way,
 * through a callback into a vector that tests read in order. The last test builds phones from raw
 * descriptor bytes instead.
 */
#include "phone/virtual_phone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/absolute_pointer_report.h"
#include "core/app_switcher_gesture.h"
#include "core/keyboard_led_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These IDs must match the ones the joined descriptors declare, because the phone picks a report's
// layout by ID and refuses an ID the map lacks.
constexpr uint8_t kKeyboardID = 1;
constexpr uint8_t kPointerID = 2;
constexpr uint8_t kAbsoluteID = 3;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kLeftCommand = 0x08;
constexpr uint8_t kCapsLockKey = 0x39;

Bytes ourReportMap() {
  Bytes map = KeyboardReport::descriptor();
  map.append(PointerReport::descriptor().span());
  map.append(AbsolutePointerReport::descriptor().span());
  return map;
}

class VirtualPhoneTest : public ::testing::Test {
 protected:
  // Replaces the phone but leaves keyboard_ and ledWrites_ alone, so a test that calls this again
  // must have released its keys first.
  void SetUp() override {
    const Bytes map = ourReportMap();
    auto made = VirtualPhone::make(map.span());
    ASSERT_TRUE(made);
    phone_.emplace(std::move(*made));
    phone_->onLEDReport = [this](uint8_t reportID, const Bytes& payload) {
      ledWrites_.push_back({reportID, payload});
    };
  }

  VirtualPhone& phone() { return *phone_; }

  bool send(const KeyboardReport& report) {
    return phone().onNotification(kKeyboardID, report.data().span());
  }
  bool send(const PointerReport& report) {
    return phone().onNotification(kPointerID, report.data().span());
  }
  // Takes x and y as fractions of the screen. A point that cannot be encoded fails the test and
  // returns false instead of dereferencing an empty optional.
  bool sendAbsolute(double x, double y, uint8_t buttons) {
    const auto data = AbsolutePointerReport::data(x, y, buttons);
    EXPECT_TRUE(data);
    return data && phone().onNotification(kAbsoluteID, data->span());
  }
  // Presses and releases one key with the given modifiers held, as the capture would.
  void tap(uint8_t usage, uint8_t modifiers = 0) {
    // Three reports go out: key down with the modifiers, key up with them still held, then
    // modifiers up. Other keys pressed directly on keyboard_ stay down in all three.
    keyboard_.modifiers = modifiers;
    keyboard_.press(usage);
    EXPECT_TRUE(send(keyboard_));
    keyboard_.release(usage);
    EXPECT_TRUE(send(keyboard_));
    keyboard_.modifiers = 0;
    EXPECT_TRUE(send(keyboard_));
  }

  // Turns screen fractions into the phone's own units, so at(0.5, 0.5) is the centre, where a new
  // phone's pointer rests.
  static Point at(double x, double y) {
    return {x * VirtualPhone::kScreenWidth, y * VirtualPhone::kScreenHeight};
  }

  struct LEDWrite {
    uint8_t reportID;
    Bytes payload;
  };

  // Optional because a phone exists only once make has accepted a map, and because emplace lets
  // SetUp put a new one in its place.
  std::optional<VirtualPhone> phone_;
  KeyboardReport keyboard_;
  std::vector<LEDWrite> ledWrites_;
};

TEST_F(VirtualPhoneTest, TypesTheUSLayout) {
  struct Case {
    uint8_t usage;
    bool shift;
    const char* text;
  };
  // Keypad Enter (0x58) and keypad plus (0x57) type without Num Lock. The last row must type
  // nothing: Escape, F1, Left Arrow, and keypad 1 while Num Lock is off.
  const Case cases[] = {
      {0x04, false, "a"},  {0x04, true, "A"},   {0x1D, false, "z"},  {0x1D, true, "Z"},
      {0x1E, false, "1"},  {0x1E, true, "!"},   {0x1F, true, "@"},   {0x20, true, "#"},
      {0x21, true, "$"},   {0x22, true, "%"},   {0x23, true, "^"},   {0x24, true, "&"},
      {0x25, true, "*"},   {0x26, true, "("},   {0x27, false, "0"},  {0x27, true, ")"},
      {0x28, false, "\n"}, {0x2B, false, "\t"}, {0x2C, false, " "},  {0x2C, true, " "},
      {0x2D, false, "-"},  {0x2D, true, "_"},   {0x2E, false, "="},  {0x2E, true, "+"},
      {0x2F, false, "["},  {0x2F, true, "{"},   {0x30, false, "]"},  {0x30, true, "}"},
      {0x31, false, "\\"}, {0x31, true, "|"},   {0x33, false, ";"},  {0x33, true, ":"},
      {0x34, false, "'"},  {0x34, true, "\""},  {0x35, false, "`"},  {0x35, true, "~"},
      {0x36, false, ","},  {0x36, true, "<"},   {0x37, false, "."},  {0x37, true, ">"},
      {0x38, false, "/"},  {0x38, true, "?"},   {0x58, false, "\n"}, {0x57, false, "+"},
      {0x29, false, ""},   {0x3A, false, ""},   {0x50, false, ""},   {0x59, false, ""},
  };
  for (const auto& c : cases) {
    // A new phone for each row, so that text() holds only what this one key typed.
    SetUp();
    tap(c.usage, c.shift ? kLeftShift : 0);
    EXPECT_EQ(phone().text(), c.text)
        << "usage 0x" << std::hex << int{c.usage} << " shift " << c.shift;
  }
}

TEST_F(VirtualPhoneTest, TypesWordsAndEditsThem) {
  // Types h, e, l, l, o, Space and w, then two Backspaces take away the w and the Space, which
  // leaves "hello".
  for (const int usage : {0x0B, 0x08, 0x0F, 0x0F, 0x12, 0x2C, 0x1A, 0x2A, 0x2A}) {
    tap(static_cast<uint8_t>(usage));
  }
  tap(0x1A, kLeftShift);
  tap(0x1E, 0x20);  // right Shift counts too
  EXPECT_EQ(phone().text(), "helloW!");
  EXPECT_THAT(phone().keys(), IsEmpty());
  EXPECT_EQ(phone().modifiers(), 0);
  EXPECT_THAT(phone().gestures(), IsEmpty());
}

TEST_F(VirtualPhoneTest, EditsTheFieldWithArrowsShiftOptionAndCommand) {
  constexpr uint8_t kLeftOption = 0x04;
  constexpr uint8_t kLeft = 0x50;
  constexpr uint8_t kRight = 0x4F;
  constexpr uint8_t kBackspace = 0x2A;
  phone().setText("caf\xC3\xA9 au lait");
  // From the end of the text, Option+Left jumps to the start of "lait"; adding Shift then selects
  // backwards over "au ".
  tap(kLeft, kLeftOption);
  tap(kLeft, kLeftOption | kLeftShift);
  EXPECT_EQ(phone().field().selectedText(), "au ");
  tap(0x0B);  // h, over the selection
  EXPECT_EQ(phone().text(), "caf\xC3\xA9 hlait");
  tap(kLeft, kLeftCommand);
  // From the start of the text, three steps put the caret behind "caf", so the shifted step that
  // follows selects the next character alone.
  tap(kRight);
  tap(kRight);
  tap(kRight);
  tap(kRight, kLeftShift);
  EXPECT_EQ(phone().field().selectedText(), "\xC3\xA9") << "one character, both of its bytes";
  // The first Backspace removes the selection, the second the f before it: "caf\xC3\xA9 hlait"
  // becomes "caf hlait", then "ca hlait".
  tap(kBackspace);
  tap(kBackspace);
  EXPECT_EQ(phone().text(), "ca hlait");
  tap(0x04, kLeftCommand);  // select all
  tap(kBackspace);
  EXPECT_EQ(phone().text(), "");

  // Without Num Lock the keypad moves the caret; with it, it types.
  phone().setText("ab");
  // The caret moves from the end to between a and b, so the typed a gives "aab"; had it stayed at
  // the end, the text would be "aba".
  tap(0x5C);  // keypad 4: left
  tap(0x5D);  // keypad 5: nothing
  tap(0x04);
  EXPECT_EQ(phone().text(), "aab");
}

TEST_F(VirtualPhoneTest, HoldsKeysAndModifiersAsReported) {
  keyboard_.modifiers = kLeftShift;
  // Z is pressed before A, so the expected "AZ" cannot come from the order of the presses.
  keyboard_.press(0x1D);
  keyboard_.press(0x04);
  ASSERT_TRUE(send(keyboard_));
  EXPECT_THAT(phone().keys(), ElementsAre(0x04, 0x1D));
  EXPECT_EQ(phone().modifiers(), kLeftShift);
  EXPECT_EQ(phone().text(), "AZ") << "keys pressed in one report type in usage order";

  // A command, not text.
  tap(0x06, kLeftCommand);
  tap(0x50);
  EXPECT_EQ(phone().text(), "AZ");
  // A and Z are still down in the reports of both taps, yet each is listed once: only a key that
  // was not down before counts as a press.
  EXPECT_THAT(phone().presses(), ElementsAre(VirtualPhone::KeyPress{0x04, kLeftShift},
                                             VirtualPhone::KeyPress{0x1D, kLeftShift},
                                             VirtualPhone::KeyPress{0x06, kLeftCommand},
                                             VirtualPhone::KeyPress{0x50, 0}));

  // Sent directly, past keyboard_, which still holds A and Z itself.
  ASSERT_TRUE(phone().onNotification(kKeyboardID, KeyboardReport::released().span()));
  EXPECT_THAT(phone().keys(), IsEmpty());
  EXPECT_EQ(phone().modifiers(), 0);
}

TEST_F(VirtualPhoneTest, RolloverKeepsTheLastGoodKeys) {
  keyboard_.press(0x04);
  ASSERT_TRUE(send(keyboard_));
  for (uint8_t usage = 0x05; usage <= 0x0A; ++usage)
    keyboard_.press(usage);
  keyboard_.modifiers = kLeftShift;
  ASSERT_TRUE(send(keyboard_));  // seven keys: every slot says ErrorRollOver
  EXPECT_EQ(phone().rollovers(), 1u);
  // The overflowing report names no real keys, so A stays held and nothing new is typed, while
  // Shift is already taken over from the same report.
  EXPECT_THAT(phone().keys(), ElementsAre(0x04));
  EXPECT_EQ(phone().modifiers(), kLeftShift) << "the modifier byte stays valid";
  EXPECT_EQ(phone().text(), "a");

  // Without A, six keys remain and fit the slots again. They all count as new presses now, with
  // Shift still down, hence "BCDEFG" after the first "a".
  keyboard_.release(0x04);
  ASSERT_TRUE(send(keyboard_));
  EXPECT_THAT(phone().keys(), ElementsAre(0x05, 0x06, 0x07, 0x08, 0x09, 0x0A));
  EXPECT_EQ(phone().text(), "aBCDEFG");
}

TEST_F(VirtualPhoneTest, CapsLockTogglesItsLightAndTheLetters) {
  // A tap sends three reports but must cause a single LED write, so holding or releasing the key
  // does not toggle the light again.
  tap(kCapsLockKey);
  ASSERT_EQ(ledWrites_.size(), 1u);
  EXPECT_EQ(ledWrites_[0].reportID, kKeyboardID);
  EXPECT_EQ(KeyboardLEDReport::decode(ledWrites_[0].payload.span(), KeyboardProtocol::report),
            VirtualPhone::kCapsLock);
  EXPECT_EQ(phone().ledReport(), ledWrites_[0].payload);
  tap(0x04);
  // Shift reverses Caps Lock for letters, so this one comes out small.
  tap(0x04, kLeftShift);
  EXPECT_EQ(phone().text(), "Aa");

  // Num Lock turns the keypad digits on; both lights are in one report.
  tap(0x53);
  tap(0x59);
  tap(0x63);
  ASSERT_EQ(ledWrites_.size(), 2u);
  EXPECT_EQ(ledWrites_[1].payload, (Bytes{VirtualPhone::kCapsLock | VirtualPhone::kNumLock}));
  // An LED write carries the whole state of the lights, not a change, so switching Caps Lock off
  // must still send the Num Lock bit.
  tap(kCapsLockKey);
  ASSERT_EQ(ledWrites_.size(), 3u);
  EXPECT_EQ(ledWrites_[2].payload, (Bytes{VirtualPhone::kNumLock}));
  tap(0x04);
  EXPECT_EQ(phone().text(), "Aa1.a");
}

TEST_F(VirtualPhoneTest, PlacesThePointerAndClicksWithTheAbsoluteReport) {
  ASSERT_TRUE(sendAbsolute(0.5, 0.995, 0));
  // Fractions are rounded to whole steps of 32767: 0.5 gives 16383.5, sent as 16384, and 0.995
  // gives 32603.165, sent as 32603.
  EXPECT_NEAR(phone().pointer().x, VirtualPhone::kScreenWidth * 16384 / 32767, 1e-9);
  EXPECT_NEAR(phone().pointer().y, VirtualPhone::kScreenHeight * 32603 / 32767, 1e-9);
  ASSERT_TRUE(sendAbsolute(1, 0, 0));
  EXPECT_EQ(phone().pointer(), at(1, 0));

  ASSERT_TRUE(sendAbsolute(0.25, 0.5, 1));
  EXPECT_EQ(phone().buttons(), 1);
  ASSERT_TRUE(sendAbsolute(0.25, 0.5, 0));
  ASSERT_TRUE(sendAbsolute(0, 1, 2));
  ASSERT_TRUE(sendAbsolute(0, 1, 0));
  // The first click is compared with its own start, which checks that both ends are equal without
  // naming the rounded position. The corner needs no such care, because 0 and 1 encode exactly.
  EXPECT_THAT(phone().gestures(), ElementsAre(VirtualPhone::Gesture{1, phone().gestures()[0].from,
                                                                    phone().gestures()[0].from},
                                              VirtualPhone::Gesture{2, at(0, 1), at(0, 1)}));
  EXPECT_NEAR(phone().gestures()[0].from.x, VirtualPhone::kScreenWidth / 4, 0.02);
  EXPECT_TRUE(phone().gestures()[0].isClick());
}

TEST_F(VirtualPhoneTest, TheAppSwitcherScriptIsOneDragUpFromTheBottom) {
  // A gesture is recorded when its button comes up, so exactly one means that the script keeps the
  // button down through the whole drag and lets go at the end.
  for (const auto& step : AppSwitcherGesture::steps()) {
    ASSERT_TRUE(sendAbsolute(step.point.x, step.point.y, step.buttons));
  }
  ASSERT_EQ(phone().gestures().size(), 1u);
  const auto& drag = phone().gestures()[0];
  EXPECT_EQ(drag.button, 1);
  EXPECT_FALSE(drag.isClick());
  EXPECT_NEAR(drag.from.y, 0.995 * VirtualPhone::kScreenHeight, 0.05);
  EXPECT_NEAR(drag.to.y, 0.515 * VirtualPhone::kScreenHeight, 0.05);
  EXPECT_NEAR(drag.to.x, VirtualPhone::kScreenWidth / 2, 0.05);
  EXPECT_EQ(phone().buttons(), 0);
}

TEST_F(VirtualPhoneTest, MovesAndDragsWithTheRelativeReport) {
  const Point start = phone().pointer();
  ASSERT_TRUE(send(PointerReport(0, 10, -5, 0, 0)));
  EXPECT_EQ(phone().pointer(), (Point{start.x + 10, start.y - 5}));

  // Motion lands before the buttons of the same report change.
  ASSERT_TRUE(send(PointerReport(1, 5, 0, 0, 0)));
  // Traced from the start: the pointer is at +10, the pressing report moves it to +15, this one to
  // +35, and the releasing one to +36. The drag therefore runs from +15 to +36 in x, and from -5
  // to +25 in y.
  ASSERT_TRUE(send(PointerReport(1, 20, 30, 0, 0)));
  ASSERT_TRUE(send(PointerReport(0, 1, 0, 0, 0)));
  EXPECT_THAT(phone().gestures(),
              ElementsAre(VirtualPhone::Gesture{
                  1, {start.x + 15, start.y - 5}, {start.x + 36, start.y + 25}}));

  // The screen's edges stop the pointer; the clamp of the report's range comes first.
  ASSERT_TRUE(send(PointerReport(0, -40000, 40000, 0, 0)));
  EXPECT_EQ(phone().pointer(), at(0, 1));

  // The scale multiplies relative motion: from the bottom left corner, 3 and -4 become 6 to the
  // right and 8 up.
  phone().pointerScale = 2;
  ASSERT_TRUE(send(PointerReport(0, 3, -4, 0, 0)));
  EXPECT_EQ(phone().pointer(), (Point{6, VirtualPhone::kScreenHeight - 8}));
}

TEST_F(VirtualPhoneTest, ScrollsWithWheelAndPan) {
  // Wheel and pan are limited to 127 either way in one report, so 300 counts as 127 and -500 as
  // -127. The sums are 125 and -125, and scrolling leaves the pointer where it was.
  ASSERT_TRUE(send(PointerReport(0, 0, 0, -3, 2)));
  ASSERT_TRUE(send(PointerReport(0, 0, 0, 1, -500)));
  ASSERT_TRUE(send(PointerReport(0, 0, 0, 300, 0)));
  EXPECT_EQ(phone().wheel(), -3 + 1 + 127);
  EXPECT_EQ(phone().pan(), 2 - 127);
  EXPECT_EQ(phone().pointer(), at(0.5, 0.5));
}

TEST_F(VirtualPhoneTest, ButtonsOfBothPointersAddUp) {
  ASSERT_TRUE(send(PointerReport(1, 0, 0, 0, 0)));
  ASSERT_TRUE(sendAbsolute(0.5, 0.5, 1));
  // The absolute pointer lets go, but a button is up only when neither pointer holds it, so no
  // gesture ends here.
  ASSERT_TRUE(sendAbsolute(0.5, 0.5, 0));
  EXPECT_EQ(phone().buttons(), 1) << "the relative pointer still holds it";
  EXPECT_THAT(phone().gestures(), IsEmpty());
  // 0x1F holds five buttons, the first of them already down. Disconnecting releases them all,
  // which ends five gestures.
  ASSERT_TRUE(send(PointerReport(0x1F, 0, 0, 0, 0)));
  phone().disconnect();
  EXPECT_EQ(phone().buttons(), 0);
  EXPECT_EQ(phone().gestures().size(), 5u);
}

TEST_F(VirtualPhoneTest, ReadsTheBootKeyboardByItsFixedLayout) {
  keyboard_.modifiers = kLeftShift;
  keyboard_.press(0x0B);
  // The boot report has the same eight bytes as the one sent by ID, so keyboard_ serves both; a
  // seven-byte report is refused.
  ASSERT_TRUE(phone().onBootKeyboardNotification(keyboard_.data().span()));
  EXPECT_THAT(phone().keys(), ElementsAre(0x0B));
  ASSERT_TRUE(phone().onBootKeyboardNotification(KeyboardReport::released().span()));
  EXPECT_THAT(phone().keys(), IsEmpty());
  EXPECT_EQ(phone().text(), "H");
  const Bytes seven(7, 0);
  EXPECT_FALSE(phone().onBootKeyboardNotification(seven.span()));
}

TEST_F(VirtualPhoneTest, RefusesReportsTheMapDoesNotDeclare) {
  keyboard_.press(0x04);
  ASSERT_TRUE(send(keyboard_));
  // The refused notifications have a length that does not fit their ID, or an ID the map lacks (4
  // and 0). All their bytes are zero, so applying the keyboard one would have lifted A; finding A
  // still held shows that a refusal changes nothing.
  const Bytes eight(8, 0);
  const Bytes seven(7, 0);
  EXPECT_FALSE(phone().onNotification(kPointerID, eight.span()));
  EXPECT_FALSE(phone().onNotification(kKeyboardID, seven.span()));
  EXPECT_FALSE(phone().onNotification(kAbsoluteID, seven.span()));
  EXPECT_FALSE(phone().onNotification(4, seven.span()));
  EXPECT_FALSE(phone().onNotification(0, eight.span()));
  EXPECT_EQ(phone().rejected(), 5u);
  EXPECT_EQ(phone().accepted(), 1u);
  EXPECT_THAT(phone().keys(), ElementsAre(0x04));
  EXPECT_EQ(phone().pointer(), at(0.5, 0.5));
}

TEST(VirtualPhoneMapTest, ReadsAnyKeyboardByItsDescriptor) {
  // The boot keyboard of the HID class definition: no report ids, keys 0...0x65.
  const Bytes bootKeyboard = {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29,
                              0xE7, 0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,
                              0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01, 0x05,
                              0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03,
                              0x91, 0x01, 0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05,
                              0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};
  auto phone = VirtualPhone::make(bootKeyboard);
  ASSERT_TRUE(phone);
  // Modifiers come first, then an unused byte, then six key slots. A map without report IDs is
  // addressed as ID 0, so the same bytes under ID 1 are refused below.
  const Bytes shiftK = {0x20, 0, 0x0E, 0, 0, 0, 0, 0};
  ASSERT_TRUE(phone->onNotification(0, shiftK.span()));
  EXPECT_EQ(phone->text(), "K");
  EXPECT_EQ(phone->ledReport(), Bytes{0x00});
  EXPECT_FALSE(phone->onNotification(1, shiftK.span()));

  EXPECT_EQ(VirtualPhone::make(Bytes{0xA1, 0x01}.span()), std::nullopt);
}

}  // namespace
}  // namespace korvane
