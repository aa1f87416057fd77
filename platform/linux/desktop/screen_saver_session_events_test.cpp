/*
 * Runs ScreenSaverSessionEvents against fake screen savers on a private message bus. waitFor
 * serves the fakes listed in `clients`, the events under test and the virtual executor in turn
 * until a condition holds, all on the test thread. settle() is for the opposite need, to show that
 * nothing happened: it returns once everything sent earlier has been handled. `resigned` counts
 * the one event that should be reported and `others` one that should not.
 */
#include "platform/linux/desktop/screen_saver_session_events.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/dbus/bus_object.h"
#include "runtime/virtual_executor.h"
#include "tests/session_bus.h"

namespace korvane {
namespace {

using Service = ScreenSaverSessionEvents::Service;

// A desktop's screen saver: owns its name, answers GetActive and signals ActiveChanged.
class FakeScreenSaver {
 public:
  FakeScreenSaver(const std::string& address, const Service& service, bool active = false)
      : client(address), name_(service.name), path_(service.path), active_(active) {
    if (!client.started())
      return;
    // The object is in place before the name is requested, because the code under test asks
    // GetActive as soon as it sees an owner.
    sd_bus_add_object_vtable(client.bus(), nullptr, path_.c_str(), name_.c_str(), kVtable.data(),
                             this);
    // Stays false when the connection or the name could not be had, so tests check ready() first.
    ready_ = client.requestName(name_.c_str());
  }

  [[nodiscard]] bool ready() const { return ready_; }
  void setActive(bool active) {
    // Updated before the signal goes out, so that GetActive and ActiveChanged agree.
    active_ = active;
    client.emitBool(path_.c_str(), name_.c_str(), "ActiveChanged", active);
  }
  // Gives up only the name, without signalling ActiveChanged(false); the listener has to conclude
  // it from the lost owner.
  void quit() { client.releaseName(name_.c_str()); }

  testing::BusClient client;

 private:
  static int getActive(sd_bus_message* m, void* data, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "b", static_cast<FakeScreenSaver*>(data)->active_ ? 1 : 0);
  }

  std::string name_;
  std::string path_;
  static constexpr auto kVtable = vtable(method("GetActive", "", "b", getActive));
  bool active_;
  bool ready_ = false;
};

class ScreenSaverSessionEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus.address().empty()) << "no private dbus-daemon"; }

  void open() {
    events = ScreenSaverSessionEvents::open(*main, bus.address());
    ASSERT_TRUE(events);
    (void)events->observe(SessionEvent::sessionDidResignActive, [this] { ++resigned; });
    (void)events->observe(SessionEvent::willSleep, [this] { ++others; });
  }

  // Exchanges messages until `done` holds; the only waiting is for the bus to answer.
  bool waitFor(const std::function<bool()>& done, double seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto* client : clients)
        client->process();
      events->process();
      timeline.runReady();
      if (done())
        return true;
      // Built anew each round because the list of clients varies; settle() adds its probe for the
      // length of one wait.
      std::vector<pollfd> fds = {{events->fd(), POLLIN, 0}};
      for (auto* client : clients)
        fds.push_back({client->fd(), POLLIN, 0});
      (void)poll(fds.data(), fds.size(), 20);
    }
    return false;
  }
  // Lets every message sent so far arrive: a round trip of ours through the bus.
  void settle() {
    testing::BusClient probe(bus.address());
    (void)probe.requestName("org.korvane.Settle");
    bool answered = false;
    // The Ping queues behind the messages already sent to the events' connection, and sd-bus
    // answers it when that connection is processed. Its reply therefore means the earlier ones
    // have been dealt with.
    sd_bus_slot* slot = nullptr;
    (void)sd_bus_call_method_async(
        probe.bus(), &slot, events->uniqueName().c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
        [](sd_bus_message*, void* data, sd_bus_error*) {
          *static_cast<bool*>(data) = true;
          return 0;
        },
        &answered, "");
    // The probe must be served too or its reply would never be read. It is a local, so its pointer
    // is taken out again before returning.
    clients.push_back(&probe);
    EXPECT_TRUE(waitFor([&] { return answered; }));
    clients.pop_back();
    // Released while the probe's bus and `answered`, which the callback writes to, still exist.
    sd_bus_slot_unref(slot);
  }

  testing::SessionBus bus;
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  std::unique_ptr<ScreenSaverSessionEvents> events;
  // Not owned. Each test fills it with its own local clients before the first wait.
  std::vector<testing::BusClient*> clients;
  int resigned = 0;
  int others = 0;
};

