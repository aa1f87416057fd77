/*
 * Connects the QML pages with the application model in both directions. Changes in the model
 * arrive in changed(), which emits the matching Qt signals and rebuilds the device and candidate
 * lists. Calls from QML are forwarded to the model, with device ids parsed and strings converted
 * on the way. The forwarding calls emit no signal themselves, except setRecordingShortcut(), so a
 * page sees the result of the others once the model reports the change.
 */
#include "ui/app_model_bridge.h"

#include <QtQml>

#include "ui/hover_area.h"
#include "ui/popover_logic.h"

namespace korvane {

namespace {

// The length is passed along because a string_view need not end in a null.
QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::optional<Uuid> idOf(const QString& id) {
  return Uuid::parse(id.toStdString());
}

}  // namespace

// The static's initializer runs once, so every bridge can call this from its constructor.
void registerQmlTypes() {
  static const bool registered = [] {
    constexpr const char* uri = "Korvane";
    qmlRegisterType<HoverArea>(uri, 1, 0, "HoverArea");
    qmlRegisterType<ShortcutRecorder>(uri, 1, 0, "ShortcutRecorder");
    // QML can name the uncreatable types but not instantiate them; it gets the objects from the
    // bridge's properties. The last argument is the error text shown on an attempt.
    qmlRegisterUncreatableType<AppModelBridge>(uri, 1, 0, "AppModelBridge", "given by the popover");
    qmlRegisterUncreatableType<RecordListModel>(uri, 1, 0, "RecordListModel", "a bridge's list");
    qmlRegisterUncreatableType<ButtonHoverMonitor>(uri, 1, 0, "ButtonHoverMonitor",
                                                   "the bridge's monitor");
    return true;
  }();
  (void)registered;
}

// The observer's callback uses the lists, so observer_ is declared last in the class and thereby
// initialized after them. The names given to devices_ and candidates_ fix the order of the values
// in every row pushed later.
AppModelBridge::AppModelBridge(AppModel& model,
                               Clock& clock,
                               KeyCodeTranslator translate,
                               std::optional<std::string> version,
                               QObject* parent)
    : QObject(parent),
      model_(model),
      clock_(clock),
      translate_(std::move(translate)),
      versionLine_(text(popover_logic::versionLine(version))),
      devices_({"deviceId", "name", "deviceEnabled", "status", "symbol", "layoutValid"}),
      candidates_({"deviceId", "label"}),
      arrangement_(model),
      observer_(model.observe([this](AppProperty property) { changed(property); })) {
  registerQmlTypes();
  // Fills the lists from the model's present state instead of leaving them empty until a first
  // change.
  refreshDevices();
  refreshCandidates();
}

AppModelBridge::~AppModelBridge() {
  // The callback captures this, and the model outlives the bridge, so it has to be unregistered
  // here.
  model_.removeObserver(observer_);
}

// A case that ends in break goes on to refreshDevices(), while one that returns skips it. A
// settings change, for example, emits its signal, rebuilds the candidates and then the devices; a
// message only emits its signal. A new property that affects a device's status or layout must
// therefore break.
void AppModelBridge::changed(AppProperty property) {
  switch (property) {
    case AppProperty::settings:
      emit settingsChanged();
      refreshCandidates();
      break;
    case AppProperty::connection:
      emit connectionChanged();
      refreshCandidates();
      break;
    case AppProperty::permission:
      emit permissionChanged();
      break;
    case AppProperty::inputReady:
      emit inputReadyChanged();
      break;
    case AppProperty::message:
      emit messageChanged();
      return;
    case AppProperty::loginEnabled:
    case AppProperty::loginNeedsApproval:
      emit loginChanged();
      return;
    // These have no signal of their own here; they show only through the device rows.
    case AppProperty::activeID:
    case AppProperty::displays:
      break;
    case AppProperty::shortcutAvailable:
      return;
  }
  // Every other property is part of some device's status text or layout check.
  refreshDevices();
}

void AppModelBridge::refreshDevices() {
  std::vector<RecordListModel::Row> rows;
  for (const auto& device : model_.settings().devices) {
    // The values follow the role names given in the constructor: deviceId, name, deviceEnabled,
    // status, symbol, layoutValid. Reordering one side alone would put values under the wrong
    // role.
    rows.push_back({text(device.id.uuidString()), text(device.name), device.enabled,
                    text(model_.status(device)), text(popover_logic::deviceSymbol(device.name)),
                    model_.layoutIsValid(device)});
  }
  devices_.setRows(std::move(rows));
}

void AppModelBridge::refreshCandidates() {
  std::vector<RecordListModel::Row> rows;
  for (const auto& host : model_.candidates())
    rows.push_back({text(host.id.uuidString()), text(popover_logic::candidateLabel(host.id))});
  candidates_.setRows(std::move(rows));
}

bool AppModelBridge::threeFingerAppSwitcher() const {
  // A setting that was never stored counts as off.
  return model_.settings().threeFingerAppSwitcher.value_or(false);
}

QString AppModelBridge::pointerSpeedText() const {
  return text(popover_logic::percentLabel(pointerSpeed()));
}

QString AppModelBridge::scrollSpeedText() const {
  return text(popover_logic::percentLabel(scrollSpeed()));
}

QString AppModelBridge::shortcutLabel() const {
  const auto& shortcut = model_.settings().shortcut;
  return shortcut ? text(shortcut->label()) : QString();
}

QString AppModelBridge::connectionStatus() const {
  return text(model_.connection().status);
}

QString AppModelBridge::message() const {
  return model_.message() ? text(*model_.message()) : QString();
}

void AppModelBridge::setRecordingShortcut(bool recording) {
  model_.setRecordingShortcut(recording);
  // No case in changed() reports the recording state, so the signal is emitted here, even when the
  // value stays the same.
  emit recordingShortcutChanged();
}

void AppModelBridge::setSharing(bool on) {
  model_.setSharing(on);
}

void AppModelBridge::requestAccessibility() {
  model_.requestAccessibility();
}

void AppModelBridge::retryInputMonitoring() {
  model_.refreshInputMonitoring(clock_.uptime(), true);
}

void AppModelBridge::openBluetoothSettings() {
  model_.openBluetoothSettings();
}

void AppModelBridge::restartBluetooth() {
  model_.restartBluetooth();
}

void AppModelBridge::startBluetooth() {
  model_.bluetooth().start();
}

void AppModelBridge::setLogin(bool enabled) {
  model_.setLogin(enabled);
}

void AppModelBridge::clearMessage() {
  model_.setMessage(std::nullopt);
}

bool AppModelBridge::addDevice(const QString& id, const QString& name) {
  const auto uuid = idOf(id);
  // False either for an id that does not parse, in which case the model is not called, or when the
  // model refuses the device.
  return uuid && model_.addDevice(*uuid, name.toStdString());
}

void AppModelBridge::renameDevice(const QString& id, const QString& name) {
  if (const auto uuid = idOf(id))
    model_.renameDevice(*uuid, name.toStdString());
}

void AppModelBridge::setDevice(const QString& id, bool enabled) {
  if (const auto uuid = idOf(id))
    model_.setDevice(*uuid, enabled);
}

void AppModelBridge::removeDevice(const QString& id) {
  if (const auto uuid = idOf(id))
    model_.removeDevice(*uuid);
}

void AppModelBridge::repairLayout(const QString& id) {
  if (const auto uuid = idOf(id))
    model_.repairLayout(*uuid);
}

// The key press is first translated by recordedKey(), then shortcut_recording::step() decides
// between cancel, clear and set. The parameter hides the helper text() inside this method.
bool AppModelBridge::record(quint32 nativeScanCode, int key, int modifiers, const QString& text) {
  const auto pressed =
      recordedKey(nativeScanCode, key, Qt::KeyboardModifiers(modifiers), text, translate_);
  if (!pressed)
    return false;
  const RecordStep step = shortcut_recording::step(*pressed);
  // Cancelling changes nothing in the model and so always finishes; clear and set replace this
  // with the model's answer.
  bool done = true;
  switch (step.kind) {
    case RecordStep::Kind::cancel:
      break;
    case RecordStep::Kind::clear:
      done = model_.setShortcut(std::nullopt);
      break;
    case RecordStep::Kind::set:
      done = model_.setShortcut(step.shortcut);
      break;
  }
  // Recording is switched off only after the model has accepted. A refused combination leaves it
  // on, and the next key press is another try.
  if (done)
    setRecordingShortcut(false);
  return done;
}

}  // namespace korvane
