#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/geometry.h"
#include "runtime/executor.h"
#include "runtime/readiness_watch.h"

namespace korvane {

// Frees what xcb allocated (replies, events, errors).
struct XcbFree {
  void operator()(void* p) const;
};
template <class T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

// Our own connection to the X server, shared by the X11 backends and serviced on the main
// executor: a readiness watch on its descriptor hands every event to the listeners, in arrival
// order. Lives on the main executor. Points in the desktop plane are root coordinates less the
// desktop origin (the primary monitor's top-left corner), which the screen service keeps current.
class X11Connection {
 public:
  struct Extensions {
    uint8_t xinputOpcode = 0;
    uint16_t xinputMajor = 0;  // the version the server agreed to, 0 without XInput2
    uint16_t xinputMinor = 0;
    uint8_t xfixesFirstEvent = 0;
    uint32_t xfixesMajor = 0;
    uint8_t randrFirstEvent = 0;
    uint32_t randrMajor = 0;
    uint32_t randrMinor = 0;
    bool xwayland = false;  // an X server of a Wayland compositor: it sees only X clients' input
  };

  // Connects to `display` ($DISPLAY when empty). Absent when no X server answers.
  [[nodiscard]] static std::unique_ptr<X11Connection> open(Executor& main,
                                                           const std::string& display = {});
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  [[nodiscard]] xcb_connection_t* xcb() const { return connection_; }
  [[nodiscard]] xcb_window_t root() const { return root_; }
  [[nodiscard]] const Extensions& extensions() const { return extensions_; }
  [[nodiscard]] Executor& executor() const { return main_; }
  // The server went away or the connection failed; nothing works any more.
  [[nodiscard]] bool broken() const;

  using ListenerId = uint64_t;
  // Each event is offered to every listener. A listener may add or remove listeners.
  ListenerId listen(std::function<void(const xcb_generic_event_t&)> handler);
  void unlisten(ListenerId id);
  // Called once, on the main executor, when the connection breaks.
  ListenerId onBroken(std::function<void()> handler);

  // Hands out every event that has arrived. The descriptor watch calls it; tests call it.
  void dispatch();
  // Sends what is buffered. Code that waited for a reply asks for a dispatch through the executor,
  // since events read meanwhile sit in xcb's queue where the descriptor watch cannot see them.
  void flush();
  void dispatchSoon();

  // The pointer in root coordinates with the modifier and button mask; read once per dispatch
  // pass (events of one pass all happened before the query) and again after a warp.
  struct PointerState {
    int16_t rootX = 0;
    int16_t rootY = 0;
    uint16_t mask = 0;
    xcb_window_t child = XCB_NONE;
  };
  [[nodiscard]] std::optional<PointerState> pointer();
  void pointerMoved() {
    pointerCache_.reset();
    ++pointerEpoch_;
  }
  // Counts the times the position was put somewhere or held by us, or changed plane; a reader
  // that keeps a position of its own drops it when this changes.
  [[nodiscard]] uint64_t pointerEpoch() const { return pointerEpoch_; }
  // Round trips made to read the pointer so far.
  [[nodiscard]] uint64_t pointerReads() const { return pointerReads_; }
  // Where the pointer is, in root coordinates: the held position while one is set, otherwise read
  // as pointer() is.
  struct RootPosition {
    int16_t x = 0;
    int16_t y = 0;
    friend bool operator==(const RootPosition&, const RootPosition&) = default;
  };
  [[nodiscard]] std::optional<RootPosition> position();
  // Set while our active grab confines the pointer to one pixel: the server keeps it there
  // whatever moves it, so reading it would only cost a round trip per event.
  void holdPointer(std::optional<RootPosition> at) {
    held_ = at;
    ++pointerEpoch_;
  }
  [[nodiscard]] std::optional<RootPosition> heldPointer() const { return held_; }

  void setDesktopOrigin(Point origin) {
    if (origin != origin_)
      ++pointerEpoch_;
    origin_ = origin;
  }
  [[nodiscard]] Point desktopOrigin() const { return origin_; }
  [[nodiscard]] Point toDesktop(int32_t rootX, int32_t rootY) const {
    return {rootX - origin_.x, rootY - origin_.y};
  }

  // Adds core events to those this connection selects on the root window (one mask per client
  // and window, so every backend adds its bits here).
  void selectRootEvents(uint32_t mask);

  // An interned atom; XCB_NONE when the server cannot answer.
  [[nodiscard]] xcb_atom_t atom(const char* name);

  // Keys the event tap withheld (keycode and server time), so that the passive grab of the same
  // press is not taken as a hot key a second time.
  void noteWithheldKey(uint8_t keycode, uint32_t time);
  [[nodiscard]] bool wasWithheld(uint8_t keycode, uint32_t time) const;

 private:
  X11Connection(Executor& main, xcb_connection_t* connection, xcb_window_t root);
  void queryExtensions();
  void handle(const xcb_generic_event_t& event);
  void checkBroken();

  Executor& main_;
  xcb_connection_t* connection_;
  xcb_window_t root_;
  Extensions extensions_;
  ReadinessWatch watch_;
  std::map<ListenerId, std::function<void(const xcb_generic_event_t&)>> listeners_;
  std::map<ListenerId, std::function<void()>> brokenListeners_;
  ListenerId nextListener_ = 1;
  bool brokenReported_ = false;
  bool dispatchPosted_ = false;
  bool dispatching_ = false;
  std::optional<RootPosition> held_;
  std::optional<PointerState> pointerCache_;
  uint64_t pointerEpoch_ = 0;
  uint64_t pointerReads_ = 0;
  Point origin_;
  uint32_t rootMask_ = 0;
  std::map<std::string, xcb_atom_t> atoms_;
  std::array<std::pair<uint8_t, uint32_t>, 8> withheld_{};
  std::size_t nextWithheld_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane
