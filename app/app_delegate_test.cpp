/*
 * Runs the delegate against a real AppModel from the fixture, with a fake popover and a fake
 * status item that record what they are told. launch() builds model and delegate and wires the
 * popover's closing back to popoverDidClose(); relaunch() tears both down and builds them again,
 * while the defaults and the fakes live on. The first opening is only queued by the delegate, so a
 * test sees it after timeline.runReady().
 */
#include "app/app_delegate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/app_model_fixture.h"

namespace korvane {
namespace {

using ::testing::ElementsAre;
using namespace korvane::testing;

// Both seams record what the delegate did, in one journal with the Bluetooth facade's calls.
struct Journal {
  std::vector<std::string> lines;
};

class FakePopover final : public Popover {
 public:
  explicit FakePopover(Journal& journal) : journal_(journal) {}
  std::function<void()> onClosed;
  Rect shownFrame{600, 700, 340, 400};
  std::optional<Point> anchor;
  bool hoverRunning = false;

  // The shown state drives frame() too: while hidden it gives no rectangle.
  [[nodiscard]] bool isShown() const override { return shown_; }
  [[nodiscard]] std::optional<Rect> frame() const override {
    return shown_ ? std::optional(shownFrame) : std::nullopt;
  }
  void show(std::optional<Point> at) override {
    anchor = at;
    shown_ = true;
    journal_.lines.emplace_back("show");
  }
  void close() override {
    // Closing a hidden popover neither writes to the journal nor calls onClosed, so relaunch() may
    // call it at any time.
    if (!shown_)
      return;
    // Cleared before onClosed runs, so the delegate already sees a closed popover inside
    // popoverDidClose().
    shown_ = false;
    journal_.lines.emplace_back("close");
    if (onClosed)
      onClosed();
  }
  void startHoverMonitor() override { hoverRunning = true; }
  void stopHoverMonitor() override {
    hoverRunning = false;
    journal_.lines.emplace_back("hover stopped");
  }

 private:
  Journal& journal_;
  bool shown_ = false;
};

class FakeStatusItem final : public StatusItem {
 public:
  bool disabled = false;
  std::string toolTip;
  void setAppearsDisabled(bool d) override { disabled = d; }
  void setToolTip(std::string_view text) override { toolTip = text; }
};

class AppDelegateTest : public AppModelFixture {
 protected:
  ~AppDelegateTest() override {
    // The delegate holds a reference to the model and its destructor uses it, so it must go first.
    delegate.reset();
    model.reset();
  }

  // The model and the shell, as a launch builds them; `withItem` false: no tray on this desktop.
  void launch(bool withItem = true) {
    start();
    delegate = std::make_unique<AppDelegate>(*model, defaults, *main, timeline,
                                             withItem ? &item : nullptr, popover);
    // The lambda looks up the delegate member when it is called, so after a relaunch it reaches
    // the new delegate.
    popover.onClosed = [this] { delegate->popoverDidClose(); };
    delegate->launch();
  }
  void relaunch(bool withItem = true) {
    // Must come before delegate.reset(), because closing calls onClosed, which dereferences the
    // delegate.
    popover.close();
    delegate.reset();
    model.reset();
    journal.lines.clear();
    launch(withItem);
  }
  bool opensByItself() {
    // launch() may only post the opening. A popover already shown before runReady() makes the
    // result false, so an opening made too early does not count.
    const bool before = popover.isShown();
    timeline.runReady();
    return !before && popover.isShown();
  }

