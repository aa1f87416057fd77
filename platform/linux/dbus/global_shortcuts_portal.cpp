/*
 * Runs a portal session for global shortcuts as a chain of asynchronous requests. bind() drops the
 * old session and calls createSession(); its answer reaches created(), which stores session_ and
 * calls bindShortcuts(); that answer reaches bound(), which tells onBound. request_ holds the
 * request in progress, and a non-empty session_ means there is a session. Signals are checked
 * against the portal's owner and session_ before a callback hears of them.
 */
#include "platform/linux/dbus/global_shortcuts_portal.h"

#include <utility>

#include "platform/linux/dbus/bus_object.h"
#include "platform/linux/dbus/bus_variant.h"

namespace korvane {

namespace {

constexpr char kInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kSession[] = "org.freedesktop.portal.Session";
constexpr char kRegistry[] = "org.freedesktop.host.portal.Registry";

int appendTextProperty(sd_bus_message* m, const char* name, const std::string& value) {
  return appendBasicProperty(m, name, "s", value.c_str());
}

// The a(sa{sv}) at the read position: each shortcut's id and its trigger description.
std::optional<std::vector<GlobalShortcutsPortal::Bound>> readShortcuts(sd_bus_message* m) {
  std::vector<GlobalShortcutsPortal::Bound> out;
  if (sd_bus_message_enter_container(m, 'a', "(sa{sv})") < 0)
    return std::nullopt;
  int r = 0;
  // Entering gives 1 for each struct, 0 at the end of the array and a negative value on error. An
  // error anywhere discards the whole list, so callers never see part of one.
  while ((r = sd_bus_message_enter_container(m, 'r', "sa{sv}")) > 0) {
    const char* id = nullptr;
    if (sd_bus_message_read_basic(m, 's', &id) < 0 || id == nullptr)
      return std::nullopt;
    GlobalShortcutsPortal::Bound bound{id, {}};
    if (readDictionary(m, [&](std::string_view key) {
          // False for other keys, and for a trigger description that is not text, makes
          // readDictionary skip the value; the description then stays empty.
          return key == "trigger_description" && keep(variantText(m), bound.triggerDescription);
        }) < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(m) < 0)
      return std::nullopt;
    out.push_back(std::move(bound));
  }
  if (r < 0 || sd_bus_message_exit_container(m) < 0)
    return std::nullopt;
  return out;
}

}  // namespace

std::unique_ptr<GlobalShortcutsPortal> GlobalShortcutsPortal::open(Executor& main,
                                                                   std::string appId,
                                                                   const std::string& address) {
  auto connection = BusConnection::open(main, BusKind::session, address);
  if (!connection)
    return nullptr;
  std::unique_ptr<GlobalShortcutsPortal> portal(
      new GlobalShortcutsPortal(main, std::move(connection), std::move(appId)));
  // If either signal match fails, the object is destroyed here. Its close() sends nothing, since
  // session_ is still empty.
  if (!portal->subscribe())
    return nullptr;
  return portal;
}

// bus_ is taken from the member connection_, because the parameter has been moved from by then.
// This relies on connection_ being declared before bus_.
GlobalShortcutsPortal::GlobalShortcutsPortal(Executor& main,
                                             std::unique_ptr<BusConnection> connection,
                                             std::string appId)
    : main_(main),
      connection_(std::move(connection)),
      bus_(connection_->bus()),
      appId_(std::move(appId)) {}

GlobalShortcutsPortal::~GlobalShortcutsPortal() {
  // Goes first: it sends Close while the connection is still there, and drops request_, which was
  // given *portal_, before portal_ itself goes.
  close();
  activated_.reset();
  changed_.reset();
  portal_.reset();
}

bool GlobalShortcutsPortal::subscribe() {
  // The signal handlers ask portal_ who sent a message, so it has to exist before they can be
  // dispatched.
  portal_ = std::make_unique<BusNameOwner>(bus_, kPortalService);
  portal_->onChanged = [this](const std::string& owner) {
    // A portal that goes away takes its sessions along.
    if (owner.empty() && hasSession())
      lost();
  };
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal_async(bus_, &slot, kPortalService, kPortalPath, kInterface, "Activated",
                                onActivatedSignal, nullptr, this) < 0) {
    return false;
  }
  activated_.reset(slot);
  slot = nullptr;
  if (sd_bus_match_signal_async(bus_, &slot, kPortalService, kPortalPath, kInterface,
                                "ShortcutsChanged", onShortcutsChanged, nullptr, this) < 0) {
    return false;
  }
  changed_.reset(slot);
  return true;
}

std::string GlobalShortcutsPortal::nextToken() {
  // tokens_ only grows, so no token comes twice from one object. The first bind() uses korvane1
  // with korvane_session1, then korvane2 for BindShortcuts; the next starts at korvane3 with
  // korvane_session3.
  return "korvane" + std::to_string(++tokens_);
}