TEST_F(ScreenSaverSessionEventsTest, EachDesktopsLockerResignsTheSessionWhenItTurnsOn) {
  for (const Service& service : ScreenSaverSessionEvents::kServices) {
    SCOPED_TRACE(service.name);
    FakeScreenSaver saver(bus.address(), service);
    ASSERT_TRUE(saver.ready());
    clients = {&saver.client};
    // Each pass has its own saver and listener, so the count starts again from zero.
    resigned = 0;
    open();
    settle();  // the owner is known
    EXPECT_FALSE(events->active());

    saver.setActive(true);
    ASSERT_TRUE(waitFor([&] { return resigned == 1; }));
    EXPECT_TRUE(events->active());
    saver.setActive(true);  // said again: still the one lock
    saver.setActive(false);
    ASSERT_TRUE(waitFor([&] { return !events->active(); }));
    saver.setActive(true);
    // Four signals, on, on, off, on, make two reports: the repeated one adds none, and the one
    // after the off counts again.
    ASSERT_TRUE(waitFor([&] { return resigned == 2; }));
    EXPECT_EQ(others, 0);
    events.reset();
  }
}

TEST_F(ScreenSaverSessionEventsTest, OnlyTheOwnerOfTheNameIsBelieved) {
  const Service& service = ScreenSaverSessionEvents::kServices[0];
  FakeScreenSaver saver(bus.address(), service);
  ASSERT_TRUE(saver.ready());
  testing::BusClient impostor(bus.address());
  ASSERT_TRUE(impostor.started());
  clients = {&saver.client, &impostor};
  open();
  settle();

  const std::string path(service.path);
  const std::string interface(service.name);
  // Forged once as a broadcast and once addressed to the listener, which a match rule could not
  // keep out.
  impostor.emitBool(path.c_str(), interface.c_str(), "ActiveChanged", true);
  impostor.emitBool(path.c_str(), interface.c_str(), "ActiveChanged", true, events->uniqueName());
  settle();
  EXPECT_EQ(resigned, 0);
  EXPECT_FALSE(events->active());

  saver.setActive(true);
  ASSERT_TRUE(waitFor([&] { return resigned == 1; }));
  // The forgery in the other direction: believing it would show a locked screen as unlocked.
  impostor.emitBool(path.c_str(), interface.c_str(), "ActiveChanged", false, events->uniqueName());
  settle();
  EXPECT_TRUE(events->active()) << "an impostor unlocked the session";
}

TEST_F(ScreenSaverSessionEventsTest, ALockerActiveAtTheStartIsAskedAndOneThatQuitsLocksNothing) {
  const Service& service = ScreenSaverSessionEvents::kServices[1];
  FakeScreenSaver saver(bus.address(), service, true);
  ASSERT_TRUE(saver.ready());
  clients = {&saver.client};
  open();
  ASSERT_TRUE(waitFor([&] { return events->active(); }));
  // The state came from the answer to GetActive, which is recorded without running the observers.
  EXPECT_EQ(resigned, 0) << "nothing to end at the start";

  saver.quit();
  // With the name's owner gone the service counts as inactive, though it never said so.
  ASSERT_TRUE(waitFor([&] { return !events->active(); }));
}

}  // namespace
}  // namespace korvane
