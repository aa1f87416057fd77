/*
 * Drives a PortalInputCapture over a private bus daemon against a fake portal, while a second fake
 * sends what must not be believed. Nothing runs in the background: waitFor moves the messages of
 * both fakes and of the client, then runs the virtual executor, so callbacks arrive on the test's
 * own thread while it waits. The one exception is the blocking version query, which needs a thread
 * to serve the portal meanwhile. Each test asks for something, waits for its effect, then checks
 * the recorded callbacks and the portal's log of calls.
 */
#include "platform/linux/wayland/portal_input_capture.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/virtual_executor.h"
#include "tests/fake_input_capture_portal.h"
#include "tests/session_bus.h"

namespace korvane {
namespace {

using testing::FakeInputCapturePortal;
using Calls = std::vector<std::string>;

class PortalInputCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "no private dbus-daemon";
    ASSERT_TRUE(portal.ready());
    client = openBusClient(BusKind::session, bus.address());
    ASSERT_NE(client, nullptr);
    // No BusConnection services this client, so the `sent` callback flushes the queue at once;
    // otherwise a message queued outside dispatch would wait for the next sd_bus_process.
    capture = std::make_unique<PortalInputCapture>(client, *main, [this] { sd_bus_flush(client); });
    capture->onActivated = [this](const PortalActivation& a) { activations.push_back(a); };
    capture->onDeactivated = [this](uint32_t id) { deactivations.push_back(id); };
    capture->onDisabled = [this] { ++disables; };
    capture->onZonesChanged = [this](uint32_t set) { zoneSets.push_back(set); };
    capture->onClosed = [this] { ++closes; };
  }
  void TearDown() override {
    // The capture must go before the bus it uses. TearDown also runs after a failed assertion in
    // SetUp, when the client may still be null.
    capture.reset();
    if (client != nullptr)
      sd_bus_flush_close_unref(client);
  }

  // Exchanges messages until `done` holds; the only waiting is for the bus to answer.
  bool waitFor(const std::function<bool()>& done) {
    // Real time, not the virtual timeline: the daemon is a separate process and answers when it
    // likes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      portal.process();
      impostor.process();
      // One sd_bus_process call handles at most one message, so it is repeated until nothing is
      // left or it fails.
      while (sd_bus_process(client, nullptr) > 0) {
      }
      // Signals are delivered from tasks of their own on the main executor; they must run before
      // `done` is asked, or it would miss what has just arrived.
      timeline.runReady();
      if (done())
        return true;
      // Wakes as soon as one of the three connections has input, and after 20 ms in any case, so
      // the deadline and `done` are looked at again.
      pollfd p[] = {
          {portal.fd(), POLLIN, 0}, {impostor.fd(), POLLIN, 0}, {sd_bus_get_fd(client), POLLIN, 0}};
      (void)poll(p, 3, 20);
    }
    return false;
  }
  // Runs until the portal has seen `count` calls.
  bool waitForCalls(std::size_t count) {
    return waitFor([&] { return portal.calls.size() >= count; });
  }

  // Asks for a session and waits for the outcome. Absent means that no answer came within
  // waitFor's ten seconds, which is not the same as an outcome that reports failure.
  std::optional<PortalOutcome> create() {
    std::optional<PortalOutcome> outcome;
    capture->createSession([&](PortalOutcome o) { outcome = o; });
    if (!waitFor([&] { return outcome.has_value(); }))
      return std::nullopt;
    return outcome;
  }

  // The order of these members matters: both fakes connect to the address of `bus`, and `main`
  // comes from `timeline`, so each is built after what it needs and destroyed before it.
  testing::SessionBus bus;
  FakeInputCapturePortal portal{bus.address()};
  FakeInputCapturePortal impostor{bus.address(), false};
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> main = timeline.makeExecutor("main");
  sd_bus* client = nullptr;
  std::unique_ptr<PortalInputCapture> capture;
  std::vector<PortalActivation> activations;
  std::vector<uint32_t> deactivations;
  int disables = 0;
  std::vector<uint32_t> zoneSets;
  int closes = 0;
};

