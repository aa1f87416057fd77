/*
 * Plays the receiving end of a HID link: report payloads go in, and held keys, typed text, pointer
 * gestures and LED reports come out. apply() decodes a payload against either the device's own map
 * or the boot layout, gathers the values into locals, then commits modifiers, keys, motion and
 * buttons in that order. A newly held key passes through press(), which records it and either
 * toggles a lock or goes to type(), where edit() gets the first chance at it. Both layouts feed
 * the same state, so a key already held through one is not pressed again by the other.
 */
#include "phone/virtual_phone.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string_view>

namespace korvane {
namespace {

constexpr Usage kX = makeUsage(usage_page::kGenericDesktop, 0x30);
constexpr Usage kY = makeUsage(usage_page::kGenericDesktop, 0x31);
constexpr Usage kWheel = makeUsage(usage_page::kGenericDesktop, 0x38);
constexpr Usage kPan = makeUsage(usage_page::kConsumer, 0x238);

// Keyboard page usages that are not keys: "no event" and the three error states.
constexpr uint8_t kNoEvent = 0x00;
constexpr uint8_t kErrorRollOver = 0x01;
constexpr uint8_t kLastErrorUsage = 0x03;
// The eight modifiers are consecutive, so apply() turns a usage into its bit by subtracting this
// one.
constexpr uint8_t kFirstModifier = 0xE0;
constexpr uint8_t kLastModifier = 0xE7;

// Letters run from A to Z and digits from 1 to 9 and then 0 without gaps; type() relies on that
// for its arithmetic.
constexpr uint8_t kKeyA = 0x04;
constexpr uint8_t kKeyZ = 0x1D;
constexpr uint8_t kKey1 = 0x1E;
constexpr uint8_t kKey0 = 0x27;
constexpr uint8_t kEnter = 0x28;
constexpr uint8_t kBackspace = 0x2A;
constexpr uint8_t kTab = 0x2B;
constexpr uint8_t kSpace = 0x2C;
constexpr uint8_t kCapsLockKey = 0x39;
constexpr uint8_t kHome = 0x4A;
constexpr uint8_t kPageUp = 0x4B;
constexpr uint8_t kDeleteForward = 0x4C;
constexpr uint8_t kEnd = 0x4D;
constexpr uint8_t kPageDown = 0x4E;
constexpr uint8_t kRightArrow = 0x4F;
constexpr uint8_t kLeftArrow = 0x50;
constexpr uint8_t kDownArrow = 0x51;
constexpr uint8_t kUpArrow = 0x52;
constexpr uint8_t kScrollLockKey = 0x47;
constexpr uint8_t kNumLockKey = 0x53;
constexpr uint8_t kKeypad1 = 0x59;
constexpr uint8_t kKeypad0 = 0x62;
constexpr uint8_t kKeypadPeriod = 0x63;

// Ordered as the usages are, with 0 last, and aligned with the shifted row: usage 0x1F is index 1
// in both, '2' or '@'.
constexpr std::string_view kDigits = "1234567890";
constexpr std::string_view kShiftedDigits = "!@#$%^&*()";

struct Punctuation {
  uint8_t usage;
  char plain;
  char shifted;
};
constexpr std::array<Punctuation, 11> kPunctuation = {{
    {0x2D, '-', '_'},
    {0x2E, '=', '+'},
    {0x2F, '[', '{'},
    {0x30, ']', '}'},
    {0x31, '\\', '|'},
    {0x33, ';', ':'},
    {0x34, '\'', '"'},
    {0x35, '`', '~'},
    {0x36, ',', '<'},
    {0x37, '.', '>'},
    {0x38, '/', '?'},
}};

// Keypad keys that type whatever Num Lock says.
struct KeypadKey {
  uint8_t usage;
  char text;
};
constexpr std::array<KeypadKey, 6> kKeypadOperators = {{
    {0x54, '/'},
    {0x55, '*'},
    {0x56, '-'},
    {0x57, '+'},
    {0x58, '\n'},
    {0x67, '='},
}};

// Keypad keys and the editing keys they are without Num Lock.
constexpr std::array<std::pair<uint8_t, uint8_t>, 9> kKeypadEditing = {{
    {0x59, kEnd},
    {0x5A, kDownArrow},
    {0x5B, kPageDown},
    {0x5C, kLeftArrow},
    {0x5E, kRightArrow},
    {0x5F, kHome},
    {0x60, kUpArrow},
    {0x61, kPageUp},
    {0x63, kDeleteForward},
}};

// Pairs a bit of leds_ with its usage on the LED page. toggle() never sets the last two bits, so
// they go out as 0.
constexpr std::array<std::pair<uint8_t, uint16_t>, 5> kLEDUsages = {{
    {VirtualPhone::kNumLock, 0x01},
    {VirtualPhone::kCapsLock, 0x02},
    {VirtualPhone::kScrollLock, 0x03},
    {0x08, 0x04},  // Compose
    {0x10, 0x05},  // Kana
}};

// The page sits in the upper 16 bits and the id in the lower 16: 0x000C0238 splits into 0x000C and
// 0x0238.
uint16_t pageOf(Usage usage) {
  return static_cast<uint16_t>(usage >> 16);
}
uint16_t idOf(Usage usage) {
  return static_cast<uint16_t>(usage & 0xFFFF);
}

}  // namespace

std::optional<VirtualPhone> VirtualPhone::make(std::span<const uint8_t> reportMap,
                                               double width,
                                               double height) {
  auto map = ReportDescriptor::parse(reportMap);
  if (!map)
    return std::nullopt;
  return VirtualPhone(std::move(*map), width, height);
}

namespace {

// The boot keyboard of the HID class definition: the layout a host assumes in boot protocol.
constexpr std::array<uint8_t, 63> kBootKeyboard = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00, 0x25, 0x01,
    0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05, 0x75, 0x01,
    0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01, 0x95, 0x06,
    0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00, 0xC0};

ReportDescriptor bootKeyboard() {
  // If parsing fails an empty descriptor is used, so constructing a phone does not depend on it.
  auto map = ReportDescriptor::parse(kBootKeyboard);
  return map ? std::move(*map) : ReportDescriptor{};
}

}  // namespace

