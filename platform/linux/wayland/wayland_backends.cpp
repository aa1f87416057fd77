/*
 * Puts the Wayland backend together and turns the portal's zones into the program's screens. open
 * checks step by step for a receiver, a session bus and a portal with InputCapture, and gives up
 * with a reason at the first one absent. After that, zones flow from the capture into the screen
 * service, which orders and names them and tells its observers. Windowing and setArrangement read
 * their screens from that same service.
 */
#include "platform/linux/wayland/wayland_backends.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "platform/linux/wayland/ei_input.h"
#include "platform/linux/wayland/portal_input_capture.h"

namespace korvane {

namespace {

// Zone identities: a fixed prefix and the zone's place.
constexpr std::string_view kZoneIdPrefix = "5A7E0000-0000-4000-8000-";
// Chinese for "display"; the first zone is called "显示器 1".
constexpr std::string_view kZoneName = "显示器 ";  // + its number

// Only asks whether the build has a receiver; it is never connected.
class NoEiDelegate final : public EiInputDelegate {
 public:
  void eiDidReceive(const CaptureEvent& event) override { (void)event; }
  void eiDidEnd(std::string why) override { (void)why; }
};

}  // namespace

ScreenService::ObserverId WaylandScreenService::observeChanges(std::function<void()> changed) {
  observers_.emplace(++lastId_, std::move(changed));
  return lastId_;
}

void WaylandScreenService::removeObserver(ObserverId id) {
  observers_.erase(id);
}

void WaylandScreenService::setZones(const PortalZones& zones) {
  std::vector<PortalZone> ordered;
  for (const PortalZone& zone : zones.zones) {
    if (zone.width > 0 && zone.height > 0)
      ordered.push_back(zone);
  }
  // Top to bottom, then left to right, so the numbering does not depend on the order in which the
  // portal lists the zones. Zones at (0,1080), (1920,0) and (0,0) become (0,0), (1920,0),
  // (0,1080).
  std::stable_sort(ordered.begin(), ordered.end(), [](const PortalZone& a, const PortalZone& b) {
    return std::pair(a.y, a.x) < std::pair(b.y, b.x);
  });
  // The primary display is unknown to a Wayland client: the one at the origin, else the first.
  std::stable_partition(ordered.begin(), ordered.end(),
                        [](const PortalZone& z) { return z.x == 0 && z.y == 0; });
  std::vector<ScreenDescription> next;
  for (std::size_t i = 0; i < ordered.size(); ++i) {
    const PortalZone& zone = ordered[i];
    // Room for the 16 hex digits of a 64-bit number and the final null. Padded to 12 digits, the
    // number fills the last group of the UUID: the first zone ends in 000000000001.
    std::array<char, 17> serial{};
    (void)std::snprintf(serial.data(), serial.size(), "%012zx", i + 1);
    // Identity and name follow the place in the order, not the monitor: a zone that moves to
    // another place takes that place's UUID.
    next.push_back({Uuid::parse(std::string(kZoneIdPrefix) + serial.data()),
                    std::string(kZoneName) + std::to_string(i + 1),
                    Rect{static_cast<double>(zone.x), static_cast<double>(zone.y),
                         static_cast<double>(zone.width), static_cast<double>(zone.height)}});
  }
  // The same layout sent again tells no one.
  if (next == screens_)
    return;
  screens_ = std::move(next);
  // Iterates over a copy, so an observer may add or remove observers from inside its callback. One
  // removed during the round is still called this time. The new screens are already stored, so
  // observers read the current layout.
  auto observers = observers_;
  for (auto& entry : observers) {
    if (entry.second)
      entry.second();
  }
}

std::vector<DisplayGeometry> WaylandScreenService::displays() const {
  std::vector<DisplayGeometry> displays;
  for (const ScreenDescription& screen : screens_) {
    displays.push_back({screen.displayUUID ? screen.displayUUID->uuidString() : screen.name,
                        screen.name, screen.frame});
  }
  return displays;
}

std::vector<Rect> WaylandFocusWindowing::screens() const {
  std::vector<Rect> frames;
  for (const ScreenDescription& screen : screens_.screens())
    frames.push_back(screen.frame);
  return frames;
}

WaylandBackends::WaylandBackends(Executor& main,
                                 const Clock& clock,
                                 CompositorRules desktopRules,
                                 std::unique_ptr<InputCapturePortal> inputCapture,
                                 WaylandCapture::EiFactory makeEi)
    : rules(desktopRules),
      portal(std::move(inputCapture)),
      screens(std::make_unique<WaylandScreenService>()),
      windowing(std::make_unique<WaylandFocusWindowing>(*screens)),
      capture(std::make_unique<WaylandCapture>(*portal, rules, main, clock, std::move(makeEi))) {
  // The callback keeps `this`, so the object must stay at its address while the capture can call
  // it.
  capture->onZones = [this](const PortalZones& zones) { screens->setZones(zones); };
}

void WaylandBackends::setArrangement(std::vector<ScreenPortal> portals) const {
  capture->setArrangement(std::move(portals), screens->displays());
}

std::unique_ptr<WaylandBackends> WaylandBackends::open(Executor& main,
                                                       const Clock& clock,
                                                       std::string_view currentDesktop,
                                                       std::string& why) {
  NoEiDelegate none;
  // The receiver made here is a temporary that ends with the condition, before the delegate it
  // refers to.
  if (!makeEiInput(main, none)) {
    why = "this build has no libei receiver";
    return nullptr;
  }
  auto bus = BusConnection::openSession(main);
  if (!bus) {
    why = "no session bus";
    return nullptr;
  }
  // This blocks the calling thread until the portal answers or the call times out, so it belongs
  // to the start of the program.
  const std::optional<uint32_t> version = PortalInputCapture::version(bus->bus());
  if (!version) {
    why = "the desktop portal offers no InputCapture";
    return nullptr;
  }
  // The portal client and the connection each need the other: one to flush, one to report a lost
  // bus. Plain pointers do for both, as moving the owners below leaves the objects where they are,
  // and both end up in the same WaylandBackends.
  BusConnection* connection = bus.get();
  auto portal = std::make_unique<PortalInputCapture>(bus->bus(), main,
                                                     [connection] { connection->flushSoon(); });
  PortalInputCapture* client = portal.get();
  bus->onClosed = [client] { client->connectionLost(); };
  auto backends = std::make_unique<WaylandBackends>(
      main, clock, CompositorRules::forDesktop(currentDesktop), std::move(portal),
      [&main](EiInputDelegate& delegate) { return makeEiInput(main, delegate); });
  backends->bus = std::move(bus);
  backends->portalVersion = *version;
  return backends;
}

}  // namespace korvane
