#pragma once

#include <optional>
#include <set>
#include <vector>

#include "capture/capture_event_tap.h"
#include "platform/linux/x11/key_event_translator.h"
#include "platform/linux/x11/pointer_event_translator.h"
#include "platform/linux/x11/pointer_reach.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_key_grabs.h"

namespace korvane {

// The capture tap on X11. XInput2 raw events on the root window give every key, button and
// unaccelerated motion of the master devices; a client that announces XInput 2.1 or later gets
// them even while another client (or we) hold a grab, and a warp makes none. Raw events carry no
// position, so the pointer is read at most once per batch of events, not at all while our grab
// holds it on its anchor, and not while their motion since the last read cannot have brought it
// where the handler's interest lies (those events have no location). ⌃⌥Esc is a passive grab
// (every lock variant) so the desktop never sees it.
//
// X11 cannot withhold one event: the handler's answer takes effect through grabs. While idle only
// the grabbed combinations are withheld; while the cursor session holds its window, its active
// keyboard and pointer grab withholds everything. When the connection breaks, the handler gets a
// tapDisabledByTimeout event and the tap stays off (a new connection is a new tap).
// Lives on the main executor; the handler is called there from the connection's dispatch.
class X11CaptureEventTap final : public CaptureEventTap {
 public:
  explicit X11CaptureEventTap(X11Connection& connection);
  ~X11CaptureEventTap() override;
  X11CaptureEventTap(const X11CaptureEventTap&) = delete;
  X11CaptureEventTap& operator=(const X11CaptureEventTap&) = delete;

  [[nodiscard]] bool isEnabled() const override;
  [[nodiscard]] bool start(Handler handler) override;
  void stop() override;
  void reenable() override {}
  void setPointerInterest(const PointerInterest& interest) override { interest_ = interest; }

 private:
  void event(const xcb_generic_event_t& event);
  void rawKey(const xcb_generic_event_t& event, bool press);
  void rawButton(const xcb_generic_event_t& event, bool press);
  void rawMotion(const xcb_generic_event_t& event);
  void deliver(const CaptureEvent& event, uint8_t keycode, uint32_t time, bool keyDown);
  void readDevices();
  [[nodiscard]] Point location(uint32_t time);
  void broken();

  X11Connection& connection_;
  X11Connection::ListenerId listener_ = 0;
  X11Connection::ListenerId brokenListener_ = 0;
  Handler handler_;
  bool running_ = false;
  X11ModifierMasks masks_;
  std::vector<uint8_t> escapeKeys_;
  bool escapeGrabbed_ = false;
  KeyEventTranslator keys_;
  PointerEventTranslator pointer_;
  std::set<uint16_t> xtestDevices_;
  std::set<uint16_t> absoluteDevices_;
  PointerInterest interest_;
  PointerReach reach_;
  uint64_t pointerEpoch_ = 0;
};

}  // namespace korvane
