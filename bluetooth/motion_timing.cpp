/*
 * Collects gaps and queue delays of pointer reports between started() and finish(), which renders
 * them and resets the record. Until started, the collecting calls return at once.
 */
#include "bluetooth/motion_timing.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace korvane {

MotionTiming MotionTiming::started() {
  MotionTiming timing;
  timing.active_ = true;
  return timing;
}

void MotionTiming::submitted(double at, double receivedAt) {
  if (!active_)
    return;
  ++submitted_;
  // The two times may arrive out of order; a negative delay would lower the mean.
  const double delay = std::max(0.0, receivedAt - at);
  maxQueueDelay_ = std::max(maxQueueDelay_, delay);
  sumQueueDelay_ += delay;
  // The first report has no predecessor and only sets the starting point.
  if (lastSubmit_)
    maxInputGap_ = std::max(maxInputGap_, at - *lastSubmit_);
  lastSubmit_ = at;
}

void MotionTiming::accepted(double at) {
  if (!active_)
    return;
  ++accepted_;
  if (lastAccept_)
    maxSendGap_ = std::max(maxSendGap_, at - *lastAccept_);
  lastAccept_ = at;
}

std::optional<std::string> MotionTiming::finish() {
  std::optional<std::string> line;
  if (active_ && submitted_ > 0) {
    const double mean = sumQueueDelay_ / static_cast<double>(submitted_);
    const auto print = [&](char* out, std::size_t size) {
      return std::snprintf(out, size, kLineFormat.data(), static_cast<long long>(submitted_),
                           static_cast<long long>(accepted_), maxInputGap_ * 1000,
                           maxSendGap_ * 1000, maxQueueDelay_ * 1000, mean * 1000);
    };
    // The first pass only measures. snprintf counts without the terminator, so the buffer gets one
    // extra byte, dropped again afterwards.
    const int n = print(nullptr, 0);
    if (n > 0) {
      std::string text(static_cast<std::size_t>(n) + 1, '\0');
      print(text.data(), text.size());
      text.pop_back();
      line = std::move(text);
    }
  }
  *this = MotionTiming();
  return line;
}

}  // namespace korvane
