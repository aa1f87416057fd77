/*
 * Keeps handlers in a map under rising ids, so send() runs those registered for its event in the
 * order they were added.
 */
#pragma once

#include <functional>
#include <map>
#include <utility>

#include "app/session_events.h"

namespace korvane {

// Session events a test sends with send().
class SimSessionEvents final : public SessionEvents {
 public:
  [[nodiscard]] ObserverId observe(SessionEvent event, std::function<void()> handler) override {
    observers_.emplace(++lastId_, Observer{event, std::move(handler)});
    return lastId_;
  }
  void removeObserver(ObserverId id) override { observers_.erase(id); }

  void send(SessionEvent event) {
    // Walking a copy lets a handler add or remove observers; one removed meanwhile is still called
    // in this round.
    auto observers = observers_;
    for (auto& entry : observers) {
      if (entry.second.event == event && entry.second.handler)
        entry.second.handler();
    }
  }

  [[nodiscard]] std::size_t observerCount() const { return observers_.size(); }

 private:
  struct Observer {
    SessionEvent event;
    std::function<void()> handler;
  };
  std::map<ObserverId, Observer> observers_;
  ObserverId lastId_ = 0;
};

}  // namespace korvane
