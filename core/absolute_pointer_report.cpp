#include "core/absolute_pointer_report.h"

#include <cmath>

namespace korvane {

namespace {

bool isUnit(double v) {
  return std::isfinite(v) && v >= 0 && v <= 1;
}

// std::round rounds halves away from zero, as the scale needs (0.5 -> 16384).
uint16_t scaled(double v) {
  return static_cast<uint16_t>(std::round(v * AbsolutePointerReport::kScale));
}

}  // namespace

std::optional<Bytes> AbsolutePointerReport::data(double x, double y, uint8_t buttons) {
  if (!isUnit(x) || !isUnit(y))
    return std::nullopt;
  const uint16_t sx = scaled(x);
  const uint16_t sy = scaled(y);
  return Bytes{static_cast<uint8_t>(buttons & kButtonMask), static_cast<uint8_t>(sx & 0xFF),
               static_cast<uint8_t>(sx >> 8), static_cast<uint8_t>(sy & 0xFF),
               static_cast<uint8_t>(sy >> 8)};
}

const Bytes& AbsolutePointerReport::descriptor() {
  static const Bytes bytes = {
      0x05, 0x01,        // Usage Page (Generic Desktop)
      0x09, 0x02,        // Usage (Mouse)
      0xA1, 0x01,        // Collection (Application)
      0x85, 0x03,        //   Report ID 3
      0x09, 0x01,        //   Usage (Pointer)
      0xA1, 0x00,        //   Collection (Physical)
      0x05, 0x09,        //     Usage Page (Button)
      0x19, 0x01,        //     Usage Minimum 1
      0x29, 0x02,        //     Usage Maximum 2
      0x15, 0x00,        //     Logical Minimum 0
      0x25, 0x01,        //     Logical Maximum 1
      0x75, 0x01,        //     Report Size 1
      0x95, 0x02,        //     Report Count 2
      0x81, 0x02,        //     Input (Data, Variable, Absolute): buttons
      0x75, 0x06,        //     Report Size 6
      0x95, 0x01,        //     Report Count 1
      0x81, 0x03,        //     Input (Constant, Variable): padding
      0x05, 0x01,        //     Usage Page (Generic Desktop)
      0x09, 0x30,        //     Usage (X)
      0x09, 0x31,        //     Usage (Y)
      0x15, 0x00,        //     Logical Minimum 0
      0x26, 0xFF, 0x7F,  //     Logical Maximum 32767
      0x75, 0x10,        //     Report Size 16
      0x95, 0x02,        //     Report Count 2
      0x81, 0x02,        //     Input (Data, Variable, Absolute): X, Y
      0xC0,              //   End Collection
      0xC0,              // End Collection
  };
  return bytes;
}

}  // namespace korvane
