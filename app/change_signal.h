#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace korvane {

// Tells every observer which property was assigned. Observers run synchronously, in the order they
// were added; an observer may add or remove observers (itself included) while it runs: removed ones
// are not called any more, added ones only from the next notification on. Single executor only.
template <class Property>
class ChangeSignal {
 public:
  using Observer = std::function<void(Property)>;
  using ObserverId = uint64_t;

  [[nodiscard]] ObserverId observe(Observer observer) {
    const ObserverId id = ++lastId_;
    observers_.emplace(id, std::move(observer));
    return id;
  }

  void remove(ObserverId id) { observers_.erase(id); }

  void notify(Property property) const {
    std::vector<ObserverId> ids;
    ids.reserve(observers_.size());
    for (const auto& entry : observers_)
      ids.push_back(entry.first);
    for (ObserverId id : ids) {
      auto it = observers_.find(id);
      if (it == observers_.end())
        continue;
      // A copy, so that an observer removing itself does not destroy the function it runs in.
      Observer observer = it->second;
      if (observer)
        observer(property);
    }
  }

 private:
  ObserverId lastId_ = 0;
  std::map<ObserverId, Observer> observers_;
};

}  // namespace korvane
