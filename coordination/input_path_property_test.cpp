/*
 * Plays long random scripts of input events and interruptions through a simulated rig and checks
 * what reaches the phone. Hands records what the user physically holds and supplies the flags for
 * keyboard events, PhoneModel records what the sent reports leave pressed, and InputPathProperty
 * compares the two. One delivered event must not be both forwarded and passed on. After each step
 * the phone may hold nothing beyond the hands and a running gesture, and nothing at all once
 * forwarding has stopped. The seed fixes the script, so a failing seed can be played again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bluetooth/bluetooth_input.h"
#include "coordination/input_coordinator.h"
#include "core/pointer_report.h"
#include "platform/sim/sim_input_events.h"
#include "platform/sim/sim_input_rig.h"

namespace korvane {
namespace {

using namespace sim_events;  // NOLINT: event builders read as a script
namespace flags = event_flags;

// What the phone believes is held, from the reports applied in order.
class PhoneModel final : public BluetoothInput {
 public:
  // A released keyboard report leaves forwardedNow alone, so letting go on the phone while an
  // event is passed on is no violation. The |= keeps an earlier forward from being erased by a
  // later release.
  void send(const Bytes& report) override {
    keyboard = report;
    forwardedNow |= report != KeyboardReport::released();
  }
  void sendPointer(const PointerReport& report, bool) override {
    relativeButtons = report.buttons;
    forwardedNow |= !(report == PointerReport{});
  }
  // Any absolute report counts as forwarded, even with no button down, because it carries a
  // position that moves the phone's pointer.
  void sendAbsolute(const Bytes& report, bool) override {
    absoluteButtons = static_cast<uint8_t>(report[0] & 0x03);
    forwardedNow = true;
  }
  // Empties all three channels at once and leaves forwardedNow untouched, since a release is not
  // forwarding.
  void releaseInput() override {
    keyboard = KeyboardReport::released();
    relativeButtons = 0;
    absoluteButtons = 0;
  }
  void activate(const Uuid&) override { forwardedNow = true; }

  [[nodiscard]] bool clean() const {
    return keyboard == KeyboardReport::released() && relativeButtons == 0 && absoluteButtons == 0;
  }
  [[nodiscard]] std::string held() const {
    std::string text = "keyboard";
    for (const uint8_t b : keyboard) {
      text += ' ';
      text += std::to_string(b);
    }
    text += ", relative buttons ";
    text += std::to_string(relativeButtons);
    text += ", absolute buttons ";
    text += std::to_string(absoluteButtons);
    return text;
  }

  Bytes keyboard = KeyboardReport::released();
  uint8_t relativeButtons = 0;
  uint8_t absoluteButtons = 0;
  // Something other than a release went out while the current event was handled.
  bool forwardedNow = false;
};

// The user's hands: keys and buttons held, so presses and releases pair up as on real hardware.
struct Hands {
  struct Modifier {
    uint16_t keyCode;
    uint64_t bits;
  };
  static constexpr std::array<Modifier, 8> kModifiers = {{
      {56, flags::kShift | flags::kLeftShift},
      {60, flags::kShift | flags::kRightShift},
      {59, flags::kControl | flags::kLeftControl},
      {62, flags::kControl | flags::kRightControl},
      {58, flags::kOption | flags::kLeftOption},
      {61, flags::kOption | flags::kRightOption},
      {55, flags::kCommand | flags::kLeftCommand},
      {54, flags::kCommand | flags::kRightCommand},
  }};
  // With usages (A, S, D, Escape, F13, Return) and without (F17, 0x7F).
  static constexpr std::array<uint16_t, 8> kKeys = {0, 1, 2, 53, 105, 36, 64, 0x7F};

  // Rebuilds the flags from the held set instead of toggling bits, because left and right keys
  // share one. With 56 and 60 both down, letting go of 56 still leaves kShift together with
  // kRightShift.
  [[nodiscard]] uint64_t flags() const {
    uint64_t f = capsLock ? flags::kAlphaShift : 0;
    for (const Modifier& m : kModifiers) {
      if (modifiers.contains(m.keyCode))
        f |= m.bits;
    }
    return f;
  }

  std::set<uint16_t> keys;
  std::set<uint16_t> modifiers;
  std::set<int64_t> buttons;
  bool capsLock = false;
};

enum class Ending {
  emergencyStop,
  tapDisabled,
  focusLost,
  warpFailure,
  toggle,
  leaseExpiry,
  safetyCheck,
  reconfigure,
  leaveThroughEdge,
};
// randomStep draws from this list, so an enumerator missing here would never be played.
constexpr std::array kEndings = {
    Ending::emergencyStop, Ending::tapDisabled, Ending::focusLost,
    Ending::warpFailure,   Ending::toggle,      Ending::leaseExpiry,
    Ending::safetyCheck,   Ending::reconfigure, Ending::leaveThroughEdge};

class InputPathProperty {
 public:
  explicit InputPathProperty(uint32_t seed) : random_(seed) {
    // Captures this, so the property must stay at one address while the rig lives; the test builds
    // a fresh one in place for each seed.
    rig_.coordinator.onToggle = [this] {
      rig_.coordinator.setEnabled(!rig_.coordinator.enabled());
    };
    rig_.timeline.advance(1);
  }

  // App-switcher gestures that began.
  int gestures = 0;

  // Plays `steps` random steps; answers the first broken promise, or nothing.
  std::optional<std::string> run(int steps) {
    for (int i = 0; i < steps; ++i) {
      step_ = i;
      if (auto failure = randomStep())
        return failure;
      // Checked after every step, not only after endings, so a release that was forgotten shows up
      // at the step that should have sent it.
      if (!rig_.capture.forwarding() && !phone_.clean()) {
        return "not forwarding but the phone holds " + phone_.held() + " after " + last_;
      }
      // The phone never holds what the user's hands do not.
      if (auto failure = heldByHands())
        return failure;
    }
    return std::nullopt;
  }

 private:
  // Gives 0 to n - 1, both included, so n must be at least 1. The standard leaves the
  // distribution's algorithm open, so a seed repeats its script only with the same standard
  // library.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int percent) { return pick(100) < percent; }

  // Tests for a subset, not equality: the phone may hold less than the hands, for example when a
  // key went down before forwarding began, but never more.
  std::optional<std::string> heldByHands() const {
    uint8_t buttons = 0;
    // Button b becomes bit b, so buttons 0 and 2 held together give 0b101.
    for (const int64_t b : hands_.buttons)
      buttons |= static_cast<uint8_t>(1U << b);
    std::set<uint8_t> usages;
    for (const uint16_t key : hands_.keys) {
      const auto it = KeyboardReport::usages().find(key);
      if (it != KeyboardReport::usages().end())
        usages.insert(it->second);
    }
    bool keysHeld = true;
    // The usages start at byte 2; byte 0 holds the modifiers and is compared as bits below. A zero
    // is an empty slot.
    for (std::size_t i = 2; i < phone_.keyboard.size(); ++i) {
      const uint8_t usage = phone_.keyboard[i];
      if (usage != 0 && !usages.contains(usage))
        keysHeld = false;
    }
    const uint8_t modifiers = KeyboardCapture::modifierByte(hands_.flags());
    // The app-switcher script presses on the phone by itself.
    const uint8_t scripted = rig_.coordinator.gestureRunning() ? 0x01 : 0x00;
    // Masking with the complement leaves only bits the hands do not account for. Hands 0b011 and
    // phone 0b001 give 0, while phone 0b100 gives 0b100 and fails. The scripted press is excused
    // only in the absolute buttons.
    if (keysHeld && (phone_.keyboard[0] & ~modifiers) == 0 &&
        (phone_.relativeButtons & ~buttons) == 0 &&
        (phone_.absoluteButtons & ~(buttons | scripted)) == 0) {
      return std::nullopt;
    }
    return "the hands hold buttons " + std::to_string(buttons) + " and modifiers " +
           std::to_string(modifiers) + " but the phone holds " + phone_.held() + " after " + last_ +
           " at step " + std::to_string(step_);
  }

  // Delivers one input event and checks that it was not both forwarded and passed on.
  std::optional<std::string> deliver(const CaptureEvent& event, const std::string& name) {
    last_ = name;
    // Cleared for each event, so that a report sent by an earlier step is not blamed on this one.
    phone_.forwardedNow = false;
    const bool passed = rig_.tap.deliver(event).has_value();
    // Work that is already due has to run before the check, or a report sent from a queued task
    // would be missed.
    rig_.timeline.runReady();
    if (passed && phone_.forwardedNow) {
      return name + " at step " + std::to_string(step_) + " was forwarded and passed on";
    }
    return std::nullopt;
  }

  Point cursor() const { return rig_.platform.cursor.value_or(Point{500, 500}); }

  std::optional<std::string> randomStep() {
    // One step in twenty is an ending, whether or not the phone is being forwarded to, so endings
    // also meet an idle coordinator.
    const int kind = pick(20);
    if (kind == 0)
      return end(kEndings[static_cast<std::size_t>(pick(kEndings.size()))]);
    // Off the phone the script heads back often: 1/20 for kind 1 plus 18/20 times 20 percent makes
    // 23 percent of steps. Without this most steps after an ending would never touch the phone.
    if (kind == 1 || (!rig_.capture.forwarding() && chance(20))) {
      rig_.timeline.advance(0.2);
      return deliver(mouseMove({static_cast<double>(600 + pick(720)), 1079.5}, {0, 3}),
                     "move into the phone");
    }
    // Turns the coordinator back on after a toggle has left it off. When it is already enabled,
    // kind 2 falls through and becomes a key step.
    if (kind == 2 && !rig_.coordinator.enabled()) {
      rig_.coordinator.setEnabled(true);
      return std::nullopt;
    }
    if (kind <= 6)
      return key();
    if (kind <= 8)
      return modifier();
    if (kind == 9) {
      hands_.capsLock = !hands_.capsLock;
      return deliver(flagsChanged(57, hands_.flags()), "caps lock");
    }
    if (kind <= 12)
      return button();
    if (kind <= 14) {
      const CaptureEvent e = scrollLines(pick(5) - 2, pick(3) - 1);
      return deliver(chance(50) ? e : scrollPoints(pick(61) - 30, pick(21) - 10), "scroll");
    }
    // Half of these draws fall through to a pointer move at the end of the function.
    if (kind == 15 && chance(50))
      return swipe();
    if (kind == 16) {
      last_ = "time passes";
      // Between 0.05 and 0.5, so timers are met at varying stages.
      rig_.timeline.advance(0.05 * (1 + pick(10)));
      return std::nullopt;
    }
    // On the phone the pointer drifts downwards, away from the doorway, so that stays last.
    const int down = rig_.capture.forwarding() ? 8 : 0;
    const Point delta{static_cast<double>(pick(41) - 20),
                      static_cast<double>(pick(41) - 20 + down)};
    if (!hands_.buttons.empty()) {
      // With a button down the event has to be a drag rather than a move. The set is ordered, so
      // the lowest held button is the one named.
      return deliver(drag(*hands_.buttons.begin(), cursor(), delta), "drag");
    }
    return deliver(mouseMove(cursor(), delta), "move");
  }

  std::optional<std::string> key() {
    const uint16_t code = Hands::kKeys[static_cast<std::size_t>(pick(Hands::kKeys.size()))];
    if (hands_.keys.contains(code)) {
      // A repeat leaves the hands unchanged, since the key is still down.
      if (chance(50))
        return deliver(keyDown(code, hands_.flags(), true), "autorepeat");
      hands_.keys.erase(code);
      return deliver(keyUp(code, hands_.flags()), "key up " + std::to_string(code));
    }
    hands_.keys.insert(code);
    return deliver(keyDown(code, hands_.flags()), "key down " + std::to_string(code));
  }

  std::optional<std::string> modifier() {
    return toggleModifier(Hands::kModifiers[static_cast<std::size_t>(pick(8))].keyCode);
  }

  // Presses Control and Option (after letting go of the other modifiers when `only`), then types
  // the key; the modifiers stay held.
  std::optional<std::string> chord(uint16_t keyCode, bool only) {
    for (const Hands::Modifier& m : Hands::kModifiers) {
      const bool wanted = m.keyCode == 59 || m.keyCode == 58;
      const bool held = hands_.modifiers.contains(m.keyCode);
      // Skips keys already in the wanted state, and unwanted ones that are held unless `only` asks
      // for them to be let go. With 62 held, chord(53, false) keeps it, while chord(2, true)
      // releases it first.
      if (wanted == held || (!wanted && !only))
        continue;
      if (auto failure = toggleModifier(m.keyCode))
        return failure;
    }
    // Lets go of a key that is already down, so the chord starts with a fresh press.
    if (hands_.keys.contains(keyCode)) {
      hands_.keys.erase(keyCode);
      if (auto failure = deliver(keyUp(keyCode, hands_.flags()), "chord key up"))
        return failure;
    }
    // The key is not entered in hands_.keys, because it goes up again before run compares phone
    // and hands at the end of the step.
    if (auto failure = deliver(keyDown(keyCode, hands_.flags()), "⌃⌥ chord"))
      return failure;
    return deliver(keyUp(keyCode, hands_.flags()), "chord key up");
  }

  // The set changes before the event is built, so the flags describe the state after the press or
  // release.
  std::optional<std::string> toggleModifier(uint16_t keyCode) {
    if (hands_.modifiers.contains(keyCode)) {
      hands_.modifiers.erase(keyCode);
    } else {
      hands_.modifiers.insert(keyCode);
    }
    return deliver(flagsChanged(keyCode, hands_.flags()), "modifier " + std::to_string(keyCode));
  }

  // Three fingers swipe up on the trackpad and lift.
  std::optional<std::string> swipe() {
    // Touches bypass deliver, so last_ is set here to keep a failure message from naming the
    // previous event.
    last_ = "swipe";
    rig_.coordinator.threeFingerAppSwitcher = true;
    const double t = rig_.timeline.uptime();
    const Point low[] = {{0.4, 0.3}, {0.5, 0.3}, {0.6, 0.3}};
    const Point high[] = {{0.4, 0.45}, {0.5, 0.45}, {0.6, 0.45}};
    rig_.windowing.touch(low, t);
    rig_.windowing.touch(high, t + 0.1);
    rig_.windowing.touch({}, t + 0.2);
    rig_.timeline.runReady();
    // Counts only swipes after which a script is running; the test needs the total above zero to
    // know that endings could interrupt one.
    if (rig_.coordinator.gestureRunning())
      ++gestures;
    return std::nullopt;
  }

  std::optional<std::string> button() {
    const int64_t b = pick(5);
    if (hands_.buttons.contains(b)) {
      hands_.buttons.erase(b);
      return deliver(buttonUp(b, cursor()), "button up " + std::to_string(b));
    }
    hands_.buttons.insert(b);
    return deliver(buttonDown(b, cursor()), "button down " + std::to_string(b));
  }

  std::optional<std::string> end(Ending ending) {
    // Endings that deliver events overwrite this with the event's name. The others are reported by
    // their position in Ending, so "ending 2" is focusLost.
    last_ = "ending " + std::to_string(static_cast<int>(ending));
    switch (ending) {
      case Ending::emergencyStop:
        return chord(53, false);
      case Ending::tapDisabled:
        (void)rig_.tap.disableBySystem();
        rig_.timeline.runReady();
        return std::nullopt;
      case Ending::focusLost:
        rig_.windowing.switchTo(ApplicationRef{static_cast<uint64_t>(200 + pick(3))});
        rig_.timeline.runReady();
        return std::nullopt;
      case Ending::warpFailure: {
        rig_.platform.warpSucceeds = false;
        const Point at = cursor();
        // The result is kept in a local so that warping works again before returning, whether or
        // not the check failed.
        auto failure = deliver(mouseMove({at.x + 10, at.y}, {1, 0}), "move off the anchor");
        rig_.platform.warpSucceeds = true;
        return failure;
      }
      case Ending::toggle:
        return chord(2, true);
      case Ending::leaseExpiry:
        // Goes past the timeout, so the lease has run out by the time checkSafety looks.
        rig_.timeline.advance(InputCoordinator::kLeaseTimeout + 1);
        rig_.coordinator.checkSafety();
        return std::nullopt;
      case Ending::safetyCheck:
        // Secure input is on for this one check only; left on, it would carry over into later
        // steps.
        rig_.platform.secureInput = true;
        rig_.coordinator.checkSafety();
        rig_.platform.secureInput = false;
        return std::nullopt;
      case Ending::reconfigure:
        rig_.coordinator.configure(SimInputRig::devices(), SimInputRig::displays(),
                                   {SimInputRig::phoneId()});
        return std::nullopt;
      case Ending::leaveThroughEdge:
        return deliver(mouseMove(cursor(), {0, -2000}), "move off the phone");
    }
    return std::nullopt;
  }

  std::mt19937 random_;
  // Must be declared before rig_, which is constructed from it: members are initialised in
  // declaration order and destroyed in reverse.
  PhoneModel phone_;
  SimInputRig rig_{phone_};
  Hands hands_;
  int step_ = 0;
  std::string last_;
};

TEST(InputPathPropertyTest, EveryEndingLeavesThePhoneReleasedAndNoEventGoesBothWays) {
  // Summed over all seeds, because a single script may contain no successful swipe. The 300 seeds
  // of 400 steps make up to 120,000 steps.
  int gestures = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    InputPathProperty property(seed);
    const std::optional<std::string> failure = property.run(400);
    ASSERT_FALSE(failure.has_value()) << "seed " << seed << ": " << *failure;
    gestures += property.gestures;
  }
  EXPECT_GT(gestures, 0);  // the script did play, so endings met it too
}

}  // namespace
}  // namespace korvane
