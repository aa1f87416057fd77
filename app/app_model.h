#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_texts.h"
#include "app/change_signal.h"
#include "app/defaults_store.h"
#include "app/login_item.h"
#include "app/screen_service.h"
#include "app/session_events.h"
#include "app/url_opener.h"
#include "bluetooth/bluetooth_control.h"
#include "bluetooth/bluetooth_snapshot.h"
#include "capture/hot_key_service.h"
#include "capture/input_platform.h"
#include "capture/keyboard_capture.h"
#include "capture/shortcut_registration.h"
#include "coordination/input_coordinator.h"
#include "core/display_geometry.h"
#include "core/sharing_preferences.h"
#include "core/uuid.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/system_log.h"

namespace korvane {

// The model's observable properties; observers are told which one was assigned.
enum class AppProperty {
  settings,
  connection,
  permission,
  inputReady,
  activeID,
  displays,
  message,
  loginEnabled,
  loginNeedsApproval,
  shortcutAvailable,
};

// What the model needs of the computer besides the defaults and the capture. Every reference must
// outlive the model.
struct AppPlatform {
  Executor& main;
  Clock& clock;
  ScreenService& screens;
  SessionEvents& session;
  LoginItem& loginItem;
  UrlOpener& urls;
  SystemLog& log;
  InputPlatform& input;
  HotKeyService& hotKeys;
  // Builds the Bluetooth facade; called once, at creation.
  std::function<std::unique_ptr<BluetoothControl>()> makeBluetooth;
  HintPanelService& hintPanels;
};

// Owns the running service and everything the user sees: the preferences, the Bluetooth facade, the
// input coordinator and the hot key. Recomputes routing whenever something that decides where input
// may go changes, keeps the event tap alive, and pauses sharing on sleep and lock.
//
// Lives on the main executor; every call must come from there. Every assignment of an observable
// property notifies the observers, synchronously, also when the value did not change (except where
// noted: the safety timer assigns permission and inputReady only on a difference). The callbacks it
// sets on the services it owns are cleared before those services go; work it queues on the main
// executor holds a weak token and is dropped once the model is gone.
class AppModel {
 public:
  using Observer = ChangeSignal<AppProperty>::Observer;
  using ObserverId = ChangeSignal<AppProperty>::ObserverId;

  static constexpr double kSafetyInterval = 0.5;
  static constexpr double kInitialRetryDelay = 0.5;
  static constexpr double kMaxRetryDelay = 8.0;
  static constexpr std::string_view kLogCategory = "Input";
  static constexpr std::string_view kPreferencesLogCategory = app_text::kPreferencesLogCategory;
  // Followed by the store's reason.
  static constexpr std::string_view kSaveFailedLog = "Preferences not saved: ";
  // The sharing shortcut switched sharing; + "on" or "off".
  static constexpr std::string_view kSharingToggledLog = "Sharing shortcut switched sharing ";
  static constexpr int64_t kBluetoothDenied = 2;
  static constexpr std::string_view kPermissionRefusedLog =
      "The desktop's dialog did not allow capturing the keyboard and mouse";
  static constexpr std::string_view kPermissionUnavailableLog =
      "The desktop cannot capture the keyboard and mouse for this program";

  // "Input availability permission=true ready=false"
  [[nodiscard]] static std::string inputAvailabilityLog(bool permission, bool ready);

  // Without system services the model registers no hot key, observes nothing, runs no timer and
  // never starts Bluetooth: the logic alone, for headless use.
  AppModel(DefaultsStore& defaults,
           KeyboardCapture& capture,
           std::optional<std::vector<DisplayGeometry>> initialDisplays,
           bool startSystemServices,
           AppPlatform platform);
  ~AppModel();
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  [[nodiscard]] ObserverId observe(Observer observer) {
    return changes_.observe(std::move(observer));
  }
  void removeObserver(ObserverId id) { changes_.remove(id); }

