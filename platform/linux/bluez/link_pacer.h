#pragma once

#include <cstdint>
#include <limits>

namespace korvane {

// What a central's link takes: at most `capacity` notifications per connection interval of
// `interval` seconds. bluetoothd queues notifications without limit and never pushes back, so this
// model stands in for the radio's own flow control (an iPhone takes about four per 15 ms).
struct LinkModel {
  int capacity = 4;
  double interval = 0.015;
};

// Counts the notifications of one central per connection interval. Intervals start at `phase`
// (when the central was first seen) and follow each other every model.interval seconds.
class LinkPacer {
 public:
  LinkPacer(LinkModel model, double phase);

  // Whether one more notification fits into the interval that `now` falls in.
  [[nodiscard]] bool hasRoom(double now) const;
  // Counts one notification sent at `now`.
  void take(double now);
  // When the interval after the one `now` falls in begins.
  [[nodiscard]] double nextInterval(double now) const;

 private:
  [[nodiscard]] int64_t intervalAt(double now) const;
  [[nodiscard]] double length() const;

  LinkModel model_;
  double phase_;
  int64_t current_ = std::numeric_limits<int64_t>::min();
  int used_ = 0;
};

}  // namespace korvane
