/*
 * Stands in for the login manager on a private bus: one session that can be looked up, locked or
 * made inactive, sleep announcements, and inhibitors. The test drives it by calling process() for
 * incoming requests and the signal methods for events. An inhibitor is a pipe whose write end goes
 * to the client while the read end stays in inhibitors_, so a hang-up shows that the client let
 * go.
 */
#pragma once

#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace korvane::testing {

inline constexpr char kSessionPath[] = "/org/freedesktop/login1/session/_31";

// The parts of logind the session events use, served on the private bus.
class FakeLogind {
 public:
  explicit FakeLogind(const std::string& address) {
    sd_bus_new(&bus_);
    sd_bus_set_address(bus_, address.c_str());
    sd_bus_set_bus_client(bus_, 1);
    if (sd_bus_start(bus_) < 0)
      return;
    sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager", kManager, this);
    sd_bus_add_object_vtable(bus_, nullptr, kSessionPath, "org.freedesktop.login1.Session",
                             kSession, this);
    // The name is claimed last, so a client that sees it finds both objects already there.
    ready_ = sd_bus_request_name(bus_, "org.freedesktop.login1", 0) >= 0;
  }
  ~FakeLogind() {
    for (int fd : inhibitors_)
      close(fd);
    sd_bus_flush_close_unref(bus_);
  }

  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] int fd() const { return sd_bus_get_fd(bus_); }
  void process() {
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
  }

  void prepareForSleep(bool sleeping) {
    sd_bus_emit_signal(bus_, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                       "PrepareForSleep", "b", sleeping ? 1 : 0);
  }
  void lock() {
    sd_bus_emit_signal(bus_, kSessionPath, "org.freedesktop.login1.Session", "Lock", "");
  }
  void setLockedHint(bool locked) {
    // Set before the signal, because sd-bus calls the lockedHint getter to put the new value into
    // it. setActive() depends on the same order.
    lockedHint_ = locked;
    sd_bus_emit_properties_changed(bus_, kSessionPath, "org.freedesktop.login1.Session",
                                   "LockedHint", nullptr);
  }
  void setActive(bool active) {
    active_ = active;
    sd_bus_emit_properties_changed(bus_, kSessionPath, "org.freedesktop.login1.Session", "Active",
                                   nullptr);
  }
  // Inhibitors handed out whose holder has not let go.
  int heldInhibitors() {
    int held = 0;
    for (int fd : inhibitors_) {
      pollfd p{fd, POLLIN, 0};
      // Nothing is written to the pipe, so poll() gives 0 while a write end is open and 1 once the
      // last has closed. With two handed out and one closed the count is 1. A duplicate kept by
      // the holder still counts as held.
      if (poll(&p, 1, 0) == 0)
        ++held;  // no hang-up yet
    }
    return held;
  }
  int inhibitCalls = 0;
  // The latest call's arguments in the form "what|who|why|mode".
  std::string inhibitArgs;

 private:
  // Whatever PID or session id is asked for, the answer is the one session served here.
  static int getSession(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "o", kSessionPath);
  }
  static int inhibit(sd_bus_message* m, void* data, sd_bus_error*) {
    auto* self = static_cast<FakeLogind*>(data);
    const char* what = nullptr;
    const char* who = nullptr;
    const char* why = nullptr;
    const char* mode = nullptr;
    if (sd_bus_message_read(m, "ssss", &what, &who, &why, &mode) < 0)
      return -EINVAL;
    ++self->inhibitCalls;
    self->inhibitArgs = std::string(what) + "|" + who + "|" + why + "|" + mode;
    int p[2];
    if (pipe(p) != 0)
      return -errno;
    self->inhibitors_.push_back(p[0]);
    const int r = sd_bus_reply_method_return(m, "h", p[1]);
    // The reply holds its own duplicate. Left open, this write end would keep the pipe from
    // hanging up, and heldInhibitors() would count it for good.
    close(p[1]);
    return r;
  }
  static int lockedHint(sd_bus*,
                        const char*,
                        const char*,
                        const char*,
                        sd_bus_message* reply,
                        void* data,
                        sd_bus_error*) {
    // A D-Bus boolean is passed as an int, not a bool.
    return sd_bus_message_append(reply, "b", static_cast<FakeLogind*>(data)->lockedHint_ ? 1 : 0);
  }
  static int active(sd_bus*,
                    const char*,
                    const char*,
                    const char*,
                    sd_bus_message* reply,
                    void* data,
                    sd_bus_error*) {
    return sd_bus_message_append(reply, "b", static_cast<FakeLogind*>(data)->active_ ? 1 : 0);
  }

  static constexpr sd_bus_vtable kManager[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("GetSessionByPID", "u", "o", getSession, 0),
      SD_BUS_METHOD("GetSession", "s", "o", getSession, 0),
      SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, 0),
      SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
      SD_BUS_VTABLE_END};
  // The emits-change flag is what makes the change signals carry the new values.
  static constexpr sd_bus_vtable kSession[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_PROPERTY("LockedHint", "b", lockedHint, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_PROPERTY("Active", "b", active, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
      SD_BUS_SIGNAL("Lock", "", 0),
      SD_BUS_SIGNAL("Unlock", "", 0),
      SD_BUS_VTABLE_END};

  sd_bus* bus_ = nullptr;
  bool ready_ = false;
  bool lockedHint_ = false;
  bool active_ = true;
  // Read ends stay here after a release and are closed only by the destructor.
  std::vector<int> inhibitors_;
};

}  // namespace korvane::testing
