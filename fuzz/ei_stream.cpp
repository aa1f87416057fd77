// Plays whatever a compositor might send over its emulated input stream (in any order, with any
// codes, devices and numbers, NaN and infinities included) through the mapper, with captures begun
// and ended in between, and checks that nothing comes out between captures, that every location
// and delta is finite, and that when a capture ends no key, modifier or button is left held.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "capture/capture_event.h"
#include "platform/linux/wayland/ei_event_mapper.h"

namespace korvane {
namespace {

class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool more() const { return at_ < size_; }
  uint8_t byte() { return more() ? data_[at_++] : 0; }
  // Every read is its own statement: the order of operands and arguments is unspecified.
  int16_t word() {
    const uint8_t low = byte();
    const uint8_t high = byte();
    return static_cast<int16_t>(low | (high << 8));
  }
  // Mostly small steps, sometimes a value no device should send.
  double amount() {
    const uint8_t kind = byte();
    if (kind == 0xFF)
      return std::numeric_limits<double>::quiet_NaN();
    if (kind == 0xFE)
      return std::numeric_limits<double>::infinity();
    if (kind == 0xFD)
      return -1e308;
    return static_cast<double>(word()) / 8;
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

void checkAt(bool ok, int line) {
  if (ok)
    return;
  std::fprintf(stderr, "invariant broken at ei_stream.cpp:%d\n", line);
  std::abort();
}
#define check(ok) checkAt((ok), __LINE__)

constexpr uint64_t kModifierBits =
    event_flags::kLeftControl | event_flags::kLeftShift | event_flags::kRightShift |
    event_flags::kLeftCommand | event_flags::kRightCommand | event_flags::kLeftOption |
    event_flags::kRightOption | event_flags::kRightControl | event_flags::kShift |
    event_flags::kControl | event_flags::kOption | event_flags::kCommand;

// What the events of one capture leave held, as the phone would see it.
struct Held {
  std::map<uint16_t, bool> keys;
  std::map<int64_t, bool> buttons;
  uint64_t flags = 0;

  void see(const CaptureEvent& e) {
    check(std::isfinite(e.location.x) && std::isfinite(e.location.y));
    check(std::isfinite(e.deltaX) && std::isfinite(e.deltaY));
    check(std::isfinite(e.scrollPointDeltaX) && std::isfinite(e.scrollPointDeltaY));
    switch (e.type) {
      case CaptureEventType::keyDown:
        keys[e.keyCode] = true;
        break;
      case CaptureEventType::keyUp:
        keys[e.keyCode] = false;
        break;
      case CaptureEventType::leftMouseDown:
      case CaptureEventType::rightMouseDown:
      case CaptureEventType::otherMouseDown:
        buttons[e.buttonNumber] = true;
        break;
      case CaptureEventType::leftMouseUp:
      case CaptureEventType::rightMouseUp:
      case CaptureEventType::otherMouseUp:
        buttons[e.buttonNumber] = false;
        break;
      default:
        break;
    }
    flags = e.flags;
  }

  [[nodiscard]] bool nothingHeld() const {
    for (const auto& [key, down] : keys) {
      if (down)
        return false;
    }
    for (const auto& [button, down] : buttons) {
      if (down)
        return false;
    }
    return (flags & kModifierBits) == 0;
  }
};

EiEvent event(Reader& in) {
  const auto device = static_cast<uint32_t>(in.byte() % 4);
  const uint8_t kind = in.byte();
  switch (kind % 12) {
    case 0:
      return EiEvent::startEmulating(device);
    case 1:
      return EiEvent::stopEmulating(device);
    case 2:
      return EiEvent::deviceRemoved(device);
    case 3: {
      const double dx = in.amount();
      const double dy = in.amount();
      return EiEvent::motion(device, dx, dy);
    }
    case 4: {
      const double x = in.amount();
      const double y = in.amount();
      return EiEvent::absoluteMotion(device, x, y);
    }
    case 5: {
      // Around the mouse buttons, and now and then anything at all.
      const uint8_t code = in.byte();
      const bool press = (kind & 0x80) != 0;
      return EiEvent::button(device, code < 0xF0 ? 0x108u + code % 0x20 : code * 3u, press);
    }
    case 6: {
      const double dx = in.amount();
      const double dy = in.amount();
      return EiEvent::scrollDelta(device, dx, dy);
    }
    case 7: {
      const int16_t dx = in.word();
      const int16_t dy = in.word();
      return EiEvent::scrollDiscrete(device, dx, dy);
    }
    case 8:
      return EiEvent::scrollStop(device);
    case 9: {
      const int16_t code = in.word();
      return EiEvent::key(device, static_cast<uint16_t>(code) % 300u, (kind & 0x80) != 0);
    }
    case 10:
      return EiEvent::modifiers(device, in.byte());
    default: {
      const int16_t time = in.word();
      return EiEvent::frame(device, static_cast<uint16_t>(time));
    }
  }
}

}  // namespace
}  // namespace korvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace korvane;
  Reader in(data, size);
  EiEventMapper mapper;
  Held held;
  while (in.more()) {
    const uint8_t op = in.byte();
    if (op < 16) {
      const double x = in.amount();
      const double y = in.amount();
      const Point at{std::isfinite(x) ? x : 0, std::isfinite(y) ? y : 0};
      held = Held{};
      for (const CaptureEvent& e : mapper.begin(at))
        held.see(e);
    } else if (op < 24) {
      const bool capturing = mapper.capturing();
      for (const CaptureEvent& e : mapper.end())
        held.see(e);
      if (capturing)
        check(held.nothingHeld());
      check(!mapper.capturing());
    } else if (op < 28) {
      for (const CaptureEvent& e : mapper.flush())
        held.see(e);
    } else {
      const bool capturing = mapper.capturing();
      const std::vector<CaptureEvent> out = mapper.map(event(in));
      check(capturing || out.empty());
      for (const CaptureEvent& e : out)
        held.see(e);
    }
  }
  if (mapper.capturing()) {
    for (const CaptureEvent& e : mapper.end())
      held.see(e);
    check(held.nothingHeld());
  }
  return 0;
}
