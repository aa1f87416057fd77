/*
 * Holds the sharing settings and the state the interface shows, and keeps the Bluetooth facade,
 * the keyboard capture, the input coordinator and the hot key in step with them. Most setters
 * change settings_ through changeSettings() and save; those that affect which phone may receive
 * input also call applyRouting(), which works that out from settings, permission, capture
 * readiness and ready hosts. Service callbacks and the safety tick lead to the same routing step.
 * shutdown() sets stopped_, after which late snapshots, permission answers and refreshes are
 * ignored.
 */
#include "app/app_model.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/app_texts.h"
#include "app/device_names.h"
#include "app/device_status.h"
#include "app/display_list.h"
#include "app/preferences_storage.h"
#include "core/layout_validation.h"

namespace korvane {
namespace {

// How late a safety tick may run; the timer only has to keep the tap alive.
constexpr double kSafetyLeeway = 0.05;

double limited(double value, double low, double high, double fallback) {
  // std::clamp would return NaN unchanged, as its comparisons are all false. The check also sends
  // infinity to the fallback rather than to the nearer limit.
  if (!std::isfinite(value))
    return fallback;
  return std::clamp(value, low, high);
}

}  // namespace

AppModel::AppModel(DefaultsStore& defaults,
                   KeyboardCapture& capture,
                   std::optional<std::vector<DisplayGeometry>> initialDisplays,
                   bool startSystemServices,
                   AppPlatform platform)
    : platform_(platform),
      defaults_(defaults),
      capture_(capture),
      systemServicesEnabled_(startSystemServices),
      shortcutRegistration_(platform.hotKeys) {
  // The displays are read once: the given list stands in for the screens in a headless model, and
  // a legacy device is placed on the same first display that routing will use.
  std::vector<DisplayGeometry> startDisplays =
      initialDisplays ? std::move(*initialDisplays) : currentDisplays(platform_.screens);

  // Comes before the services are built because the speeds, hints and gesture option below are
  // copied from settings_.
  assign(settings_, loadSharingPreferences(defaults_, startDisplays, platform_.log),
         AppProperty::settings);

  bluetooth_ = platform_.makeBluetooth();
  input_ =
      std::make_unique<InputCoordinator>(bluetooth_->input(), capture_, platform_.input,
                                         platform_.hintPanels, platform_.main, platform_.clock);

  // Moved only here, since loading the preferences above still needed the list.
  assign(displays_, std::move(startDisplays), AppProperty::displays);
  assign(permission_, capture_.hasPermission(), AppProperty::permission);

  capture_.pointerSpeed = settings_.pointerSpeed;
  capture_.scrollSpeed = settings_.scrollSpeed;
  capture_.reverseScroll = settings_.reverseScroll;
  input_->setShowHints(settings_.edgeHints);
  input_->refreshHints();
  input_->threeFingerAppSwitcher = settings_.threeFingerAppSwitcher.value_or(false);

  installCallbacks();

  installShortcut();
  if (systemServicesEnabled_) {
    observeSystem();
    scheduleSafetyTick();
  }

  refreshInputMonitoring(now(), true);
  // Needed although the refresh above can route too: it does so only when permission or readiness
  // changes. Starting without permission changes neither, and the coordinator would be left
  // without devices and displays.
  applyRouting();
  refreshLoginStatus();

  if (systemServicesEnabled_) {
    // After the model is complete and its callbacks are in place.
    platform_.main.post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock())
        bluetooth_->start();
    });
  }
}

AppModel::~AppModel() {
  // Returns at once if the delegate already shut the model down; the callbacks below still have to
  // be cleared in that case.
  shutdown();
  // The services die with the model; their callbacks must not reach it on the way.
  bluetooth_->onChange = nullptr;
  bluetooth_->onInterruption = nullptr;
  input_->onActiveDevice = nullptr;
  input_->onStop = nullptr;
  input_->onToggle = nullptr;
  shortcutRegistration_.onPressed = nullptr;
}

