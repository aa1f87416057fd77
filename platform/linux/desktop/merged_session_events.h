#pragma once

#include <map>
#include <utility>
#include <vector>

#include "app/session_events.h"

namespace korvane {

// One SessionEvents over several sources (logind for sleep and lock, the X server for the screen
// saver): an observer sees each source's events. The sources must outlive it. Main executor only.
class MergedSessionEvents final : public SessionEvents {
 public:
  explicit MergedSessionEvents(std::vector<SessionEvents*> sources)
      : sources_(std::move(sources)) {}
  ~MergedSessionEvents() override {
    std::vector<ObserverId> ids;
    for (const auto& entry : observers_)
      ids.push_back(entry.first);
    for (const ObserverId id : ids)
      removeObserver(id);
  }
  MergedSessionEvents(const MergedSessionEvents&) = delete;
  MergedSessionEvents& operator=(const MergedSessionEvents&) = delete;

  [[nodiscard]] ObserverId observe(SessionEvent event, std::function<void()> handler) override {
    const ObserverId id = next_++;
    std::vector<std::pair<SessionEvents*, ObserverId>>& parts = observers_[id];
    for (SessionEvents* source : sources_) {
      if (source)
        parts.emplace_back(source, source->observe(event, handler));
    }
    return id;
  }
  void removeObserver(ObserverId id) override {
    const auto it = observers_.find(id);
    if (it == observers_.end())
      return;
    for (const auto& [source, part] : it->second)
      source->removeObserver(part);
    observers_.erase(it);
  }

 private:
  std::vector<SessionEvents*> sources_;
  std::map<ObserverId, std::vector<std::pair<SessionEvents*, ObserverId>>> observers_;
  ObserverId next_ = 1;
};

}  // namespace korvane
