/*
 * Carries input capture sessions over sd-bus to the desktop portal and brings its answers and
 * signals back. Calls answered by a Response go through request(), those with a plain reply
 * through sessionCall(); both keep a Request in requests_ under a token until complete() takes it
 * out and runs its callback. createSession() must have succeeded before the other calls can work,
 * because its answer fills session_, the path they name. Ending or closing a session advances
 * sessionGeneration_, so that late answers and queued signals of the old one are dropped. Signals
 * are parsed inside the bus callback but handed on from tasks posted to main_.
 */
#include "platform/linux/wayland/portal_input_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <utility>

#include "platform/linux/dbus/bus_object.h"
#include "platform/linux/dbus/bus_variant.h"

namespace korvane {

namespace {

constexpr const char* kSessionInterface = "org.freedesktop.portal.Session";
constexpr std::string_view kTokenPrefix = "korvane";

std::optional<Point> variantPoint(sd_bus_message* m) {
  // The type is checked before reading, so a variant of another type gives no point and not a
  // failed read halfway through the message.
  if (!variantHolds(m, "(dd)"))
    return std::nullopt;
  double x = 0;
  double y = 0;
  if (sd_bus_message_read(m, "v", "(dd)", &x, &y) < 0)
    return std::nullopt;
  return Point{x, y};
}

// Reads a variant holding a(uuii) into `zones`.
bool readZones(sd_bus_message* m, std::vector<PortalZone>& zones) {
  if (!variantHolds(m, "a(uuii)"))
    return false;
  // Two levels are entered, the variant and then the array, and both have to be left again before
  // the caller can read the next entry.
  if (sd_bus_message_enter_container(m, 'v', "a(uuii)") < 0 ||
      sd_bus_message_enter_container(m, 'a', "(uuii)") < 0) {
    return false;
  }
  PortalZone zone;
  int r = 0;
  while ((r = sd_bus_message_read(m, "(uuii)", &zone.width, &zone.height, &zone.x, &zone.y)) > 0)
    zones.push_back(zone);
  // The loop stops at 0 for the end of the array and at a negative value for an error, and only
  // the first counts as success. The exits leave the array, then the variant. After a failure,
  // zones already read stay in the vector, so the result must be checked.
  return r >= 0 && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// Appends to `values` and treats an empty array as success. As in readZones(), a failure may leave
// some numbers behind.
bool readUints(sd_bus_message* m, std::vector<uint32_t>& values) {
  if (!variantHolds(m, "au"))
    return false;
  if (sd_bus_message_enter_container(m, 'v', "au") < 0 ||
      sd_bus_message_enter_container(m, 'a', "u") < 0) {
    return false;
  }
  uint32_t value = 0;
  int r = 0;
  while ((r = sd_bus_message_read_basic(m, 'u', &value)) > 0)
    values.push_back(value);
  return r >= 0 && sd_bus_message_exit_container(m) >= 0 && sd_bus_message_exit_container(m) >= 0;
}

// A string is passed as its character pointer, a number by its address, so the number must live
// until this returns.
int appendEntry(sd_bus_message* m, const char* key, const char* type, const void* value) {
  return appendBasicProperty(m, key, type, value);
}

// A request's options: its handle_token, then what `more` adds.
int appendRequestOptions(sd_bus_message* m,
                         const std::string& token,
                         const std::function<int(sd_bus_message*)>& more = nullptr) {
  // Each step runs only while r is not negative, so the first error is the one returned and
  // nothing is appended after it.
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0)
    r = appendEntry(m, "handle_token", "s", token.c_str());
  if (r >= 0 && more)
    r = more(m);
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  return r;
}

// Only a cancelled request counts as a refusal, so the user's no can be told from a portal that
// does not work. A failed or missing answer ends up as unusable.
PortalOutcome outcomeOf(PortalAnswer answer, const std::string& why) {
  switch (answer) {
    case PortalAnswer::success:
      return PortalOutcome::ok();
    case PortalAnswer::cancelled:
      return PortalOutcome::refused(why);
    case PortalAnswer::failed:
    case PortalAnswer::missing:
      break;
  }
  return PortalOutcome::unusable(why);
}

}  // namespace

// One call in flight: a Response awaited, or a plain reply.
struct PortalInputCapture::Request {
  // The static reply handler is given only the Request and finds its object through this.
  PortalInputCapture* owner = nullptr;
  std::string token;
  // Set for calls made by request(); those made by sessionCall() hold `call` instead.
  std::unique_ptr<PortalRequest> response;
  BusSlotPtr call;
  Results done;
  uint64_t generation = 0;  // the session it was asked of
};

PortalInputCapture::PortalInputCapture(sd_bus* bus, Executor& main, std::function<void()> sent)
    : bus_(bus), main_(main), sent_(std::move(sent)), portal_(bus, kPortalName) {
  sd_bus_slot* slot = nullptr;
  // No member is named, so this one match takes every signal of the interface and onSignal() sorts
  // them by name. If subscribing fails, signals_ stays empty and construction goes on.
  if (sd_bus_match_signal_async(bus_, &slot, kPortalName, kPortalPath, kInterface, nullptr,
                                onSignal, nullptr, this) >= 0) {
    signals_.reset(slot);
  }
  // Any session's Closed, subscribed before there is one: it may follow the creation at once.
  slot = nullptr;
  if (sd_bus_match_signal_async(bus_, &slot, kPortalName, nullptr, kSessionInterface, "Closed",
                                onSessionClosed, nullptr, this) >= 0) {
    closed_.reset(slot);
  }
  // A session left behind by an earlier owner of the name is that owner's, not ours.
  portal_.onChanged = [this](const std::string&) {
    if (!session_.empty())
      sessionEnded();
  };
  if (sent_)
    sent_();
}

// Closes the session first, while the bus callbacks are still in place, then lets go of the slots
// that were given this object's address. The receiver's onClosed is not called for it.
PortalInputCapture::~PortalInputCapture() {
  closeSession();
  requests_.clear();
  signals_.reset();
  closed_.reset();
  if (sent_)
    sent_();
}

// Blocks until the portal replies or kCallTimeout runs out, and needs no PortalInputCapture. An
// error, a value of another type and version 0 all give an empty result.
std::optional<uint32_t> PortalInputCapture::version(sd_bus* bus) {
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus, &call, kPortalName, kPortalPath,
                                     "org.freedesktop.DBus.Properties", "Get") < 0) {
    return std::nullopt;
  }
  // Takes ownership before the next step that can fail, so each early return frees the message.
  BusMessagePtr owned(call);
  if (sd_bus_message_append(call, "ss", kInterface, "version") < 0)
    return std::nullopt;
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call(bus, call, kCallTimeout, &error, &reply);
  sd_bus_error_free(&error);
  if (r < 0)
    return std::nullopt;
  // Keeps the reply alive while its value is read.
  BusMessagePtr answer(reply);
  auto value = variantUint32(reply);
  if (!value || *value == 0)
    return std::nullopt;
  return value;
}

