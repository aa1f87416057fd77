#pragma once

#include "capture/keyboard_capture.h"
#include "capture/system_cursor_session.h"
#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "runtime/executor.h"

namespace korvane {

// The capture stack on simulated seams, built as the program builds it: the scripted tap, the real
// cursor session over the fake input platform and windowing, and KeyboardCapture over them, all on
// `main`. Nothing is installed: the owner decides when the tap goes in.
struct SimCaptureStack {
  explicit SimCaptureStack(Executor& main)
      : session(platform, windowing, main),
        capture(
            tap,
            [this] { return platform.isAccessibilityTrusted(); },
            session,
            processActivity,
            main) {}
  SimCaptureStack(const SimCaptureStack&) = delete;
  SimCaptureStack& operator=(const SimCaptureStack&) = delete;

  SimCaptureEventTap tap;
  FakeInputPlatform platform;
  FakeFocusWindowing windowing;
  FakeProcessActivity processActivity;
  SystemCursorSession session;
  KeyboardCapture capture;
};

}  // namespace korvane
