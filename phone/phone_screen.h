#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/geometry.h"
#include "phone/text_field.h"
#include "phone/virtual_phone.h"

namespace korvane {

// What a virtual phone's window says about its link (user-visible).
namespace phone_text {
inline constexpr std::string_view kSearching = "正在寻找 Korvane";
inline constexpr std::string_view kConnecting = "已连接，正在读取报告描述";
inline constexpr std::string_view kSubscribed = "已连接，已订阅输入报告";
inline constexpr std::string_view kFailed = "无法读取报告描述";
inline constexpr std::string_view kSuspended = "已暂停";
inline constexpr std::string_view kBootMode = "引导模式";
inline constexpr std::string_view kSeparator = " · ";
// The window's title before the phone has a name of the user's: + its number.
inline constexpr std::string_view kWindowTitle = "虚拟手机 ";
// What the person at the computer does next, by where the phone stands.
// kAddHint + the label the add page gives the phone ("设备 " + its id's first 8 characters) +
// kAddHintEnd.
inline constexpr std::string_view kAddHint = "在面板上点 Korvane 图标，选“添加设备…”，添加“";
inline constexpr std::string_view kAddHintEnd = "”，再把它排列在屏幕的一条边旁。";
inline constexpr std::string_view kCandidateLabel = "设备 ";
inline constexpr std::size_t kCandidateIdLength = 8;
inline constexpr std::string_view kCrossHint = "把指针推过排列好的屏幕边缘，即可控制这台手机。";
inline constexpr std::string_view kActiveHint =
    "正在控制这台手机；把指针从它的边缘推回来，即可回到电脑。";
}  // namespace phone_text

// The phone's side of the link, as its central sees it.
struct PhoneLink {
  enum class State {
    searching,   // waiting for Korvane's advertisement
    connecting,  // connected, reading the report map
    subscribed,  // taking input reports
    failed,      // the map could not be read or parsed
  };
  State state = State::searching;
  bool suspended = false;
  bool bootMode = false;

  [[nodiscard]] std::string text() const;
  friend bool operator==(const PhoneLink&, const PhoneLink&) = default;
};

// The phone's state after one report, with the gestures it finished since the frame before: what
// crosses from the central's executor to the window's.
struct PhoneFrame {
  TextField field;
  Point pointer;
  uint8_t buttons = 0;
  uint8_t modifiers = 0;
  uint8_t leds = 0;
  int64_t wheel = 0;
  int64_t pan = 0;
  std::vector<VirtualPhone::Gesture> gestures;

  // `seen` counts the phone's gestures that earlier frames carried; advanced past these.
  static PhoneFrame of(const VirtualPhone& phone, std::size_t& seen);
  friend bool operator==(const PhoneFrame&, const PhoneFrame&) = default;
};

// What a virtual phone's screen shows over time: the latest frame, a ripple where each click
// landed, the path of a drag, a scroll indicator while scrolling. Times are the clock's uptime; a
// plain value on the window's thread.
class PhoneScreen {
 public:
  static constexpr double kRippleDuration = 0.6;
  // A drag's path fades out over this long once the button is up.
  static constexpr double kTrailFade = 0.4;
  static constexpr std::size_t kMaxTrailPoints = 512;
  // The indicator shows fully for kScrollIndicatorHold after the last scroll, then fades out
  // until kScrollIndicatorDuration.
  static constexpr double kScrollIndicatorHold = 0.8;
  static constexpr double kScrollIndicatorDuration = 1.2;
  // The page scrolls this many wheel detents from its top to its bottom.
  static constexpr double kPageDetents = 60;

  struct Ripple {
    Point at;
    int button = 1;
    double born = 0;
    friend bool operator==(const Ripple&, const Ripple&) = default;
  };
  struct Trail {
    std::vector<Point> points;
    double opacity = 0;  // 1 while the button is held
  };
  struct ScrollIndicator {
    double vertical = 0;    // 0 top … 1 bottom of the page
    double horizontal = 0;  // 0 left … 1 right
    double opacity = 0;
    bool horizontalMoved = false;  // the last scroll had a horizontal part
  };

  explicit PhoneScreen(double width = VirtualPhone::kScreenWidth,
                       double height = VirtualPhone::kScreenHeight);

  void show(PhoneFrame frame, double now);

  PhoneLink link;

  [[nodiscard]] double width() const { return width_; }
  [[nodiscard]] double height() const { return height_; }
  [[nodiscard]] const PhoneFrame& frame() const { return frame_; }
  [[nodiscard]] const TextField& field() const { return frame_.field; }
  [[nodiscard]] Point pointer() const { return frame_.pointer; }
  // The clicks whose ripple still shows at `now`, oldest first.
  [[nodiscard]] std::vector<Ripple> ripples(double now) const;
  [[nodiscard]] Trail trail(double now) const;
  [[nodiscard]] ScrollIndicator scroll(double now) const;
  // Whether what shows still changes with time alone (a ripple, a fading trail or indicator).
  [[nodiscard]] bool animating(double now) const;
  // The held modifiers as a phone's keyboard names them: "⌃⌥⇧⌘", in that order.
  [[nodiscard]] std::string modifierSymbols() const;

 private:
  double width_;
  double height_;
  PhoneFrame frame_;
  std::vector<Ripple> ripples_;
  std::vector<Point> trail_;
  double released_ = -1;  // when the last drag ended
  double scrolled_ = -1;  // when the last scroll came
  double pageOffset_ = 0;
  double sideOffset_ = 0;
  bool horizontalMoved_ = false;
};

}  // namespace korvane