void AppModel::installCallbacks() {
  // The model owns every service whose callback is set here and clears them before it goes.
  bluetooth_->onChange = [this](const BluetoothSnapshot& snapshot) { connectionChanged(snapshot); };
  bluetooth_->onInterruption = [this](std::string_view text) {
    // An interruption concerns the user only while a phone has the input; otherwise it passes
    // without a message.
    if (!activeID_)
      return;
    input_->returnToMac();
    showMessage(text);
  };
  input_->onActiveDevice = [this](const std::optional<Uuid>& id) {
    assign(activeID_, id, AppProperty::activeID);
  };
  input_->onStop = [this](std::string_view text) { stopForwardingWithMessage(text); };
  input_->onToggle = [this] { toggleSharing(); };
  shortcutRegistration_.onPressed = [this] { toggleSharing(); };
}

void AppModel::observeSystem() {
  for (SessionEvent event : {SessionEvent::willSleep, SessionEvent::sessionDidResignActive,
                             SessionEvent::screensDidSleep}) {
    sessionObservers_.push_back(platform_.session.observe(event, [this] { pauseForSession(); }));
  }
  screenObservers_.push_back(platform_.screens.observeChanges([this] { screensChanged(); }));
  // The hot keys and the input platform have one callback slot each instead of an observer list,
  // so shutdown() sets them to null rather than removing an id.
  platform_.hotKeys.onReachChanged = [this] { shortcutReachChanged(); };
  platform_.input.onPermissionOutcome = [this](PermissionOutcome outcome) {
    permissionAnswered(outcome);
  };
}

void AppModel::scheduleSafetyTick() {
  // Each schedule fires once, and the callback arms the next one.
  safetyTimer_ = platform_.main.schedule(kSafetyInterval, kSafetyLeeway,
                                         [this, alive = std::weak_ptr<int>(alive_)] {
                                           // shutdown() resets safetyTimer_, so a tick already on
                                           // its way stops here and arms nothing.
                                           if (!alive.lock() || !safetyTimer_)
                                             return;
                                           // Armed before the checks, so that a shutdown they
                                           // might lead to finds the pending timer in safetyTimer_
                                           // and cancels it.
                                           scheduleSafetyTick();
                                           // The coordinator looks first: a lost permission
                                           // must reach it while input is still enabled, or it
                                           // ends silently.
                                           input_->checkSafety();
                                           refreshInputMonitoring(now(), false);
                                         });
}

void AppModel::showMessage(std::string_view text) {
  assign(message_, std::optional<std::string>(text), AppProperty::message);
}

void AppModel::clearMessage() {
  assign(message_, std::optional<std::string>(), AppProperty::message);
}

void AppModel::toggleSharing() {
  const bool on = !settings_.sharingEnabled;
  // Switched off, it stays off across launches; the log says why no phone can be entered.
  platform_.log.write(kLogCategory, LogLevel::defaultLevel,
                      std::string(kSharingToggledLog) + (on ? "on" : "off"));
  setSharing(on);
}

void AppModel::stopForwardingWithMessage(std::string_view text) {
  input_->returnToMac();
  // Sharing is switched off and stored, not just suspended: after sleep or a change of session it
  // stays off until setSharing(true).
  changeSettings([](SharingPreferences& s) { s.sharingEnabled = false; });
  save();
  applyRouting();
  // Shown last, so that nothing done while stopping can replace the reason.
  showMessage(text);
}

void AppModel::pauseForSession() {
  stopForwardingWithMessage(app_text::kSessionPaused);
}

void AppModel::screensChanged() {
  auto current = currentDisplays(platform_.screens);
  // A notification that leaves the geometry unchanged must not pull the input away from a phone.
  if (current == displays_)
    return;
  // The input comes back before displays_ changes, so that control never continues on a layout
  // that no longer matches the screens.
  input_->returnToMac();
  assign(displays_, std::move(current), AppProperty::displays);
  applyRouting();
}

void AppModel::save() {
  if (saveSharingPreferences(defaults_, settings_))
    return;
  // The user is not interrupted for it, but a setting that silently fails to stick must be
  // traceable.
  platform_.log.write(kPreferencesLogCategory, LogLevel::error,
                      std::string(kSaveFailedLog) + defaults_.error());
}