VirtualPhone::Device::Device(ReportDescriptor descriptor) : map(std::move(descriptor)) {
  for (const auto& field : map.fields()) {
    // Constant fields are padding, and the check for no usages must come before front() below.
    if (field.isConstant() || field.usages.empty())
      continue;
    // The first usage decides the page for the whole field.
    const uint16_t page = pageOf(field.usages.front().minimum);
    // The first LED output report wins. The id is optional because 0 is itself a usable id.
    if (field.type == ReportType::output && page == usage_page::kLEDs && !ledReportID) {
      ledReportID = field.reportID;
    }
    if (field.type != ReportType::input)
      continue;
    // An array field lists the usages that are held, while a variable field has one value per
    // usage, as modifier bits do. Only the former marks a report as able to replace the set of
    // held keys.
    if (!field.isVariable() && page == usage_page::kKeyboard)
      keyReports.insert(field.reportID);
    if (field.isVariable() && !field.isRelative()) {
      for (uint32_t i = 0; i < field.count; ++i) {
        // A position may have no usage; the comparisons are then false and the dereference below
        // is not reached.
        const auto usage = field.variableUsage(i);
        if (usage == kX || usage == kY) {
          axes[{field.reportID, *usage}] = {field.logicalMinimum, field.logicalMaximum};
        }
      }
    }
  }
}

// The pointer starts in the middle: 195, 422 on a 390 by 844 screen.
VirtualPhone::VirtualPhone(ReportDescriptor map, double width, double height)
    : device_(std::move(map)),
      boot_(bootKeyboard()),
      width_(width),
      height_(height),
      pointer_{width / 2, height / 2} {}

bool VirtualPhone::onNotification(uint8_t reportID, std::span<const uint8_t> payload) {
  return apply(device_, reportID, payload);
}

bool VirtualPhone::onBootKeyboardNotification(std::span<const uint8_t> payload) {
  return apply(boot_, 0, payload);
}