bool PortalInputCapture::fromPortal(sd_bus_message* message) const {
  return portal_.sent(message);
}

// Reads the first argument and so moves the message past it: onSignal() relies on this to find the
// options dictionary next. Without a session nothing matches.
bool PortalInputCapture::forSession(sd_bus_message* message) const {
  const char* session = nullptr;
  return !session_.empty() && sd_bus_message_read_basic(message, 'o', &session) >= 0 &&
         session != nullptr && session_ == session;
}

// `append` writes all the arguments and must put the token in as the handle_token. `answered` gets
// the results only on success and a null message otherwise, and is not called at all if the
// session is closed or ends first.
void PortalInputCapture::request(
    const char* method,
    const std::function<int(sd_bus_message*, const std::string& token)>& append,
    Results answered) {
  auto pending = std::make_unique<Request>();
  Request& req = *pending;
  req.owner = this;
  req.token = std::string(kTokenPrefix) + std::to_string(nextToken_++);
  req.done = std::move(answered);
  req.generation = sessionGeneration_;
  const std::string token = req.token;
  // Entered before anything is sent, so that a failure on the way can be completed by token like
  // an answer. Moving the pointer leaves the Request where it is, so `req` stays valid.
  requests_.emplace(token, std::move(pending));

  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus_, &call, kPortalName, kPortalPath, kInterface, method);
  BusMessagePtr owned(call);
  if (r >= 0)
    r = append(call, token);
  if (r < 0) {
    failSoon(token, std::strerror(-r));
    return;
  }
  // The callback holds the token and not the Request, so an answer for one already dropped finds
  // nothing and is ignored.
  req.response = PortalRequest::send(
      bus_, portal_, call, token, kCallTimeout,
      [this, token](PortalAnswer answer, sd_bus_message* results, const std::string& why) {
        complete(token, outcomeOf(answer, why),
                 answer == PortalAnswer::success ? results : nullptr);
      });
  if (!req.response) {
    failSoon(token, "cannot send the request");
    return;
  }
  if (sent_)
    sent_();
}