void AppModel::applyRouting() {
  // Stays empty with sharing off, so the facade is then told to allow no device at all.
  std::set<Uuid> allowed;
  if (settings_.sharingEnabled) {
    for (const auto& device : settings_.devices) {
      if (device.enabled)
        allowed.insert(device.id);
    }
  }
  bluetooth_->allow(allowed);

  // All three must hold: the user wants sharing, permission is granted and the capture is
  // installed. If one fails, the input is handed back at once.
  input_->setEnabled(settings_.sharingEnabled && permission_ && inputReady_);
  if (!input_->enabled())
    input_->returnToMac();
  input_->refreshHints();

  std::set<Uuid> ready;
  // Devices held back are left out here although they are connected: with A and B ready and A in
  // manualReconnect_, only B is passed on.
  for (const auto& id : connection_.readyIDs()) {
    if (!manualReconnect_.contains(id))
      ready.insert(id);
  }
  input_->configure(settings_.devices, displays_, ready);
}

void AppModel::connectionChanged(const BluetoothSnapshot& snapshot) {
  if (stopped_)
    return;
  const std::set<Uuid> old = connection_.readyIDs();
  const std::set<Uuid> ready = snapshot.readyIDs();
  // Example: the baseline is A and B, and the snapshot has only B ready. A goes into
  // manualReconnect_ and stays there when it returns, until the user switches sharing on, enables
  // the device again, restarts Bluetooth or turns automatic reconnection on.
  if (!settings_.autoReconnect) {
    // Counted against what was ready since the last restart, so that the drop-out a restart itself
    // causes (its snapshot arrives after the restart) does not hold the devices back again.
    for (const auto& id : reconnectBaseline_) {
      if (!ready.contains(id))
        manualReconnect_.insert(id);
    }
  }
  // Updated with automatic reconnection on as well, so that switching it off later compares the
  // next snapshot with the present state and not with an old one.
  reconnectBaseline_ = ready;
  assign(connection_, snapshot, AppProperty::connection);
  // A device newly held back has just left the ready set, so this comparison covers that change
  // too. Other snapshot changes need no routing.
  if (ready != old)
    applyRouting();
}

void AppModel::refreshInputMonitoring(double at, bool force) {
  if (stopped_)
    return;
  // Both old values are kept because the members change on the way; the last step compares against
  // them.
  const bool oldPermission = permission_;
  const bool oldReady = inputReady_;
  const bool granted = capture_.hasPermission();
  if (granted != permission_)
    assign(permission_, granted, AppProperty::permission);

  bool ready = false;
  if (granted) {
    // A missing capture is installed at once when permission has just arrived or the caller forces
    // it. Plain ticks wait until nextInputRetry_, so that a failing install is not repeated on
    // each tick.
    if (!capture_.isInstalled() && (!oldPermission || force || at >= nextInputRetry_)) {
      // Ready before but no longer installed means the capture was lost, so a phone must not keep
      // the input during the new attempt.
      if (oldReady)
        input_->returnToMac();
      if (!capture_.install()) {
        // The current delay is used first and doubled afterwards: starting from d, failures in a
        // row wait d, 2d, 4d and so on up to kMaxRetryDelay.
        nextInputRetry_ = at + inputRetryDelay_;
        inputRetryDelay_ = std::min(2 * inputRetryDelay_, kMaxRetryDelay);
      }
    }
    // Asked again instead of using the result of install(), because the capture may have been
    // there already and no attempt made.
    ready = capture_.isInstalled();
    if (ready) {
      nextInputRetry_ = 0;
      inputRetryDelay_ = kInitialRetryDelay;
    }
  } else {
    // Runs only on the change to no permission; later ticks without it leave the capture alone.
    // The input is returned before the capture goes.
    if (oldPermission || oldReady) {
      input_->returnToMac();
      capture_.uninstall();
    }
    // The next grant starts with a fresh delay, whatever failed before permission was lost.
    nextInputRetry_ = 0;
    inputRetryDelay_ = kInitialRetryDelay;
  }
  if (ready != inputReady_)
    assign(inputReady_, ready, AppProperty::inputReady);

  // Limits the log and the routing to real changes, since this method runs on each safety tick.
  if (granted != oldPermission || ready != oldReady) {
    platform_.log.write(kLogCategory, LogLevel::defaultLevel, inputAvailabilityLog(granted, ready));
    applyRouting();
  }
}