void GlobalShortcutsPortal::bind(std::vector<Shortcut> shortcuts) {
  close();
  shortcuts_ = std::move(shortcuts);
  if (!registered_ && !appId_.empty()) {
    // Before any other portal call on this connection; a portal without the registry, or one
    // that knows us already, refuses, which changes nothing.
    registered_ = true;
    // Sent without a callback, so the result is not awaited. Messages leave a connection in order,
    // which puts Register ahead of the CreateSession below.
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus_, &call, kPortalService, kPortalPath, kRegistry,
                                       "Register") >= 0 &&
        sd_bus_message_append(call, "s", appId_.c_str()) >= 0 &&
        sd_bus_message_open_container(call, 'a', "{sv}") >= 0 &&
        sd_bus_message_close_container(call) >= 0) {
      (void)sd_bus_call_async(bus_, nullptr, call, nullptr, nullptr, 0);
    }
    sd_bus_message_unref(call);
  }
  createSession();
  // Writes the queued calls out now instead of at the next dispatch.
  sd_bus_flush(bus_);
}

void GlobalShortcutsPortal::createSession() {
  const std::string token = nextToken();
  const std::string sessionToken = "korvane_session" + std::to_string(tokens_);
  sd_bus_message* call = nullptr;
  // From here r carries the first failure: every later step is skipped, and so is the send.
  int r = sd_bus_message_new_method_call(bus_, &call, kPortalService, kPortalPath, kInterface,
                                         "CreateSession");
  if (r >= 0)
    r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0)
    r = appendTextProperty(call, "handle_token", token);
  if (r >= 0)
    r = appendTextProperty(call, "session_handle_token", sessionToken);
  if (r >= 0)
    r = sd_bus_message_close_container(call);
  if (r >= 0) {
    request_ = PortalRequest::send(
        bus_, *portal_, call, token,
        [this](PortalAnswer answer, sd_bus_message* results) { created(answer, results); });
  }
  sd_bus_message_unref(call);
  // bind() emptied request_ through close(), so if it is still empty here, nothing was sent,
  // whether building or sending failed.
  if (!request_ && onBound) {
    // Told from a task of its own, as from the bus.
    main_.post([this, alive = std::weak_ptr<int>(alive_)] {
      // alive_ is tested first because the other conditions read members of an object that may be
      // gone. The rest keep quiet if a later bind() has a request or session under way.
      if (!alive.expired() && !request_ && !hasSession() && onBound)
        onBound(PortalAnswer::failed, {});
    });
  }
}

void GlobalShortcutsPortal::created(PortalAnswer answer, sd_bus_message* results) {
  // Emptied so that bindShortcuts() can tell from request_ whether its own request went out.
  request_.reset();
  std::string session;
  if (answer == PortalAnswer::success) {
    (void)readDictionary(results, [&](std::string_view key) {
      // Specified as a string by mistake; an object path is taken too.
      return key == "session_handle" &&
             (keep(variantText(results, "s"), session) || keep(variantText(results, "o"), session));
    });
    // A success without a usable handle counts as failed. The handle becomes the path of later
    // calls and of a match, so "abc", with no leading slash, is turned down before it reaches
    // session_.
    if (session.empty() || sd_bus_object_path_is_valid(session.c_str()) == 0)
      answer = PortalAnswer::failed;
  }
  if (answer != PortalAnswer::success) {
    if (onBound)
      onBound(answer, {});
    return;
  }
  // Set before the next steps, since both the Closed match and BindShortcuts use it.
  session_ = session;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_match_signal_async(bus_, &slot, kPortalService, session_.c_str(), kSession, "Closed",
                                onSessionClosed, nullptr, this) >= 0) {
    closed_.reset(slot);
  }
  bindShortcuts();
}

