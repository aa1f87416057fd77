#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "capture/capture_event.h"
#include "core/device_layout.h"
#include "core/geometry.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "runtime/executor.h"
#include "runtime/scoped_timer.h"

namespace korvane {

// Scripted hands on the simulated tap: plays timed events on the main executor, as the user's
// keyboard and mouse would. Pointer events get their location from the simulated cursor, which
// moves by the event's delta whenever the computer keeps the event (a withheld one leaves it where
// the cursor session holds it).
class ScriptedInput {
 public:
  struct Step {
    Step(double wait, CaptureEvent what, std::optional<Point> from = std::nullopt)
        : delay(wait), event(what), at(from) {}

    double delay = 0;  // after the previous step
    CaptureEvent event;
    // Where the user had put the cursor before this event, if it matters.
    std::optional<Point> at;
  };

  ScriptedInput(SimCaptureEventTap& tap, FakeInputPlatform& platform, Executor& main);
  ScriptedInput(const ScriptedInput&) = delete;
  ScriptedInput& operator=(const ScriptedInput&) = delete;

  // Plays `steps` after what is already playing; `done` runs after the last one.
  void play(std::vector<Step> steps, std::function<void()> done = {});
  [[nodiscard]] bool playing() const { return !queue_.empty(); }
  // Steps played so far, and how many of them the computer kept.
  [[nodiscard]] std::size_t played() const { return played_; }
  [[nodiscard]] std::size_t passed() const { return passed_; }

  // A short visit to a phone placed by `layout` on `display`: across the shared edge into the
  // phone, "Hello, World!" typed, a click, a drag, a scroll, and back out through the edge.
  [[nodiscard]] static std::vector<Step> visit(const DeviceLayout& layout, const Rect& display);
  // Key presses (US layout, with shift) that type `text`; characters without a key are skipped.
  [[nodiscard]] static std::vector<Step> typing(std::string_view text);

 private:
  void next();
  void playOne(const CaptureEvent& scripted);

  SimCaptureEventTap& tap_;
  FakeInputPlatform& platform_;
  Executor& main_;
  struct Entry {
    Step step;
    std::function<void()> done;
  };
  std::vector<Entry> queue_;
  std::size_t next_ = 0;
  ScopedTimer timer_;
  std::size_t played_ = 0;
  std::size_t passed_ = 0;
};

}  // namespace korvane