std::string AppModel::inputAvailabilityLog(bool permission, bool ready) {
  std::string line = "Input availability permission=";
  line += permission ? "true" : "false";
  line += " ready=";
  line += ready ? "true" : "false";
  return line;
}

void AppModel::setSharing(bool on) {
  // Done before the setting changes, in both directions, so that no phone is being controlled
  // while the routing is rebuilt.
  input_->returnToMac();
  changeSettings([on](SharingPreferences& s) { s.sharingEnabled = on; });
  if (!on) {
    save();
    applyRouting();
    return;
  }
  // Switching sharing on counts as the user's request to reconnect, so devices held back are
  // released.
  manualReconnect_.clear();
  clearMessage();
  if (systemServicesEnabled_)
    bluetooth_->start();
  // Comes before applyRouting() so that routing sees current permission and readiness. The later
  // call is still needed: the refresh does not route when only the sharing setting changed.
  refreshInputMonitoring(now(), true);
  save();
  applyRouting();
  if (!permission_)
    requestAccessibility();
}

void AppModel::restartBluetooth() {
  input_->returnToMac();
  bluetooth_->stop();
  bluetooth_->start();
  // Both sets are emptied after stop() and start(), so that entries added by a snapshot arriving
  // during either call go too.
  manualReconnect_.clear();
  reconnectBaseline_.clear();
  clearMessage();
  refreshInputMonitoring(now(), true);
}

void AppModel::installShortcut() {
  if (!systemServicesEnabled_) {
    // No hot key, but the capture must not keep recognising a shortcut the user does not have.
    capture_.shortcut = settings_.shortcut;
    return;
  }
  assign(shortcutAvailable_, shortcutRegistration_.registerShortcut(settings_.shortcut),
         AppProperty::shortcutAvailable);
  // If the hot key could not be registered, the capture must not recognise the shortcut either, or
  // it would work in one place and not in the other.
  capture_.shortcut = shortcutAvailable_ ? settings_.shortcut : std::nullopt;
  if (!shortcutAvailable_) {
    showMessage(app_text::kShortcutOccupied);
    return;
  }
  shortcutReachChanged();
}

void AppModel::shortcutReachChanged() {
  // While recording, or with no shortcut, there is nothing to say of it.
  if (stopped_ || recordingShortcut_ || !settings_.shortcut || !shortcutRegistration_.registered())
    return;
  switch (platform_.hotKeys.reach()) {
    case HotKeyReach::everywhere:
      // Clears only the two texts this method can set; a message about something else stays.
      if (message_ == app_text::kShortcutPhoneOnlyNoSupport ||
          message_ == app_text::kShortcutPhoneOnlyNotAllowed) {
        clearMessage();
      }
      return;
    case HotKeyReach::noSystemSupport:
      showMessage(app_text::kShortcutPhoneOnlyNoSupport);
      return;
    case HotKeyReach::notAllowed:
      showMessage(app_text::kShortcutPhoneOnlyNotAllowed);
      return;
  }
}

void AppModel::permissionAnswered(PermissionOutcome outcome) {
  if (stopped_)
    return;
  switch (outcome) {
    case PermissionOutcome::granted:
      if (message_ == app_text::kInputCaptureRefused ||
          message_ == app_text::kInputCaptureUnavailable) {
        clearMessage();
      }
      // Forced, so that the capture is installed now rather than at the next tick or after a retry
      // delay.
      refreshInputMonitoring(now(), true);
      return;
    case PermissionOutcome::refused:
      platform_.log.write(kLogCategory, LogLevel::defaultLevel, kPermissionRefusedLog);
      showMessage(app_text::kInputCaptureRefused);
      return;
    case PermissionOutcome::unavailable:
      platform_.log.write(kLogCategory, LogLevel::defaultLevel, kPermissionUnavailableLog);
      showMessage(app_text::kInputCaptureUnavailable);
      return;
  }
}

