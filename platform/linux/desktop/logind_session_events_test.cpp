#include "platform/linux/desktop/logind_session_events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

constexpr char kSessionPath[] = "/org/freedesktop/login1/session/_31";

// A private message bus of the test's own.
class PrivateBus {
 public:
  PrivateBus() {
    int fds[2];
    if (pipe(fds) != 0)
      return;
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                     "--print-address=" + fd};
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
        continue;
      char c = 0;
      if (read(fds[0], &c, 1) != 1 || c == '\n')
        break;
      address_.push_back(c);
    }
    close(fds[0]);
  }
  ~PrivateBus() {
    if (pid_ <= 0)
      return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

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
      if (poll(&p, 1, 0) == 0)
        ++held;  // no hang-up yet
    }
    return held;
  }
  int inhibitCalls = 0;
  std::string inhibitArgs;

 private:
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
  std::vector<int> inhibitors_;
};

class LogindSessionEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "no private dbus-daemon";
    ASSERT_TRUE(logind.ready());
    // The events connect with blocking calls the fake must answer meanwhile.
    std::thread serve([this] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!connected && std::chrono::steady_clock::now() < deadline) {
        pollfd p{logind.fd(), POLLIN, 0};
        (void)poll(&p, 1, 10);
        logind.process();
      }
    });
    events = LogindSessionEvents::open(*main, bus.address());
    connected = true;
    serve.join();
    ASSERT_TRUE(events);
    for (const SessionEvent e : {SessionEvent::willSleep, SessionEvent::sessionDidResignActive,
                                 SessionEvent::screensDidSleep}) {
      (void)events->observe(e, [this, e] { seen.push_back(e); });
    }
  }

  // Exchanges messages until `done` holds; the only waiting is for the bus to answer.
  bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      logind.process();
      events->process();
      timeline.runReady();
      if (done())
        return true;
      pollfd p[] = {{logind.fd(), POLLIN, 0}, {events->fd(), POLLIN, 0}};
      (void)poll(p, 2, 20);
    }
    return false;
  }

  PrivateBus bus;
  FakeLogind logind{bus.address()};
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  std::atomic<bool> connected{false};
  std::unique_ptr<LogindSessionEvents> events;
  std::vector<SessionEvent> seen;
};

TEST_F(LogindSessionEventsTest, SleepIsReportedWhileTheDelayInhibitorHoldsItBack) {
  EXPECT_EQ(events->sessionPath(), kSessionPath);
  ASSERT_TRUE(waitFor([&] { return events->holdsInhibitor(); }));
  EXPECT_EQ(logind.inhibitArgs, "sleep|Korvane|Release the keyboard and mouse on the phones|delay");
  EXPECT_EQ(logind.heldInhibitors(), 1);

  logind.prepareForSleep(true);
  ASSERT_TRUE(waitFor([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<SessionEvent>{SessionEvent::willSleep});
  EXPECT_EQ(logind.heldInhibitors(), 1) << "released before the observers' work could leave";
  timeline.advance(LogindSessionEvents::kSleepGrace);
  EXPECT_FALSE(events->holdsInhibitor());
  EXPECT_EQ(logind.heldInhibitors(), 0);

  logind.prepareForSleep(false);  // resumed: held again for the next sleep
  ASSERT_TRUE(waitFor([&] { return events->holdsInhibitor(); }));
  EXPECT_EQ(logind.inhibitCalls, 2);
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LogindSessionEventsTest, LockingOrLeavingTheSessionResignsIt) {
  logind.lock();
  ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
  EXPECT_TRUE(events->locked());

  logind.setLockedHint(true);  // already locked by the signal: no second report
  logind.setActive(false);
  ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
  logind.setLockedHint(false);
  ASSERT_TRUE(waitFor([&] { return !events->locked(); }));
  logind.setLockedHint(true);
  ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen, std::vector<SessionEvent>(3, SessionEvent::sessionDidResignActive));
}

}  // namespace
}  // namespace korvane
