#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/linux/dbus/bus_connection.h"
#include "platform/linux/dbus/bus_name_owner.h"

namespace korvane {

// The freedesktop portals' service and object.
inline constexpr char kPortalService[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// How a portal request ended.
enum class PortalAnswer {
  success,    // Response 0
  cancelled,  // Response 1: the user said no or closed the dialog
  failed,     // Response 2 or another number, or the call itself failed
  missing,    // no portal, or none with this interface or method
};

// An error reply's text for a log: its message, else its name.
[[nodiscard]] std::string busErrorText(const sd_bus_error* error);

// One portal call answered through a Request object: Response is matched on the path the portal
// will use (our unique name and the call's handle_token) before the call leaves, so that a quick
// answer is not missed, and on the path the reply names when that differs. A Response counts only
// from the portal's owner. `answer` is called once, from the bus's dispatch, with the results'
// a{sv} at the read position on success (null otherwise); it may destroy the request. Destroying
// it first drops the answer. Lives on the executor that services the bus.
class PortalRequest {
 public:
  using Answer = std::function<void(PortalAnswer, sd_bus_message* results)>;
  // The same, with the reason for a log: the error's text, or the Response code ("response 1").
  using ExplainedAnswer =
      std::function<void(PortalAnswer, sd_bus_message* results, const std::string& why)>;

  // The Request object path for `token` on `bus`.
  [[nodiscard]] static std::string path(sd_bus* bus, std::string_view token);

  // Sends `call`, a method call that carries `token` as its handle_token; absent when it cannot
  // be sent.
  [[nodiscard]] static std::unique_ptr<PortalRequest> send(sd_bus* bus,
                                                           const BusNameOwner& portal,
                                                           sd_bus_message* call,
                                                           const std::string& token,
                                                           Answer answer);
  // With a timeout for the call's reply in microseconds (0: sd-bus's own).
  [[nodiscard]] static std::unique_ptr<PortalRequest> send(sd_bus* bus,
                                                           const BusNameOwner& portal,
                                                           sd_bus_message* call,
                                                           const std::string& token,
                                                           uint64_t timeout,
                                                           ExplainedAnswer answer);
  PortalRequest(const PortalRequest&) = delete;
  PortalRequest& operator=(const PortalRequest&) = delete;
  ~PortalRequest() = default;

 private:
  PortalRequest(sd_bus* bus, const BusNameOwner& portal, ExplainedAnswer answer);
  bool watch(const std::string& path, BusSlotPtr& slot);
  void finish(PortalAnswer answer, sd_bus_message* results, const std::string& why);
  static int onReply(sd_bus_message* reply, void* data, sd_bus_error* error);
  static int onResponse(sd_bus_message* message, void* data, sd_bus_error* error);

  sd_bus* bus_;
  const BusNameOwner& portal_;
  ExplainedAnswer answer_;
  std::string path_;
  BusSlotPtr response_;
  BusSlotPtr replied_;  // Response on the path the reply named, when another
  BusSlotPtr call_;
};

}  // namespace korvane