  Journal journal;
  FakePopover popover{journal};
  FakeStatusItem item;
  std::unique_ptr<AppDelegate> delegate;
};

TEST_F(AppDelegateTest, OpensByItselfUntilThereIsADeviceAndThePermission) {
  launch();
  EXPECT_TRUE(opensByItself()) << "first launch";
  EXPECT_EQ(defaults.boolValue(defaults_key::kMenuBarIntroduced), true);

  relaunch();
  EXPECT_TRUE(opensByItself()) << "still no device";

  // Stored before relaunch(), because the model reads its devices once, while it is being built.
  storeDevices({RememberedDevice(kPhoneA, "iPhone", true, underPrimary())});
  relaunch();
  EXPECT_FALSE(opensByItself()) << "device and permission";

  inputPlatform.trusted = false;
  relaunch();
  EXPECT_TRUE(opensByItself()) << "permission revoked";

  inputPlatform.trusted = true;
  relaunch(false);
  EXPECT_TRUE(opensByItself()) << "no status item to open it from";
}

TEST_F(AppDelegateTest, StatusItemFollowsSharingAndTheControlledDevice) {
  storeDevices({RememberedDevice(kPhoneA, "iPhone", true, underPrimary())});
  launch();
  EXPECT_FALSE(item.disabled);
  EXPECT_EQ(item.toolTip, "Korvane");

  model->setSharing(false);
  EXPECT_TRUE(item.disabled);
  model->setSharing(true);
  EXPECT_FALSE(item.disabled);

  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  // The phone lies under x 600 to 1320, so 960 crosses in its middle; the coordinator then reports
  // the active device, and the observer updates the tool tip.
  ASSERT_TRUE(crossBottomEdge(960));
  EXPECT_EQ(item.toolTip, "正在控制 iPhone");
  model->input().returnToMac();
  EXPECT_EQ(item.toolTip, "Korvane");
}

TEST_F(AppDelegateTest, OpeningReturnsTheInputFirstAndClosingEndsRecording) {
  storeDevices({RememberedDevice(kPhoneA, "iPhone", true, underPrimary())});
  launch();
  timeline.runReady();
  // The first launch has just opened the popover by itself. Left open, the toggle below would
  // close it instead of opening it.
  popover.close();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  ASSERT_TRUE(crossBottomEdge(960));

  delegate->togglePopover(Point{1800, 10});
  EXPECT_FALSE(model->activeID().has_value()) << "input back on the computer";
  EXPECT_TRUE(popover.isShown());
  EXPECT_EQ(popover.anchor, (Point{1800, 10}));
  EXPECT_TRUE(popover.hoverRunning);

  model->setRecordingShortcut(true);
  delegate->togglePopover(Point{1800, 10});
  EXPECT_FALSE(popover.isShown());
  EXPECT_FALSE(model->recordingShortcut());
  EXPECT_FALSE(popover.hoverRunning);

  // Another copy started: where it opened last.
  delegate->reopen();
  EXPECT_EQ(popover.anchor, (Point{1800, 10}));
}

TEST_F(AppDelegateTest, TheOpenPopoverKeepsThePointerFromEnteringThroughIt) {
  storeDevices({RememberedDevice(kPhoneA, "iPhone", true, underPrimary())});
  launch();
  timeline.runReady();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  // Over the shared edge (the phone is under x 600…1320): x 700…1040 with the margin 696…1044.
  popover.shownFrame = Rect{700, 700, 340, 380};
  struct Case {
    double x;
    bool enters;
  };
  const Case cases[] = {{697, false}, {1043, false}, {694, true}, {1046, true}};
  for (const auto& c : cases) {
    // A crossing that succeeds closes the popover, so the case after it needs it shown again;
    // after a refused crossing it is still open.
    if (!popover.isShown())
      delegate->showPopover(std::nullopt);
    EXPECT_EQ(crossBottomEdge(c.x), c.enters) << c.x;
    if (c.enters) {
      EXPECT_FALSE(popover.isShown()) << "entering closes it";
    }
    // Gives the input back so that the next case starts from the computer.
    model->input().returnToMac();
  }
}

TEST_F(AppDelegateTest, QuitStopsTheHoverMonitorBeforeTheModel) {
  launch();
  timeline.runReady();
  // Drops the lines of the first opening, since the journal is compared exactly below. terminate()
  // leaves the window open, so no "close" is expected.
  journal.lines.clear();
  bluetooth->calls.clear();
  delegate->terminate();
  ASSERT_THAT(journal.lines, ElementsAre("hover stopped"));
  EXPECT_EQ(bluetooth->count("stop"), 1);
  EXPECT_FALSE(model->input().blocksMacMovement);
}

}  // namespace
}  // namespace korvane
