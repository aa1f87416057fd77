/*
 * Walks through the popover's pages as a user does and checks both what they show and what they do
 * to the model. Each test prepares fakes or stored devices, calls open(), then clicks items by
 * object name or sets the root view's "page", "selected" and similar properties directly. Results
 * are read from the visible texts, from the model's settings, and from the calls recorded by the
 * fake Bluetooth, input and URL services. Stored devices and start conditions have to be in place
 * before open(), which starts the model.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>
#include <QTextLayout>
#include <functional>

#include "app/app_texts.h"
#include "app/display_list.h"
#include "core/layout_validation.h"
#include "tests/ui/page_rig.h"

namespace korvane::testing {
namespace {

// The pages keep device ids as strings; this gives the same form for comparing with state() and
// for building object names such as "candidate:" plus the id.
QString idOf(const Uuid& id) {
  return QString::fromStdString(id.uuidString());
}

using Pages = PageRig;

TEST_F(Pages, permissionAndListenerPromptsNeverShowTogether) {
  // Missing permission decides first: with neither permission nor a working listener, just the
  // permission prompt shows. The retry prompt needs permission given and a listener that failed to
  // start.
  const struct {
    bool trusted;
    bool tapStarts;
    bool permissionPrompt;
    bool retryPrompt;
  } cases[] = {
      {false, false, true, false},
      {false, true, true, false},
      {true, false, false, true},
      {true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "trusted " << c.trusted << " tap " << c.tapStarts);
    // Each case is a launch of its own, so the flags below are set between close() and open(). In
    // the first round there is nothing to close yet.
    close();
    inputPlatform.trusted = c.trusted;
    tap.startSucceeds = c.tapStarts;
    open();
    EXPECT_EQ(find("permissionPrompt") != nullptr, c.permissionPrompt);
    EXPECT_EQ(find("inputRetryPrompt") != nullptr, c.retryPrompt);
    EXPECT_EQ(showsText("允许辅助功能访问"), c.permissionPrompt);
    EXPECT_EQ(showsText("恢复键鼠监听"), c.retryPrompt);
  }
}

TEST_F(Pages, permissionPromptAsksAndRetryPromptRestartsTheListener) {
  inputPlatform.trusted = false;
  open();
  click("permissionPrompt");
  // The count has no baseline here, so requests made while opening are included; hence at least
  // one and not exactly one.
  EXPECT_GE(inputPlatform.promptCount, 1);

  inputPlatform.trusted = true;
  tap.startSucceeds = false;
  // Permission is now given but the listener still fails, which must exchange one prompt for the
  // other.
  bridge->retryInputMonitoring();
  settle();
  ASSERT_NE(find("inputRetryPrompt"), nullptr);
  // Set before the click, because the click itself starts the listener again.
  tap.startSucceeds = true;
  click("inputRetryPrompt");
  EXPECT_TRUE(model->inputReady());
  EXPECT_EQ(find("inputRetryPrompt"), nullptr);
}

TEST_F(Pages, bluetoothPromptOnlyWhenPoweredOffOrUnauthorized) {
  open();
  // State 3 brings the access text and state 4 the switch-on text; 0, 1, 2 and 5 must show
  // neither, nor the prompt around them.
  for (int state = 0; state <= 5; ++state) {
    SCOPED_TRACE(state);
    auto snapshot = snapshotOf({});
    snapshot.state = state;
    bluetooth->deliver(snapshot);
    settle();
    EXPECT_EQ(find("bluetoothPrompt") != nullptr, state == 3 || state == 4);
    EXPECT_EQ(showsText("打开 Mac 蓝牙"), state == 4);
    EXPECT_EQ(showsText("允许蓝牙访问"), state == 3);
  }
  auto poweredOff = snapshotOf({});
  poweredOff.state = 4;
  bluetooth->deliver(poweredOff);
  // Compared with a baseline, so addresses opened earlier in the test do not count as the click's
  // result.
  const auto before = urls.opened().size();
  click("bluetoothPrompt");
  EXPECT_GT(urls.opened().size(), before);
}

TEST_F(Pages, mainPageInOrderWithDevicesAndANotice) {
  rememberDevices({{kPhoneA, "iPhone"}, {kPhoneB, "My iPad Pro"}});
  open();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA)}));
  model->setMessage(std::string(app_text::kNoRoomForNewDevice));
  settle();
  // Phone B is missing from the snapshot and so reads as not connected. Comparing the whole list
  // also catches an extra text or a changed order, and the notice has its place above the devices.
  EXPECT_EQ(texts(), (QStringList{"键鼠共享", "请先在排列中为新设备留出位置。", "iPhone", "可穿屏",
                                  "My iPad Pro", "未连接", "设备排列"}));
  // Containing "iPad" is enough for the tablet symbol; the name need not be exactly that.
  EXPECT_EQ(find("device:My iPad Pro")->findChild<QQuickItem*>("deviceSymbol")->property("name"),
            "ipad.landscape");
  EXPECT_EQ(find("device:iPhone")->findChild<QQuickItem*>("deviceSymbol")->property("name"),
            "iphone.gen3");

  click("closeNotice");
  EXPECT_FALSE(model->message().has_value());
  EXPECT_FALSE(showsText("请先在排列中为新设备留出位置。"));
}

TEST_F(Pages, switchesFollowTheModel) {
  rememberDevices({{kPhoneA, "iPhone"}});
  open();
  click("sharingSwitch");
  // Both directions are checked: the click has to reach the model, and the switch has to show the
  // model's new value.
  EXPECT_FALSE(model->settings().sharingEnabled);
  EXPECT_FALSE(find("sharingSwitch")->property("checked").toBool());
  EXPECT_TRUE(showsText("已暂停"));

  click("deviceSwitch");
  EXPECT_FALSE(model->settings().devices[0].enabled);
  EXPECT_FALSE(find("deviceSwitch")->property("checked").toBool());
  EXPECT_TRUE(showsText("已关闭"));
  // The label includes the device's name, which tells the switches of several devices apart.
  EXPECT_EQ(find("deviceSwitch")->property("label"), "iPhone 共享开关");
}

TEST_F(Pages, addingIsOfferedOnTheMainPageOnlyWithoutDevices) {
  open();
  ASSERT_NE(find("addDeviceRow"), nullptr);
  click("addDeviceRow");
  EXPECT_EQ(state("page"), "add");
  // Entering the add page from the main page or the options starts Bluetooth; the way through the
  // arrangement page, tested further down, does not.
  EXPECT_EQ(bluetooth->calls.back(), "start");

  close();
  // Stored between two launches, so the second model starts with the device and the main page no
  // longer offers the row.
  rememberDevices({{kPhoneA, "iPhone"}});
  open();
  EXPECT_EQ(find("addDeviceRow"), nullptr);
  click("moreOptions");
  click("optionsAddDevice");
  EXPECT_EQ(state("page"), "add");
  EXPECT_EQ(bluetooth->calls.back(), "start");
}

TEST_F(Pages, arrangementRowSelectsTheFirstDeviceIfNoneIs) {
  open();
  click("arrangementRow");
  EXPECT_EQ(state("page"), "layout");
  // With no device there is nothing to select or remove, so the page offers adding instead.
  EXPECT_EQ(state("selected"), "");
  EXPECT_EQ(find("removeSelected"), nullptr);
  ASSERT_NE(find("addFromArrangement"), nullptr);
  // The number of calls is kept, not the last one, because a second "start" would look the same as
  // an earlier one.
  const auto calls = bluetooth->calls.size();
  click("addFromArrangement");
  EXPECT_EQ(state("page"), "add");
  EXPECT_EQ(bluetooth->calls.size(), calls) << "going to add from here starts nothing";

  close();
  rememberDevices({{kPhoneA, "iPhone"}, {kPhoneB, "iPad"}});
  open();
  click("arrangementRow");
  // Nothing was selected, so opening the page picks the first stored device.
  EXPECT_EQ(state("selected"), idOf(kPhoneA));
  EXPECT_NE(find("removeSelected"), nullptr);
  click("backButton");
  // A selection that already exists must survive: phone B stays selected although phone A is
  // first.
  setState("selected", idOf(kPhoneB));
  click("arrangementRow");
  EXPECT_EQ(state("selected"), idOf(kPhoneB));
}

TEST_F(Pages, deviceRowOpensItsArrangementWithATip) {
  rememberDevices({{kPhoneA, "iPhone"}, {kPhoneB, "iPad"}});
  open();
  // Both rows hold a "deviceButton", and find() would return the one in the iPhone's row, so the
  // search starts from the iPad's row.
  click(find("device:iPad")->findChild<QQuickItem*>("deviceButton"));
  EXPECT_EQ(state("page"), "layout");
  EXPECT_EQ(state("selected"), idOf(kPhoneB));
}

TEST_F(Pages, removingFromTheContextMenuAsksFirst) {
  rememberDevices({{kPhoneA, "iPhone"}, {kPhoneB, "iPad"}});
  open();
  // The menu is taken from the row's property and its entries with findChild, so the test does not
  // depend on where the menu is drawn.
  QObject* menu = find("device:iPad")->property("menu").value<QObject*>();
  ASSERT_NE(menu, nullptr);
  QMetaObject::invokeMethod(menu, "open");
  settle();
  auto* remove = menu->findChild<QQuickItem*>("removeItem");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->property("text"), "移除设备…");
  // Emits the entry's signal directly, in place of a click on it.
  QMetaObject::invokeMethod(remove, "triggered");
  settle();
  // The entry removes nothing yet: it leads to the arrangement page with the iPad selected and the
  // question open.
  EXPECT_EQ(state("page"), "layout");
  EXPECT_EQ(state("selected"), idOf(kPhoneB));
  EXPECT_TRUE(showsText("移除 iPad？"));

  click("cancelRemove");
  // Cancelling closes the question and keeps both devices.
  EXPECT_EQ(model->settings().devices.size(), 2U);
  EXPECT_EQ(find("removeConfirmation"), nullptr);

  click("removeSelected");
  click("confirmRemove");
  ASSERT_EQ(model->settings().devices.size(), 1U);
  // With the iPad gone the selection passes to the remaining device, and the question is closed so
  // that it does not carry over to that one.
  EXPECT_EQ(state("selected"), idOf(kPhoneA));
  EXPECT_EQ(state("removeConfirmation"), false);

  click("removeSelected");
  click("confirmRemove");
  EXPECT_TRUE(model->settings().devices.empty());
  // After the last device the selection is empty, and the remove button goes with it.
  EXPECT_EQ(state("selected"), "");
  EXPECT_EQ(find("removeSelected"), nullptr);
}

TEST_F(Pages, selectionMovesToTheFirstDeviceWhenItsDeviceGoes) {
  rememberDevices({{kPhoneA, "iPhone"}, {kPhoneB, "iPad"}});
  open();
  setState("selected", idOf(kPhoneB));
  model->removeDevice(kPhoneB);
  // No settle() in between: the selection has to follow the model's change at once.
  EXPECT_EQ(state("selected"), idOf(kPhoneA));
  // Cleared by hand, because the removal above has just selected phone A.
  setState("selected", QString());
  model->removeDevice(kPhoneA);
  EXPECT_EQ(state("selected"), "") << "an unset selection stays unset";
}

TEST_F(Pages, renamingFromTheContextMenu) {
  rememberDevices({{kPhoneA, "iPhone"}});
  open();
  QObject* menu = find("device:iPhone")->property("menu").value<QObject*>();
  // The entry is triggered without opening the menu; its handler has to fill in the page and the
  // name field by itself.
  QMetaObject::invokeMethod(menu->findChild<QObject*>("renameItem"), "triggered");
  settle();
  EXPECT_EQ(state("page"), "rename");
  EXPECT_EQ(find("nameField")->property("text"), "iPhone");

  // An empty name is refused by the model: back on the main page with the old name.
  setState("deviceName", QString());
  click("saveButton");
  EXPECT_EQ(state("page"), "main");
  EXPECT_EQ(model->settings().devices[0].name, "iPhone");

  setState("page", QStringLiteral("rename"));
  setState("deviceName", QStringLiteral("  工作手机 "));
  click("saveButton");
  // Spaces around the name are dropped: two in front and one behind are gone from the stored name.
  EXPECT_EQ(model->settings().devices[0].name, "工作手机");
  EXPECT_TRUE(showsText("工作手机"));
}

TEST_F(Pages, addPageWaitsWithTheTransportsOwnText) {
  open();
  setState("page", QStringLiteral("add"));
  settle();
  // Not advertising yet: the transport says why.
  EXPECT_FALSE(showsText("等待设备连接…"));
  // The expected text is read from the model, so the test holds whatever wording the transport
  // uses.
  EXPECT_TRUE(showsText(QString::fromStdString(model->connection().status)));
  EXPECT_EQ(find("progress"), nullptr);

  // The host's three flags are all false, so it is known but not offered, and the page goes on
  // waiting with its progress indicator.
  auto snapshot = snapshotOf({BluetoothHost{kPhoneA, false, false, false}});
  bluetooth->deliver(snapshot);
  settle();
  EXPECT_TRUE(showsText("等待设备连接…")) << "a host without the keyboard is no candidate";
  ASSERT_NE(find("progress"), nullptr);
  EXPECT_TRUE(find("progress")->property("running").toBool());
  QQuickItem* progress = find("progress");
  window->hide();
  EXPECT_FALSE(progress->property("running").toBool())
      << "no animation while the popover is closed";
  // Shown again because the click below is sent through the window.
  window->show();
  click("helpLink");
  EXPECT_EQ(state("page"), "help");
}

TEST_F(Pages, addingAChosenCandidate) {
  rememberDevices({{kPhoneA, "iPhone"}});
  open();
  // Phone A is already remembered, so of the three ready hosts just B and C are offered.
  bluetooth->deliver(snapshotOf({readyHost(kPhoneA), readyHost(kPhoneB), readyHost(kPhoneC)}));
  setState("page", QStringLiteral("add"));
  settle();
  EXPECT_EQ(texts(), (QStringList{"返回", "添加设备",
                                  "在 iPhone 的「设置 → 蓝牙」中连接 Korvane，再打开「辅助触控」。",
                                  "设备 0B000000", "设备 0C000000", "连接帮助"}));
  click(QStringLiteral("candidate:") + idOf(kPhoneC));
  EXPECT_EQ(state("candidate"), idOf(kPhoneC));
  // Choosing a candidate fills in "iPhone" as a suggestion, even though a device of that name
  // exists.
  EXPECT_EQ(find("nameField")->property("text"), "iPhone");
  setState("deviceName", QStringLiteral("备用机"));
  click("addButton");
  ASSERT_EQ(model->settings().devices.size(), 2U);
  EXPECT_EQ(model->settings().devices[1].name, "备用机");
  EXPECT_EQ(state("page"), "layout");
  // A successful add leads to the arrangement page with the new device selected, and the chosen
  // candidate is cleared for the next visit.
  EXPECT_EQ(state("selected"), idOf(kPhoneC));
  EXPECT_EQ(state("candidate"), "");
}

TEST_F(Pages, addingWithoutAFreePlaceStaysOnTheAddPage) {
  // Eight devices around the only display leave no free place.
  std::vector<RememberedDevice> devices;
  for (int i = 0; i < 8; ++i) {
    // Each layout is asked for with the devices placed so far, so every new one takes a place the
    // earlier ones left. The assertion below also proves that eight do fit.
    auto layout = LayoutValidation::availableLayout(currentDisplays(screens), devices);
    ASSERT_TRUE(layout);
    devices.emplace_back(Uuid::random(), "P", true, *layout);
  }
  storeDevices(devices);
  open();
  bluetooth->deliver(snapshotOf({readyHost(kPhoneC)}));
  setState("page", QStringLiteral("add"));
  click(QStringLiteral("candidate:") + idOf(kPhoneC));
  click("addButton");
  // The refused add keeps the page, and with it the user's choice, and the stored devices stay at
  // eight.
  EXPECT_EQ(state("page"), "add");
  EXPECT_EQ(model->settings().devices.size(), 8U);
  // The reason is given as a notice, which the test reads after going back to the main page.
  click("backButton");
  EXPECT_TRUE(showsText("请先在排列中为新设备留出位置。"));
}

TEST_F(Pages, helpPageInOrderWithItsActions) {
  open();
  setState("page", QStringLiteral("help"));
  settle();
  // The three steps are one text with line breaks, so they count as a single entry in the list
  // below.
  const QString steps = QStringLiteral(
      "1. 允许 Mac 的蓝牙和辅助功能权限。\n"
      "2. 在 iPhone「设置 → 蓝牙」连接 Korvane。列表也可能显示 Mac 的名称。\n"
      "3. 打开 iPhone「辅助功能 → 触控 → 辅助触控」，再添加并排列设备。");
  const QString keyboard = QStringLiteral(
      "手机原生键盘：在 iPhone「设置 → 辅助功能 → 触控 → 辅助触控」打开「显示屏幕键盘」。"
      "返回 Mac 会释放输入，蓝牙配对仍保持连接。");
  const QString swipe = QStringLiteral(
      "三指上滑可在更多选项中试用，映射为手机底部上滑并停留。若 Mac 的系统三指手势抢先响应，"
      "这项功能可能无法触发；可继续使用 iPhone 辅助触控菜单中的「App 切换器」。");
  const QString privacy = QStringLiteral(
      "键鼠输入通过蓝牙传输，不记录输入内容，也不上传数据。设备开关控制共享；"
      "移除设备会保留系统蓝牙配对。");
  // "Korvane 0.1.0" comes from the default version that open() passes to the bridge.
  EXPECT_EQ(
      texts(),
      (QStringList{"返回", "连接帮助", steps,
                   "手机保持解锁。鼠标穿过排列中的相接边缘即可切换；⌃⌥Esc 随时返回 Mac。", keyboard,
                   swipe, "辅助功能", "蓝牙设置", "重新连接", "Korvane 0.1.0", privacy}));
  const auto requests = inputPlatform.promptCount;
  click("accessibilityButton");
  EXPECT_GT(inputPlatform.promptCount, requests);
  const auto opened = urls.opened().size();
  click("bluetoothSettingsButton");
  EXPECT_GT(urls.opened().size(), opened);
  // Emptied so that the calls counted below come from the reconnect button alone.
  bluetooth->calls.clear();
  click("reconnectButton");
  ASSERT_GE(bluetooth->calls.size(), 2U);
  // Reconnecting is a stop followed by a start. The last two calls are looked at, so others may
  // come before them, but none between or after.
  EXPECT_EQ(bluetooth->calls[bluetooth->calls.size() - 2], "stop");
  EXPECT_EQ(bluetooth->calls.back(), "start");
  EXPECT_EQ(state("page"), "main");
}

TEST_F(Pages, versionLineWithoutAVersion) {
  open(std::nullopt);
  setState("page", QStringLiteral("help"));
  settle();
  // Without a version the line falls back to 1.0.0.
  EXPECT_EQ(find("versionLine")->property("text"), "Korvane 1.0.0");
}

TEST_F(Pages, anyOtherPageNameShowsHelp) {
  open();
  // An unknown name must not leave the popover blank; the help page takes its place, with a back
  // button that works.
  setState("page", QStringLiteral("nowhere"));
  settle();
  EXPECT_NE(find("helpPage"), nullptr);
  click("backButton");
  EXPECT_NE(find("mainPage"), nullptr);
}

TEST_F(Pages, optionsPanelInOrderAndItsSwitches) {
  open();
  click("moreOptions");
  // The panel opens within the main page, whose own texts stay in front. The add text therefore
  // appears twice: once in the row shown without devices, once in the panel.
  EXPECT_EQ(texts(), (QStringList{"键鼠共享", "添加设备…", "设备排列", "添加设备…", "共享快捷键",
                                  "⌃⌥D", "指针速度", "100%", "登录时启动", "自动重连", "边缘提示",
                                  "三指上滑（试验）", "滚动选项", "紧急停止", "⌃⌥Esc",
                                  "连接帮助与关于", "退出 Korvane"}));
  // Each function reads the model anew when called, so one entry serves both before and after the
  // click. A swipe setting that was never stored counts as off.
  const struct {
    const char* row;
    std::function<bool()> value;
  } switches[] = {
      {"reconnectOption", [&] { return model->settings().autoReconnect; }},
      {"hintsOption", [&] { return model->settings().edgeHints; }},
      {"swipeOption", [&] { return model->settings().threeFingerAppSwitcher.value_or(false); }},
      {"loginOption", [&] { return model->loginEnabled(); }},
  };
  for (const auto& s : switches) {
    SCOPED_TRACE(s.row);
    // Read and not assumed, so the loop checks that a click inverts the value, whichever default
    // the option has.
    const bool before = s.value();
    // The switches share one object name, so each is looked up inside its row.
    auto* toggle = find(s.row)->findChild<QQuickItem*>("switch");
    EXPECT_EQ(toggle->property("checked").toBool(), before);
    click(toggle);
    EXPECT_EQ(s.value(), !before);
    EXPECT_EQ(toggle->property("checked").toBool(), !before);
  }

  click("scrollOptions");
  EXPECT_TRUE(showsText("滚动速度"));
  EXPECT_TRUE(showsText("反转滚动"));
  click(find("reverseOption")->findChild<QQuickItem*>("switch"));
  EXPECT_TRUE(model->settings().reverseScroll);

  // Set on the model and not by the sliders, to see that the shown values follow: 1.3 reads 130%
  // and 0.25 reads 25%.
  model->setPointerSpeed(1.3);
  model->setScrollSpeed(0.25);
  settle();
  EXPECT_EQ(find("pointerSpeed")->findChild<QQuickItem*>("valueText")->property("text"), "130%");
  EXPECT_EQ(find("scrollSpeed")->findChild<QQuickItem*>("valueText")->property("text"), "25%");

  bool quit = false;
  // The row only asks to quit. Here the signal just sets a flag, so the window stays and the help
  // row can still be clicked.
  QObject::connect(bridge.get(), &AppModelBridge::quitRequested, [&] { quit = true; });
  click("quitRow");
  EXPECT_TRUE(quit);
  click("helpRow");
  EXPECT_EQ(state("page"), "help");
}

TEST_F(Pages, sliderStepsSetTheSpeed) {
  open();
  click("moreOptions");
  QQuickItem* slider = find("pointerSpeed")->findChild<QQuickItem*>("slider");
  ASSERT_NE(slider, nullptr);
  // Press at the right end: the highest step.
  const QPointF end = slider->mapToScene(QPointF(slider->width() - 1, slider->height() / 2));
  // One pixel inside the right edge, at half height, so that the press still hits the slider.
  QTest::mouseClick(window.get(), Qt::LeftButton, {}, end.toPoint());
  settle();
  // 1.8 is the top of the range, shown as 180%.
  EXPECT_DOUBLE_EQ(model->settings().pointerSpeed, 1.8);
  EXPECT_EQ(find("pointerSpeed")->findChild<QQuickItem*>("valueText")->property("text"), "180%");
}

// The family that draws Han characters in a font, as text layout resolves it.
QString hanFamily(const QFont& font) {
  QTextLayout layout(QStringLiteral("骨直门"), font);
  layout.beginLayout();
  // The layout has glyph runs only for lines that were created, so one is made between beginLayout
  // and endLayout.
  layout.createLine();
  layout.endLayout();
  const auto runs = layout.glyphRuns();
  // The first run stands for the whole text; with no runs the empty name fails the comparison.
  return runs.isEmpty() ? QString() : runs.front().rawFont().familyName();
}

TEST_F(Pages, chineseTextInTheSimplifiedChineseFace) {
  // With only Noto CJK and no Chinese locale, fontconfig alone picks the Japanese forms.
  rememberDevices({{kPhoneA, "iPhone"}});
  open();
  // Searches hidden items too, unlike find(). A missing text is recorded as a failure and a
  // default font returned, since ASSERT cannot be used in a function that returns a value.
  const auto fontOf = [&](const QString& text) {
    for (QQuickItem* item : root->findChildren<QQuickItem*>()) {
      if (item->property("text") == text)
        return item->property("font").value<QFont>();
    }
    ADD_FAILURE() << "no text " << text.toStdString();
    return QFont();
  };
  EXPECT_EQ(hanFamily(fontOf(QStringLiteral("键鼠共享"))), "Noto Sans CJK SC");
  // The controls' own texts: a menu item and a text field.
  QObject* menu = find("device:iPhone")->property("menu").value<QObject*>();
  // The font is read from the entry while the menu is closed.
  auto* item = menu->findChild<QQuickItem*>("renameItem");
  EXPECT_EQ(hanFamily(item->property("font").value<QFont>()), "Noto Sans CJK SC");
  setState("page", QStringLiteral("rename"));
  settle();
  EXPECT_EQ(hanFamily(find("nameField")->property("font").value<QFont>()), "Noto Sans CJK SC");
}

}  // namespace
}  // namespace korvane::testing