// For methods that answer in their own reply. The session path and the options dictionary are
// written here, and `options` only adds entries to it.
void PortalInputCapture::sessionCall(
    const char* method,
    const std::function<int(sd_bus_message*)>& options,
    std::function<void(PortalOutcome, sd_bus_message* reply)> done) {
  auto pending = std::make_unique<Request>();
  Request& req = *pending;
  req.owner = this;
  // Just a key for requests_, never sent to the portal. The counter is shared with request(), so
  // the keys do not collide.
  req.token = "call" + std::to_string(nextToken_++);
  req.done = std::move(done);
  req.generation = sessionGeneration_;
  const std::string token = req.token;
  requests_.emplace(token, std::move(pending));

  sd_bus_message* call = nullptr;
  // Without a session the call is not built: the error skips every step below and reaches the
  // caller through failSoon(), like any other failure.
  int r = session_.empty() ? -ENOTCONN
                           : sd_bus_message_new_method_call(bus_, &call, kPortalName, kPortalPath,
                                                            kInterface, method);
  BusMessagePtr owned(call);
  if (r >= 0)
    r = appendPath(call, session_);
  if (r >= 0)
    r = sd_bus_message_open_container(call, 'a', "{sv}");
  if (r >= 0 && options)
    r = options(call);
  if (r >= 0)
    r = sd_bus_message_close_container(call);
  sd_bus_slot* slot = nullptr;
  // sd-bus gets the address of the Request, which stays put on the heap for as long as requests_
  // holds it. The slot stored below belongs to the same Request, so the two go together.
  if (r >= 0)
    r = sd_bus_call_async(bus_, &slot, call, onCallReply, &req, kCallTimeout);
  if (r < 0) {
    failSoon(token, std::strerror(-r));
    return;
  }
  req.call.reset(slot);
  if (sent_)
    sent_();
}

void PortalInputCapture::finish(const std::string& token) {
  const auto it = requests_.find(token);
  if (it == requests_.end())
    return;
  // sd-bus holds the slot whose callback is running until that callback returns.
  requests_.erase(it);
}

void PortalInputCapture::complete(const std::string& token,
                                  PortalOutcome outcome,
                                  sd_bus_message* message) {
  const auto it = requests_.find(token);
  if (it == requests_.end())
    return;
  // The callback and the generation are taken out before the entry is erased, and the callback
  // runs last. It may start another call or close the session, and both change requests_.
  Results done = std::move(it->second->done);
  const bool current = it->second->generation == sessionGeneration_;
  finish(token);
  if (done && current)
    done(std::move(outcome), message);
}

void PortalInputCapture::failSoon(const std::string& token, std::string why) {
  // Reported from a task of its own, as every outcome is.
  main_.post(guard_.wrap([this, token, why = std::move(why)] {
    complete(token, PortalOutcome::unusable(why), nullptr);
  }));
}