void GlobalShortcutsPortal::bindShortcuts() {
  const std::string token = nextToken();
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, kPortalService, kPortalPath, kInterface,
                                         "BindShortcuts");
  if (r >= 0)
    r = sd_bus_message_append_basic(call, 'o', session_.c_str());
  if (r >= 0)
    r = sd_bus_message_open_container(call, 'a', "(sa{sv})");
  // Each shortcut becomes one struct of its id and a dictionary. With no shortcuts the array is
  // still written, only empty.
  for (const Shortcut& shortcut : shortcuts_) {
    if (r >= 0)
      r = sd_bus_message_open_container(call, 'r', "sa{sv}");
    if (r >= 0)
      r = sd_bus_message_append_basic(call, 's', shortcut.id.c_str());
    if (r >= 0)
      r = sd_bus_message_open_container(call, 'a', "{sv}");
    if (r >= 0)
      r = appendTextProperty(call, "description", shortcut.description);
    // Without a preferred trigger the key is left out, not sent as empty text.
    if (r >= 0 && shortcut.preferredTrigger)
      r = appendTextProperty(call, "preferred_trigger", *shortcut.preferredTrigger);
    if (r >= 0)
      r = sd_bus_message_close_container(call);
    if (r >= 0)
      r = sd_bus_message_close_container(call);
  }
  if (r >= 0)
    r = sd_bus_message_close_container(call);
  if (r >= 0)
    r = sd_bus_message_append_basic(call, 's', "");  // no window of ours to be the dialog's parent
  if (r >= 0)
    r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0)
    r = appendTextProperty(call, "handle_token", token);
  if (r >= 0)
    r = sd_bus_message_close_container(call);
  if (r >= 0) {
    request_ = PortalRequest::send(
        bus_, *portal_, call, token,
        [this](PortalAnswer answer, sd_bus_message* results) { bound(answer, results); });
  }
  sd_bus_message_unref(call);
  // Reported directly, unlike in createSession(), because this already runs inside the answer to
  // CreateSession. bound() reads the results only on success, so null will do.
  if (!request_)
    bound(PortalAnswer::failed, nullptr);
}

void GlobalShortcutsPortal::bound(PortalAnswer answer, sd_bus_message* results) {
  request_.reset();
  std::vector<Bound> shortcuts;
  if (answer == PortalAnswer::success) {
    bool read = false;
    (void)readDictionary(results, [&](std::string_view key) {
      // A value of another type is not entered, and false has it skipped.
      if (key != "shortcuts" || sd_bus_message_enter_container(results, 'v', "a(sa{sv})") <= 0)
        return false;
      auto list = readShortcuts(results);
      (void)sd_bus_message_exit_container(results);
      read = keep(std::move(list), shortcuts);
      return true;
    });
    // An unreadable list leaves the answer a success with no shortcuts, and the session stays. If
    // "shortcuts" came twice, the last one decides, so a list kept from the first is dropped here.
    if (!read)
      shortcuts.clear();
  }
  // Closed before onBound runs, so the handler sees hasSession() as false and may call bind() at
  // once.
  if (answer != PortalAnswer::success)
    close();
  if (onBound)
    onBound(answer, shortcuts);
}

// Can be called at any time: with no session it sends nothing. The path is needed for the Close
// call, so session_ is cleared last, and dropping closed_ keeps the session's own Closed signal
// from reaching lost().
void GlobalShortcutsPortal::close() {
  request_.reset();
  if (!session_.empty()) {
    (void)sd_bus_call_method_async(bus_, nullptr, kPortalService, session_.c_str(), kSession,
                                   "Close", nullptr, nullptr, "");
    sd_bus_flush(bus_);
  }
  closed_.reset();
  session_.clear();
}

// Sends no Close, as the session has already ended on the portal's side. The state is cleared
// before onClosed, so its handler can bind() again.
void GlobalShortcutsPortal::lost() {
  request_.reset();
  closed_.reset();
  session_.clear();
  if (onClosed)
    onClosed();
}

// Reads the session path that begins the signal's arguments, which moves the read position on.
// Handlers must call it once, before they read what follows.
bool GlobalShortcutsPortal::ours(sd_bus_message* message) {
  if (session_.empty() || !portal_->sent(message))
    return false;
  const char* session = nullptr;
  return sd_bus_message_read_basic(message, 'o', &session) >= 0 && session != nullptr &&
         session_ == session;
}

int GlobalShortcutsPortal::onActivatedSignal(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<GlobalShortcutsPortal*>(data);
  const char* id = nullptr;
  if (!self->ours(message) || sd_bus_message_read_basic(message, 's', &id) < 0 || id == nullptr)
    return 0;
  if (self->onActivated)
    self->onActivated(id);
  return 0;
}

int GlobalShortcutsPortal::onShortcutsChanged(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<GlobalShortcutsPortal*>(data);
  if (!self->ours(message))
    return 0;
  // A list that cannot be read is ignored, not passed on as an empty one.
  auto shortcuts = readShortcuts(message);
  if (shortcuts && self->onChanged)
    self->onChanged(*shortcuts);
  return 0;
}

int GlobalShortcutsPortal::onSessionClosed(sd_bus_message* message, void* data, sd_bus_error*) {
  auto* self = static_cast<GlobalShortcutsPortal*>(data);
  const char* path = sd_bus_message_get_path(message);
  // Closed is matched by the object path it was sent from, not by an argument, so ours() does not
  // fit here.
  if (!self->portal_->sent(message) || path == nullptr || self->session_ != path)
    return 0;
  self->lost();
  return 0;
}

}  // namespace korvane
