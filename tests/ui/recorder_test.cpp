#include <gtest/gtest.h>

#include <QTest>
#include <QWindow>

#include "app/app_texts.h"
#include "capture/shortcut_registration.h"
#include "tests/ui/page_rig.h"

namespace korvane::testing {
namespace {

// X keycodes of the evdev keymap.
constexpr uint32_t kXEscape = 9;
constexpr uint32_t kXOne = 10;
constexpr uint32_t kXBackspace = 22;
constexpr uint32_t kXControlLeft = 37;
constexpr uint32_t kXK = 45;
constexpr uint32_t kXF5 = 71;
constexpr uint32_t kXDelete = 119;

class Recorder : public PageRig {
 protected:
  void startRecording() {
    open();
    click("moreOptions");
    click("shortcutButton");
    ASSERT_TRUE(state("recording").toBool());
    ASSERT_TRUE(model->recordingShortcut());
    ASSERT_TRUE(hotKeys.registered.empty()) << "the hot key is off while recording";
    ASSERT_TRUE(find("shortcutRecorder")->hasActiveFocus());
  }
  [[nodiscard]] QString buttonTitle() const {
    return find("shortcutButton")->property("text").toString();
  }
};

TEST_F(Recorder, waitsForAKeyWithAHint) {
  startRecording();
  EXPECT_EQ(buttonTitle(), "按下组合键");
  EXPECT_TRUE(showsText("Esc 取消 · Delete 清除"));
  // The button again ends it without a key.
  click("shortcutButton");
  EXPECT_FALSE(state("recording").toBool());
  EXPECT_FALSE(model->recordingShortcut());
  EXPECT_EQ(buttonTitle(), "⌃⌥D");
  EXPECT_FALSE(showsText("Esc 取消 · Delete 清除"));
  EXPECT_EQ(hotKeys.registered.size(), 1U);
}

TEST_F(Recorder, keysThatEndRecording) {
  const struct {
    const char* what;
    uint32_t xKeycode;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::optional<SharingShortcut> shortcut;
    QString title;
  } cases[] = {
      {"Escape keeps the shortcut",
       kXEscape,
       Qt::Key_Escape,
       {},
       "\x1b",
       SharingShortcut::defaultShortcut(),
       "⌃⌥D"},
      {"Backspace clears it", kXBackspace, Qt::Key_Backspace, {}, "\b", std::nullopt, "未设置"},
      {"Delete clears it", kXDelete, Qt::Key_Delete, {}, "\x7f", std::nullopt, "未设置"},
      {"a function key with modifiers", kXF5, Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier, "",
       SharingShortcut{96, true, true, false, false, "F5"}, "⌃⌥F5"},
      {"Command and Shift with a letter", kXK, Qt::Key_K, Qt::MetaModifier | Qt::ShiftModifier, "K",
       SharingShortcut{40, false, false, true, true, "K"}, "⇧⌘K"},
      {"Control with Shift+1 types !", kXOne, Qt::Key_Exclam,
       Qt::ControlModifier | Qt::ShiftModifier, "!",
       SharingShortcut{18, true, false, true, false, "!"}, "⌃⇧!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    close();
    startRecording();
    press(c.xKeycode, c.key, c.modifiers, c.text);
    EXPECT_FALSE(state("recording").toBool());
    EXPECT_FALSE(model->recordingShortcut());
    EXPECT_EQ(model->settings().shortcut, c.shortcut);
    if (c.key != Qt::Key_Escape) {
      EXPECT_EQ(stored().shortcut, c.shortcut);
    }
    EXPECT_EQ(buttonTitle(), c.title);
    EXPECT_EQ(hotKeys.registered.size(), c.shortcut ? 1U : 0U);
    EXPECT_FALSE(model->message().has_value());
  }
}

TEST_F(Recorder, keepsWaitingWhenTheModelRefusesAndIgnoresModifiersAlone) {
  startRecording();
  press(kXControlLeft, Qt::Key_Control, Qt::ControlModifier);
  EXPECT_TRUE(state("recording").toBool());
  EXPECT_FALSE(model->message().has_value());

  // A letter alone is no shortcut: the model says why, the recorder waits on.
  press(kXK, Qt::Key_K, {}, "k");
  EXPECT_TRUE(state("recording").toBool());
  EXPECT_EQ(model->message(), app_text::kShortcutInvalid);
  EXPECT_EQ(model->settings().shortcut, SharingShortcut::defaultShortcut());

  // Held down, the same key repeats: nothing more is recorded.
  model->setMessage(std::nullopt);
  press(kXK, Qt::Key_K, {}, "k", true);
  EXPECT_FALSE(model->message().has_value());
  EXPECT_TRUE(state("recording").toBool());

  // Taken by another program: refused, and the old shortcut comes back once recording ends.
  const SharingShortcut controlK{40, true, false, false, false, "K"};
  hotKeys.taken.insert({controlK.keyCode, ShortcutRegistration::modifiers(controlK)});
  press(kXK, Qt::Key_K, Qt::ControlModifier, "\x0b");
  EXPECT_TRUE(state("recording").toBool());
  EXPECT_EQ(model->message(), app_text::kShortcutRefused);
  press(kXEscape, Qt::Key_Escape);
  EXPECT_FALSE(state("recording").toBool());
  EXPECT_EQ(model->settings().shortcut, SharingShortcut::defaultShortcut());
  EXPECT_EQ(hotKeys.registered.size(), 1U);
}

TEST_F(Recorder, losingTheKeyboardCancels) {
  startRecording();
  // Another window takes the keyboard, as when the popover closes on a click elsewhere.
  QWindow other;
  other.resize(50, 50);
  other.show();
  other.requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  settle();
  EXPECT_FALSE(state("recording").toBool());
  EXPECT_FALSE(model->recordingShortcut());
  EXPECT_EQ(hotKeys.registered.size(), 1U) << "the old hot key is back";
}

TEST_F(Recorder, theMoreOptionsButtonAndBackEndRecording) {
  startRecording();
  click("moreOptions");
  EXPECT_FALSE(state("recording").toBool());
  EXPECT_FALSE(model->recordingShortcut());
  EXPECT_FALSE(state("more").toBool());

  click("moreOptions");
  click("shortcutButton");
  ASSERT_TRUE(state("recording").toBool());
  // The popover closing ends the model's recording; the page follows.
  bridge->setRecordingShortcut(false);
  settle();
  EXPECT_FALSE(state("recording").toBool());
  EXPECT_EQ(buttonTitle(), "⌃⌥D");
}

}  // namespace
}  // namespace korvane::testing
