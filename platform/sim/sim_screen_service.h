#pragma once

#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "app/screen_service.h"

namespace korvane {

// Screens a test sets. changeScreens() reports a change to every observer, as the platform does
// after a display was plugged in, unplugged or rearranged (also when the list stays equal).
class SimScreenService final : public ScreenService {
 public:
  explicit SimScreenService(std::vector<ScreenDescription> screens = {})
      : screens_(std::move(screens)) {}

  [[nodiscard]] std::vector<ScreenDescription> screens() const override { return screens_; }

  [[nodiscard]] ObserverId observeChanges(std::function<void()> changed) override {
    observers_.emplace(++lastId_, std::move(changed));
    return lastId_;
  }
  void removeObserver(ObserverId id) override { observers_.erase(id); }

  void changeScreens(std::vector<ScreenDescription> screens) {
    screens_ = std::move(screens);
    auto observers = observers_;
    for (auto& entry : observers) {
      if (entry.second)
        entry.second();
    }
  }

  [[nodiscard]] std::size_t observerCount() const { return observers_.size(); }

 private:
  std::vector<ScreenDescription> screens_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId lastId_ = 0;
};

}  // namespace korvane