void AppModel::refreshLoginStatus() {
  // One reading for both flags, so that they never disagree.
  const LoginItemStatus status = platform_.loginItem.status();
  assign(loginEnabled_, status == LoginItemStatus::enabled, AppProperty::loginEnabled);
  assign(loginNeedsApproval_, status == LoginItemStatus::requiresApproval,
         AppProperty::loginNeedsApproval);
}

void AppModel::setLogin(bool enabled) {
  const bool ok =
      enabled ? platform_.loginItem.registerItem() : platform_.loginItem.unregisterItem();
  // Read back before the result is looked at, so that after a failure too the flags show the
  // system's real state.
  refreshLoginStatus();
  if (!ok) {
    std::string text(app_text::kLoginItemFailedPrefix);
    text += platform_.loginItem.error();
    showMessage(text);
    return;
  }
  // Registration can succeed and still wait for the user's approval, which is given in the system
  // settings.
  if (loginNeedsApproval_)
    platform_.loginItem.openSettings();
}

void AppModel::shutdown() {
  if (stopped_)
    return;
  // Set first, so that a snapshot or permission answer caused by the steps below returns at once
  // and changes nothing.
  stopped_ = true;
  if (safetyTimer_) {
    platform_.main.cancel(*safetyTimer_);
    safetyTimer_.reset();
  }
  // The coordinator sends through the facade's input, so it has to finish before Bluetooth stops.
  input_->shutdown();
  bluetooth_->stop();
  if (shortcutRegistration_.registered())
    (void)shortcutRegistration_.registerShortcut(std::nullopt);
  for (auto id : sessionObservers_)
    platform_.session.removeObserver(id);
  for (auto id : screenObservers_)
    platform_.screens.removeObserver(id);
  sessionObservers_.clear();
  screenObservers_.clear();
  // These slots are filled only by observeSystem(), which runs under the same condition; a
  // headless model leaves them as it found them.
  if (systemServicesEnabled_) {
    platform_.hotKeys.onReachChanged = nullptr;
    platform_.input.onPermissionOutcome = nullptr;
  }
}

std::string AppModel::displayLabel(const DisplayGeometry& display) const {
  return korvane::displayLabel(display, displays_);
}

void AppModel::openSettings(std::string_view url) {
  // Text that is not a URL is dropped without a message, and a failed opening is ignored.
  if (isUrl(url))
    (void)platform_.urls.open(url);
}

void AppModel::requestAccessibility() {
  (void)platform_.input.requestAccessibilityTrust();
  openSettings(settings_url::kAccessibility);
}

void AppModel::openBluetoothSettings() {
  openSettings(connection_.authorization == kBluetoothDenied ? settings_url::kBluetoothPrivacy
                                                             : settings_url::kBluetoothSettings);
}

// Devices.

RememberedDevice* AppModel::device(const Uuid& id) {
  // The result points into settings_.devices and is valid only until a device is added or removed.
  // The setters therefore look the device up again inside changeSettings().
  auto it = std::find_if(settings_.devices.begin(), settings_.devices.end(),
                         [&](const RememberedDevice& d) { return d.id == id; });
  return it == settings_.devices.end() ? nullptr : &*it;
}

std::vector<BluetoothHost> AppModel::candidates() const {
  std::vector<BluetoothHost> hosts;
  for (const auto& host : connection_.hosts) {
    if (!host.keyboard)
      continue;
    const bool remembered = std::any_of(settings_.devices.begin(), settings_.devices.end(),
                                        [&](const RememberedDevice& d) { return d.id == host.id; });
    if (!remembered)
      hosts.push_back(host);
  }
  return hosts;
}

