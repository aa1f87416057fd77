#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/screen_service.h"
#include "capture/focus_windowing.h"
#include "platform/linux/dbus/bus_connection.h"
#include "platform/linux/wayland/input_capture_portal.h"
#include "platform/linux/wayland/wayland_capture.h"
#include "runtime/clock.h"
#include "runtime/executor.h"

namespace korvane {

// The screens as the InputCapture portal's zones: one per logical monitor, in the zones' plane
// (which is the desktop plane on Wayland), the top-left one first. A zone's identity is its place
// in that order, so a phone stays on "the second display" across sessions. Main executor only;
// observers are called when the zones read differ from the ones before.
class WaylandScreenService final : public ScreenService {
 public:
  [[nodiscard]] std::vector<ScreenDescription> screens() const override { return screens_; }
  [[nodiscard]] ObserverId observeChanges(std::function<void()> changed) override;
  void removeObserver(ObserverId id) override;

  // The zones of the latest GetZones.
  void setZones(const PortalZones& zones);
  // The displays of those zones, as the barrier plan pairs them.
  [[nodiscard]] std::vector<DisplayGeometry> displays() const;

 private:
  std::vector<ScreenDescription> screens_;
  std::map<ObserverId, std::function<void()>> observers_;
  ObserverId lastId_ = 0;
};

// What a Wayland client may know of focus: nothing of other applications, no window of its own
// that takes the pointer (the compositor holds it during a capture). Main executor only.
class WaylandFocusWindowing final : public FocusWindowing {
 public:
  explicit WaylandFocusWindowing(const ScreenService& screens) : screens_(screens) {}

  [[nodiscard]] std::optional<ApplicationRef> frontmostOtherApplication() const override {
    return std::nullopt;
  }
  [[nodiscard]] bool isActive() const override { return false; }
  [[nodiscard]] bool hasTerminated(ApplicationRef app) const override {
    (void)app;
    return false;
  }
  void activate(ApplicationRef app) override { (void)app; }
  void activateSelf() override {}
  [[nodiscard]] std::vector<Rect> screens() const override;
  void showFocusWindow(Rect frame) override { (void)frame; }
  void closeFocusWindow() override {}

 private:
  const ScreenService& screens_;
};

// Every Wayland backend over the session bus's InputCapture portal and the EIS receiver, built in
// the order they depend on each other and torn down in reverse (the members' order). Lives on the
// main executor.
struct WaylandBackends {
  // Absent, with `why` set, when the session bus, the portal's InputCapture or libei is missing.
  // `currentDesktop` is XDG_CURRENT_DESKTOP, which picks the desktop's rules.
  [[nodiscard]] static std::unique_ptr<WaylandBackends> open(Executor& main,
                                                             const Clock& clock,
                                                             std::string_view currentDesktop,
                                                             std::string& why);
  // Over a portal and an EIS receiver of the caller's (tests).
  WaylandBackends(Executor& main,
                  const Clock& clock,
                  CompositorRules desktopRules,
                  std::unique_ptr<InputCapturePortal> inputCapture,
                  WaylandCapture::EiFactory makeEi);

  // The phones' doorways: the barriers follow.
  void setArrangement(std::vector<ScreenPortal> portals) const;

  std::unique_ptr<BusConnection> bus;
  uint32_t portalVersion = 0;
  CompositorRules rules;
  std::unique_ptr<InputCapturePortal> portal;
  std::unique_ptr<WaylandScreenService> screens;
  std::unique_ptr<WaylandFocusWindowing> windowing;
  std::unique_ptr<WaylandCapture> capture;
};

}  // namespace korvane
