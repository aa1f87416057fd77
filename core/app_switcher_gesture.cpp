#include "core/app_switcher_gesture.h"

namespace korvane {

namespace {

constexpr double kX = 0.5;
constexpr double kBottom = 0.995;
constexpr double kPressDelay = 0.06;
constexpr double kDragDuration = 0.36;
constexpr double kDragHeight = 0.48;
constexpr double kReleaseDelay = 0.90;  // the top of the drag at 0.42 s, held 0.48 s
constexpr std::size_t kDragSteps = 19;

}  // namespace

const std::array<AppSwitcherGesture::Step, AppSwitcherGesture::kStepCount>&
AppSwitcherGesture::steps() {
  static const std::array<Step, kStepCount> script = [] {
    std::array<Step, kStepCount> s{};
    s[0] = {0, {kX, kBottom}, 0};
    for (std::size_t k = 1; k <= kDragSteps; ++k) {
      // t first, then the products: the delays are what this order gives in double precision.
      const double t = static_cast<double>(k - 1) / static_cast<double>(kDragSteps - 1);
      s[k] = {kPressDelay + kDragDuration * t, {kX, kBottom - kDragHeight * t}, 1};
    }
    s[kStepCount - 1] = {kReleaseDelay, s[kDragSteps].point, 0};
    return s;
  }();
  return script;
}

}  // namespace korvane
