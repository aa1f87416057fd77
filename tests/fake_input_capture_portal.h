/*
 * Plays the portal's half of the InputCapture conversation on a bus connection that the test pumps
 * through process(). sd-bus hands incoming calls to the static handlers, which get the object back
 * from their `data` pointer, note accepted calls in `calls` and answer. Calls that work through a
 * request first return its path, then send the outcome as a Response signal on that path.
 * CreateSession parks the caller's details in the pending fields, respondCreate() turns them into
 * the session, and calls on the session must match both its path and its creator. The signal
 * methods other than closed() carry the session's path, so they need an open session first.
 */
#pragma once

#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::testing {

// org.freedesktop.portal.Desktop with the InputCapture interface, version 1, served on a private
// session bus: Responses as scripted, signals on request, ConnectToEIS handing out one end of a
// socket pair (the test keeps the other).
class FakeInputCapturePortal {
 public:
  static constexpr const char* kPath = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInterface = "org.freedesktop.portal.InputCapture";

  // With `ownName` false the portal object is served without claiming the well-known name, and
  // starting the bus is enough to be ready. A failed start leaves ready_ false.
  explicit FakeInputCapturePortal(const std::string& address, bool ownName = true) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0)
      return;
    // No slot is kept, so this object stays exported as long as the bus lives. `this` becomes the
    // handlers' `data`.
    sd_bus_add_object_vtable(bus_, nullptr, kPath, kInterface, kPortal, this);
    ready_ = !ownName || sd_bus_request_name(bus_, "org.freedesktop.portal.Desktop", 0) >= 0;
  }
  // The ends in eisPeers are closed here, so a test that closes one itself must also take it out
  // of the vector, or the number is closed twice.
  ~FakeInputCapturePortal() {
    for (int fd : eisPeers)
      close(fd);
    sd_bus_slot_unref(sessionSlot_);
    sd_bus_flush_close_unref(bus_);
  }
  // The vtables hold this object's address, and a copy would close the same descriptors and drop
  // the same references a second time.
  FakeInputCapturePortal(const FakeInputCapturePortal&) = delete;
  FakeInputCapturePortal& operator=(const FakeInputCapturePortal&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] int fd() const { return sd_bus_get_fd(bus_); }
  // sd_bus_process() handles at most one step per call, so it is repeated until nothing is left or
  // it fails. The handlers run inside this loop, on the caller's thread.
  void process() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
  }

  // Scripted answers.
  uint32_t createResponse = 0;
  // Sent as the Response's code; failedBarriers goes along with it whatever the code is.
  uint32_t barriersResponse = 0;
  std::vector<std::array<int32_t, 4>> zones = {{1920, 1080, 0, 0}};  // w h x y
  uint32_t zoneSet = 1;
  std::vector<uint32_t> failedBarriers;
  // Hold back the Responses of CreateSession (a dialog nobody answers yet).
  bool holdCreate = false;

  // What was asked, one line per call: "Enable", "Release 5 300,1079", "SetPointerBarriers 1
  // 1:...".
  std::vector<std::string> calls;
  // The test's ends of the EIS socket pairs handed out.
  std::vector<int> eisPeers;
  std::string session;  // the session's path, empty without one
  std::string client;   // who created it

  // The session's path is already in the message, so only the options follow. Without a barrier
  // the "barrier_id" entry is left out altogether, rather than sent as zero.
  void activated(uint32_t id, double x, double y, std::optional<uint32_t> barrier) {
    sd_bus_message* m = signal("Activated");
    sd_bus_message_open_container(m, 'a', "{sv}");
    sd_bus_message_append(m, "{sv}", "activation_id", "u", id);
    sd_bus_message_append(m, "{sv}", "cursor_position", "(dd)", x, y);
    if (barrier)
      sd_bus_message_append(m, "{sv}", "barrier_id", "u", *barrier);
    sd_bus_message_close_container(m);
    send(m);
  }
  void deactivated(uint32_t id) {
    sd_bus_message* m = signal("Deactivated");
    sd_bus_message_append(m, "a{sv}", 1, "activation_id", "u", id);
    send(m);
  }
  void disabled() {
    sd_bus_message* m = signal("Disabled");
    sd_bus_message_append(m, "a{sv}", 0);
    send(m);
  }
  // The number is stored before the signal goes out, so that a GetZones sent in answer to it
  // reports the same set.
  void zonesChanged(uint32_t set) {
    zoneSet = set;
    sd_bus_message* m = signal("ZonesChanged");
    sd_bus_message_append(m, "a{sv}", 1, "zone_set", "u", set);
    send(m);
  }
  void closed() {
    if (session.empty())
      return;
    sd_bus_message* m = nullptr;
    sd_bus_message_new_signal(bus_, &m, session.c_str(), "org.freedesktop.portal.Session",
                              "Closed");
    sd_bus_message_append(m, "a{sv}", 0);
    // Only after the message has been built, because this clears the path the signal is addressed
    // from.
    endSession();
    send(m);
  }
  // Answers the held-back CreateSession.
  void answerCreate() {
    // Despite its name this holds the whole request path. createResponse is read now, not when the
    // call came in, so a test can still choose the outcome while the dialog is open. A second call
    // finds it empty and does nothing.
    if (!heldToken_.empty())
      respondCreate(heldToken_);
    heldToken_.clear();
  }

 private:
  // Starts a signal with the session's path as its first argument. The caller appends the options
  // and passes the message to send(), which gives up the reference.
  sd_bus_message* signal(const char* member) {
    sd_bus_message* m = nullptr;
    sd_bus_message_new_signal(bus_, &m, kPath, kInterface, member);
    sd_bus_message_append(m, "o", session.c_str());
    return m;
  }
  void send(sd_bus_message* m) {
    sd_bus_send(bus_, m, nullptr);
    // Writes the signal out at once, so the client can receive it without another process() here.
    sd_bus_flush(bus_);
    sd_bus_message_unref(m);
  }
  [[nodiscard]] static std::string requestPath(sd_bus_message* call, const std::string& token) {
    // The `+ 1` drops the colon of the unique name. Sender ":1.42" with token "t7" gives
    // "/org/freedesktop/portal/desktop/request/1_42/t7", a path the client can work out and listen
    // on before it calls.
    std::string sender = sd_bus_message_get_sender(call) + 1;
    for (char& c : sender) {
      if (c == '.')
        c = '_';
    }
    return std::string(kPath) + "/request/" + sender + "/" + token;
  }
  // Reads the a{sv} at the read position: the string and uint entries.
  static void readOptions(sd_bus_message* m,
                          std::string& token,
                          std::string& sessionToken,
                          std::ostringstream& rest) {
    // Entries are noted in the order the client sent them: activation_id 5 followed by the
    // position (300, 1079) adds " activation_id=5 300,1079" to `rest`. The two tokens go to their
    // own outputs and are not noted.
    sd_bus_message_enter_container(m, 'a', "{sv}");
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
      const char* key = nullptr;
      sd_bus_message_read(m, "s", &key);
      const std::string k = key;
      char type = 0;
      const char* contents = nullptr;
      // For a variant, `contents` is the signature of the value inside, which tells how to read it
      // before anything is consumed.
      sd_bus_message_peek_type(m, &type, &contents);
      const std::string sig = contents != nullptr ? contents : "";
      if (sig == "s") {
        const char* v = nullptr;
        sd_bus_message_read(m, "v", "s", &v);
        if (k == "handle_token")
          token = v;
        else if (k == "session_handle_token")
          sessionToken = v;
      } else if (sig == "u") {
        uint32_t v = 0;
        sd_bus_message_read(m, "v", "u", &v);
        rest << ' ' << k << '=' << v;
      } else if (sig == "(dd)") {
        double x = 0;
        double y = 0;
        sd_bus_message_read(m, "v", "(dd)", &x, &y);
        rest << ' ' << x << ',' << y;
      } else if (sig == "(iiii)") {
        std::array<int32_t, 4> p{};
        sd_bus_message_read(m, "v", "(iiii)", p.data(), &p[1], &p[2], &p[3]);
        rest << ':' << p[0] << ',' << p[1] << '-' << p[2] << ',' << p[3];
      } else {
        // An entry of another type still has to be consumed, since a container can't be left
        // before its end.
        sd_bus_message_skip(m, "v");
      }
      sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
  }
  // Leaves the message unfinished: the caller must still append the a{sv} of results, even an
  // empty one, and send it.
  void respond(const std::string& path, uint32_t code, sd_bus_message** results) {
    sd_bus_message_new_signal(bus_, results, path.c_str(), "org.freedesktop.portal.Request",
                              "Response");
    sd_bus_message_append(*results, "u", code);
  }
  // `path` is only where the Response goes; the session's own path comes from the pending fields.
  // A code other than 0 sends empty results and leaves `session` as it was.
  void respondCreate(const std::string& path) {
    sd_bus_message* m = nullptr;
    respond(path, createResponse, &m);
    if (createResponse == 0) {
      session = std::string(kPath) + "/session/" + pendingSender_ + "/" + pendingSessionToken_;
      client = pendingClient_;
      // A new session replaces the earlier one, whose Close object is withdrawn here. The new
      // object is exported before the Response is sent, so the client can call it as soon as it
      // knows the path.
      sd_bus_slot_unref(sessionSlot_);
      sessionSlot_ = nullptr;
      sd_bus_add_object_vtable(bus_, &sessionSlot_, session.c_str(),
                               "org.freedesktop.portal.Session", kSession, this);
      sd_bus_message_append(m, "a{sv}", 2, "session_handle", "o", session.c_str(), "capabilities",
                            "u", 3u);
    } else {
      sd_bus_message_append(m, "a{sv}", 0);
    }
    send(m);
  }
  // Clearing the path makes ours() refuse further calls, and dropping the slot removes the
  // session's object from the bus. `client` keeps its last value.
  void endSession() {
    session.clear();
    sd_bus_slot_unref(sessionSlot_);
    sessionSlot_ = nullptr;
  }
  // The right path from another connection is refused too, as is any path while no session is
  // open.
  [[nodiscard]] bool ours(sd_bus_message* call, const std::string& path) const {
    return !session.empty() && session == path && client == sd_bus_message_get_sender(call);
  }
  // The (o session, a{sv} options) a call on the session starts with; the session's path.
  static std::string readSessionCall(sd_bus_message* m,
                                     std::string& token,
                                     std::ostringstream& rest) {
    // Leaves the read position behind the options, where SetPointerBarriers goes on with its
    // remaining arguments.
    const char* handle = nullptr;
    sd_bus_message_read(m, "o", &handle);
    std::string unused;
    readOptions(m, token, unused, rest);
    return handle != nullptr ? handle : "";
  }
  static int noSuchSession(sd_bus_error* error) {
    // Returns a negative errno, which the handler passes on so that sd-bus sends the error as the
    // reply.
    return sd_bus_error_set(error, "org.freedesktop.portal.Error.NotFound", "no such session");
  }
  // One {sv} entry of a Response's results; `fill` appends the variant's value.
  template <class Fill>
  static void appendResult(sd_bus_message* m, const char* key, const char* type, Fill fill) {
    // Opened by hand because `fill` may write an array of any length. The containers close in
    // reverse order: the variant, then the entry.
    sd_bus_message_open_container(m, 'e', "sv");
    sd_bus_message_append(m, "s", key);
    sd_bus_message_open_container(m, 'v', type);
    fill();
    sd_bus_message_close_container(m);
    sd_bus_message_close_container(m);
  }

  static int createSession(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto& self = *static_cast<FakeInputCapturePortal*>(data);
    const char* parent = nullptr;
    sd_bus_message_read(m, "s", &parent);
    std::string token;
    std::ostringstream rest;
    readOptions(m, token, self.pendingSessionToken_, rest);
    self.calls.push_back("CreateSession" + rest.str());
    const std::string path = requestPath(m, token);
    // Cuts the sender back out of the path: 9 is the length of "/request/", which leaves
    // "1_42/t7", and the next line keeps "1_42".
    self.pendingSender_ = path.substr(std::string(kPath).size() + 9);
    self.pendingSender_ = self.pendingSender_.substr(0, self.pendingSender_.find('/'));
    self.pendingClient_ = sd_bus_message_get_sender(m);
    (void)error;
    // The reply goes out before the Response, so the caller has its request path first.
    const int r = sd_bus_reply_method_return(m, "o", path.c_str());
    // One path is held at a time; another held call would overwrite it.
    if (self.holdCreate)
      self.heldToken_ = path;
    else
      self.respondCreate(path);
    return r;
  }
  static int getZones(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto& self = *static_cast<FakeInputCapturePortal*>(data);
    std::string token;
    std::ostringstream rest;
    const std::string handle = readSessionCall(m, token, rest);
    // A refused call returns before it is noted, so `calls` lists only those accepted for the
    // session.
    if (!self.ours(m, handle))
      return noSuchSession(error);
    self.calls.emplace_back("GetZones");
    const std::string path = requestPath(m, token);
    const int r = sd_bus_reply_method_return(m, "o", path.c_str());
    sd_bus_message* response = nullptr;
    self.respond(path, 0, &response);
    sd_bus_message_open_container(response, 'a', "{sv}");
    appendResult(response, "zones", "a(uuii)", [&] {
      sd_bus_message_open_container(response, 'a', "(uuii)");
      for (const auto& z : self.zones) {
        // Sizes are unsigned and offsets signed on the wire, hence the casts on the first two
        // only.
        sd_bus_message_append(response, "(uuii)", static_cast<uint32_t>(z[0]),
                              static_cast<uint32_t>(z[1]), z[2], z[3]);
      }
      sd_bus_message_close_container(response);
    });
    sd_bus_message_append(response, "{sv}", "zone_set", "u", self.zoneSet);
    sd_bus_message_close_container(response);
    self.send(response);
    return r;
  }
  static int setPointerBarriers(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto& self = *static_cast<FakeInputCapturePortal*>(data);
    std::string token;
    std::ostringstream line;
    const std::string handle = readSessionCall(m, token, line);
    std::ostringstream barriers;
    sd_bus_message_enter_container(m, 'a', "a{sv}");
    std::string ignored;
    // Peeking gives 0 at the end of the array. A barrier with barrier_id 1 and then its position
    // is noted as " barrier_id=1:0,1079-1919,1079".
    while (sd_bus_message_peek_type(m, nullptr, nullptr) > 0) {
      std::ostringstream one;
      readOptions(m, ignored, ignored, one);
      barriers << one.str();
    }
    sd_bus_message_exit_container(m);
    uint32_t set = 0;
    // Can be read only once the array has been left. The number is noted, not compared with
    // zoneSet.
    sd_bus_message_read(m, "u", &set);
    if (!self.ours(m, handle))
      return noSuchSession(error);
    self.calls.push_back("SetPointerBarriers " + std::to_string(set) + barriers.str());
    const std::string path = requestPath(m, token);
    const int r = sd_bus_reply_method_return(m, "o", path.c_str());
    sd_bus_message* response = nullptr;
    self.respond(path, self.barriersResponse, &response);
    sd_bus_message_open_container(response, 'a', "{sv}");
    appendResult(response, "failed_barriers", "au", [&] {
      // The length is in bytes, not elements; an empty vector gives an empty array.
      sd_bus_message_append_array(response, 'u', self.failedBarriers.data(),
                                  self.failedBarriers.size() * sizeof(uint32_t));
    });
    sd_bus_message_close_container(response);
    self.send(response);
    return r;
  }
  // Enable, Disable, Release, ConnectToEIS: (o, a{sv}).
  static int plain(sd_bus_message* m, void* data, sd_bus_error* error) {
    auto& self = *static_cast<FakeInputCapturePortal*>(data);
    const std::string member = sd_bus_message_get_member(m);
    std::string token;
    std::ostringstream rest;
    const std::string handle = readSessionCall(m, token, rest);
    if (!self.ours(m, handle))
      return noSuchSession(error);
    self.calls.push_back(member + rest.str());
    // Enable, Disable and Release are complete with this empty reply; no Response follows.
    if (member != "ConnectToEIS")
      return sd_bus_reply_method_return(m, "");
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
      return -errno;
    self.eisPeers.push_back(pair[1]);
    const int r = sd_bus_reply_method_return(m, "h", pair[0]);
    // The message carries its own duplicate of the descriptor. Keeping this one open would hide
    // the client's hang-up from the test's end.
    close(pair[0]);
    return r;
  }
  static int closeSession(sd_bus_message* m, void* data, sd_bus_error*) {
    auto& self = *static_cast<FakeInputCapturePortal*>(data);
    // A caller other than the creator also gets the empty reply, but the session stays open.
    if (self.client == sd_bus_message_get_sender(m)) {
      self.calls.emplace_back("Close");
      self.endSession();
    }
    return sd_bus_reply_method_return(m, "");
  }
  static int version(sd_bus*,
                     const char*,
                     const char*,
                     const char*,
                     sd_bus_message* reply,
                     void*,
                     sd_bus_error*) {
    return sd_bus_message_append(reply, "u", 1u);
  }

  // sd-bus checks a call's arguments against these signatures before it runs the handler, so a
  // signature and the reads in its handler must change together.
  static constexpr sd_bus_vtable kPortal[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("version", "u", version, 0, SD_BUS_VTABLE_PROPERTY_CONST),
      SD_BUS_METHOD("CreateSession", "sa{sv}", "o", createSession, 0),
      SD_BUS_METHOD("GetZones", "oa{sv}", "o", getZones, 0),
      SD_BUS_METHOD("SetPointerBarriers", "oa{sv}aa{sv}u", "o", setPointerBarriers, 0),
      SD_BUS_METHOD("Enable", "oa{sv}", "", plain, 0),
      SD_BUS_METHOD("Disable", "oa{sv}", "", plain, 0),
      SD_BUS_METHOD("Release", "oa{sv}", "", plain, 0),
      SD_BUS_METHOD("ConnectToEIS", "oa{sv}", "h", plain, 0),
      SD_BUS_VTABLE_END};
  static constexpr sd_bus_vtable kSession[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Close", "", "", closeSession, 0), SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  // Null without a session.
  sd_bus_slot* sessionSlot_ = nullptr;
  bool ready_ = false;
  // Kept from CreateSession until its Response, which may come much later when holdCreate is set.
  std::string pendingSender_;
  std::string pendingSessionToken_;
  std::string pendingClient_;
  std::string heldToken_;
};

}  // namespace korvane::testing
