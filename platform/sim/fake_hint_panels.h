/*
 * Hands out hint panels that draw nothing and only note their state. Each panel shares a State
 * record with the service's list, so the record stays readable after the code under test has
 * destroyed its panel. A test looks at the records directly or through visibleFrames() and
 * openCount().
 */
#pragma once

#include <memory>
#include <vector>

#include "coordination/hint_panels.h"

namespace korvane {

// Hint panels whose state outlives them, so a test can see what was shown and closed.
class FakeHintPanelService final : public HintPanelService {
 public:
  // Destroying a panel changes nothing here; closed is set only by an explicit close().
  struct State {
    Rect frame;
    bool visible = false;
    bool closed = false;
  };

  std::vector<std::shared_ptr<State>> created;

  [[nodiscard]] std::unique_ptr<HintPanel> createPanel(Rect frame) override {
    auto state = std::make_shared<State>();
    state->frame = frame;
    created.push_back(state);
    return std::make_unique<Panel>(state);
  }

  // Frames of the panels currently shown.
  [[nodiscard]] std::vector<Rect> visibleFrames() const {
    std::vector<Rect> frames;
    for (const auto& state : created) {
      if (state->visible && !state->closed)
        frames.push_back(state->frame);
    }
    return frames;
  }
  // Counts hidden panels too, so a panel that was ordered out but not closed still shows up as
  // open.
  [[nodiscard]] std::size_t openCount() const {
    std::size_t n = 0;
    for (const auto& state : created) {
      if (!state->closed)
        ++n;
    }
    return n;
  }

 private:
  class Panel final : public HintPanel {
   public:
    explicit Panel(std::shared_ptr<State> state) : state_(std::move(state)) {}
    [[nodiscard]] bool isVisible() const override { return state_->visible; }
    void orderFront() override { state_->visible = true; }
    void orderOut() override { state_->visible = false; }
    // Clears visible as well, so isVisible() is false after closing.
    void close() override {
      state_->visible = false;
      state_->closed = true;
    }

   private:
    std::shared_ptr<State> state_;
  };
};

}  // namespace korvane
