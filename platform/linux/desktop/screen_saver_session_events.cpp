/*
 * Turns the screen savers' state on the session bus into sessionDidResignActive. subscribe() gives
 * each known service a signal match and an owner watch; a change of owner clears that service's
 * state and asks the new owner GetActive. The answer only records the state, while ActiveChanged
 * goes through setActive(), which runs the observers when a service turns from inactive to active.
 * The callbacks hold pointers into watched_, so its elements must stay in place while the slots
 * live.
 */
#include "platform/linux/desktop/screen_saver_session_events.h"

#include <algorithm>
#include <vector>

namespace korvane {

std::unique_ptr<ScreenSaverSessionEvents> ScreenSaverSessionEvents::open(
    Executor& main,
    const std::string& address) {
  auto connection = BusConnection::open(main, BusKind::session, address);
  if (!connection)
    return nullptr;
  std::unique_ptr<ScreenSaverSessionEvents> events(
      new ScreenSaverSessionEvents(std::move(connection)));
  if (!events->subscribe())
    return nullptr;
  return events;
}

ScreenSaverSessionEvents::ScreenSaverSessionEvents(std::unique_ptr<BusConnection> connection)
    : connection_(std::move(connection)), bus_(connection_->bus()) {}

ScreenSaverSessionEvents::~ScreenSaverSessionEvents() {
  // observers_ is declared after watched_ and so destroyed before it; dropping the slots here
  // keeps them from outliving the map their callbacks use.
  for (Watched& watched : watched_) {
    watched.signal.reset();
    watched.query.reset();
    watched.owner.reset();
  }
}

bool ScreenSaverSessionEvents::subscribe() {
  for (std::size_t i = 0; i < kServices.size(); ++i) {
    Watched& watched = watched_[i];
    watched.events = this;
    watched.service = &kServices[i];
    const std::string name(watched.service->name);
    // Any path: Plasma signals on /ScreenSaver as well as on the freedesktop path.
    sd_bus_slot* slot = nullptr;
    if (sd_bus_match_signal_async(bus_, &slot, name.c_str(), nullptr, name.c_str(), "ActiveChanged",
                                  onActiveChanged, nullptr, &watched) < 0) {
      return false;
    }
    watched.signal.reset(slot);
    watched.owner = std::make_unique<BusNameOwner>(bus_, name);
    watched.owner->onChanged = [this, &watched](const std::string&) { ownerChanged(watched); };
  }
  // Sends the queued match requests now instead of at the next round of processing.
  sd_bus_flush(bus_);
  return true;
}

SessionEvents::ObserverId ScreenSaverSessionEvents::observe(SessionEvent event,
                                                            std::function<void()> handler) {
  // An id is handed out even for an event that is not stored; removing it later simply erases
  // nothing.
  const ObserverId id = nextObserver_++;
  // Only the session's resigning is ever reported.
  if (event == SessionEvent::sessionDidResignActive)
    observers_.emplace(id, std::move(handler));
  return id;
}

void ScreenSaverSessionEvents::removeObserver(ObserverId id) {
  observers_.erase(id);
}

bool ScreenSaverSessionEvents::active() const {
  return std::any_of(watched_.begin(), watched_.end(),
                     [](const Watched& watched) { return watched.active; });
}

void ScreenSaverSessionEvents::ownerChanged(Watched& watched) {
  // Drops the pending question to the former owner, so a late answer cannot set the state of the
  // new one.
  watched.query.reset();
  // A locker that went away locks nothing; a new one is asked where it stands.
  setActive(watched, false);
  const std::string& owner = watched.owner->owner();
  if (owner.empty())
    return;
  const std::string path(watched.service->path);
  const std::string interface(watched.service->name);
  sd_bus_slot* slot = nullptr;
  // Addressed to the owner itself, not to the service name, so the call cannot make the bus start
  // a service.
  if (sd_bus_call_method_async(bus_, &slot, owner.c_str(), path.c_str(), interface.c_str(),
                               "GetActive", onGetActive, &watched, "") >= 0) {
    watched.query.reset(slot);
  }
}

void ScreenSaverSessionEvents::setActive(Watched& watched, bool active) {
  // Only a change from false to true is reported: true, true, false, true runs the observers
  // twice.
  const bool became = active && !watched.active;
  watched.active = active;
  if (!became)
    return;
  // Handlers may add or remove observers, so the ids are copied first. One removed meanwhile is
  // skipped, and one added waits for the next change.
  std::vector<ObserverId> ids;
  for (const auto& entry : observers_)
    ids.push_back(entry.first);
  for (const ObserverId id : ids) {
    const auto it = observers_.find(id);
    if (it == observers_.end())
      continue;
    // A copy, because a handler that removes itself would otherwise destroy the function while it
    // runs.
    auto handler = it->second;
    handler();
  }
}

int ScreenSaverSessionEvents::onActiveChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& watched = *static_cast<Watched*>(data);
  if (!watched.owner->sent(message))
    return 0;
  // sd-bus writes a boolean as an int; a bool would be too small for it.
  int active = 0;
  if (sd_bus_message_read(message, "b", &active) < 0)
    return 0;
  watched.query.reset();  // newer than the answer to an earlier question
  watched.events->setActive(watched, active != 0);
  return 0;
}

int ScreenSaverSessionEvents::onGetActive(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto& watched = *static_cast<Watched*>(data);
  watched.query.reset();
  int active = 0;
  // A failed or foreign answer leaves the false that ownerChanged() set.
  if (sd_bus_message_is_method_error(reply, nullptr) || !watched.owner->sent(reply) ||
      sd_bus_message_read(reply, "b", &active) < 0) {
    return 0;
  }
  // Already active when the program started: no event, but entries stay refused.
  watched.active = active != 0;
  return 0;
}

}  // namespace korvane
