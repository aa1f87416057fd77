/*
 * Serves the portal's D-Bus interfaces from one connection, records what the client asked in
 * public fields, and lets a test play the desktop by raising signals afterwards. Calls are
 * dispatched inside process(): a handler reads the message, replies with a Request path built from
 * the caller's name and token, then emits Response on that path. The answer fields are read at
 * that moment, so set them before pumping. CreateSession has to succeed before the signal methods
 * are used, because they carry the session path it stored.
 */
#pragma once

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/dbus/bus_object.h"

namespace korvane::testing {

// The GlobalShortcuts part of xdg-desktop-portal, and its host registry, on a private bus: each
// call is answered through a Request's Response as the real portal does (reply first, Response
// after), with the answers the test sets.
class FakeShortcutsPortal {
 public:
  struct Asked {
    std::string id;
    std::string description;
    std::string preferredTrigger;  // empty when none was given
  };

  // With withInterface false the name and the registry still appear but GlobalShortcuts does not,
  // which is how a test gets a portal without shortcut support. If the connection cannot start,
  // ready() stays false.
  explicit FakeShortcutsPortal(const std::string& address, bool withInterface = true) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    // Makes sd-bus say Hello to the daemon and get a unique name; without it the connection is
    // treated as peer-to-peer and cannot own a name.
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0)
      return;
    if (withInterface) {
      // The null slot ties the registration to the bus, so it is released with bus_. `this`
      // reaches the handlers as `data`, hence the object must not be copied or moved.
      sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                               "org.freedesktop.portal.GlobalShortcuts", kShortcuts.data(), this);
    }
    sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop",
                             "org.freedesktop.host.portal.Registry", kRegistry.data(), this);
    // A fallback answers for every path under the prefix, so session paths invented later by
    // tokenPath() need no registration of their own.
    sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/portal/desktop/session",
                               "org.freedesktop.portal.Session", kSession.data(), nullptr, this);
    // Requested last, so that a client woken by the name's appearance finds the objects in place.
    // With flags 0 the request fails if another connection owns the name.
    ready_ = sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) >= 0;
  }
  ~FakeShortcutsPortal() { sd_bus_flush_close_unref(bus_); }
  FakeShortcutsPortal(const FakeShortcutsPortal&) = delete;
  FakeShortcutsPortal& operator=(const FakeShortcutsPortal&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] int fd() const { return sd_bus_get_fd(bus_); }
  [[nodiscard]] sd_bus* bus() const { return bus_; }
  void process() {
    // Each step handles at most one message and returns 0 once nothing is left. Draining matters
    // because sd-bus may hold messages it has already read, which polling fd() would not report.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
  }

  // Answers of the next calls.
  uint32_t createResponse = 0;
  // Sent as the Response code: 0 adds the results, any other value sends an empty dictionary. It
  // stays in force until the test changes it.
  uint32_t bindResponse = 0;
  bool bindLeavesOut = false;  // success, but none of the shortcuts bound
  std::string triggerDescription = "Ctrl+Alt+D";

  // What was asked.
  std::string registeredAppId;
  // Counts only calls answered with createResponse 0.
  int sessionsCreated = 0;
  int sessionsClosedByClient = 0;
  // Replaced by each BindShortcuts before the answer is chosen, so it shows the request even when
  // bindResponse refuses it. changeTrigger() also lists these shortcuts.
  std::vector<Asked> lastBind;
  std::string session;  // the newest session's path
  // Set even when createResponse refuses the session.
  std::string client;   // the unique name that asked

  // The id is not looked up in lastBind, so a test can also signal a shortcut that was never
  // bound.
  void activate(const std::string& id) { shortcutSignal("Activated", id); }
  void deactivate(const std::string& id) { shortcutSignal("Deactivated", id); }
  // The user changed the keys in the desktop's settings.
  void changeTrigger(const std::string& description) {
    // Kept as well as sent, so a later bind reports the new text too.
    triggerDescription = description;
    sd_bus_message* m = nullptr;
    sd_bus_message_new_signal(bus_, &m, "/org/freedesktop/portal/desktop",
                              "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged");
    sd_bus_message_append_basic(m, 'o', session.c_str());
    sd_bus_message_open_container(m, 'a', "(sa{sv})");
    // Every bound shortcut gets the same description; with two in lastBind the array holds two
    // structs.
    for (const Asked& asked : lastBind) {
      sd_bus_message_open_container(m, 'r', "sa{sv}");
      sd_bus_message_append_basic(m, 's', asked.id.c_str());
      sd_bus_message_append(m, "a{sv}", 1, "trigger_description", "s", description.c_str());
      sd_bus_message_close_container(m);
    }
    sd_bus_message_close_container(m);
    sd_bus_send(bus_, m, nullptr);
    // sd_bus_send() takes its own reference, so this one must still be dropped.
    sd_bus_message_unref(m);
    sd_bus_flush(bus_);
  }
  // The portal ending the session, as opposed to the static overload below, which handles the
  // client's Close. It leaves `session` and the counters alone; the trailing 0 is the number of
  // dictionary entries.
  void closeSession() {
    sd_bus_emit_signal(bus_, session.c_str(), "org.freedesktop.portal.Session", "Closed", "a{sv}",
                       0);
    sd_bus_flush(bus_);
  }

 private:
  void shortcutSignal(const char* member, const std::string& id) {
    // The variadic call reads 't' as 64 bits, so the timestamp needs its explicit type; a plain 0
    // would be passed as an int. The last 0 is an empty a{sv}.
    sd_bus_emit_signal(bus_, "/org/freedesktop/portal/desktop",
                       "org.freedesktop.portal.GlobalShortcuts", member, "osta{sv}",
                       session.c_str(), id.c_str(), uint64_t{0}, 0);
    sd_bus_flush(bus_);
  }

  // Follows the portal's rule for handle paths, which lets a client subscribe to Response before
  // it calls. Sender ":1.42" with kind "request" and token "t1" gives
  // /org/freedesktop/portal/desktop/request/1_42/t1; dots are replaced because object paths do not
  // allow them.
  static std::string tokenPath(sd_bus_message* m, const char* kind, const std::string& token) {
    std::string sender = sd_bus_message_get_sender(m);
    if (!sender.empty() && sender[0] == ':')
      sender.erase(0, 1);
    for (char& c : sender) {
      if (c == '.')
        c = '_';
    }
    return std::string("/org/freedesktop/portal/desktop/") + kind + "/" + sender + "/" + token;
  }

  // The handle_token (and session_handle_token) of an a{sv} at the read position.
  static int readTokens(sd_bus_message* m, std::string& handle, std::string* session) {
    // Consumes the whole dictionary. A token that is absent leaves its string untouched, and a
    // null `session` makes session_handle_token just another key to skip.
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0)
      return r;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      const char* value = nullptr;
      if (sd_bus_message_read_basic(m, 's', &key) < 0)
        return -EINVAL;
      const std::string k = key;
      if ((k == "handle_token" || (session && k == "session_handle_token")) &&
          sd_bus_message_read(m, "v", "s", &value) >= 0) {
        (k == "handle_token" ? handle : *session) = value;
      } else {
        // An unwanted value still has to be consumed, because sd-bus refuses to leave a container
        // with unread content.
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    return sd_bus_message_exit_container(m);
  }

  static int registerApp(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeShortcutsPortal*>(data);
    const char* id = nullptr;
    if (sd_bus_message_read_basic(m, 's', &id) < 0)
      return -EINVAL;
    // Copies the text, since `id` points into the message.
    self->registeredAppId = id;
    return sd_bus_reply_method_return(m, "");
  }

  static int createSession(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeShortcutsPortal*>(data);
    std::string token;
    std::string sessionToken;
    if (readTokens(m, token, &sessionToken) < 0)
      return -EINVAL;
    self->client = sd_bus_message_get_sender(m);
    const std::string request = tokenPath(m, "request", token);
    // The reply must go out before the Response signal; both travel on this connection, so the
    // client receives them in that order.
    const int r = sd_bus_reply_method_return(m, "o", request.c_str());
    if (r < 0)
      return r;
    sd_bus_message* response = nullptr;
    sd_bus_message_new_signal(self->bus_, &response, request.c_str(),
                              "org.freedesktop.portal.Request", "Response");
    // Numbers are passed by address here, while strings are passed as the pointer itself.
    sd_bus_message_append_basic(response, 'u', &self->createResponse);
    if (self->createResponse == 0) {
      ++self->sessionsCreated;
      self->session = tokenPath(m, "session", sessionToken);
      // The handle travels as a string, not as an object path, so the client has to read the
      // variant as 's'.
      sd_bus_message_append(response, "a{sv}", 1, "session_handle", "s", self->session.c_str());
    } else {
      sd_bus_message_append(response, "a{sv}", 0);
    }
    sd_bus_send(self->bus_, response, nullptr);
    sd_bus_message_unref(response);
    sd_bus_flush(self->bus_);
    // A positive result tells sd-bus the call was handled; a negative one, as in the early
    // returns, becomes an error reply.
    return 1;
  }

  // Reads the body strictly in signature order: session, shortcuts, parent window, options. Fields
  // it has no use for are read only to reach the next one.
  static int bindShortcuts(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeShortcutsPortal*>(data);
    const char* session = nullptr;
    if (sd_bus_message_read_basic(m, 'o', &session) < 0)
      return -EINVAL;
    self->lastBind.clear();
    sd_bus_message_enter_container(m, 'a', "(sa{sv})");
    while (sd_bus_message_enter_container(m, 'r', "sa{sv}") > 0) {
      Asked asked;
      const char* id = nullptr;
      sd_bus_message_read_basic(m, 's', &id);
      asked.id = id;
      sd_bus_message_enter_container(m, 'a', "{sv}");
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        const char* value = nullptr;
        sd_bus_message_read_basic(m, 's', &key);
        sd_bus_message_read(m, "v", "s", &value);
        (std::string(key) == "description" ? asked.description : asked.preferredTrigger) = value;
        sd_bus_message_exit_container(m);
      }
      // Two levels are open here: first the a{sv} of options, then the struct around it.
      sd_bus_message_exit_container(m);
      sd_bus_message_exit_container(m);
      self->lastBind.push_back(asked);
    }
    sd_bus_message_exit_container(m);
    const char* parent = nullptr;
    sd_bus_message_read_basic(m, 's', &parent);
    std::string token;
    if (readTokens(m, token, nullptr) < 0)
      return -EINVAL;
    const std::string request = tokenPath(m, "request", token);
    const int r = sd_bus_reply_method_return(m, "o", request.c_str());
    if (r < 0)
      return r;
    sd_bus_message* response = nullptr;
    sd_bus_message_new_signal(self->bus_, &response, request.c_str(),
                              "org.freedesktop.portal.Request", "Response");
    sd_bus_message_append_basic(response, 'u', &self->bindResponse);
    sd_bus_message_open_container(response, 'a', "{sv}");
    if (self->bindResponse == 0) {
      sd_bus_message_open_container(response, 'e', "sv");
      sd_bus_message_append_basic(response, 's', "shortcuts");
      // A variant is a container of its own, so the array is opened inside it and three closes
      // follow the loop: array, variant, dictionary entry.
      sd_bus_message_open_container(response, 'v', "a(sa{sv})");
      sd_bus_message_open_container(response, 'a', "(sa{sv})");
      for (const Asked& asked : self->lastBind) {
        // Leaves the array empty but present, so the client sees code 0 with no shortcuts.
        if (self->bindLeavesOut)
          break;
        sd_bus_message_open_container(response, 'r', "sa{sv}");
        sd_bus_message_append_basic(response, 's', asked.id.c_str());
        sd_bus_message_append(response, "a{sv}", 2, "description", "s", asked.description.c_str(),
                              "trigger_description", "s", self->triggerDescription.c_str());
        sd_bus_message_close_container(response);
      }
      sd_bus_message_close_container(response);
      sd_bus_message_close_container(response);
      sd_bus_message_close_container(response);
    }
    sd_bus_message_close_container(response);
    sd_bus_send(self->bus_, response, nullptr);
    sd_bus_message_unref(response);
    sd_bus_flush(self->bus_);
    return 1;
  }

  static int closeSession(sd_bus_message* m, void* data, sd_bus_error*) {
    ++static_cast<FakeShortcutsPortal*>(data)->sessionsClosedByClient;
    return sd_bus_reply_method_return(m, "");
  }

  // sd-bus keeps a pointer to the table, so it needs static storage. The signatures must match
  // what the handlers read, as sd-bus checks them before calling.
  static constexpr auto kShortcuts =
      vtable(method("CreateSession", "a{sv}", "o", createSession),
             method("BindShortcuts", "oa(sa{sv})sa{sv}", "o", bindShortcuts));
  static constexpr auto kRegistry = vtable(method("Register", "sa{sv}", "", registerApp));
  static constexpr auto kSession = vtable(method("Close", "", "", closeSession));

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
};

}  // namespace korvane::testing