  [[nodiscard]] const SharingPreferences& settings() const { return settings_; }
  [[nodiscard]] const BluetoothSnapshot& connection() const { return connection_; }
  [[nodiscard]] bool permission() const { return permission_; }
  [[nodiscard]] bool inputReady() const { return inputReady_; }
  [[nodiscard]] const std::optional<Uuid>& activeID() const { return activeID_; }
  [[nodiscard]] const std::vector<DisplayGeometry>& displays() const { return displays_; }
  [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
  [[nodiscard]] bool loginEnabled() const { return loginEnabled_; }
  [[nodiscard]] bool loginNeedsApproval() const { return loginNeedsApproval_; }
  [[nodiscard]] bool shortcutAvailable() const { return shortcutAvailable_; }
  [[nodiscard]] bool systemServicesEnabled() const { return systemServicesEnabled_; }

  [[nodiscard]] BluetoothControl& bluetooth() { return *bluetooth_; }
  [[nodiscard]] InputCoordinator& input() { return *input_; }

  // The master switch.
  void setSharing(bool on);
  // Re-reads the permission and (re)starts the event tap, with back-off unless forced.
  void refreshInputMonitoring(double at, bool force);
  void restartBluetooth();
  void setLogin(bool enabled);
  void refreshLoginStatus();
  void shutdown();

  // The notice on the main page; the view's close button assigns none.
  void setMessage(std::optional<std::string> message) {
    assign(message_, std::move(message), AppProperty::message);
  }

  [[nodiscard]] std::string displayLabel(const DisplayGeometry& display) const;
  void requestAccessibility();
  void openBluetoothSettings();

  // Devices.
  [[nodiscard]] std::vector<BluetoothHost> candidates() const;
  [[nodiscard]] bool addDevice(const Uuid& id, std::string_view name);
  void renameDevice(const Uuid& id, std::string_view name);
  void setDevice(const Uuid& id, bool enabled);
  void removeDevice(const Uuid& id);
  [[nodiscard]] bool updateLayout(const Uuid& id, DeviceLayout layout);
  [[nodiscard]] bool layoutIsValid(const RememberedDevice& candidate) const;
  void repairLayout(const Uuid& id);
  [[nodiscard]] std::string_view status(const RememberedDevice& device) const;

  // The shortcut.
  [[nodiscard]] bool setShortcut(const std::optional<SharingShortcut>& shortcut);
  [[nodiscard]] bool recordingShortcut() const { return recordingShortcut_; }
  void setRecordingShortcut(bool recording);

  // Options.
  void setAutoReconnect(bool on);
  void setEdgeHints(bool on);
  void setThreeFingerAppSwitcher(bool on);
  void setReverseScroll(bool on);
  void setPointerSpeed(double speed);
  void setScrollSpeed(double speed);

 private:
  void save();
  void applyRouting();
  void connectionChanged(const BluetoothSnapshot& snapshot);
  void installShortcut();
  void shortcutReachChanged();
  void permissionAnswered(PermissionOutcome outcome);
  void openSettings(std::string_view url);

  void installCallbacks();
  void observeSystem();
  void scheduleSafetyTick();
  void pauseForSession();
  void screensChanged();
  void stopForwardingWithMessage(std::string_view text);
  void toggleSharing();
  void showMessage(std::string_view text);
  void clearMessage();
  [[nodiscard]] double now() const { return platform_.clock.uptime(); }

  template <class Change>
  void changeSettings(Change change) {
    change(settings_);
    changes_.notify(AppProperty::settings);
  }
  template <class T>
  void assign(T& field, T value, AppProperty property) {
    field = std::move(value);
    changes_.notify(property);
  }
  [[nodiscard]] RememberedDevice* device(const Uuid& id);

  AppPlatform platform_;
  DefaultsStore& defaults_;
  KeyboardCapture& capture_;
  bool systemServicesEnabled_;
  ChangeSignal<AppProperty> changes_;

  SharingPreferences settings_;
  BluetoothSnapshot connection_;
  bool permission_ = false;
  bool inputReady_ = false;
  std::optional<Uuid> activeID_;
  std::vector<DisplayGeometry> displays_;
  std::optional<std::string> message_;
  bool loginEnabled_ = false;
  bool loginNeedsApproval_ = false;
  bool shortcutAvailable_ = true;

  ShortcutRegistration shortcutRegistration_;
  std::unique_ptr<BluetoothControl> bluetooth_;
  std::unique_ptr<InputCoordinator> input_;

  std::optional<Executor::TimerId> safetyTimer_;
  std::vector<ScreenService::ObserverId> screenObservers_;
  std::vector<SessionEvents::ObserverId> sessionObservers_;
  // Devices that dropped while automatic reconnection was off; not routed to until the user acts.
  std::set<Uuid> manualReconnect_;
  // The devices ready since the last Bluetooth restart; a drop-out is counted against these.
  std::set<Uuid> reconnectBaseline_;
  bool stopped_ = false;
  double nextInputRetry_ = 0;
  double inputRetryDelay_ = kInitialRetryDelay;
  bool recordingShortcut_ = false;
  // Work queued on the main executor holds this weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane
