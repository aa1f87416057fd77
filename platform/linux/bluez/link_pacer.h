#pragma once

#include <cstdint>
#include <limits>

namespace korvane {

// What a central's link takes: at most `capacity` notifications per connection interval of
// `interval` seconds. bluetoothd queues notifications without limit and never pushes back, so this
// model stands in for the radio's own flow control (an iPhone takes about four per 15 ms).
//
// What it means for delivery: a notification written to bluetoothd reaches the controller's ACL
// buffers within about a millisecond while buffers are free, and the controller sends what waits
// there at the central's next connection event, as many packets as that event carries. So a
// notification taken during an interval leaves at the first event after it, as long as no more
// than `capacity` were taken in that interval; beyond that they pile up in the controller and each
// extra batch waits one more interval. Where the events fall is not known here (bluetoothd reports
// no anchor points), so the intervals are counted from when the central was first seen: a budget,
// not a timetable.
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
  // The first send slot after `now`: each interval split into `capacity` equal slots. Sending at
  // most one merged motion report per slot spreads the budget so that any stretch of one interval,
  // wherever the real events fall, sees no more than `capacity` of them.
  [[nodiscard]] double nextSlot(double now) const;

 private:
  [[nodiscard]] int64_t intervalAt(double now) const;
  [[nodiscard]] double length() const;

  LinkModel model_;
  double phase_;
  int64_t current_ = std::numeric_limits<int64_t>::min();
  int used_ = 0;
};

}  // namespace korvane