bool VirtualPhone::apply(const Device& device, uint8_t reportID, std::span<const uint8_t> payload) {
  const auto report = device.map.decode(ReportType::input, reportID, payload);
  if (!report) {
    ++rejected_;
    return false;
  }
  ++accepted_;

  // Left empty, these mean that the report says nothing about the subject, which differs from
  // zero, meaning all released. A pointer report without modifiers therefore leaves a held Shift
  // alone.
  std::optional<uint8_t> modifiers;
  std::optional<uint8_t> buttons;
  std::optional<Point> placed;
  Point motion;
  for (const auto& [usage, value, relative] : report->values) {
    const uint16_t page = pageOf(usage);
    const uint16_t id = idOf(usage);
    if (page == usage_page::kKeyboard && id >= kFirstModifier && id <= kLastModifier) {
      // Usage 0xE1 gives bit 0x02 and 0xE5 gives 0x20; kShift is 0x22, so a mask test accepts
      // either side.
      const auto bit = static_cast<uint8_t>(1u << (id - kFirstModifier));
      modifiers = static_cast<uint8_t>(modifiers.value_or(0) | (value != 0 ? bit : 0));
    } else if (page == usage_page::kButton && id >= 1 && id <= 8) {
      const auto bit = static_cast<uint8_t>(1u << (id - 1));
      buttons = static_cast<uint8_t>(buttons.value_or(0) | (value != 0 ? bit : 0));
    } else if ((usage == kX || usage == kY) && relative) {
      (usage == kX ? motion.x : motion.y) += static_cast<double>(value);
    } else if (usage == kX || usage == kY) {
      const auto it = device.axes.find({reportID, usage});
      if (it == device.axes.end())
        continue;
      const auto [minimum, maximum] = it->second;
      // Maps the logical range onto the screen: 250 in 0 to 1000 gives 0.25, or 97.5 across a
      // width of 390. A range of a single value would divide by zero, so it gives 0.
      const double fraction = maximum == minimum ? 0
                                                 : static_cast<double>(value - minimum) /
                                                       static_cast<double>(maximum - minimum);
      // Starting from the current pointer keeps the other coordinate when a report carries just
      // one axis.
      if (!placed)
        placed = pointer_;
      (usage == kX ? placed->x : placed->y) = fraction * (usage == kX ? width_ : height_);
    } else if (usage == kWheel && relative) {
      wheel_ += value;
    } else if (usage == kPan && relative) {
      pan_ += value;
    }
  }

  // Must precede press(), which reads modifiers_: Shift and A arriving in one report type "A".
  // This also applies when the same report signals rollover.
  if (modifiers)
    modifiers_ = *modifiers;
  // For a report with a key array, an empty selection means every key is up. Without this check a
  // pointer report would release the held keys.
  if (device.keyReports.contains(reportID)) {
    std::set<uint8_t> held;
    bool rollover = false;
    for (const Usage usage : report->selected) {
      // Held keys are stored as uint8_t, so larger ids are dropped rather than truncated onto
      // another key.
      if (pageOf(usage) != usage_page::kKeyboard || idOf(usage) > 0xFF)
        continue;
      const auto key = static_cast<uint8_t>(idOf(usage));
      if (key == kNoEvent)
        continue;
      if (key >= kErrorRollOver && key <= kLastErrorUsage)
        rollover = true;
      held.insert(key);
    }
    if (rollover) {
      // The host keeps the last good state until the keyboard can say again what is held.
      ++rollovers_;
    } else {
      // Only keys absent from the previous report count as presses: held {04, 05} against {04}
      // leaves 05. The sets are sorted, as set_difference requires, so keys that go down in the
      // same report are pressed in usage order, not array order.
      std::vector<uint8_t> pressed;
      std::set_difference(held.begin(), held.end(), keys_.begin(), keys_.end(),
                          std::back_inserter(pressed));
      keys_ = std::move(held);
      for (const uint8_t key : pressed)
        press(key);
    }
  }

  // Runs before setButtons(), which records pointer_ as the start or end of a gesture.
  if (motion.x != 0 || motion.y != 0)
    move(motion.x * pointerScale, motion.y * pointerScale);
  if (placed)
    place(*placed);
  if (buttons)
    setButtons(reportID, *buttons);
  // True means the payload was decoded, even if it changed nothing or signalled rollover.
  return true;
}