bool AppModel::addDevice(const Uuid& id, std::string_view name) {
  if (device(id) != nullptr)
    return false;
  // The id must belong to a host with a keyboard in the latest snapshot. One that has disappeared
  // since the list was shown is refused without a message.
  const bool offered =
      std::any_of(connection_.hosts.begin(), connection_.hosts.end(),
                  [&](const BluetoothHost& h) { return h.id == id && h.keyboard; });
  if (!offered)
    return false;
  const auto layout = LayoutValidation::availableLayout(displays_, settings_.devices);
  // The place is found before anything changes, so a full layout leaves the settings as they were.
  if (!layout) {
    showMessage(app_text::kNoRoomForNewDevice);
    return false;
  }
  changeSettings([&](SharingPreferences& s) { s.devices.emplace_back(id, name, true, *layout); });
  save();
  applyRouting();
  return true;
}

void AppModel::renameDevice(const Uuid& id, std::string_view name) {
  if (device(id) == nullptr || isBlankName(name))
    return;
  changeSettings(
      [&](SharingPreferences&) { device(id)->name = RememberedDevice::normalizedName(name); });
  save();
}

void AppModel::setDevice(const Uuid& id, bool enabled) {
  if (device(id) == nullptr)
    return;
  input_->returnToMac();
  changeSettings([&](SharingPreferences&) { device(id)->enabled = enabled; });
  if (enabled) {
    // Enabling a device by hand also ends its wait after a drop-out; disabling leaves that mark in
    // place.
    manualReconnect_.erase(id);
    if (systemServicesEnabled_)
      bluetooth_->start();
    refreshInputMonitoring(now(), true);
  }
  clearMessage();
  save();
  applyRouting();
}

void AppModel::removeDevice(const Uuid& id) {
  input_->returnToMac();
  changeSettings([&](SharingPreferences& s) {
    std::erase_if(s.devices, [&](const RememberedDevice& d) { return d.id == id; });
  });
  // Without this, the same phone added again later would still be held back.
  manualReconnect_.erase(id);
  save();
  applyRouting();
}

bool AppModel::updateLayout(const Uuid& id, DeviceLayout layout) {
  RememberedDevice* existing = device(id);
  if (existing == nullptr)
    return false;
  // The change is tried on a copy, and the stored device is replaced only once the layout has
  // passed the check. A refused layout leaves settings, storage and routing untouched.
  RememberedDevice moved = *existing;
  layout.sanitize();
  moved.layout = std::move(layout);
  if (!LayoutValidation::isValid(moved, settings_.devices, displays_))
    return false;
  changeSettings([&](SharingPreferences&) { *device(id) = std::move(moved); });
  save();
  applyRouting();
  return true;
}

bool AppModel::layoutIsValid(const RememberedDevice& candidate) const {
  return LayoutValidation::isValid(candidate, settings_.devices, displays_);
}

void AppModel::repairLayout(const Uuid& id) {
  // The device itself is left out, so the space it takes up now counts as free and can be offered
  // again.
  std::vector<RememberedDevice> others;
  for (const auto& d : settings_.devices) {
    if (d.id != id)
      others.push_back(d);
  }
  const auto layout = LayoutValidation::availableLayout(displays_, others);
  // updateLayout() checks the place once more and also fails for an unknown id; both cases end in
  // the same message as finding no room.
  if (layout && updateLayout(id, *layout)) {
    clearMessage();
  } else {
    showMessage(app_text::kNoRoomForDevice);
  }
}

std::string_view AppModel::status(const RememberedDevice& d) const {
  DeviceStatusFacts facts;
  facts.enabled = d.enabled;
  facts.sharingEnabled = settings_.sharingEnabled;
  // With no active device the optional is empty and compares unequal to every id.
  facts.active = activeID_ == d.id;
  facts.awaitingReenable = manualReconnect_.contains(d.id);
  facts.permission = permission_;
  facts.inputReady = inputReady_;
  facts.layoutValid = layoutIsValid(d);
  for (const auto& host : connection_.hosts) {
    if (host.id != d.id)
      continue;
    // Filled only when the snapshot has this device; for an absent host the field keeps its
    // default.
    facts.host =
        HostInputs{host.keyboard, host.relative, host.absolute, host.withheld, host.stalled};
    break;
  }
  return deviceStatusText(facts);
}

// The shortcut.