TEST_F(PortalInputCaptureTest, ASessionIsCreatedArmedAndReleasedOverTheBus) {
  {
    // A blocking call: the portal answers from a thread of its own meanwhile.
    std::atomic<bool> asked{false};
    std::thread serve([&] {
      while (!asked) {
        pollfd p{portal.fd(), POLLIN, 0};
        (void)poll(&p, 1, 10);
        portal.process();
      }
    });
    EXPECT_EQ(PortalInputCapture::version(client), 1U);
    // Set only after version() has returned, so the thread serves the portal for the whole call.
    // The join then leaves the portal to the test's thread alone.
    asked = true;
    serve.join();
  }
  ASSERT_EQ(create(), PortalOutcome::ok());
  EXPECT_EQ(capture->sessionHandle(), portal.session);

  std::optional<PortalZones> zones;
  capture->getZones([&](PortalOutcome o, PortalZones z) {
    EXPECT_TRUE(o.succeeded());
    zones = z;
  });
  ASSERT_TRUE(waitFor([&] { return zones.has_value(); }));
  EXPECT_EQ(*zones, (PortalZones{{{1920, 1080, 0, 0}}, 1}));

  // A barrier the portal turns down does not fail the request: the outcome is a success and the
  // list names barrier 2.
  portal.failedBarriers = {2};
  std::optional<std::vector<uint32_t>> failed;
  capture->setPointerBarriers({{1, 1920, 200, 1920, 599}, {2, 1000, 0, 1000, 1079}}, 1,
                              [&](PortalOutcome o, std::vector<uint32_t> f) {
                                EXPECT_TRUE(o.succeeded());
                                failed = f;
                              });
  ASSERT_TRUE(waitFor([&] { return failed.has_value(); }));
  EXPECT_EQ(*failed, std::vector<uint32_t>{2});

  // -2 stands for no answer yet, so even a callback with -1 would end the wait and then fail the
  // check below.
  int fd = -2;
  capture->connectToEIS([&](PortalOutcome o, int received) {
    EXPECT_TRUE(o.succeeded());
    fd = received;
  });
  ASSERT_TRUE(waitFor([&] { return fd != -2; }));
  ASSERT_GE(fd, 0);
  ASSERT_EQ(portal.eisPeers.size(), 1U);
  // A byte written to the portal's end has to come out of the received descriptor, which shows
  // that it is connected and still open after the reply was handled.
  ASSERT_EQ(write(portal.eisPeers[0], "x", 1), 1);
  char c = 0;
  EXPECT_EQ(read(fd, &c, 1), 1) << "the descriptor is the portal's socket";
  close(fd);

  bool enabled = false;
  capture->enable([&](PortalOutcome o) { enabled = o.succeeded(); });
  ASSERT_TRUE(waitFor([&] { return enabled; }));

  portal.activated(5, 1920, 300, 1);
  portal.activated(6, 700, 1090, std::nullopt);  // KDE says no barrier id
  ASSERT_TRUE(waitFor([&] { return activations.size() == 2; }));
  EXPECT_EQ(activations[0], (PortalActivation{5, Point{1920, 300}, 1U}));
  EXPECT_EQ(activations[1], (PortalActivation{6, Point{700, 1090}, std::nullopt}));

  capture->release(5, Point{1919, 300});
  capture->release(6, std::nullopt);
  portal.deactivated(6);
  portal.disabled();
  portal.zonesChanged(2);
  // The bus keeps the order of one sender's messages, so once the last of the three signals is
  // here, the two before it have been handled as well.
  ASSERT_TRUE(waitFor([&] { return !zoneSets.empty(); }));
  EXPECT_EQ(deactivations, std::vector<uint32_t>{6});
  EXPECT_EQ(disables, 1);
  EXPECT_EQ(zoneSets, std::vector<uint32_t>{2});

  capture->closeSession();
  // closeSession has no callback, so the portal's own log is the only thing to wait on.
  ASSERT_TRUE(waitFor([&] { return portal.calls.back() == "Close"; }));
  EXPECT_EQ(
      portal.calls,
      (Calls{"CreateSession capabilities=3", "GetZones",
             "SetPointerBarriers 1 barrier_id=1:1920,200-1920,599 barrier_id=2:1000,0-1000,1079",
             "ConnectToEIS", "Enable", "Release activation_id=5 1919,300",
             "Release activation_id=6", "Close"}));
}

TEST_F(PortalInputCaptureTest, RefusalAndUnusableAnswersAreToldApart) {
  // In the portal's Response, 1 means the user cancelled and 2 that the request ended in some
  // other way.
  const struct {
    uint32_t response;
    PortalOutcome::Kind kind;
  } cases[] = {{1, PortalOutcome::Kind::refused}, {2, PortalOutcome::Kind::unusable}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    portal.createResponse = c.response;
    const auto outcome = create();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->kind, c.kind);
    EXPECT_TRUE(capture->sessionHandle().empty());
  }
  // Without a session nothing reaches the portal.
  std::optional<PortalOutcome> enabled;
  capture->enable([&](PortalOutcome o) { enabled = o; });
  ASSERT_TRUE(waitFor([&] { return enabled.has_value(); }));
  EXPECT_EQ(enabled->kind, PortalOutcome::Kind::unusable);
}

