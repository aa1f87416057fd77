#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPalette>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTest>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/app_model_fixture.h"
#include "ui/arrangement_editor_model.h"
#include "ui/arrangement_map.h"
#include "ui/arrangement_tile.h"

namespace korvane {
namespace {

using namespace testing;  // NOLINT: the fixture's phones and screens

// One application object for the whole test program, a widget one as the program's is (QTest takes
// it for one with Qt Widgets linked): Qt Quick's accessibility factory is installed once per
// process and dropped when an application object goes. Off screen unless a test run asks for a
// platform, with the software renderer so that pixels do not depend on the machine's GPU.
class QtGuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (QCoreApplication::instance() != nullptr)
      return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
      qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    // Touch moves otherwise wait for the next frame, which a test without a running clock never
    // draws.
    qputenv("QML_NO_TOUCH_COMPRESSION", "1");
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[8] = "korvane";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};

// gtest owns the environment.
[[maybe_unused]] const auto* const kQtGui =
    ::testing::AddGlobalTestEnvironment(new QtGuiEnvironment);  // NOLINT

// The popover's content width: 340 points less 8 of padding on each side.
constexpr int kWidth = 324;

QString qId(const Uuid& id) {
  return QString::fromStdString(id.uuidString());
}

// The editor in a window of its own over the application model on virtual time. Pointer and key
// events go straight to the window, with timestamps of their own.
class ArrangementEditorTest : public AppModelFixture {
 protected:
  void open(std::vector<RememberedDevice> devices) {
    screens.changeScreens({kPrimary, kSide});
    storeDevices(std::move(devices));
    start(false);
    editor = std::make_unique<ArrangementEditorModel>(*model);
    view = std::make_unique<QQuickView>();
    view->setInitialProperties({{"arrangement", QVariant::fromValue<QObject*>(editor.get())}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(Qt::white);
    view->setSource(QUrl(QStringLiteral("qrc:/korvane/qml/ArrangementEditor.qml")));
    std::string errors;
    for (const auto& e : view->errors())
      errors += e.toString().toStdString() + "\n";
    ASSERT_EQ(view->status(), QQuickView::Ready) << errors;
    view->resize(kWidth, 250);
    view->show();
    view->requestActivate();
    QCoreApplication::processEvents();
    changes.clear();
  }

  // Repeaters parent their items visually only, so the search follows the item tree.
  QQuickItem* item(const QString& name) { return find(view->rootObject(), name); }
  static QQuickItem* find(QQuickItem* under, const QString& name) {
    for (QQuickItem* child : under->childItems()) {
      if (child->objectName() == name)
        return child;
      if (QQuickItem* found = find(child, name))
        return found;
    }
    return nullptr;
  }
  QQuickItem* tile(const Uuid& id) { return item(QStringLiteral("tile ") + qId(id)); }

  // Where a desktop point is drawn in the window, at the map's current scale.
  QPointF at(Point p) {
    const Point o = editor->map().origin();
    const double s = editor->map().scale();
    return item(QStringLiteral("arrangementMap"))
        ->mapToScene(QPointF(o.x + p.x * s, o.y + p.y * s));
  }

  // Press at the first point, move through the others, release at the last. Through the
  // platform's input path, as the window system delivers them; QTest keeps the timestamps apart so
  // that no two gestures make a double click.
  void drag(const std::vector<QPointF>& path, const std::function<void(std::size_t)>& during = {}) {
    QTest::mousePress(view.get(), Qt::LeftButton, {}, path.front().toPoint());
    for (std::size_t i = 1; i < path.size(); ++i) {
      QTest::mouseMove(view.get(), path[i].toPoint());
      if (during)
        during(i);
    }
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, path.back().toPoint());
  }
  void click(QPointF pos) { drag({pos}); }
  void key(Qt::Key k) { QTest::keyClick(view.get(), k); }

  // The window as drawn, also kept beside the test program to be looked at.
  QImage saveShot(const char* name) {
    const QImage image = view->grabWindow();
    const QString path =
        QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QString::fromUtf8(name));
    EXPECT_TRUE(image.save(path)) << path.toStdString();
    return image;
  }

  [[nodiscard]] const RememberedDevice& storedDevice(const Uuid& id) const {
    for (const auto& d : model->settings().devices) {
      if (d.id == id)
        return d;
    }
    throw std::logic_error("no such device");
  }

  std::unique_ptr<ArrangementEditorModel> editor;
  std::unique_ptr<QQuickView> view;
};

const std::string kA = kPrimaryScreen.uuidString();
const std::string kB = kSideScreen.uuidString();

TEST_F(ArrangementEditorTest, DragAcrossTheCornerOntoTheSecondDisplayStoresOnceAtTheEnd) {
  open({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  // Centre (960, 1440); past A's corner the phone turns to A's right edge, then B takes it.
  const std::vector<Point> desktop = {{960, 1440},  {965, 1440},  {1500, 1440},
                                      {2100, 1200}, {2400, 1300}, {2640, 1350}};
  std::vector<QPointF> path;
  for (Point p : desktop)
    path.push_back(at(p));
  std::map<std::size_t, DeviceLayout> drafts;
  drag(path, [&](std::size_t step) {
    if (editor->map().draft().contains(kPhoneA))
      drafts[step] = editor->map().draft().at(kPhoneA);
    EXPECT_EQ(count(AppProperty::settings), 0) << "stored during the drag";
  });

  // The first step is below the least distance of a drag.
  EXPECT_FALSE(drafts.contains(1));
  ASSERT_TRUE(drafts.contains(3));
  EXPECT_EQ(drafts[2].side, DeviceSide::bottom);
  EXPECT_EQ(drafts[3].side, DeviceSide::right);
  EXPECT_EQ(drafts[3].displayID, kA);
  EXPECT_EQ(count(AppProperty::settings), 1);
  const DeviceLayout& layout = storedDevice(kPhoneA).layout;
  EXPECT_EQ(layout.displayID, kB);
  EXPECT_EQ(layout.side, DeviceSide::bottom);
  // Within a pixel of the pointer: events carry whole pixels, one of which is 16 desktop points.
  EXPECT_NEAR(layout.offset, 0.5, 16.0 / 1440);
  EXPECT_EQ(stored().devices.at(0).layout, layout);
  EXPECT_EQ(editor->selected(), qId(kPhoneA));
  EXPECT_FALSE(editor->dragging());
}

TEST_F(ArrangementEditorTest, RefusedDropShowsTheNoticeAndKeepsTheStoredLayout) {
  open({RememberedDevice(kPhoneA, "A", true, underPrimary(0.5)),
        RememberedDevice(kPhoneB, "B", true, underPrimary(0.05))});
  const QQuickItem* b = tile(kPhoneB);
  ASSERT_NE(b, nullptr);
  const QPointF before = b->position();
  const QQuickItem* notice = item(QStringLiteral("arrangementNotice"));
  EXPECT_FALSE(notice->isVisible());

  // From (96, 1440) onto A's phone.
  drag({at({96, 1440}), at({100, 1440}), at({900, 1440})});

  EXPECT_EQ(count(AppProperty::settings), 0);
  EXPECT_EQ(storedDevice(kPhoneB).layout, underPrimary(0.05));
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(notice->property("text").toString().toStdString(), arrangement_text::kRefused);
  EXPECT_EQ(b->position(), before) << "snaps back";
  saveShot("arrangement_editor_refused.png");

  // The next drag start clears it.
  drag({at({96, 1440}), at({40, 1440})});
  EXPECT_FALSE(notice->isVisible());

  // Leaving the page takes a notice with it.
  drag({at({40, 1440}), at({100, 1440}), at({900, 1440})});
  ASSERT_FALSE(editor->notice().isEmpty());
  view.reset();
  EXPECT_TRUE(editor->notice().isEmpty());
}

TEST_F(ArrangementEditorTest, SecondTouchDragDuringTheFirstChangesNothing) {
  open({RememberedDevice(kPhoneA, "A", true, underPrimary(0.5)),
        RememberedDevice(kPhoneB, "B", true, underPrimary(0.05))});
  // Registered with Qt until it goes.
  const std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
  QPointingDevice* screen = device.get();
  QQuickView* w = view.get();
  const QPoint a = at({960, 1440}).toPoint();
  const QPoint b = at({96, 1440}).toPoint();

  QTest::touchEvent(w, screen).press(0, a, w);
  QTest::touchEvent(w, screen).move(0, a + QPoint(10, 0), w);
  ASSERT_TRUE(editor->dragging());
  QTest::touchEvent(w, screen).stationary(0).press(1, b, w);
  QTest::touchEvent(w, screen).move(0, a + QPoint(12, 0), w).move(1, b + QPoint(0, -20), w);
  QTest::touchEvent(w, screen).stationary(0).release(1, b + QPoint(0, -20), w);
  QTest::touchEvent(w, screen).move(0, a + QPoint(14, 0), w);
  EXPECT_TRUE(editor->dragging()) << "the second drag's end ended the first";
  EXPECT_EQ(editor->map().draft().size(), 1u);
  EXPECT_EQ(count(AppProperty::settings), 0);
  QTest::touchEvent(w, screen).release(0, a + QPoint(14, 0), w);

  EXPECT_EQ(count(AppProperty::settings), 1);
  EXPECT_EQ(storedDevice(kPhoneB).layout, underPrimary(0.05));
  EXPECT_NE(storedDevice(kPhoneA).layout, underPrimary(0.5));
  EXPECT_EQ(editor->selected(), qId(kPhoneA));
}

TEST_F(ArrangementEditorTest, ChangedDeviceListEndsTheDragAndKeepsTheSelection) {
  open({RememberedDevice(kPhoneA, "A", true, underPrimary(0.5)),
        RememberedDevice(kPhoneB, "B", true, underPrimary(0.05)),
        RememberedDevice(kPhoneC, "C", true, underPrimary(0.95))});
  const QPoint a = at({960, 1440}).toPoint();
  QTest::mousePress(view.get(), Qt::LeftButton, {}, a);
  QTest::mouseMove(view.get(), a + QPoint(20, 0));
  ASSERT_TRUE(editor->dragging());

  // The tiles are made anew, the dragged one with them: its drag can never end.
  model->removeDevice(kPhoneB);
  EXPECT_FALSE(editor->dragging());
  QTest::mouseMove(view.get(), a + QPoint(40, 0));
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, a + QPoint(40, 0));
  EXPECT_EQ(count(AppProperty::settings), 1);
  EXPECT_EQ(storedDevice(kPhoneA).layout, underPrimary(0.5));

  // A removed selection moves to the first device.
  click(at({1824, 1440}));
  ASSERT_EQ(editor->selected(), qId(kPhoneC));
  model->removeDevice(kPhoneC);
  EXPECT_EQ(editor->selected(), qId(kPhoneA));
  model->removeDevice(kPhoneA);
  EXPECT_EQ(editor->selected(), QString());
}

TEST_F(ArrangementEditorTest, ClosingTheWindowDuringADragStoresNothing) {
  open({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  const QPoint a = at({960, 1440}).toPoint();
  QTest::mousePress(view.get(), Qt::LeftButton, {}, a);
  QTest::mouseMove(view.get(), a + QPoint(20, 0));
  ASSERT_TRUE(editor->dragging());

  view->hide();
  QCoreApplication::processEvents();
  EXPECT_FALSE(editor->dragging());
  EXPECT_TRUE(editor->map().draft().empty());
  view->show();
  QTest::mouseRelease(view.get(), Qt::LeftButton, {}, a + QPoint(20, 0));
  EXPECT_EQ(count(AppProperty::settings), 0);
  EXPECT_EQ(storedDevice(kPhoneA).layout, underPrimary());
}

TEST_F(ArrangementEditorTest, HandleDragResizesAndATileDragUnderItDoesNot) {
  open({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  click(at({960, 1440}));
  ASSERT_EQ(editor->selected(), qId(kPhoneA));
  const QQuickItem* handle = item(QStringLiteral("resizeHandle"));
  ASSERT_TRUE(handle->isVisible());
  const QPointF corner = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
  const double s = editor->map().scale();

  drag({corner, corner + QPointF(3, 0), corner + QPointF(10, 5)});

  EXPECT_EQ(count(AppProperty::settings), 1);
  const DeviceLayout& layout = storedDevice(kPhoneA).layout;
  EXPECT_NEAR(layout.width, 2.0 / 3.0 + 10 / s / 1080, 1e-6);
  EXPECT_NEAR(layout.height, 2.0 / 3.0 + 5 / s / 1080, 1e-6);
  EXPECT_EQ(layout.side, DeviceSide::bottom);
  EXPECT_NEAR(layout.offset, 0.5, 1e-9);
}

TEST_F(ArrangementEditorTest, AccessibilityActionsAndArrowKeysMoveTheTile) {
  open({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(tile(kPhoneA));
  ASSERT_NE(element, nullptr);
  EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("排列 A"));
  QAccessibleActionInterface* actions = element->actionInterface();
  ASSERT_NE(actions, nullptr);
  EXPECT_EQ(actions->actionNames(),
            (QStringList{QStringLiteral("向左移动"), QStringLiteral("向右移动"),
                         QStringLiteral("向上移动"), QStringLiteral("向下移动")}));
  // Reachable from the map, as a screen reader walks the tree.
  QAccessibleInterface* map = element->parent();
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->object(), item(QStringLiteral("arrangementMap")));
  EXPECT_EQ(map->text(QAccessible::Name), QStringLiteral("设备排列"));
  EXPECT_GE(map->indexOfChild(element), 0);

  struct Step {
    const char* name;
    std::function<void()> act;
    double offset;
  };
  const std::vector<Step> steps = {
      {"action right", [&] { actions->doAction(QStringLiteral("向右移动")); }, 1000.0 / 1920},
      {"action left", [&] { actions->doAction(QStringLiteral("向左移动")); }, 960.0 / 1920},
      {"key right",
       [&] {
         click(at({960, 1440}));
         key(Qt::Key_Right);
       },
       1000.0 / 1920},
      {"key left", [&] { key(Qt::Key_Left); }, 960.0 / 1920},
      {"key left again", [&] { key(Qt::Key_Left); }, 920.0 / 1920},
  };
  for (const auto& step : steps) {
    step.act();
    EXPECT_NEAR(storedDevice(kPhoneA).layout.offset, step.offset, 1e-9) << step.name;
    EXPECT_EQ(storedDevice(kPhoneA).layout.side, DeviceSide::bottom) << step.name;
  }
  EXPECT_TRUE(item(QStringLiteral("arrangementMap"))->hasActiveFocus());
  EXPECT_EQ(count(AppProperty::settings), 5);
  key(Qt::Key_Plus);
  EXPECT_NEAR(storedDevice(kPhoneA).layout.width, 2.0 / 3.0 + 0.05, 1e-9);
  key(Qt::Key_Minus);
  EXPECT_NEAR(storedDevice(kPhoneA).layout.width, 2.0 / 3.0, 1e-9);

  // The handle of the selected phone is one adjustable element.
  QAccessibleInterface* handle =
      QAccessible::queryAccessibleInterface(item(QStringLiteral("resizeHandle")));
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->role(), QAccessible::Slider);
  EXPECT_EQ(handle->text(QAccessible::Name), QStringLiteral("调整 A 大小"));
  EXPECT_EQ(handle->childCount(), 0);
  ASSERT_NE(handle->actionInterface(), nullptr);
  handle->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_NEAR(storedDevice(kPhoneA).layout.width, 2.0 / 3.0 + 0.05, 1e-9);
  handle->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  handle->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
  EXPECT_NEAR(storedDevice(kPhoneA).layout.height, 2.0 / 3.0 - 0.05, 1e-9);
}

TEST_F(ArrangementEditorTest, TwoDisplaysAndThreePhonesAsDrawn) {
  const Uuid invalid = kPhoneC;
  open({RememberedDevice(kPhoneA, "iPhone 15", true, underPrimary(0.5)),
        RememberedDevice(kPhoneB, "备用机", false,
                         DeviceLayout(kB, DeviceSide::bottom, 0.5, 2.0 / 3.0, 2.0 / 3.0)),
        // On A's right edge, over B.
        RememberedDevice(invalid, "iPad mini", true,
                         DeviceLayout(kA, DeviceSide::right, 0.3, 0.4, 0.4))});
  click(at({960, 1440}));
  QCoreApplication::processEvents();
  const QImage image = saveShot("arrangement_editor.png");

  const auto tiles = editor->map().deviceTiles();
  ASSERT_EQ(tiles.size(), 3u);
  EXPECT_EQ(tiles[0].color, TileColor::accent);
  EXPECT_FALSE(tiles[1].marker);
  EXPECT_EQ(tiles[2].color, TileColor::red);
  // The markers of the invalid phone and of the selected one, in their colours.
  const auto pixel = [&](Point p) {
    return QColor(image.pixel(static_cast<int>(p.x), static_cast<int>(p.y)));
  };
  ASSERT_TRUE(tiles[2].marker);
  const QColor red = pixel({tiles[2].marker->midX(), tiles[2].marker->midY()});
  EXPECT_GT(red.red(), 180);
  EXPECT_LT(red.green(), 120);
  const QColor marker = pixel({tiles[0].marker->midX(), tiles[0].marker->midY()});
  EXPECT_EQ(marker, QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight));
}

}  // namespace
}  // namespace korvane
