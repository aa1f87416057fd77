#pragma once

#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <string>

#include "tests/support/app_model_fixture.h"
#include "ui/app_model_bridge.h"

namespace korvane::testing {

// The popover's root view over the model on virtual time, in a window of its own on the offscreen
// platform, with helpers that read the item tree as a user sees it.
class PageRig : public AppModelFixture {
 public:
  ~PageRig() override;

  // Starts the model, then shows the pages over it.
  void open(std::optional<std::string> version = std::string("0.1.0"));

  // Takes the pages and the model down, as at the end of a launch.
  void close();

  // The root view's navigation state.
  [[nodiscard]] QVariant state(const char* name) const { return root->property(name); }
  void setState(const char* name, const QVariant& value) const { root->setProperty(name, value); }

  // Lays the window out and draws it, as before the user's next look.
  QImage settle() const;
  // The visible item of that object name (the first in tree order); null when none is visible.
  [[nodiscard]] QQuickItem* find(const QString& objectName) const;
  // Every visible text in tree order, which is the pages' reading order.
  [[nodiscard]] QStringList texts() const;
  [[nodiscard]] bool showsText(const QString& text) const { return texts().contains(text); }
  // A left click in the middle of a visible item, through the window as the pointer would.
  void click(const QString& objectName) const;
  void click(QQuickItem* item) const;
  // A key press on the window with the native scan code that X11 gives the key.
  void press(uint32_t xKeycode,
             int key,
             Qt::KeyboardModifiers modifiers = {},
             const QString& text = {},
             bool autoRepeat = false) const;

  // Devices as a previous launch stored them, by name, under the primary display one after
  // another.
  void rememberDevices(const std::vector<std::pair<Uuid, std::string>>& devices);

  std::unique_ptr<AppModelBridge> bridge;
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<QQuickWindow> window;
  QQuickItem* root = nullptr;
};

}  // namespace korvane::testing
