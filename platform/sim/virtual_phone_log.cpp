/*
 * Turns the state of a virtual phone into log lines by comparing it with what was last seen or
 * logged. report() takes in the new state, writes clicks, drags and LED changes at once, and
 * leaves typing, pointer motion, scrolling and held input to a timer. When the timer fires,
 * flush() writes the gathered summary and then what is still held. setUp() resets the points of
 * comparison, so it belongs before the reports of a connection.
 */
#include "platform/sim/virtual_phone_log.h"

#include <cstdio>
#include <utility>

namespace korvane {

VirtualPhoneLog::VirtualPhoneLog(SystemLog& log, Executor& executor, std::string name)
    : log_(log), executor_(executor), name_(std::move(name)) {}

void VirtualPhoneLog::setUp(bool subscribed, const VirtualPhone* phone) {
  write(subscribed ? kConnected : kSetUpFailed);
  // With no phone there is no state to compare with later, so only the outcome is written.
  if (phone == nullptr)
    return;
  text_ = phone->text();
  typed_.clear();
  textEdited_ = false;
  gestures_ = phone->gestures().size();
  leds_ = phone->leds();
  // The current and the logged value start out equal, so nothing is due until a report changes
  // one.
  pointer_ = loggedPointer_ = phone->pointer();
  wheel_ = loggedWheel_ = phone->wheel();
  pan_ = loggedPan_ = phone->pan();
  held_ = loggedHeld_ = held(*phone);
}

void VirtualPhoneLog::report(const VirtualPhone& phone) {
  if (phone.text() != text_) {
    // Text that only grew is gathered as its new tail: "He" becoming "Hel" adds "l". After another
    // kind of change the whole text is logged at the next summary, so tails are no longer gathered
    // until then.
    if (!textEdited_ && phone.text().size() > text_.size() && phone.text().starts_with(text_)) {
      typed_ += phone.text().substr(text_.size());
    } else {
      textEdited_ = true;  // a backspace: say what the text is now instead
    }
    text_ = phone.text();
    // Typing is written once it pauses.
    cancelFlush();
    // The cancel before it restarts the delay: keys at 0, 0.2 and 0.4 s give one line at 0.7 s.
    scheduleFlush();
  }
  pointer_ = phone.pointer();
  wheel_ = phone.wheel();
  pan_ = phone.pan();
  held_ = held(phone);
  if (pointer_ != loggedPointer_ || wheel_ != loggedWheel_ || pan_ != loggedPan_ ||
      held_ != loggedHeld_) {
    // No cancel here, so a running timer keeps its deadline and steady motion is still logged
    // while it goes on.
    scheduleFlush();
  }

  const auto& gestures = phone.gestures();
  if (gestures.size() > gestures_) {
    // What came before the gesture is logged before it; what stays held after it, later.
    cancelFlush();
    // Not flush(), which would also write what is held at this moment.
    writeSummary();
    for (std::size_t i = gestures_; i < gestures.size(); ++i) {
      const auto& g = gestures[i];
      write(g.isClick() ? std::string(kClick) + std::to_string(g.button) + " at " + point(g.to)
                        : std::string(kDrag) + std::to_string(g.button) + " from " + point(g.from) +
                              " to " + point(g.to));
    }
    gestures_ = gestures.size();
    // The cancel above may have dropped a timer that was due to report held input, so it is set
    // again.
    if (held_ != loggedHeld_)
      scheduleFlush();
  }
  if (phone.leds() != leds_) {
    leds_ = phone.leds();
    const auto bit = [&](uint8_t mask) { return (leds_ & mask) != 0 ? "1" : "0"; };
    // With just Caps Lock on this reads "LEDs num=0 caps=1 scroll=0".
    write(std::string(kLEDs) + bit(VirtualPhone::kNumLock) +
          " caps=" + bit(VirtualPhone::kCapsLock) + " scroll=" + bit(VirtualPhone::kScrollLock));
  }
}

void VirtualPhoneLog::flush() {
  cancelFlush();
  writeSummary();
  // A key pressed and released between two flushes leaves both sides equal and gives no line.
  if (held_ != loggedHeld_) {
    write(std::string(kHolding) + held_);
    loggedHeld_ = held_;
  }
}

void VirtualPhoneLog::writeSummary() {
  if (textEdited_) {
    write(std::string(kTextNow) + quoted(text_));
  } else if (!typed_.empty()) {
    write(std::string(kTyped) + quoted(typed_));
  }
  // Both are cleared together so that the next typing is gathered from here.
  typed_.clear();
  textEdited_ = false;
  if (pointer_ != loggedPointer_) {
    write(std::string(kPointer) + point(pointer_));
    loggedPointer_ = pointer_;
  }
  if (wheel_ != loggedWheel_ || pan_ != loggedPan_) {
    // Gives the phone's current totals, not the change since the last line.
    write(std::string(kScroll) + std::to_string(wheel_) + " pan=" + std::to_string(pan_));
    loggedWheel_ = wheel_;
    loggedPan_ = pan_;
  }
}

std::string VirtualPhoneLog::held(const VirtualPhone& phone) {
  std::string parts;
  // The first value of a part writes its name, after a space if another part precedes it; later
  // values follow a comma. Keys 0x04 and 0x1D give "keys=0x04,0x1D".
  const auto add = [&](std::string_view name, unsigned value, bool first) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", value);
    if (!first)
      parts.push_back(',');
    else if (!parts.empty())
      parts.push_back(' ');
    if (first)
      parts.append(name).push_back('=');
    parts.append(buffer);
  };
  bool first = true;
  for (const uint8_t key : phone.keys()) {
    add("keys", key, first);
    first = false;
  }
  if (phone.modifiers() != 0)
    add("modifiers", phone.modifiers(), true);
  if (phone.buttons() != 0)
    add("buttons", phone.buttons(), true);
  return parts.empty() ? std::string(kNothing) : parts;
}

std::string VirtualPhoneLog::point(Point p) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "(%.1f, %.1f)", p.x, p.y);
  return buffer;
}

std::string VirtualPhoneLog::quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Unsigned, so that bytes of UTF-8 text from 0x80 up are not taken for negative control
    // characters; they pass through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
      out += buffer;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

void VirtualPhoneLog::write(std::string_view line) {
  log_.write(kCategory, LogLevel::defaultLevel, name_ + ": " + std::string(line));
}

void VirtualPhoneLog::cancelFlush() {
  flushTimer_.cancel();
}

void VirtualPhoneLog::scheduleFlush() {
  // Keeps the running timer, so the delay counts from the first change gathered.
  if (flushTimer_.active())
    return;
  flushTimer_.start(executor_, kSummaryDelay, 0, [this] { flush(); });
}

}  // namespace korvane
