#include "core/pointer_report.h"

#include <algorithm>
#include <cmath>

namespace korvane {

namespace {

bool isFinite(Point p) {
  return std::isfinite(p.x) && std::isfinite(p.y);
}

void putLittleEndian16(Bytes& bytes, std::size_t at, int64_t value) {
  const auto bits = static_cast<uint16_t>(value);
  bytes[at] = static_cast<uint8_t>(bits & 0xFF);
  bytes[at + 1] = static_cast<uint8_t>(bits >> 8);
}

}  // namespace

Bytes PointerReport::data() const {
  Bytes bytes(kSize, 0);
  bytes[0] = buttons;
  putLittleEndian16(bytes, 1, std::clamp(x, -kMotionLimit, kMotionLimit));
  putLittleEndian16(bytes, 3, std::clamp(y, -kMotionLimit, kMotionLimit));
  bytes[5] = static_cast<uint8_t>(std::clamp(wheel, -kScrollLimit, kScrollLimit));
  bytes[6] = static_cast<uint8_t>(std::clamp(pan, -kScrollLimit, kScrollLimit));
  return bytes;
}

const Bytes& PointerReport::released() {
  static const Bytes bytes(kSize, 0);
  return bytes;
}

const Bytes& PointerReport::descriptor() {
  static const Bytes bytes = {
      0x05, 0x01,        // Usage Page (Generic Desktop)
      0x09, 0x02,        // Usage (Mouse)
      0xA1, 0x01,        // Collection (Application)
      0x85, 0x02,        //   Report ID 2
      0x09, 0x01,        //   Usage (Pointer)
      0xA1, 0x00,        //   Collection (Physical)
      0x05, 0x09,        //     Usage Page (Button)
      0x19, 0x01,        //     Usage Minimum 1
      0x29, 0x05,        //     Usage Maximum 5
      0x15, 0x00,        //     Logical Minimum 0
      0x25, 0x01,        //     Logical Maximum 1
      0x75, 0x01,        //     Report Size 1
      0x95, 0x05,        //     Report Count 5
      0x81, 0x02,        //     Input (Data, Variable, Absolute): buttons
      0x75, 0x03,        //     Report Size 3
      0x95, 0x01,        //     Report Count 1
      0x81, 0x01,        //     Input (Constant): padding
      0x05, 0x01,        //     Usage Page (Generic Desktop)
      0x09, 0x30,        //     Usage (X)
      0x09, 0x31,        //     Usage (Y)
      0x16, 0x01, 0x80,  //     Logical Minimum -32767
      0x26, 0xFF, 0x7F,  //     Logical Maximum 32767
      0x75, 0x10,        //     Report Size 16
      0x95, 0x02,        //     Report Count 2
      0x81, 0x06,        //     Input (Data, Variable, Relative): X, Y
      0x09, 0x38,        //     Usage (Wheel)
      0x15, 0x81,        //     Logical Minimum -127
      0x25, 0x7F,        //     Logical Maximum 127
      0x75, 0x08,        //     Report Size 8
      0x95, 0x01,        //     Report Count 1
      0x81, 0x06,        //     Input (Data, Variable, Relative): wheel
      0x05, 0x0C,        //     Usage Page (Consumer)
      0x0A, 0x38, 0x02,  //     Usage (AC Pan)
      0x81, 0x06,        //     Input (Data, Variable, Relative): pan, 8 bits as the wheel
      0xC0,              //   End Collection
      0xC0,              // End Collection
  };
  return bytes;
}

PointerReport PointerAccumulator::report(uint8_t buttons,
                                         double x,
                                         double y,
                                         double wheel,
                                         double pan) {
  const int64_t wholeX = carry(0, x);
  const int64_t wholeY = carry(1, y);
  const int64_t wholeWheel = carry(2, wheel);
  const int64_t wholePan = carry(3, pan);
  return {buttons, wholeX, wholeY, wholeWheel, wholePan};
}

int64_t PointerAccumulator::carry(std::size_t axis, double amount) {
  const double v = std::isfinite(amount) ? amount : 0.0;
  const double total = std::clamp(remainder_[axis] + v, -kLimit, kLimit);
  const double whole = std::trunc(total);
  remainder_[axis] = total - whole;
  return static_cast<int64_t>(whole);
}

void PointerMotion::observe(Point point) {
  previous_ = isFinite(point) ? std::optional<Point>(point) : std::nullopt;
}

Point PointerMotion::delta(Point at, Point relative) {
  const std::optional<Point> old = previous_;
  observe(at);
  if (!isFinite(at) || !isFinite(relative))
    return {};
  if (relative.x != 0 || relative.y != 0)
    return relative;
  if (old)
    return {at.x - old->x, at.y - old->y};
  return {};
}

}  // namespace korvane
