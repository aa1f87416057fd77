/*
 * Sends a method call to the desktop portal and turns its outcome into one answer. `send`
 * subscribes to the Response signal and then makes the call; `onReply` ends the request on an
 * error or adds a subscription on the path the reply names, and `onResponse` ends it with the code
 * the signal carries. Both handlers get the request as a raw pointer, so the request itself holds
 * the slots that lead to them. Each ending goes through `finish`, which drops those slots before
 * it runs the answer.
 */
#include "platform/linux/dbus/portal_request.h"

#include <algorithm>
#include <array>
#include <utility>

namespace korvane {

namespace {

constexpr char kRequest[] = "org.freedesktop.portal.Request";

// Tells errors that mean nothing answers at that name, path or method from errors of a call that
// was handled; `onReply` maps the first kind to `missing` and the rest to `failed`.
bool isMissing(const sd_bus_error* error) {
  constexpr std::array<const char*, 5> kMissing = {
      "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.UnknownMethod", "org.freedesktop.DBus.Error.UnknownInterface",
      "org.freedesktop.DBus.Error.UnknownObject"};
  return std::ranges::any_of(kMissing,
                             [&](const char* name) { return sd_bus_error_has_name(error, name); });
}

}  // namespace

std::string busErrorText(const sd_bus_error* error) {
  if (error == nullptr)
    return {};
  if (error->message != nullptr)
    return error->message;
  return error->name != nullptr ? error->name : "";
}

// A unique name of :1.42 loses its colon and has its dot replaced, so the token t gives
// /org/freedesktop/portal/desktop/request/1_42/t. The portal builds the same path by the same
// rule, which is why it can be watched in advance.
std::string PortalRequest::path(sd_bus* bus, std::string_view token) {
  const char* unique = nullptr;
  std::string sender;
  if (sd_bus_get_unique_name(bus, &unique) >= 0 && unique != nullptr)
    sender = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : sender) {
    if (c == '.')
      c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + std::string(token);
}

PortalRequest::PortalRequest(sd_bus* bus, const BusNameOwner& portal, ExplainedAnswer answer)
    : bus_(bus), portal_(portal), answer_(std::move(answer)) {}

std::unique_ptr<PortalRequest> PortalRequest::send(sd_bus* bus,
                                                   const BusNameOwner& portal,
                                                   sd_bus_message* call,
                                                   const std::string& token,
                                                   Answer answer) {
  // This form's answer takes no reason, so the wrapper drops it and both forms share one way of
  // sending.
  return send(bus, portal, call, token, 0,
              [answer = std::move(answer)](PortalAnswer outcome, sd_bus_message* results,
                                           const std::string&) { answer(outcome, results); });
}

std::unique_ptr<PortalRequest> PortalRequest::send(sd_bus* bus,
                                                   const BusNameOwner& portal,
                                                   sd_bus_message* call,
                                                   const std::string& token,
                                                   uint64_t timeout,
                                                   ExplainedAnswer answer) {
  std::unique_ptr<PortalRequest> request(new PortalRequest(bus, portal, std::move(answer)));
  request->path_ = path(bus, token);
  // From here on a null result is the only sign of failure: the request is destroyed and its
  // answer is not called.
  if (!request->watch(request->path_, request->response_))
    return nullptr;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_async(bus, &slot, call, onReply, request.get(), timeout) < 0)
    return nullptr;
  request->call_.reset(slot);
  return request;
}

// `slot` is replaced only on success, so a failed subscription leaves an earlier one as it was.
bool PortalRequest::watch(const std::string& path, BusSlotPtr& slot) {
  sd_bus_slot* made = nullptr;
  if (sd_bus_match_signal_async(bus_, &made, kPortalService, path.c_str(), kRequest, "Response",
                                onResponse, nullptr, this) < 0) {
    return false;
  }
  slot.reset(made);
  return true;
}

// The answer is moved into a local before it runs, so the function stays alive even if it destroys
// the request, and a second call finds nothing to run. `why` belongs to the calling handler and
// outlives the request too.
void PortalRequest::finish(PortalAnswer answer, sd_bus_message* results, const std::string& why) {
  response_.reset();
  replied_.reset();
  call_.reset();
  // The answer may end this request.
  if (auto done = std::exchange(answer_, nullptr))
    done(answer, results, why);
}

int PortalRequest::onReply(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* self = static_cast<PortalRequest*>(data);
  self->call_.reset();
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    self->finish(isMissing(error) ? PortalAnswer::missing : PortalAnswer::failed, nullptr,
                 busErrorText(error));
    return 0;
  }
  const char* handle = nullptr;
  // A reply that names the watched path needs nothing more; the request goes on waiting for its
  // Response.
  if (sd_bus_message_read_basic(reply, 'o', &handle) >= 0 && handle != nullptr &&
      self->path_ != handle) {
    // An older portal chose the path itself.
    if (!self->watch(handle, self->replied_))
      self->finish(PortalAnswer::failed, nullptr, "cannot subscribe to the response");
  }
  return 0;
}

int PortalRequest::onResponse(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<PortalRequest*>(data);
  // A signal from another sender is skipped with the subscription left in place, so the portal's
  // own can still arrive.
  if (!self->portal_.sent(message))
    return 0;
  // A code that cannot be read counts as 2 and so ends in the default case, never as success.
  uint32_t response = 2;
  if (sd_bus_message_read_basic(message, 'u', &response) < 0)
    response = 2;
  const std::string why = "response " + std::to_string(response);
  switch (response) {
    case 0:
      // Reading the code has moved the message on to the results, which is where the answer
      // starts.
      self->finish(PortalAnswer::success, message, why);
      break;
    case 1:
      self->finish(PortalAnswer::cancelled, nullptr, why);
      break;
    default:
      self->finish(PortalAnswer::failed, nullptr, why);
      break;
  }
  return 0;
}

}  // namespace korvane