TEST_F(PortalInputCaptureTest, OnlyThePortalItselfIsBelieved) {
  // Keeps the real Response back until answerCreate, so that the forged one can come first.
  portal.holdCreate = true;
  std::optional<PortalOutcome> outcome;
  capture->createSession([&](PortalOutcome o) { outcome = o; });
  ASSERT_TRUE(waitForCalls(1));
  // Someone else answers the request first, on its path, straight to us.
  const char* unique = nullptr;
  ASSERT_GE(sd_bus_get_unique_name(client, &unique), 0);
  // The request path holds the caller's unique name without its colon and with dots as
  // underscores: ":1.7" gives "/request/1_7/korvane1". The token ends in 1 because this is the
  // capture's first request.
  std::string sender = unique + 1;
  for (char& ch : sender) {
    if (ch == '.')
      ch = '_';
  }
  const std::string path =
      std::string(PortalInputCapture::kPortalPath) + "/request/" + sender + "/korvane1";
  testing::BusClient other(bus.address());
  sd_bus_message* m = nullptr;
  ASSERT_GE(sd_bus_message_new_signal(other.bus(), &m, path.c_str(),
                                      "org.freedesktop.portal.Request", "Response"),
            0);
  // A signal with a destination is delivered without any match rule, so the daemon does not filter
  // it out and the client has to check the sender itself.
  sd_bus_message_set_destination(m, unique);
  // Response 0 is success, so if it were believed, the made-up handle would become the session.
  sd_bus_message_append(m, "ua{sv}", 0u, 1, "session_handle", "o", "/fake/session");
  sd_bus_send(other.bus(), m, nullptr);
  sd_bus_flush(other.bus());
  sd_bus_message_unref(m);
  portal.answerCreate();
  ASSERT_TRUE(waitFor([&] { return outcome.has_value(); }));
  EXPECT_EQ(capture->sessionHandle(), portal.session) << "the impostor's session was taken";

  // Signals for our session from anyone but the portal change nothing.
  impostor.session = portal.session;
  impostor.activated(9, 10, 10, 1);
  impostor.disabled();
  impostor.closed();
  // Ignored signals leave nothing to wait for, so a real one goes last and its arrival ends the
  // wait.
  portal.activated(3, 1920, 300, 1);
  ASSERT_TRUE(waitFor([&] { return !activations.empty(); }));
  EXPECT_EQ(activations.size(), 1U);
  EXPECT_EQ(activations[0].activationID, 3U);
  EXPECT_EQ(disables, 0);
  EXPECT_EQ(closes, 0);
}

TEST_F(PortalInputCaptureTest, AClosedSessionIsReportedAndForgotten) {
  ASSERT_EQ(create(), PortalOutcome::ok());
  const std::string old = portal.session;
  portal.closed();
  ASSERT_TRUE(waitFor([&] { return closes == 1; }));
  EXPECT_TRUE(capture->sessionHandle().empty());
  portal.session = old;
  portal.activated(4, 1920, 300, 1);  // for the session that is gone
  portal.session.clear();
  ASSERT_EQ(create(), PortalOutcome::ok());
  EXPECT_NE(capture->sessionHandle(), old);
  // The late signal left the portal before the answer to the second create, so it has already come
  // through by now and an empty list means it was dropped.
  EXPECT_TRUE(activations.empty());
}

TEST_F(PortalInputCaptureTest, ALostBusEndsTheSessionAndWhatWasAsked) {
  ASSERT_EQ(create(), PortalOutcome::ok());
  bool answered = false;
  portal.holdCreate = true;
  capture->createSession([&](PortalOutcome) { answered = true; });
  // Asking for a session while one exists closes the old one first, so the log holds
  // CreateSession, Close and CreateSession. The last is held back and is still in flight when the
  // bus is lost.
  ASSERT_TRUE(waitForCalls(3));  // Close, CreateSession
  capture->connectionLost();
  ASSERT_TRUE(waitFor([&] { return closes == 1; }));
  EXPECT_FALSE(answered) << "a dropped request has no answer; the close says it all";
  EXPECT_TRUE(capture->sessionHandle().empty());
}

TEST_F(PortalInputCaptureTest, NoVersionWithoutThePortal) {
  // The fixture's portal lives on the fixture's bus, so a second daemon gives a bus without one.
  // No serving thread is needed, as there is no portal to answer.
  testing::SessionBus empty;
  ASSERT_FALSE(empty.address().empty());
  sd_bus* lonely = openBusClient(BusKind::session, empty.address());
  ASSERT_NE(lonely, nullptr);
  EXPECT_EQ(PortalInputCapture::version(lonely), std::nullopt);
  sd_bus_flush_close_unref(lonely);
}

}  // namespace
}  // namespace korvane
