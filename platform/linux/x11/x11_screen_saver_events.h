#pragma once

#include <functional>
#include <map>
#include <memory>
#include <utility>

#include "app/session_events.h"
#include "platform/linux/x11/x11_connection.h"

namespace korvane {

// The screen saver as the X server sees it:
// - screensDidSleep: the server's own screen saver (blanking, which also starts the monitors'
//   power saving) turning on, from MIT-SCREEN-SAVER notifications;
// - xscreensaver, which announces itself only in the root window's _SCREENSAVER_STATUS property
//   (its first item the atom BLANK or LOCK, else 0): LOCK is sessionDidResignActive and locked()
//   until the status changes, BLANK is screensDidSleep.
// Each is reported once per activation, posted to the main executor. The other session events
// come from logind and the session bus. Main executor only.
class X11ScreenSaverEvents final : public SessionEvents {
 public:
  static constexpr char kStatusProperty[] = "_SCREENSAVER_STATUS";

  explicit X11ScreenSaverEvents(X11Connection& connection);
  ~X11ScreenSaverEvents() override;
  X11ScreenSaverEvents(const X11ScreenSaverEvents&) = delete;
  X11ScreenSaverEvents& operator=(const X11ScreenSaverEvents&) = delete;

  [[nodiscard]] ObserverId observe(SessionEvent event, std::function<void()> handler) override;
  void removeObserver(ObserverId id) override;

  // The server can tell (it has the extension).
  [[nodiscard]] bool available() const { return firstEvent_ != 0; }
  // xscreensaver says it has locked the screen.
  [[nodiscard]] bool locked() const { return status_ == Status::lock; }

 private:
  enum class Status { none, blank, lock };

  void event(const xcb_generic_event_t& event);
  void readStatus(bool report);
  void notify(SessionEvent event);

  X11Connection& connection_;
  X11Connection::ListenerId listener_ = 0;
  uint8_t firstEvent_ = 0;
  bool on_ = false;
  xcb_atom_t statusAtom_ = XCB_NONE;
  xcb_atom_t blankAtom_ = XCB_NONE;
  xcb_atom_t lockAtom_ = XCB_NONE;
  Status status_ = Status::none;
  std::map<ObserverId, std::pair<SessionEvent, std::function<void()>>> observers_;
  ObserverId next_ = 1;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane
