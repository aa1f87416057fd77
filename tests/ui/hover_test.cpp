/*
 * Checks the hover and press highlights of the popover's buttons and rows. Most tests place the
 * system pointer without sending an event, call sample() on the ButtonHoverMonitor in place of
 * waiting for its tick, and read the "hovering" property or the highlight's opacity. Others cover
 * when the monitor stops and starts again, which buttons it holds, and the opacities that real
 * mouse events bring.
 */
#include <gtest/gtest.h>

#include <QCursor>
#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include "tests/ui/page_rig.h"
#include "ui/button_hover_monitor.h"
#include "ui/hover_area.h"

namespace korvane::testing {
namespace {

class Hover : public PageRig {
 protected:
  [[nodiscard]] ButtonHoverMonitor& monitor() const { return *bridge->hoverMonitor(); }
  // The pointer over the middle of an item, without an event: as when the popover opens under a
  // pointer that has not moved.
  void pointAt(const QString& objectName) const {
    QQuickItem* item = find(objectName);
    ASSERT_NE(item, nullptr);
    QCursor::setPos(item->mapToGlobal(QPointF(item->width() / 2, item->height() / 2)).toPoint());
  }
  // The button must be visible, since find() gives null for a hidden one. The highlight itself is
  // looked up with findChild, because find() skips items at opacity 0 and an unlit highlight has
  // just that.
  [[nodiscard]] double highlight(const QString& button) const {
    return find(button)->findChild<QQuickItem*>("highlight")->opacity();
  }
};

TEST_F(Hover, smallButtonsHaveTheirSizeByTitle) {
  open();
  model->setMessage(std::string("notice"));
  settle();
  EXPECT_EQ(find("closeNotice")->size(), QSizeF(36, 36));
  EXPECT_EQ(find("moreOptions")->size(), QSizeF(36, 36));
  setState("page", QStringLiteral("help"));
  settle();
  // The back button shows a title and is wider; the two above are 36 square.
  EXPECT_EQ(find("backButton")->size(), QSizeF(76, 36));
}

TEST_F(Hover, monitorLightsTheButtonUnderAStillPointer) {
  open();
  model->setMessage(std::string("notice"));
  // The notice's close button has to be laid out before the pointer can be put over it.
  settle();
  EXPECT_TRUE(monitor().running()) << "buttons on screen start it";
  pointAt("moreOptions");
  monitor().sample();
  settle();
  EXPECT_DOUBLE_EQ(highlight("moreOptions"), 0.11);
  EXPECT_DOUBLE_EQ(highlight("closeNotice"), 0);

  pointAt("closeNotice");
  monitor().sample();
  settle();
  EXPECT_DOUBLE_EQ(highlight("moreOptions"), 0);
  EXPECT_DOUBLE_EQ(highlight("closeNotice"), 0.11);

  // The pointer still stands over the close button, so the highlight can only go because of the
  // stop.
  monitor().stop();
  EXPECT_FALSE(monitor().running());
  EXPECT_FALSE(find("closeNotice")->property("hovering").toBool())
      << "stopping takes every highlight off";
  monitor().startIfNeeded();
  EXPECT_TRUE(monitor().running());
}

TEST_F(Hover, noHighlightInAWindowWithoutTheKeyboardAndNoPollWithoutAWindow) {
  open();
  pointAt("moreOptions");
  monitor().sample();
  ASSERT_TRUE(find("moreOptions")->property("hovering").toBool());

  QWindow other;
  other.resize(10, 10);
  other.setPosition(3000, 3000);
  other.show();
  other.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  // The pointer has not moved from the button; what changed is which window is active.
  monitor().sample();
  EXPECT_FALSE(find("moreOptions")->property("hovering").toBool());

  // The popover hidden: the next tick stops the poll.
  window->hide();
  monitor().sample();
  EXPECT_FALSE(monitor().running());
}

TEST_F(Hover, resigningActiveStopsAndBecomingActiveRestarts) {
  open();
  pointAt("moreOptions");
  monitor().sample();
  ASSERT_TRUE(find("moreOptions")->property("hovering").toBool());
  // What the platform tells the application; the offscreen platform never does by itself.
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  emit app->applicationStateChanged(Qt::ApplicationInactive);
  EXPECT_FALSE(monitor().running());
  EXPECT_FALSE(find("moreOptions")->property("hovering").toBool());
  emit app->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_TRUE(monitor().running());
  monitor().sample();
  EXPECT_TRUE(find("moreOptions")->property("hovering").toBool()) << "from the next tick on";
}

TEST_F(Hover, highlightOpacities) {
  open();
  // A small button: the label colour at 0.11 under the pointer, 0.18 pressed.
  QQuickItem* more = find("moreOptions");
  // The button is 36 by 36, so (18, 18) is its middle.
  const QPoint centre = more->mapToScene(QPointF(18, 18)).toPoint();
  // The monitor's own ticks read the system pointer: it stands where the events say it is.
  QCursor::setPos(window->mapToGlobal(centre));
  QTest::mouseMove(window.get(), centre);
  settle();
  EXPECT_DOUBLE_EQ(highlight("moreOptions"), 0.11);
  QTest::mousePress(window.get(), Qt::LeftButton, {}, centre);
  settle();
  EXPECT_DOUBLE_EQ(highlight("moreOptions"), 0.18);
  QTest::mouseRelease(window.get(), Qt::LeftButton, {}, centre);
  settle();
  EXPECT_DOUBLE_EQ(highlight("moreOptions"), 0.11);

  // A row: the primary colour at 0.08 under the pointer, 0.14 pressed.
  QQuickItem* row = find("arrangementRow");
  const QPoint inRow = row->mapToScene(QPointF(40, row->height() / 2)).toPoint();
  QCursor::setPos(window->mapToGlobal(inRow));
  QTest::mouseMove(window.get(), inRow);
  settle();
  // The fill is taken by position as the row's first child item, so a new child placed before it
  // would be measured instead.
  auto* fill = row->childItems().front();
  EXPECT_DOUBLE_EQ(fill->opacity(), 0.08);
  // Moving on to the row also takes the highlight off the button left behind.
  EXPECT_DOUBLE_EQ(highlight("moreOptions"), 0);
  QTest::mousePress(window.get(), Qt::LeftButton, {}, inRow);
  settle();
  EXPECT_DOUBLE_EQ(fill->opacity(), 0.14);
  EXPECT_EQ(row->cursor().shape(), Qt::PointingHandCursor);
  // The hand cursor belongs to the HoverArea inside the button, so the button item keeps the
  // arrow, while the row carries the hand itself.
  EXPECT_EQ(more->cursor().shape(), Qt::ArrowCursor) << "the item around the button";
  EXPECT_EQ(more->findChild<HoverArea*>()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(Hover, buttonsLeaveTheMonitorWithTheirPage) {
  open();
  const int onMain = monitor().buttonCount();
  EXPECT_GE(onMain, 1);
  setState("page", QStringLiteral("help"));
  settle();
  // If the main page's buttons stayed registered, the count would be at least 2: one or more from
  // there plus the back button.
  EXPECT_EQ(monitor().buttonCount(), 1) << "the help page has its back button only";
}

}  // namespace
}  // namespace korvane::testing
