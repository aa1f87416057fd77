#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QScreen>

#include "app/app_texts.h"
#include "tests/ui/page_rig.h"

namespace korvane::testing {
namespace {

// Every page drawn as a user meets it, written for a person to look at (no pixel is compared):
// screenshots/<page>-<scale>x.png in the build folder. Run once at the normal scale and once with
// QT_SCALE_FACTOR=2.
class Screenshots : public PageRig {
 protected:
  void write(const QString& name) {
    const QImage image = settle();
    ASSERT_FALSE(image.isNull());
    const int scale = static_cast<int>(std::lround(window->devicePixelRatio()));
    QDir().mkpath(QStringLiteral(KORVANE_SCREENSHOT_DIR));
    const QString path = QStringLiteral(KORVANE_SCREENSHOT_DIR "/%1-%2x.png").arg(name).arg(scale);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
  }
};

TEST_F(Screenshots, everyPage) {
  inputPlatform.trusted = false;
  open();
  write(QStringLiteral("main-first-run"));
  // The desktop's own dialog said no (Wayland's input-capture portal).
  model->setMessage(std::string(app_text::kInputCaptureRefused));
  write(QStringLiteral("main-capture-refused"));

  inputPlatform.trusted = true;
  bridge->retryInputMonitoring();
  auto snapshot = snapshotOf({readyHost(kPhoneA), BluetoothHost{kPhoneB, true, false, false}});
  snapshot.state = 4;
  bluetooth->deliver(snapshot);
  ASSERT_TRUE(model->addDevice(kPhoneA, "我的 iPhone 15 Pro"));
  ASSERT_TRUE(model->addDevice(kPhoneB, "My iPad Pro"));
  model->setMessage(std::string("蓝牙发送停滞，已暂停并释放键盘和鼠标。请恢复连接后重试。"));
  write(QStringLiteral("main-devices"));
  model->setMessage(std::string(app_text::kShortcutPhoneOnlyNoSupport));
  write(QStringLiteral("main-shortcut-phone-only"));
  QObject* menu = find("device:My iPad Pro")->property("menu").value<QObject*>();
  QMetaObject::invokeMethod(menu, "open");
  write(QStringLiteral("main-context-menu"));
  QMetaObject::invokeMethod(menu, "close");

  setState("more", true);
  setState("scrollOptions", true);
  write(QStringLiteral("main-options"));
  setState("recording", true);
  write(QStringLiteral("main-recording"));
  setState("recording", false);
  setState("more", false);

  setState("selected", QString::fromStdString(kPhoneA.uuidString()));
  setState("removeConfirmation", true);
  setState("page", QStringLiteral("layout"));
  write(QStringLiteral("arrangement"));

  setState("page", QStringLiteral("add"));
  write(QStringLiteral("add-no-candidates"));
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA), readyHost(kPhoneB), readyHost(kPhoneC)}));
  setState("candidate", QString::fromStdString(kPhoneC.uuidString()));
  setState("deviceName", QStringLiteral("iPhone"));
  write(QStringLiteral("add-candidate"));

  setState("deviceName", QStringLiteral("我的 iPhone 15 Pro"));
  setState("page", QStringLiteral("rename"));
  write(QStringLiteral("rename"));

  setState("page", QStringLiteral("help"));
  write(QStringLiteral("help"));
}

}  // namespace
}  // namespace korvane::testing