int PortalInputCapture::onCallReply(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto& req = *static_cast<Request*>(data);
  PortalInputCapture& self = *req.owner;
  const std::string token = req.token;  // the request goes with its completion
  // A timeout arrives here too, as an error reply made by sd-bus itself, so a portal that never
  // answers still completes the call.
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    self.complete(token, PortalOutcome::unusable(busErrorText(sd_bus_message_get_error(reply))),
                  nullptr);
  } else if (!self.fromPortal(reply)) {
    self.complete(token, PortalOutcome::unusable("reply not from the portal"), nullptr);
  } else {
    self.complete(token, PortalOutcome::ok(), reply);
  }
  return 0;
}

// Closes any earlier session first, so at most one is held at a time.
void PortalInputCapture::createSession(std::function<void(PortalOutcome)> done) {
  closeSession();
  // Reads the counter without advancing it; request() then takes the same number. At 5 the session
  // token is "korvanes5" and the request token "korvane5", and the next creation gets a higher
  // number.
  const std::string sessionToken = std::string(kTokenPrefix) + "s" + std::to_string(nextToken_);
  request(
      "CreateSession",
      [sessionToken](sd_bus_message* m, const std::string& token) {
        int r = appendText(m, "");  // no parent window
        if (r >= 0) {
          r = appendRequestOptions(m, token, [&](sd_bus_message* options) {
            const uint32_t capabilities = kCapabilities;
            int w = appendEntry(options, "session_handle_token", "s", sessionToken.c_str());
            if (w >= 0)
              w = appendEntry(options, "capabilities", "u", &capabilities);
            return w;
          });
        }
        return r;
      },
      [this, done = std::move(done)](PortalOutcome outcome, sd_bus_message* results) {
        std::string handle;
        if (outcome.succeeded() && results != nullptr) {
          (void)readDictionary(results, [&](std::string_view key) {
            // The handle is tried as an object path first, then as variantText() reads it by
            // default.
            return key == "session_handle" &&
                   (keep(variantText(results, "o"), handle) || keep(variantText(results), handle));
          });
          // Without a handle no later call could name the session, so a success that lacks one is
          // turned into a failure.
          if (handle.empty())
            outcome = PortalOutcome::unusable("no session handle");
        }
        // Set before `done` runs, so that the callback can ask for the zones straight away.
        if (outcome.succeeded())
          session_ = handle;
        done(outcome);
      });
}

void PortalInputCapture::getZones(std::function<void(PortalOutcome, PortalZones)> done) {
  const std::string session = session_;
  request(
      "GetZones",
      [session](sd_bus_message* m, const std::string& token) {
        int r = appendPath(m, session);
        if (r >= 0)
          r = appendRequestOptions(m, token);
        return r;
      },
      [done = std::move(done)](PortalOutcome outcome, sd_bus_message* results) {
        PortalZones zones;
        // Kept apart from the list itself: an empty list of zones is an answer, while a missing or
        // unreadable one makes the outcome unusable. A missing zone_set only leaves the default
        // number.
        bool haveZones = false;
        if (outcome.succeeded() && results != nullptr) {
          (void)readDictionary(results, [&](std::string_view key) {
            if (key == "zones")
              return haveZones = readZones(results, zones.zones);
            if (key == "zone_set")
              return keep(variantUint32(results), zones.zoneSet);
            return false;
          });
        }
        if (outcome.succeeded() && !haveZones)
          outcome = PortalOutcome::unusable("no zones");
        done(outcome, std::move(zones));
      });
}

