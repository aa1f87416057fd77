#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/geometry.h"

namespace korvane {

// A timed script of absolute pointer reports that presses at the bottom centre of the phone's
// screen, drags up and holds, which opens the app switcher.
struct AppSwitcherGesture {
  AppSwitcherGesture() = delete;

  struct Step {
    double delay = 0;  // seconds from the start of the gesture, not from the previous step
    Point point;       // normalised phone position, (0, 0) top-left
    uint8_t buttons = 0;

    friend bool operator==(const Step&, const Step&) = default;
  };

  static constexpr std::size_t kStepCount = 21;

  // Rest, press, 18 drag steps, release after a hold at the top. The last step is the only one
  // with its delay, point and buttons, so a player can recognise the end by equality.
  static const std::array<Step, kStepCount>& steps();
};

}  // namespace korvane
