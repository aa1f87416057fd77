#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/geometry.h"
#include "phone/report_descriptor.h"
#include "phone/text_field.h"

namespace korvane {

// A phone as a phone sees us: it reads our report map the way its HID host does and turns every
// input report it is notified of into held keys, a text field it types into (US layout, with the
// editing keys a phone's hardware-keyboard support gives: arrows, Shift selection, Option for
// words, Command for lines) and a pointer on its screen, and it answers Caps/Num/Scroll Lock with
// LED output reports.
//
// A plain object on one executor; whoever plays the central feeds it with onNotification() and
// delivers what onLEDReport hands out. One report is one frame: its motion lands before its
// buttons change, and its modifiers before its keys.
class VirtualPhone {
 public:
  // An iPhone's screen in points.
  static constexpr double kScreenWidth = 390;
  static constexpr double kScreenHeight = 844;

  // LED bits of the keyboard output report.
  static constexpr uint8_t kNumLock = 0x01;
  static constexpr uint8_t kCapsLock = 0x02;
  static constexpr uint8_t kScrollLock = 0x04;

  // Modifier bits, as in the keyboard's modifier byte.
  static constexpr uint8_t kControl = 0x11;
  static constexpr uint8_t kShift = 0x22;
  static constexpr uint8_t kOption = 0x44;
  static constexpr uint8_t kCommand = 0x88;

  // A press and release of one pointer button; a click when the pointer did not move between.
  struct Gesture {
    int button = 0;  // 1 primary, 2 secondary, 3 middle, ...
    Point from;
    Point to;

    [[nodiscard]] bool isClick() const { return from == to; }
    friend bool operator==(const Gesture&, const Gesture&) = default;
  };

  // A key going down, with the modifiers held at that moment.
  struct KeyPress {
    uint8_t usage = 0;
    uint8_t modifiers = 0;

    friend bool operator==(const KeyPress&, const KeyPress&) = default;
  };

  // None when the report map does not parse.
  static std::optional<VirtualPhone> make(std::span<const uint8_t> reportMap,
                                          double width = kScreenWidth,
                                          double height = kScreenHeight);

  // One input report's payload as notified on the characteristic whose report reference names
  // `reportID`. False (and counted in rejected()) when the map declares no such report or the
  // payload is not its length.
  bool onNotification(uint8_t reportID, std::span<const uint8_t> payload);
  // A notification of the boot keyboard input report, which every host reads by the fixed boot
  // layout rather than by the report map.
  bool onBootKeyboardNotification(std::span<const uint8_t> payload);

  // The link went away: the host lets go of every key and button (text and position stay).
  void disconnect();

  // Called with the output report's id and payload whenever the LED state changes.
  std::function<void(uint8_t reportID, const Bytes& payload)> onLEDReport;

  // Points the pointer travels per unit of relative motion.
  double pointerScale = 1;

  [[nodiscard]] const ReportDescriptor& reportMap() const { return device_.map; }
  [[nodiscard]] const std::set<uint8_t>& keys() const { return keys_; }
  [[nodiscard]] uint8_t modifiers() const { return modifiers_; }
  [[nodiscard]] const std::string& text() const { return field_.text(); }
  // The text with its caret and selection.
  [[nodiscard]] const TextField& field() const { return field_; }
  // What the field held before the keyboard came (a draft, a paste); the caret at its end.
  void setText(std::string text) { field_ = TextField(std::move(text)); }
  // Every key press in order, the ones that type nothing (arrows, commands, locks) included.
  [[nodiscard]] const std::vector<KeyPress>& presses() const { return presses_; }
  [[nodiscard]] Point pointer() const { return pointer_; }
  // Buttons held on any pointing device, bit 0 primary.
  [[nodiscard]] uint8_t buttons() const;
  [[nodiscard]] const std::vector<Gesture>& gestures() const { return gestures_; }
  [[nodiscard]] int64_t wheel() const { return wheel_; }
  [[nodiscard]] int64_t pan() const { return pan_; }
  [[nodiscard]] uint8_t leds() const { return leds_; }
  // The keyboard output report for the current LED state; none when the map declares no LEDs.
  [[nodiscard]] std::optional<Bytes> ledReport() const;
  [[nodiscard]] std::size_t accepted() const { return accepted_; }
  [[nodiscard]] std::size_t rejected() const { return rejected_; }
  // Keyboard reports that said too many keys were held; the held keys stay as they were.
  [[nodiscard]] std::size_t rollovers() const { return rollovers_; }

 private:
  // A report map with what the phone looks up in it.
  struct Device {
    explicit Device(ReportDescriptor descriptor);

    ReportDescriptor map;
    std::optional<uint8_t> ledReportID;
    // Reports that carry a key array, and the logical range of each absolute axis by report.
    std::set<uint8_t> keyReports;
    std::map<std::pair<uint8_t, Usage>, std::pair<int64_t, int64_t>> axes;
  };

  VirtualPhone(ReportDescriptor map, double width, double height);

  bool apply(const Device& device, uint8_t reportID, std::span<const uint8_t> payload);

  void press(uint8_t usage);
  void type(uint8_t usage);
  // An editing key; false when `usage` is none.
  bool edit(uint8_t usage);
  void toggle(uint8_t led);
  void move(double dx, double dy);
  void place(Point at);
  void setButtons(uint8_t reportID, uint8_t pressed);

  Device device_;
  Device boot_;
  double width_;
  double height_;

  std::set<uint8_t> keys_;
  uint8_t modifiers_ = 0;
  TextField field_;
  std::vector<KeyPress> presses_;
  Point pointer_;
  std::map<uint8_t, uint8_t> buttonsByReport_;
  std::map<int, Point> pressedAt_;
  std::vector<Gesture> gestures_;
  int64_t wheel_ = 0;
  int64_t pan_ = 0;
  uint8_t leds_ = 0;
  std::size_t accepted_ = 0;
  std::size_t rejected_ = 0;
  std::size_t rollovers_ = 0;
};

}  // namespace korvane