// Buttons are released through setButtons(), so a drag in progress ends as a gesture at the
// current pointer. That call assigns to an entry already in the map, which keeps the iterator
// valid, and the zeroed entries are cleared afterwards. Lock LEDs keep their state.
void VirtualPhone::disconnect() {
  keys_.clear();
  modifiers_ = 0;
  for (auto it = buttonsByReport_.begin(); it != buttonsByReport_.end();) {
    const uint8_t reportID = it->first;
    ++it;
    setButtons(reportID, 0);
  }
  buttonsByReport_.clear();
}

uint8_t VirtualPhone::buttons() const {
  uint8_t all = 0;
  // A button held in two reports stays held until both have released it.
  for (const auto& [reportID, pressed] : buttonsByReport_)
    all |= pressed;
  return all;
}

std::optional<Bytes> VirtualPhone::ledReport() const {
  if (!device_.ledReportID)
    return std::nullopt;
  std::vector<UsageValue> values;
  // Sends a value for every listed LED, off ones included, since the report describes the whole
  // state and not a change.
  for (const auto& [bit, id] : kLEDUsages) {
    values.push_back({makeUsage(usage_page::kLEDs, id), (leds_ & bit) != 0 ? 1 : 0, false});
  }
  return device_.map.encode(ReportType::output, *device_.ledReportID, values);
}

void VirtualPhone::press(uint8_t usage) {
  // Recorded before any lock toggles or text changes, with the usage as it arrived, so a keypad
  // key keeps its keypad code here.
  presses_.push_back({usage, modifiers_});
  switch (usage) {
    case kCapsLockKey:
      toggle(kCapsLock);
      return;
    case kNumLockKey:
      toggle(kNumLock);
      return;
    case kScrollLockKey:
      toggle(kScrollLock);
      return;
    default:
      type(usage);
  }
}

void VirtualPhone::type(uint8_t usage) {
  // Comes before the modifier check because Option+Left or Command+Backspace are edits, and that
  // check would swallow them.
  if (edit(usage))
    return;
  // With Control, Option or Command held a key is a command, not text.
  if ((modifiers_ & (kControl | kOption | kCommand)) != 0)
    return;
  const bool shift = (modifiers_ & kShift) != 0;
  if (usage >= kKeyA && usage <= kKeyZ) {
    // Shift and Caps Lock cancel out: with both, usage 0x05 types 'b'; with one of them, 'B'.
    const bool upper = shift != ((leds_ & kCapsLock) != 0);
    field_.insert(std::string(1, static_cast<char>((upper ? 'A' : 'a') + (usage - kKeyA))));
  } else if (usage >= kKey1 && usage <= kKey0) {
    // Caps Lock plays no part here. Usage 0x27 is index 9, '0' or ')' with Shift.
    field_.insert((shift ? kShiftedDigits : kDigits).substr(usage - kKey1, 1));
  } else if (usage == kEnter) {
    field_.insert("\n");
  } else if (usage == kTab) {
    field_.insert("\t");
  } else if (usage == kSpace) {
    field_.insert(" ");
  } else if (usage >= kKeypad1 && usage <= kKeypadPeriod) {
    if ((leds_ & kNumLock) == 0)
      return;  // keypad 5 and Insert without Num Lock
    if (usage == kKeypadPeriod) {
      field_.insert(".");
    } else {
      // Keypad 0 comes after 9 in usage order, so it is handled apart; 0x5A is '1' + 1, or '2'.
      field_.insert(
          std::string(1, usage == kKeypad0 ? '0' : static_cast<char>('1' + (usage - kKeypad1))));
    }
  } else if (const auto* key = std::find_if(kPunctuation.begin(), kPunctuation.end(),
                                            [&](const auto& p) { return p.usage == usage; });
             key != kPunctuation.end()) {
    field_.insert(std::string(1, shift ? key->shifted : key->plain));
  } else if (const auto* op = std::find_if(kKeypadOperators.begin(), kKeypadOperators.end(),
                                           [&](const auto& k) { return k.usage == usage; });
             op != kKeypadOperators.end()) {
    field_.insert(std::string(1, op->text));
  }
}