bool AppModel::setShortcut(const std::optional<SharingShortcut>& shortcut) {
  // An empty optional is accepted and removes the shortcut; only a given one has to be valid.
  if (shortcut && !shortcut->isValid()) {
    showMessage(app_text::kShortcutInvalid);
    return false;
  }
  // A headless model registers no hot key; the shortcut is still stored and recognised.
  const bool registered =
      !systemServicesEnabled_ || shortcutRegistration_.registerShortcut(shortcut);
  if (!registered) {
    // Back to the previous hot key, which must keep working; while the user still records, the end
    // of recording brings it back, so that pressing it meanwhile does not switch sharing.
    if (!recordingShortcut_)
      (void)shortcutRegistration_.registerShortcut(settings_.shortcut);
    showMessage(app_text::kShortcutRefused);
    return false;
  }
  // Stored only after registration has succeeded, so settings_.shortcut still names the previous
  // key when the failure branch above restores it.
  changeSettings([&](SharingPreferences& s) { s.shortcut = shortcut; });
  capture_.shortcut = shortcut;
  assign(shortcutAvailable_, true, AppProperty::shortcutAvailable);
  clearMessage();
  save();
  return true;
}

void AppModel::setRecordingShortcut(bool recording) {
  // Set before anything else because shortcutReachChanged() reads it: installShortcut() below can
  // report the reach only once the flag is false.
  recordingShortcut_ = recording;
  input_->setEditing(recording);
  if (recording)
    input_->returnToMac();
  input_->refreshHints();
  capture_.recordingShortcut = recording;
  if (recording) {
    // The hot key is released so that pressing the present shortcut can be recorded instead of
    // switching sharing.
    if (systemServicesEnabled_)
      (void)shortcutRegistration_.registerShortcut(std::nullopt);
  } else {
    // Also reached when nothing was being recorded, since popoverDidClose() passes false each
    // time; the stored shortcut is then simply registered again.
    installShortcut();
  }
}

// Options.

void AppModel::setAutoReconnect(bool on) {
  // Emptied before the one notification, so that a view redrawing then shows no device waiting.
  if (on)
    manualReconnect_.clear();
  changeSettings([on](SharingPreferences& s) { s.autoReconnect = on; });
  // Only switching it on releases devices. Switching it off holds nothing back until a later
  // snapshot shows a drop-out, so the routing stays as it is.
  if (on)
    applyRouting();
  save();
}

void AppModel::setEdgeHints(bool on) {
  changeSettings([on](SharingPreferences& s) { s.edgeHints = on; });
  input_->setShowHints(on);
  input_->refreshHints();
  save();
}

void AppModel::setThreeFingerAppSwitcher(bool on) {
  // The input returns first, so that the meaning of the gesture does not change while a phone is
  // being controlled.
  input_->returnToMac();
  changeSettings([on](SharingPreferences& s) { s.threeFingerAppSwitcher = on; });
  input_->threeFingerAppSwitcher = on;
  save();
}

void AppModel::setPointerSpeed(double speed) {
  // NaN becomes the default speed and a value above the maximum becomes the maximum. Settings and
  // capture get the same corrected number.
  const double value =
      limited(speed, SharingPreferences::kMinPointerSpeed, SharingPreferences::kMaxPointerSpeed,
              SharingPreferences::kDefaultPointerSpeed);
  changeSettings([value](SharingPreferences& s) { s.pointerSpeed = value; });
  capture_.pointerSpeed = value;
  save();
}

void AppModel::setScrollSpeed(double speed) {
  const double value =
      limited(speed, SharingPreferences::kMinScrollSpeed, SharingPreferences::kMaxScrollSpeed,
              SharingPreferences::kDefaultScrollSpeed);
  changeSettings([value](SharingPreferences& s) { s.scrollSpeed = value; });
  // The capture has its own copy, otherwise set only in the constructor; without this line the new
  // speed would wait for the next launch.
  capture_.scrollSpeed = value;
  save();
}

void AppModel::setReverseScroll(bool on) {
  changeSettings([on](SharingPreferences& s) { s.reverseScroll = on; });
  capture_.reverseScroll = on;
  save();
}

}  // namespace korvane
