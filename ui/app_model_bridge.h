#pragma once

#include <QFont>
#include <QObject>
#include <QString>
#include <optional>
#include <string>

#include "app/app_model.h"
#include "runtime/clock.h"
#include "ui/arrangement_editor_model.h"
#include "ui/button_hover_monitor.h"
#include "ui/record_list_model.h"
#include "ui/shortcut_recorder.h"

namespace korvane {

// Registers the interface's own QML types (module "Korvane" 1.0) once per process.
void registerQmlTypes();

// The popover pages' view of the application model: one Qt property per thing they show, fed by
// the model's change signal, list models for the remembered devices and the candidates, and one
// invokable per model operation they call. It holds no state of its own beyond what it mirrors;
// the pages keep only their navigation state.
//
// Lives on the main executor beside the model, which must outlive it.
class AppModelBridge : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool sharingEnabled READ sharingEnabled NOTIFY settingsChanged)
  Q_PROPERTY(bool autoReconnect READ autoReconnect NOTIFY settingsChanged)
  Q_PROPERTY(bool edgeHints READ edgeHints NOTIFY settingsChanged)
  Q_PROPERTY(bool threeFingerAppSwitcher READ threeFingerAppSwitcher NOTIFY settingsChanged)
  Q_PROPERTY(bool reverseScroll READ reverseScroll NOTIFY settingsChanged)
  Q_PROPERTY(double pointerSpeed READ pointerSpeed NOTIFY settingsChanged)
  Q_PROPERTY(QString pointerSpeedText READ pointerSpeedText NOTIFY settingsChanged)
  Q_PROPERTY(double scrollSpeed READ scrollSpeed NOTIFY settingsChanged)
  Q_PROPERTY(QString scrollSpeedText READ scrollSpeedText NOTIFY settingsChanged)
  // The shortcut's label ("⌃⌥D"); empty when there is none.
  Q_PROPERTY(QString shortcutLabel READ shortcutLabel NOTIFY settingsChanged)
  Q_PROPERTY(bool permission READ permission NOTIFY permissionChanged)
  Q_PROPERTY(bool inputReady READ inputReady NOTIFY inputReadyChanged)
  Q_PROPERTY(int bluetoothState READ bluetoothState NOTIFY connectionChanged)
  Q_PROPERTY(bool advertising READ advertising NOTIFY connectionChanged)
  Q_PROPERTY(QString connectionStatus READ connectionStatus NOTIFY connectionChanged)
  Q_PROPERTY(bool hasMessage READ hasMessage NOTIFY messageChanged)
  Q_PROPERTY(QString message READ message NOTIFY messageChanged)
  // The login switch: on while registered or waiting for approval.
  Q_PROPERTY(bool loginShown READ loginShown NOTIFY loginChanged)
  Q_PROPERTY(bool recordingShortcut READ recordingShortcut WRITE setRecordingShortcut NOTIFY
                 recordingShortcutChanged)
  Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
  // Rows: deviceId, name, deviceEnabled, status, symbol, layoutValid.
  Q_PROPERTY(korvane::RecordListModel* devices READ devices CONSTANT)
  // Rows: deviceId, label.
  Q_PROPERTY(korvane::RecordListModel* candidates READ candidates CONSTANT)
  Q_PROPERTY(korvane::ButtonHoverMonitor* hoverMonitor READ hoverMonitor CONSTANT)
  // What the arrangement page's editor draws and changes.
  Q_PROPERTY(korvane::ArrangementEditorModel* arrangement READ arrangement CONSTANT)

 public:
  // `translate` turns a key press's native scan code into the Mac key code, through the same
  // table as the event tap. Without `version` the help page shows the fallback version.
  AppModelBridge(AppModel& model,
                 Clock& clock,
                 KeyCodeTranslator translate,
                 std::optional<std::string> version,
                 QObject* parent = nullptr);
  ~AppModelBridge() override;
  AppModelBridge(const AppModelBridge&) = delete;
  AppModelBridge& operator=(const AppModelBridge&) = delete;

  [[nodiscard]] bool sharingEnabled() const { return model_.settings().sharingEnabled; }
  [[nodiscard]] bool autoReconnect() const { return model_.settings().autoReconnect; }
  [[nodiscard]] bool edgeHints() const { return model_.settings().edgeHints; }
  [[nodiscard]] bool threeFingerAppSwitcher() const;
  [[nodiscard]] bool reverseScroll() const { return model_.settings().reverseScroll; }
  [[nodiscard]] double pointerSpeed() const { return model_.settings().pointerSpeed; }
  [[nodiscard]] QString pointerSpeedText() const;
  [[nodiscard]] double scrollSpeed() const { return model_.settings().scrollSpeed; }
  [[nodiscard]] QString scrollSpeedText() const;
  [[nodiscard]] QString shortcutLabel() const;
  [[nodiscard]] bool permission() const { return model_.permission(); }
  [[nodiscard]] bool inputReady() const { return model_.inputReady(); }
  [[nodiscard]] int bluetoothState() const { return model_.connection().state; }
  [[nodiscard]] bool advertising() const { return model_.connection().advertising; }
  [[nodiscard]] QString connectionStatus() const;
  [[nodiscard]] bool hasMessage() const { return model_.message().has_value(); }
  [[nodiscard]] QString message() const;
  [[nodiscard]] bool loginShown() const {
    return model_.loginEnabled() || model_.loginNeedsApproval();
  }
  [[nodiscard]] bool recordingShortcut() const { return model_.recordingShortcut(); }
  void setRecordingShortcut(bool recording);
  [[nodiscard]] QString versionLine() const { return versionLine_; }
  [[nodiscard]] RecordListModel* devices() { return &devices_; }
  [[nodiscard]] RecordListModel* candidates() { return &candidates_; }
  [[nodiscard]] ButtonHoverMonitor* hoverMonitor() { return &hoverMonitor_; }
  [[nodiscard]] ArrangementEditorModel* arrangement() { return &arrangement_; }

  Q_INVOKABLE void setSharing(bool on);
  Q_INVOKABLE void requestAccessibility();
  // Tries the event tap again now, without waiting for the back-off.
  Q_INVOKABLE void retryInputMonitoring();
  Q_INVOKABLE void openBluetoothSettings();
  Q_INVOKABLE void restartBluetooth();
  Q_INVOKABLE void startBluetooth();
  Q_INVOKABLE void setLogin(bool enabled);
  Q_INVOKABLE void clearMessage();

  // Devices, by their id's text; an id that is no UUID does nothing (adding answers false).
  Q_INVOKABLE bool addDevice(const QString& id, const QString& name);
  Q_INVOKABLE void renameDevice(const QString& id, const QString& name);
  Q_INVOKABLE void setDevice(const QString& id, bool enabled);
  Q_INVOKABLE void removeDevice(const QString& id);
  Q_INVOKABLE void repairLayout(const QString& id);

  // A key press from the shortcut recorder. True when recording is over (cancelled, cleared or a
  // new shortcut taken); false while it should go on waiting (a modifier alone, a key without a
  // Mac key code, a combination the model refused and explained in its message).
  Q_INVOKABLE bool record(quint32 nativeScanCode, int key, int modifiers, const QString& text);

  Q_INVOKABLE void setAutoReconnect(bool on) { model_.setAutoReconnect(on); }
  Q_INVOKABLE void setEdgeHints(bool on) { model_.setEdgeHints(on); }
  Q_INVOKABLE void setThreeFingerAppSwitcher(bool on) { model_.setThreeFingerAppSwitcher(on); }
  Q_INVOKABLE void setReverseScroll(bool on) { model_.setReverseScroll(on); }
  Q_INVOKABLE void setPointerSpeed(double speed) { model_.setPointerSpeed(speed); }
  Q_INVOKABLE void setScrollSpeed(double speed) { model_.setScrollSpeed(speed); }

  // The options page's last entry.
  Q_INVOKABLE void quit() { emit quitRequested(); }

 signals:
  void settingsChanged();
  void permissionChanged();
  void inputReadyChanged();
  void connectionChanged();
  void messageChanged();
  void loginChanged();
  void recordingShortcutChanged();
  // The user asked the application to terminate.
  void quitRequested();

 private:
  void changed(AppProperty property);
  void refreshDevices();
  void refreshCandidates();

  AppModel& model_;
  Clock& clock_;
  KeyCodeTranslator translate_;
  QString versionLine_;
  RecordListModel devices_;
  RecordListModel candidates_;
  ButtonHoverMonitor hoverMonitor_;
  ArrangementEditorModel arrangement_;
  AppModel::ObserverId observer_;
};

}  // namespace korvane
