// Feeds arbitrary doubles (NaN, infinities, huge and subnormal values included) through the pointer
// shaping records and checks the invariants the send pipeline relies on.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/absolute_pointer_report.h"
#include "core/pointer_report.h"
#include "core/three_finger_swipe.h"

namespace {

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool more() const { return at_ < size_; }
  uint8_t byte() { return more() ? data_[at_++] : 0; }
  // Uses eight bytes as the bit pattern of a double, which makes NaN, infinities and subnormals
  // reachable. Copying with memcpy avoids reading the bytes through a pointer of the wrong type.
  double number() {
    uint8_t raw[sizeof(double)] = {};
    for (auto& b : raw)
      b = byte();
    double v;
    std::memcpy(&v, raw, sizeof v);
    return v;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace korvane;
  Reader in(data, size);
  // These three live through the whole input, so each operation meets whatever state the earlier
  // ones left behind.
  PointerAccumulator accumulator;
  PointerMotion motion;
  ThreeFingerSwipe swipe;
  while (in.more()) {
    switch (in.byte() % 4) {
      case 0: {
        const uint8_t buttons = in.byte();
        const PointerReport r =
            accumulator.report(buttons, in.number(), in.number(), in.number(), in.number());
        check((r.buttons & ~PointerReport::kButtonMask) == 0);
        for (int64_t v : {r.x, r.y, r.wheel, r.pan})
          check(v >= -1'000'000 && v <= 1'000'000);
        check(r.data().size() == PointerReport::kSize);
        break;
      }
      case 1: {
        // Within braces the reads happen left to right, so x comes before y.
        const Point at{in.number(), in.number()};
        const Point relative{in.number(), in.number()};
        const Point d = motion.delta(at, relative);
        // A location that is not finite must give no movement, whatever the relative values are.
        if (!std::isfinite(at.x) || !std::isfinite(at.y))
          check(d == Point{});
        break;
      }
      case 2: {
        const double x = in.number();
        const double y = in.number();
        const auto bytes = AbsolutePointerReport::data(x, y, in.byte());
        // NaN fails each of these comparisons, so it counts as outside and must produce no report.
        const bool inside = x >= 0 && x <= 1 && y >= 0 && y <= 1;
        check(bytes.has_value() == inside);
        if (bytes) {
          check(bytes->size() == AbsolutePointerReport::kSize);
          check(((*bytes)[0] & ~AbsolutePointerReport::kButtonMask) == 0);
          // Bytes 2 and 4 are the high bytes of the two coordinates; a clear top bit keeps each
          // within 0x7FFF.
          check(((*bytes)[2] & 0x80) == 0 && ((*bytes)[4] & 0x80) == 0);  // at most 32767
        }
        break;
      }
      default: {
        // Zero to four points, so the count can fall below, on and above three, and the list can
        // be empty. The result is dropped: this only exercises the call.
        std::vector<Point> points(in.byte() % 5);
        for (auto& p : points)
          p = {in.number(), in.number()};
        (void)swipe.update(points, in.number());
        break;
      }
    }
  }
  return 0;
}
