#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/geometry.h"
#include "phone/virtual_phone.h"
#include "runtime/executor.h"
#include "runtime/scoped_timer.h"
#include "runtime/system_log.h"

namespace korvane {

// Tells the system log what a virtual phone receives: clicks, drags and LED changes at once,
// typing once it pauses for kSummaryDelay, and the pointer and scrolling at most once per
// kSummaryDelay. Lives on the executor of the phone's central; the log must accept writes
// from there.
class VirtualPhoneLog {
 public:
  static constexpr std::string_view kCategory = "VirtualPhone";
  // Typing, pointer motion and scrolling are gathered for this long before a line is written.
  static constexpr double kSummaryDelay = 0.3;

  static constexpr std::string_view kConnected =
      "bonded: report map read, input reports subscribed";
  static constexpr std::string_view kSetUpFailed = "could not read the report map";
  static constexpr std::string_view kTyped = "typed ";
  static constexpr std::string_view kTextNow = "text now ";
  static constexpr std::string_view kClick = "click button ";
  static constexpr std::string_view kDrag = "drag button ";
  static constexpr std::string_view kPointer = "pointer at ";
  static constexpr std::string_view kScroll = "scrolled wheel=";
  static constexpr std::string_view kLEDs = "LEDs num=";
  // + what stays held once input pauses: "nothing", or keys, modifiers and buttons in hex.
  static constexpr std::string_view kHolding = "holding ";
  static constexpr std::string_view kNothing = "nothing";

  VirtualPhoneLog(SystemLog& log, Executor& executor, std::string name);
  VirtualPhoneLog(const VirtualPhoneLog&) = delete;
  VirtualPhoneLog& operator=(const VirtualPhoneLog&) = delete;

  // Set up ended; what the phone holds then (after a reconnection: its text) is not news.
  void setUp(bool subscribed, const VirtualPhone* phone);
  // After each report the phone accepted.
  void report(const VirtualPhone& phone);
  // Writes what is gathered now.
  void flush();

  // "(162.5, 2.3)"
  [[nodiscard]] static std::string point(Point p);
  // "keys=0x04,0x1D modifiers=0x02 buttons=0x01" with the parts that hold something, or "nothing".
  [[nodiscard]] static std::string held(const VirtualPhone& phone);
  // The text in double quotes, with quotes, backslashes and control characters escaped.
  [[nodiscard]] static std::string quoted(std::string_view text);

 private:
  void write(std::string_view line);
  // Typing, the pointer and scrolling gathered so far.
  void writeSummary();
  void cancelFlush();
  void scheduleFlush();

  SystemLog& log_;
  Executor& executor_;
  std::string name_;
  ScopedTimer flushTimer_;

  // What has been logged (or seen) so far.
  std::string text_;
  std::string typed_;
  bool textEdited_ = false;
  std::size_t gestures_ = 0;
  uint8_t leds_ = 0;
  Point pointer_;
  Point loggedPointer_;
  int64_t wheel_ = 0;
  int64_t pan_ = 0;
  int64_t loggedWheel_ = 0;
  int64_t loggedPan_ = 0;
  std::string held_{kNothing};
  std::string loggedHeld_{kNothing};
};

}  // namespace korvane
