#pragma once

#include <cstdint>
#include <functional>

namespace korvane {

// What the user session tells the program about its own state.
enum class SessionEvent {
  willSleep,               // the computer is about to sleep
  sessionDidResignActive,  // the session is locked or switched away from
  screensDidSleep,         // the displays were switched off
};

// Notifications of the user session. Main executor only: observers are called there, once per
// event, never from inside these calls.
class SessionEvents {
 public:
  using ObserverId = uint64_t;

  virtual ~SessionEvents() = default;

  [[nodiscard]] virtual ObserverId observe(SessionEvent event, std::function<void()> handler) = 0;
  // Unknown or already removed ids are ignored.
  virtual void removeObserver(ObserverId id) = 0;
};

}  // namespace korvane