void PortalInputCapture::setPointerBarriers(
    const std::vector<PointerBarrier>& barriers,
    uint32_t zoneSet,
    std::function<void(PortalOutcome, std::vector<uint32_t> failed)> done) {
  const std::string session = session_;
  request(
      "SetPointerBarriers",
      [session, barriers, zoneSet](sd_bus_message* m, const std::string& token) {
        // The order is fixed by the method: session path, options, the array of barriers, then the
        // zone set they were computed for.
        int r = appendPath(m, session);
        if (r >= 0)
          r = appendRequestOptions(m, token);
        // An array of dictionaries, one for each barrier. With no barriers it is opened and closed
        // empty, which is still a valid argument.
        if (r >= 0)
          r = sd_bus_message_open_container(m, 'a', "a{sv}");
        for (const PointerBarrier& barrier : barriers) {
          if (r >= 0)
            r = sd_bus_message_open_container(m, 'a', "{sv}");
          if (r >= 0)
            r = appendEntry(m, "barrier_id", "u", &barrier.barrierID);
          if (r >= 0) {
            r = appendProperty(m, "position", "(iiii)", [&](sd_bus_message* to) {
              return sd_bus_message_append(to, "(iiii)", barrier.x1, barrier.y1, barrier.x2,
                                           barrier.y2);
            });
          }
          if (r >= 0)
            r = sd_bus_message_close_container(m);
        }
        if (r >= 0)
          r = sd_bus_message_close_container(m);
        if (r >= 0)
          r = sd_bus_message_append_basic(m, 'u', &zoneSet);
        return r;
      },
      [done = std::move(done)](PortalOutcome outcome, sd_bus_message* results) {
        std::vector<uint32_t> failed;
        if (outcome.succeeded() && results != nullptr) {
          (void)readDictionary(results, [&](std::string_view key) {
            // The call can succeed while single barriers were turned down, so the receiver has to
            // look at this list as well as at the outcome.
            return key == "failed_barriers" && readUints(results, failed);
          });
        }
        done(std::move(outcome), std::move(failed));
      });
}

// On success the receiver owns the descriptor and must close it; on failure it gets -1.
void PortalInputCapture::connectToEIS(std::function<void(PortalOutcome, int fd)> done) {
  sessionCall("ConnectToEIS", nullptr,
              [done = std::move(done)](PortalOutcome outcome, sd_bus_message* reply) {
                int fd = -1;
                if (outcome.succeeded()) {
                  // The duplicate gets the lowest free number from 3 up, clear of the standard
                  // streams, and is closed on exec. If the read or the duplication fails, fd stays
                  // negative and the outcome becomes unusable.
                  int borrowed = -1;
                  // The message owns its descriptor: ours is a duplicate.
                  if (sd_bus_message_read_basic(reply, 'h', &borrowed) >= 0 && borrowed >= 0)
                    fd = fcntl(borrowed, F_DUPFD_CLOEXEC, 3);
                  if (fd < 0)
                    outcome = PortalOutcome::unusable("no descriptor");
                }
                done(std::move(outcome), fd);
              });
}

// Reports only that the portal accepted the call. The desktop's own Disabled comes separately,
// through onSignal().
void PortalInputCapture::enable(std::function<void(PortalOutcome)> done) {
  sessionCall("Enable", nullptr, [done = std::move(done)](PortalOutcome outcome, sd_bus_message*) {
    done(std::move(outcome));
  });
}

void PortalInputCapture::disable(std::function<void(PortalOutcome)> done) {
  sessionCall("Disable", nullptr, [done = std::move(done)](PortalOutcome outcome, sd_bus_message*) {
    done(std::move(outcome));
  });
}

// Does nothing without a session, as there is no capture to give back. Without a position the
// entry is left out, and the result of the call is not reported.
void PortalInputCapture::release(uint32_t activationID, std::optional<Point> cursorPosition) {
  if (session_.empty())
    return;
  sessionCall(
      "Release",
      [activationID, cursorPosition](sd_bus_message* m) {
        int r = appendEntry(m, "activation_id", "u", &activationID);
        if (r >= 0 && cursorPosition) {
          r = appendProperty(m, "cursor_position", "(dd)", [&](sd_bus_message* to) {
            return sd_bus_message_append(to, "(dd)", cursorPosition->x, cursorPosition->y);
          });
        }
        return r;
      },
      [](PortalOutcome, sd_bus_message*) {});
}

// Drops the requests even when session_ is empty, because a CreateSession may still be on its way
// and its answer would otherwise set session_ later. The path is cleared only after the Close has
// been addressed with it, and onClosed is not called.
void PortalInputCapture::closeSession() {
  dropRequests();
  if (session_.empty())
    return;
  (void)sd_bus_call_method_async(bus_, nullptr, kPortalName, session_.c_str(), kSessionInterface,
                                 "Close", nullptr, nullptr, "");
  session_.clear();
  if (sent_)
    sent_();
}

