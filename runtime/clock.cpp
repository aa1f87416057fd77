/*
 * Turns the monotonic clock into seconds: 5 s and 250,000,000 ns give 5.25.
 */
#include "runtime/clock.h"

#include <ctime>

namespace korvane {

double SystemClock::uptime() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace korvane
