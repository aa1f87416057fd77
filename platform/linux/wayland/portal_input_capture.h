#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/dbus/bus_connection.h"
#include "platform/linux/dbus/bus_name_owner.h"
#include "platform/linux/dbus/portal_request.h"
#include "platform/linux/wayland/input_capture_portal.h"
#include "runtime/executor.h"
#include "runtime/lifetime_guard.h"

namespace korvane {

// The InputCapture portal over sd-bus on the session bus. Every request subscribes to its
// Request.Response on the path its handle_token makes before the call goes out, so a quick answer
// is never missed; a Response, a signal or a Session.Closed counts only from the current owner of
// org.freedesktop.portal.Desktop. Lives on the main executor; the bus is serviced there (by a
// BusConnection, or by hand in tests) and must outlive this object.
class PortalInputCapture final : public InputCapturePortal {
 public:
  static constexpr const char* kPortalName = korvane::kPortalService;
  static constexpr const char* kPortalPath = korvane::kPortalPath;
  static constexpr const char* kInterface = "org.freedesktop.portal.InputCapture";
  // KEYBOARD | POINTER
  static constexpr uint32_t kCapabilities = 3;
  // sd-bus counts in microseconds.
  static constexpr uint64_t kCallTimeout = 5'000'000;

  // `sent` is called after a message was queued outside the bus's own dispatch (flushSoon).
  PortalInputCapture(sd_bus* bus, Executor& main, std::function<void()> sent);
  ~PortalInputCapture() override;
  PortalInputCapture(const PortalInputCapture&) = delete;
  PortalInputCapture& operator=(const PortalInputCapture&) = delete;

  // The portal's InputCapture version, asked with a blocking call of at most kCallTimeout; absent
  // when no portal answers or it has no InputCapture. For the choice at start only.
  [[nodiscard]] static std::optional<uint32_t> version(sd_bus* bus);

  void createSession(std::function<void(PortalOutcome)> done) override;
  void getZones(std::function<void(PortalOutcome, PortalZones)> done) override;
  void setPointerBarriers(
      const std::vector<PointerBarrier>& barriers,
      uint32_t zoneSet,
      std::function<void(PortalOutcome, std::vector<uint32_t> failed)> done) override;
  void connectToEIS(std::function<void(PortalOutcome, int fd)> done) override;
  void enable(std::function<void(PortalOutcome)> done) override;
  void disable(std::function<void(PortalOutcome)> done) override;
  void release(uint32_t activationID, std::optional<Point> cursorPosition) override;
  void closeSession() override;
  // The bus connection broke: the session and every request are gone, reported as the portal's
  // close.
  void connectionLost() { sessionEnded(); }

  [[nodiscard]] const std::string& sessionHandle() const { return session_; }

 private:
  struct Request;
  // The outcome and, when it succeeded, the Response's results at their read position.
  using Results = std::function<void(PortalOutcome, sd_bus_message* results)>;

  // Starts a request whose outcome comes as a Response: `append` adds the call's arguments after
  // the options' handle_token entry is known; `answered` gets the Response.
  void request(const char* method,
               const std::function<int(sd_bus_message*, const std::string& token)>& append,
               Results answered);
  // A plain call on the session: (o session, a{sv} options) plus what `append` adds to the options.
  void sessionCall(const char* method,
                   const std::function<int(sd_bus_message*)>& options,
                   std::function<void(PortalOutcome, sd_bus_message* reply)> done);
  void finish(const std::string& token);
  // Ends the request `token` and tells its caller, unless it is gone already.
  void complete(const std::string& token, PortalOutcome outcome, sd_bus_message* message);
  // The same from a task of its own, for a call that never left.
  void failSoon(const std::string& token, std::string why);
  // A new session generation: every request in flight is dropped unanswered.
  void dropRequests();
  void sessionEnded();
  // Runs a signal's callback from a task of its own, unless the session has changed by then.
  void deliver(std::function<void()> signal);
  [[nodiscard]] bool fromPortal(sd_bus_message* message) const;
  [[nodiscard]] bool forSession(sd_bus_message* message) const;

  static int onCallReply(sd_bus_message* reply, void* data, sd_bus_error* error);
  static int onSignal(sd_bus_message* message, void* data, sd_bus_error* error);
  static int onSessionClosed(sd_bus_message* message, void* data, sd_bus_error* error);

  sd_bus* bus_;
  Executor& main_;
  std::function<void()> sent_;
  BusNameOwner portal_;
  uint64_t nextToken_ = 1;
  std::map<std::string, std::unique_ptr<Request>> requests_;
  std::string session_;
  uint64_t sessionGeneration_ = 0;
  BusSlotPtr signals_;
  BusSlotPtr closed_;
  LifetimeGuard guard_;
};

}  // namespace korvane