bool VirtualPhone::edit(uint8_t usage) {
  // leds_ starts at 0, so the keypad edits until Num Lock is pressed. Only the local usage is
  // rewritten.
  if ((leds_ & kNumLock) == 0) {
    // Without Num Lock the keypad is a second set of editing keys.
    if (const auto* key = std::find_if(kKeypadEditing.begin(), kKeypadEditing.end(),
                                       [&](const auto& k) { return k.first == usage; });
        key != kKeypadEditing.end()) {
      usage = key->second;
    }
  }
  const bool shift = (modifiers_ & kShift) != 0;
  const bool command = (modifiers_ & kCommand) != 0;
  const bool option = (modifiers_ & kOption) != 0;
  // Command wins over Option when both are held. Control has no say, so Control+Backspace deletes
  // one character.
  const auto unit = command  ? TextField::Unit::line
                    : option ? TextField::Unit::word
                             : TextField::Unit::character;
  switch (usage) {
    case kBackspace:
      field_.deleteBackward(unit);
      return true;
    case kDeleteForward:
      field_.deleteForward(unit);
      return true;
    case kLeftArrow:
      field_.moveLeft(unit, shift);
      return true;
    case kRightArrow:
      field_.moveRight(unit, shift);
      return true;
    case kUpArrow:
      // Option does not alter the vertical arrows; Command sends them to the document's edges.
      if (command) {
        field_.moveLeft(TextField::Unit::document, shift);
      } else {
        field_.moveUp(shift);
      }
      return true;
    case kDownArrow:
      if (command) {
        field_.moveRight(TextField::Unit::document, shift);
      } else {
        field_.moveDown(shift);
      }
      return true;
    case kHome:
      field_.moveLeft(TextField::Unit::line, shift);
      return true;
    case kEnd:
      field_.moveRight(TextField::Unit::line, shift);
      return true;
    case kPageUp:
      field_.moveLeft(TextField::Unit::document, shift);
      return true;
    case kPageDown:
      field_.moveRight(TextField::Unit::document, shift);
      return true;
    case kKeyA:
      // Returning false lets a plain A go on to type() as a letter.
      if (!command)
        return false;
      field_.selectAll();
      return true;
    default:
      return false;
  }
}

// The state flips even when nobody listens or the map has no LED report. Flipping Caps Lock with
// Num Lock on turns 0x01 into 0x03. The id can be dereferenced because ledReport() returns nothing
// without one.
void VirtualPhone::toggle(uint8_t led) {
  leds_ ^= led;
  if (!onLEDReport)
    return;
  if (auto report = ledReport())
    onLEDReport(*device_.ledReportID, *report);
}

void VirtualPhone::move(double dx, double dy) {
  place({pointer_.x + dx, pointer_.y + dy});
}

void VirtualPhone::place(Point at) {
  // Motion past an edge is lost, not saved up: at x = 385 on a width of 390, +20 stops at 390 and
  // -20 then gives 370. std::clamp needs width and height to be at least 0.
  pointer_ = {std::clamp(at.x, 0.0, width_), std::clamp(at.y, 0.0, height_)};
}

// Compares the union of all reports before and after the change, so a gesture ends when the last
// report holding the button lets go. A press stores the pointer under the button number, and the
// release pairs it with the position at that time.
void VirtualPhone::setButtons(uint8_t reportID, uint8_t pressed) {
  const uint8_t before = buttons();
  buttonsByReport_[reportID] = pressed;
  const uint8_t after = buttons();
  for (int button = 1; button <= 8; ++button) {
    const auto bit = static_cast<uint8_t>(1u << (button - 1));
    if ((before & bit) == (after & bit))
      continue;
    if ((after & bit) != 0) {
      pressedAt_[button] = pointer_;
    } else {
      gestures_.push_back({button, pressedAt_[button], pointer_});
    }
  }
}

}  // namespace korvane
