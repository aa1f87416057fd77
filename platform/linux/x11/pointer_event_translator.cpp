/*
 * Keeps the held buttons and per-device scroll axes that turn raw X input into capture events.
 * button() updates the held list, and motion() reads it to choose between a move and a drag. What
 * setScrollAxes() stores decides in motion() which valuators scroll, and in button() whether
 * emulated wheel buttons are dropped. It therefore has to be called for a device before that
 * device's events are translated.
 */
#include "platform/linux/x11/pointer_event_translator.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace korvane {

namespace {

// X button number to the button number of the capture; absent for the wheel buttons.
std::optional<int64_t> buttonNumber(uint32_t xButton) {
  switch (xButton) {
    case 1:
      return 0;
    case 2:
      return 2;
    case 3:
      return 1;
    case 4:
    case 5:
    case 6:
    case 7:
      return std::nullopt;
    case 8:
      return 3;
    case 9:
      return 4;
    default:
      return static_cast<int64_t>(xButton) - 5;  // 10 → 5 …
  }
}

}  // namespace

std::optional<CaptureEvent> PointerEventTranslator::button(uint32_t xButton,
                                                           bool press,
                                                           bool emulated,
                                                           uint16_t device,
                                                           Point location,
                                                           uint64_t timestamp) {
  // Button 0 would fall into the default case of buttonNumber() and come out as -5.
  if (xButton == 0)
    return std::nullopt;
  CaptureEvent event;
  event.location = location;
  event.timestamp = timestamp;
  const std::optional<int64_t> number = buttonNumber(xButton);
  if (!number) {
    // The press already made the whole step, so the release adds nothing. An emulated press
    // repeats a scroll that motion() reports from the valuators.
    if (!press || (emulated && scrollsByValuators(device)))
      return std::nullopt;
    // Steps towards the top or the left are negative, as the capture expects of a wheel.
    event.type = CaptureEventType::scrollWheel;
    if (xButton == 4)
      event.scrollLineDeltaY = -1;
    if (xButton == 5)
      event.scrollLineDeltaY = 1;
    if (xButton == 6)
      event.scrollLineDeltaX = -1;
    if (xButton == 7)
      event.scrollLineDeltaX = 1;
    return event;
  }
  // A repeated press is not stored twice, so one release is enough to end the drag. A release
  // without a known press leaves the list alone, yet its event is still returned.
  const auto it = std::find(held_.begin(), held_.end(), *number);
  if (press && it == held_.end())
    held_.push_back(*number);
  if (!press && it != held_.end())
    held_.erase(it);
  event.type = buttonType(*number, press);
  event.buttonNumber = *number;
  return event;
}

std::optional<int64_t> PointerEventTranslator::dragButton() const {
  if (held_.empty())
    return std::nullopt;
  // The order here outranks press order: with 1 pressed before 0, the drag belongs to 0.
  for (const int64_t preferred : {0, 1}) {
    if (std::find(held_.begin(), held_.end(), preferred) != held_.end())
      return preferred;
  }
  return held_.front();
}

PointerEventTranslator::Motion PointerEventTranslator::motion(
    uint16_t device,
    std::span<const RawValuator> valuators,
    Point location,
    uint64_t timestamp,
    bool byLocation) {
  byLocation = byLocation || absoluteMotion_.contains(device);
  Motion result;
  Point delta;
  bool moved = false;
  Point scroll;
  bool scrolled = false;
  // Stays null for a device without scroll axes, whose valuators other than x and y are then
  // ignored.
  Device* known = nullptr;
  if (const auto it = devices_.find(device); it != devices_.end())
    known = &it->second;

  for (const RawValuator& valuator : valuators) {
    // Skipped before anything is stored, so a bad value can't spoil the next difference of an
    // absolute axis.
    if (!std::isfinite(valuator.value))
      continue;
    const ScrollAxis* axis = nullptr;
    if (known) {
      for (const ScrollAxis& candidate : known->axes) {
        if (candidate.number == valuator.number)
          axis = &candidate;
      }
    }
    // Tested before x and y, so a scroll axis numbered 0 or 1 scrolls instead of moving the
    // pointer.
    if (axis) {
      double change = valuator.value;
      if (axis->absolute) {
        const auto last = known->last.find(axis->number);
        const bool first = last == known->last.end();
        // The first position only sets the baseline; otherwise the whole offset would count as
        // scrolling.
        change = first ? 0 : valuator.value - last->second;
        known->last[axis->number] = valuator.value;
      }
      // A zero increment would divide by zero below.
      if (change == 0 || axis->increment == 0)
        continue;
      // With increment 15, a change of 4.5 gives 4.5 / 15 * 12 = 3.6 points.
      const double points = change / axis->increment * kPointsPerWheelStep;
      (axis->vertical ? scroll.y : scroll.x) += points;
      scrolled = true;
    } else if (valuator.number == kMotionX) {
      delta.x += valuator.value;
      moved = true;
    } else if (valuator.number == kMotionY) {
      delta.y += valuator.value;
      moved = true;
    }
  }

  // Positions are no deltas, but `moved` stays set so that the event still goes out with its
  // location.
  if (moved && byLocation)
    delta = {};
  if (moved && (delta.x != 0 || delta.y != 0 || byLocation)) {
    CaptureEvent event;
    event.type = CaptureEventType::mouseMoved;
    if (const std::optional<int64_t> drag = dragButton()) {
      event.type = dragType(*drag);
      event.buttonNumber = *drag;
    }
    event.deltaX = delta.x;
    event.deltaY = delta.y;
    event.location = location;
    event.timestamp = timestamp;
    result.move = event;
  }
  if (scrolled && (scroll.x != 0 || scroll.y != 0)) {
    CaptureEvent event;
    event.type = CaptureEventType::scrollWheel;
    event.continuous = 1;
    event.scrollPointDeltaY = scroll.y;
    event.scrollPointDeltaX = scroll.x;
    event.location = location;
    event.timestamp = timestamp;
    result.scroll = event;
  }
  return result;
}

void PointerEventTranslator::setScrollAxes(uint16_t device, std::vector<ScrollAxis> axes) {
  // The entry has to go, since scrollsByValuators() tests only whether one exists.
  if (axes.empty()) {
    devices_.erase(device);
    return;
  }
  devices_[device] = Device{std::move(axes), {}};
}

void PointerEventTranslator::setAbsoluteMotion(uint16_t device, bool absolute) {
  if (absolute) {
    absoluteMotion_.insert(device);
  } else {
    absoluteMotion_.erase(device);
  }
}

bool PointerEventTranslator::scrollsByValuators(uint16_t device) const {
  return devices_.contains(device);
}

}  // namespace korvane
