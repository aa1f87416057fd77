#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/dbus/bus_object.h"
#include "platform/linux/desktop/logind_session_events.h"
#include "platform/linux/desktop/merged_session_events.h"
#include "platform/linux/desktop/screen_saver_session_events.h"
#include "tests/fake_logind.h"
#include "tests/session_bus.h"
#include "tests/x11_rig.h"

namespace korvane {
namespace {

// The freedesktop screen saver as Plasma and light-locker own it.
class FakeScreenSaver {
 public:
  explicit FakeScreenSaver(const std::string& address) : client(address) {
    if (!client.started())
      return;
    sd_bus_add_object_vtable(client.bus(), nullptr, kPath, kName, kVtable.data(), this);
    ready_ = client.requestName(kName);
  }
  [[nodiscard]] bool ready() const { return ready_; }
  void activate() { client.emitBool(kPath, kName, "ActiveChanged", true); }

  testing::BusClient client;

 private:
  static constexpr char kName[] = "org.freedesktop.ScreenSaver";
  static constexpr char kPath[] = "/org/freedesktop/ScreenSaver";
  static int getActive(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", 0);
  }
  static constexpr auto kVtable = vtable(method("GetActive", "", "b", getActive));
  bool ready_ = false;
};

// A stay on the phone over the real X11 backends while the session locks, seen by logind on one
// private bus and by the desktop's screen saver on another. What the application does on a lock
// (hand the input back) is done by the observer; the test asks whether the locker could then
// take the keyboard and pointer at once, and what the phone was told.
class X11SessionLock : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rig.ready()) << rig.why();
    ASSERT_FALSE(systemBus.address().empty()) << "no private dbus-daemon";
    ASSERT_FALSE(sessionBus.address().empty()) << "no private dbus-daemon";
    ASSERT_TRUE(logind.ready());
    ASSERT_TRUE(saver.ready());
    // logind is asked for the session with blocking calls the fake must answer meanwhile.
    std::atomic<bool> connected{false};
    std::thread serve([&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!connected && std::chrono::steady_clock::now() < deadline) {
        pollfd p{logind.fd(), POLLIN, 0};
        (void)poll(&p, 1, 10);
        logind.process();
      }
    });
    logindEvents = LogindSessionEvents::open(*rig.main, systemBus.address());
    connected = true;
    serve.join();
    ASSERT_TRUE(logindEvents);
    locker = ScreenSaverSessionEvents::open(*rig.main, sessionBus.address());
    ASSERT_TRUE(locker);
    session = std::make_unique<MergedSessionEvents>(
        std::vector<SessionEvents*>{logindEvents.get(), locker.get()});
    (void)session->observe(SessionEvent::sessionDidResignActive, [this] {
      ++resigned;
      rig.coordinator->returnToMac();
    });
    rig.platform->sessionLocked = [this] { return logindEvents->locked() || locker->active(); };
    // Both know who owns the names they listen to.
    ASSERT_TRUE(waitFor([&] { return logindEvents->holdsInhibitor(); }));
  }

  bool waitFor(const std::function<bool()>& done) {
    return rig.waitFor([&] {
      logind.process();
      saver.client.process();
      logindEvents->process();
      locker->process();
      return done();
    });
  }

  bool called(const std::string& call) const {
    return std::find(rig.bluetooth.calls.begin(), rig.bluetooth.calls.end(), call) !=
           rig.bluetooth.calls.end();
  }

  // Holds a key and a button on the phone, locks with `lock`, and checks that all is let go.
  void lockDuringAStay(const std::function<void()>& lock) {
    rig.configurePhone();
    ASSERT_TRUE(rig.enterPhone(960));
    XClient lockScreen(rig.server.display());
    EXPECT_EQ(lockScreen.grabKeyboard(), XCB_GRAB_STATUS_ALREADY_GRABBED) << "the stay holds it";
    rig.hardware->key(kA, true);
    rig.hardware->button(1, true);
    ASSERT_TRUE(waitFor([&] { return called("send 00 00 04 00 00 00 00 00"); }));
    rig.bluetooth.calls.clear();

    lock();
    ASSERT_TRUE(waitFor([&] { return resigned == 1; }));
    EXPECT_FALSE(rig.capture->forwarding());
    EXPECT_FALSE(rig.coordinator->activeDevice().has_value());
    EXPECT_TRUE(called("send 00 00 00 00 00 00 00 00")) << "the key stays down on the phone";
    EXPECT_TRUE(called("releaseInput"));
    // No virtual time passes: the grabs are gone the moment the lock is seen.
    EXPECT_EQ(lockScreen.grabKeyboard(), XCB_GRAB_STATUS_SUCCESS);
    lockScreen.openFocusedWindow();
    EXPECT_EQ(lockScreen.grabPointer(false), XCB_GRAB_STATUS_SUCCESS);
    EXPECT_TRUE(rig.platform->isSecureInputEnabled());
    rig.hardware->key(kA, false);
    rig.hardware->button(1, false);
  }

  static constexpr uint8_t kA = 38;
  X11Rig rig;
  testing::SessionBus systemBus;  // logind's, with the session configuration
  testing::SessionBus sessionBus;
  testing::FakeLogind logind{systemBus.address()};
  FakeScreenSaver saver{sessionBus.address()};
  std::unique_ptr<LogindSessionEvents> logindEvents;
  std::unique_ptr<ScreenSaverSessionEvents> locker;
  std::unique_ptr<MergedSessionEvents> session;
  int resigned = 0;
};

TEST_F(X11SessionLock, LogindsLockEndsTheStayAndFreesTheKeyboard) {
  lockDuringAStay([&] { logind.lock(); });
}

TEST_F(X11SessionLock, LogindsLockedHintEndsTheStayAndFreesTheKeyboard) {
  lockDuringAStay([&] { logind.setLockedHint(true); });
}

TEST_F(X11SessionLock, TheScreenSaverTurningOnEndsTheStayAndFreesTheKeyboard) {
  lockDuringAStay([&] { saver.activate(); });
}

}  // namespace
}  // namespace korvane
