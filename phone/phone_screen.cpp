/*
 * Turns successive states of a virtual phone into what its window draws. PhoneFrame::of copies the
 * state and the gestures not yet carried, and PhoneScreen::show compares that frame with the
 * previous one to update ripples, the drag path and the scroll offsets. The const queries then
 * derive opacities from the stored times and the caller's `now`, so show() and the queries must
 * share one clock.
 */
#include "phone/phone_screen.h"

#include <algorithm>
#include <utility>

namespace korvane {

std::string PhoneLink::text() const {
  std::string line;
  switch (state) {
    case State::searching:
      line = phone_text::kSearching;
      break;
    case State::connecting:
      line = phone_text::kConnecting;
      break;
    case State::subscribed:
      line = phone_text::kSubscribed;
      break;
    case State::failed:
      line = phone_text::kFailed;
      break;
  }
  // Suspension and boot mode are appended only to a connected link; while searching or after a
  // failure the flags are ignored.
  if (state == State::connecting || state == State::subscribed) {
    if (suspended)
      line.append(phone_text::kSeparator).append(phone_text::kSuspended);
    if (bootMode)
      line.append(phone_text::kSeparator).append(phone_text::kBootMode);
  }
  return line;
}

PhoneFrame PhoneFrame::of(const VirtualPhone& phone, std::size_t& seen) {
  PhoneFrame frame{phone.field(), phone.pointer(), phone.buttons(), phone.modifiers(),
                   phone.leds(),  phone.wheel(),   phone.pan(),     {}};
  const auto& gestures = phone.gestures();
  // `seen` is an index into the phone's gesture list: with 2 seen and 5 present, the third to
  // fifth are copied and `seen` becomes 5.
  if (seen < gestures.size()) {
    frame.gestures.assign(gestures.begin() + static_cast<std::ptrdiff_t>(seen), gestures.end());
  }
  seen = gestures.size();
  return frame;
}

PhoneScreen::PhoneScreen(double width, double height) : width_(width), height_(height) {
  frame_.pointer = {width / 2, height / 2};
}

void PhoneScreen::show(PhoneFrame frame, double now) {
  // The same limit as in ripples(), so what is erased here was already hidden there.
  std::erase_if(ripples_, [&](const Ripple& r) { return now - r.born >= kRippleDuration; });
  for (const auto& gesture : frame.gestures) {
    if (gesture.isClick())
      ripples_.push_back({gesture.to, gesture.button, now});
  }

  // Any button counts, so pressing a second one during a drag continues the same path.
  const bool held = frame.buttons != 0;
  const bool wasHeld = frame_.buttons != 0;
  if (held && !wasHeld) {
    // A report moves the pointer before its buttons change: the path starts here.
    trail_.assign(1, frame.pointer);
  } else if (held && (trail_.empty() || trail_.back() != frame.pointer)) {
    // At the cap the oldest point goes, so a long drag keeps its most recent part.
    if (trail_.size() == kMaxTrailPoints)
      trail_.erase(trail_.begin());
    trail_.push_back(frame.pointer);
  } else if (!held && wasHeld) {
    // The release point closes the path. A click without movement leaves a single point, which
    // trail() does not show.
    if (trail_.empty() || trail_.back() != frame.pointer)
      trail_.push_back(frame.pointer);
    released_ = now;
  }

  // Wheel and pan are running totals, so the scroll is the difference from the previous frame;
  // frame_ must therefore be replaced last.
  const auto wheel = static_cast<double>(frame.wheel - frame_.wheel);
  const auto pan = static_cast<double>(frame.pan - frame_.pan);
  if (wheel != 0 || pan != 0) {
    // The wheel turned away from the user moves the page towards its top.
    pageOffset_ = std::clamp(pageOffset_ - wheel, 0.0, kPageDetents);
    sideOffset_ = std::clamp(sideOffset_ + pan, 0.0, kPageDetents);
    horizontalMoved_ = pan != 0;
    // Set even when the clamp left the page where it was, so scrolling against an end still shows
    // the indicator.
    scrolled_ = now;
  }
  frame_ = std::move(frame);
}

std::vector<PhoneScreen::Ripple> PhoneScreen::ripples(double now) const {
  std::vector<Ripple> live;
  for (const auto& ripple : ripples_) {
    if (now - ripple.born < kRippleDuration)
      live.push_back(ripple);
  }
  return live;
}

PhoneScreen::Trail PhoneScreen::trail(double now) const {
  if (trail_.size() < 2)
    return {};
  if (frame_.buttons != 0)
    return {trail_, 1};
  // Fades linearly: 0.1 s after release the opacity is 1 - 0.1 / 0.4 = 0.75.
  const double since = now - released_;
  if (released_ < 0 || since >= kTrailFade)
    return {};
  return {trail_, 1 - since / kTrailFade};
}

PhoneScreen::ScrollIndicator PhoneScreen::scroll(double now) const {
  ScrollIndicator indicator{pageOffset_ / kPageDetents, sideOffset_ / kPageDetents, 0,
                            horizontalMoved_};
  const double since = now - scrolled_;
  if (scrolled_ >= 0 && since < kScrollIndicatorDuration) {
    // Past the hold the opacity falls linearly: at 1.0 s it is (1.2 - 1.0) / (1.2 - 0.8) = 0.5.
    indicator.opacity = since < kScrollIndicatorHold
                            ? 1
                            : (kScrollIndicatorDuration - since) /
                                  (kScrollIndicatorDuration - kScrollIndicatorHold);
  }
  return indicator;
}

bool PhoneScreen::animating(double now) const {
  // A trail under a held button has a constant opacity of 1 and changes with reports, not with
  // time, so it does not count.
  return !ripples(now).empty() || (frame_.buttons == 0 && trail(now).opacity > 0) ||
         scroll(now).opacity > 0;
}

std::string PhoneScreen::modifierSymbols() const {
  std::string symbols;
  const uint8_t held = frame_.modifiers;
  if ((held & VirtualPhone::kControl) != 0)
    symbols += "⌃";
  if ((held & VirtualPhone::kOption) != 0)
    symbols += "⌥";
  if ((held & VirtualPhone::kShift) != 0)
    symbols += "⇧";
  if ((held & VirtualPhone::kCommand) != 0)
    symbols += "⌘";
  return symbols;
}

}  // namespace korvane