void PortalInputCapture::dropRequests() {
  // Signals already posted by deliver() compare this number when they run, so the step silences
  // them together with the requests. Callbacks of dropped requests never run.
  ++sessionGeneration_;
  // Whatever was asked of the old session is dropped with it.
  std::vector<std::string> tokens;
  // The tokens are copied first, because finish() erases from the map and would pull the entry out
  // from under this loop.
  for (const auto& entry : requests_)
    tokens.push_back(entry.first);
  for (const std::string& token : tokens)
    finish(token);
}

// For a session ended by the other side: no Close is sent, as there is nothing left to close.
void PortalInputCapture::sessionEnded() {
  dropRequests();
  session_.clear();
  // Posted directly and not through deliver(), so the news still arrives if the generation moves
  // on again before the task runs.
  main_.post(guard_.wrap([this] {
    if (onClosed)
      onClosed();
  }));
  if (sent_)
    sent_();
}

void PortalInputCapture::deliver(std::function<void()> signal) {
  // The generation is copied as the signal arrives and compared as the task runs. A Disabled
  // queued for one session is thus not taken for its successor's.
  main_.post(guard_.wrap([this, generation = sessionGeneration_, signal = std::move(signal)] {
    if (generation == sessionGeneration_)
      signal();
  }));
}

int PortalInputCapture::onSessionClosed(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& self = *static_cast<PortalInputCapture*>(data);
  // Closed is sent from the session's own object, so the path of the message is compared here,
  // where forSession() reads an argument. Every session's Closed arrives, and others are ignored.
  if (!self.fromPortal(message) || self.session_.empty() ||
      self.session_ != sd_bus_message_get_path(message)) {
    return 0;
  }
  self.sessionEnded();
  return 0;
}

int PortalInputCapture::onSignal(sd_bus_message* message, void* data, sd_bus_error*) {
  auto& self = *static_cast<PortalInputCapture*>(data);
  // The sender is checked first, then forSession() consumes the session handle, which leaves the
  // message at the dictionary read below.
  if (!self.fromPortal(message) || !self.forSession(message))
    return 0;
  const char* member = sd_bus_message_get_member(message);
  if (member == nullptr)
    return 0;
  const std::string_view name(member);
  // One pass collects the entries of all four signals, and whatever a signal lacks stays empty. An
  // Activated without a barrier_id thus reaches the receiver with that field empty, and the
  // position has to decide.
  PortalActivation activation;
  std::optional<uint32_t> activationID;
  std::optional<uint32_t> zoneSet;
  (void)readDictionary(message, [&](std::string_view key) {
    if (key == "activation_id")
      return keep(variantUint32(message), activationID);
    if (key == "cursor_position")
      return keep(variantPoint(message), activation.cursorPosition);
    if (key == "barrier_id")
      return keep(variantUint32(message), activation.barrierID);
    if (key == "zone_set")
      return keep(variantUint32(message), zoneSet);
    return false;
  });
  // Each callback from a task of its own: the receiver may close the session or call again.
  if (name == "Activated") {
    // A missing id is passed on as 0, here and for Deactivated, so both ends of such a capture
    // still carry the same number.
    activation.activationID = activationID.value_or(0);
    self.deliver([&self, activation] {
      if (self.onActivated)
        self.onActivated(activation);
    });
  } else if (name == "Deactivated") {
    self.deliver([&self, id = activationID.value_or(0)] {
      if (self.onDeactivated)
        self.onDeactivated(id);
    });
  } else if (name == "Disabled") {
    self.deliver([&self] {
      if (self.onDisabled)
        self.onDisabled();
    });
  } else if (name == "ZonesChanged") {
    // A missing zone_set is passed on as 0.
    self.deliver([&self, set = zoneSet.value_or(0)] {
      if (self.onZonesChanged)
        self.onZonesChanged(set);
    });
  }
  return 0;
}

}  // namespace korvane
