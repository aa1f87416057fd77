#include "main/program.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "app/app_model.h"
#include "app/app_texts.h"
#include "bluetooth/bluetooth_keyboard.h"
#include "bluetooth/pairing_diagnostics.h"
#include "capture/keyboard_capture.h"
#include "capture/system_cursor_session.h"
#include "korvane/version.h"
#include "main/signal_watch.h"
#include "main/terminal_lines.h"
#include "platform/linux/desktop/file_defaults_store.h"
#include "platform/linux/desktop/settings_launcher.h"
#include "platform/linux/desktop/single_instance.h"
#include "platform/linux/desktop/xdg_login_item.h"
#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_hint_panels.h"
#include "platform/sim/fake_hot_key_service.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/recording_url_opener.h"
#include "platform/sim/scripted_input.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "platform/sim/sim_login_item.h"
#include "platform/sim/sim_peripheral.h"
#include "platform/sim/sim_screen_service.h"
#include "platform/sim/sim_session_events.h"
#include "platform/sim/virtual_central.h"
#include "platform/sim/virtual_phone_log.h"
#include "runtime/application_identifier.h"
#include "runtime/asio_executor.h"
#include "runtime/asio_main_executor.h"
#include "runtime/clock.h"
#include "runtime/xdg_folders.h"
#ifdef KORVANE_HAS_BLUEZ
#include "platform/linux/bluez/bluez_peripheral_factory.h"
#endif
#ifdef KORVANE_HAS_UI
#include <xcb/xcb.h>

#include <QApplication>

#include "main/desktop_shell.h"
#include "main/phone_windows.h"
#include "ui/interface_font.h"
#include "ui/qt_hint_panels.h"
#include "ui/qt_main_executor.h"
#endif
#ifdef KORVANE_HAS_WAYLAND
#include "core/multi_device_router.h"
#include "platform/linux/dbus/global_shortcuts_portal.h"
#include "platform/linux/wayland/wayland_backends.h"
#include "platform/linux/wayland/wayland_hot_key_service.h"
#endif
#ifdef KORVANE_HAS_X11
#include "platform/linux/desktop/desktop_process_activity.h"
#include "platform/linux/desktop/logind_session_events.h"
#include "platform/linux/desktop/merged_session_events.h"
#include "platform/linux/desktop/screen_saver_session_events.h"
#include "platform/linux/x11/x11_backends.h"
#include "platform/linux/x11/x11_screen_saver_events.h"
#endif

namespace korvane {

namespace {

namespace text = program_text;

constexpr std::string_view kBluetoothQueueSuffix = ".bluetooth";
// The virtual phones' ids: fixed, so that a phone is the same phone in every run, and different
// in their first eight characters, which is what the add page shows of a candidate.
constexpr std::string_view kVirtualPhoneIdPrefix = "5EED000";
constexpr std::string_view kVirtualPhoneIdRest = "-0000-4000-8000-000000000000";
static_assert(Options::kMaxVirtualPhones <= 9, "one digit tells the phones apart");

Uuid virtualPhoneId(int index) {
  return *Uuid::parse(std::string(kVirtualPhoneIdPrefix) + std::to_string(index + 1) +
                      std::string(kVirtualPhoneIdRest));
}

std::string virtualPhoneName(int index) {
  return "Virtual phone " + std::to_string(index + 1);
}

// The main thread's loop: Asio's when headless, Qt's under the desktop interface.
struct MainLoop {
  virtual ~MainLoop() = default;
  virtual Executor& executor() = 0;
  virtual void run() = 0;
  // Ends run(); pending work is dropped.
  virtual void stop() = 0;
};

struct AsioMainLoop final : MainLoop {
  AsioMainExecutor main{std::string(kApplicationIdentifier)};
  Executor& executor() override { return main; }
  void run() override { main.run(); }
  void stop() override { main.stop(); }
};

#ifdef KORVANE_HAS_UI
// True when an X server answers on $DISPLAY: the desktop interface runs there only.
bool xServerAnswers() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const bool answers = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);
  return answers;
}

struct QtMainLoop final : MainLoop {
  QtMainLoop() {
    // Closing the popover, the last window shown, must not end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    QGuiApplication::setDesktopFileName(
        QString::fromLatin1(kApplicationIdentifier.data(), kApplicationIdentifier.size()));
    // Before any window: every page inherits it.
    useInterfaceFont();
  }
  int argc = 1;
  std::array<char, 8> name{"korvane"};
  std::array<char*, 2> argv{name.data(), nullptr};
  QApplication app{argc, argv.data()};
  QtMainExecutor main{std::string(kApplicationIdentifier)};
  Executor& executor() override { return main; }
  void run() override { QApplication::exec(); }
  void stop() override {
    main.stop();
    QCoreApplication::quit();
  }
};
#endif

// The computer's side of the program: its input, displays and session.
struct Desktop {
  virtual ~Desktop() = default;
  CaptureEventTap* tap = nullptr;
  InputPlatform* input = nullptr;
  FocusWindowing* windowing = nullptr;
  HotKeyService* hotKeys = nullptr;
  ScreenService* screens = nullptr;
  SessionEvents* session = nullptr;
  ProcessActivity* activity = nullptr;
  // The desktop's own cursor session; without one the program holds the cursor itself over
  // `input` and `windowing`.
  CursorSession* cursor = nullptr;
  // Set when the input is simulated: the scripted hands play on these.
  SimCaptureEventTap* simulatedTap = nullptr;
  FakeInputPlatform* simulatedInput = nullptr;

  // Calls `gone` once, on the main loop, if the display goes away; a simulated one never does.
  virtual void whenGone(std::function<void()> gone) { (void)gone; }
  // Where the desktop's own notices are shown to the user (the model's message).
  virtual void showNotices(std::function<void(std::string_view)> show) { (void)show; }
  // The phones and displays changed (where the compositor must be told of the doorways).
  virtual void arrangementChanged(const std::vector<RememberedDevice>& devices,
                                  const std::vector<DisplayGeometry>& displays) {
    (void)devices;
    (void)displays;
  }
};

// One 1920×1080 display, a simulated tap and cursor, a session that never sleeps.
struct SimulatedDesktop final : Desktop {
  SimulatedDesktop() {
    windowingImpl.grantsActivation = true;
    tap = simulatedTap = &tapImpl;
    input = simulatedInput = &inputImpl;
    windowing = &windowingImpl;
    hotKeys = &hotKeysImpl;
    screens = &screensImpl;
    session = &sessionImpl;
    activity = &activityImpl;
  }
  SimCaptureEventTap tapImpl;
  FakeInputPlatform inputImpl;
  FakeFocusWindowing windowingImpl;
  FakeHotKeyService hotKeysImpl;
  SimScreenService screensImpl{
      {ScreenDescription{Uuid::parse("D15A1A70-0000-4000-8000-000000000001"), "Virtual display",
                         Rect{0, 0, 1920, 1080}}}};
  SimSessionEvents sessionImpl;
  FakeProcessActivity activityImpl;
};

#ifdef KORVANE_HAS_X11
// The X11 session's keyboard, pointer and monitors, and logind's sleep and lock.
struct X11Desktop final : Desktop {
  // Absent, with `why` set, when no usable X server answers.
  static std::unique_ptr<X11Desktop> open(Executor& main, std::string& why) {
    auto x11 = X11Backends::open(main);
    if (!x11) {
      why = text::kNoXServer;
      return nullptr;
    }
    if (auto missing = x11->platform->missingRequirement(); !missing.empty()) {
      why = std::string(missing);
      return nullptr;
    }
    return std::make_unique<X11Desktop>(main, std::move(x11));
  }

  X11Desktop(Executor& main, std::unique_ptr<X11Backends> opened)
      : x11(std::move(opened)),
        screenSaver(*x11->connection),
        logind(LogindSessionEvents::open(main)),
        locker(ScreenSaverSessionEvents::open(main)),
        sessionImpl({logind.get(), &screenSaver, locker.get()}) {
    tap = x11->tap.get();
    input = x11->platform.get();
    windowing = x11->windowing.get();
    hotKeys = x11->hotKeys.get();
    screens = x11->screens.get();
    activity = &activityImpl;
    // Without a system bus sleep and logind's lock go unseen; the screen savers are still seen.
    session = &sessionImpl;
    x11->platform->sessionLocked = [this] {
      return (logind && logind->locked()) || (locker && locker->active()) || screenSaver.locked();
    };
  }

  // After the backends' own handlers, which end a stay and release the phone.
  void whenGone(std::function<void()> gone) override {
    (void)x11->connection->onBroken(std::move(gone));
  }

 private:
  std::unique_ptr<X11Backends> x11;
  X11ScreenSaverEvents screenSaver;
  std::unique_ptr<LogindSessionEvents> logind;
  std::unique_ptr<ScreenSaverSessionEvents> locker;  // the desktop's, on the session bus
  MergedSessionEvents sessionImpl;
  DesktopProcessActivity activityImpl;
};
#endif

#ifdef KORVANE_HAS_WAYLAND
// A Wayland session's keyboard, pointer and monitors through the desktop's InputCapture portal
// and libei, and logind's sleep and lock.
struct WaylandDesktop final : Desktop {
  // Absent, with `why` set, when the portal, the session bus or libei is missing.
  static std::unique_ptr<WaylandDesktop> open(Executor& main,
                                              const Clock& clock,
                                              SystemLog& log,
                                              std::string& why) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read on the main thread, before other threads exist
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    auto wayland = WaylandBackends::open(main, clock, desktop != nullptr ? desktop : "", why);
    if (!wayland)
      return nullptr;
    return std::make_unique<WaylandDesktop>(main, clock, log, std::move(wayland));
  }

  WaylandDesktop(Executor& main,
                 const Clock& clock,
                 SystemLog& log,
                 std::unique_ptr<WaylandBackends> opened)
      : wayland(std::move(opened)),
        logind(LogindSessionEvents::open(main)),
        locker(ScreenSaverSessionEvents::open(main)),
        sessionImpl({logind.get(), locker.get()}),
        shortcuts(GlobalShortcutsPortal::open(main, std::string(kApplicationIdentifier)),
                  clock,
                  log) {
    WaylandCapture& capture = *wayland->capture;
    tap = &capture;
    input = &capture;
    cursor = &capture;
    windowing = wayland->windowing.get();
    hotKeys = &shortcuts;
    screens = wayland->screens.get();
    activity = &activityImpl;
    session = &sessionImpl;
    // The lock as on X11: logind's, or the desktop's screen shield on the session bus.
    capture.sessionLocked = [this] {
      return (logind && logind->locked()) || (locker && locker->active());
    };
    capture.onCaptureChanged = [this](bool captured) { shortcuts.captureChanged(captured); };
    capture.onLog = [&log](std::string line) {
      log.write(text::kWaylandCategory, LogLevel::defaultLevel, line);
    };
    capture.onNotice = [this, &log](std::string_view notice) {
      // Shown, the program's log has it as the model's notice.
      if (showNotice_) {
        showNotice_(notice);
        return;
      }
      log.write(text::kWaylandCategory, LogLevel::defaultLevel,
                std::string(text::kNotice) + std::string(notice));
    };
  }

  void showNotices(std::function<void(std::string_view)> show) override {
    showNotice_ = std::move(show);
  }

  // Every enabled phone keeps its doorway whether or not it is connected: on GNOME each change
  // of the barriers costs a new permission dialog. An activation at a phone that cannot take the
  // input is given back at once.
  void arrangementChanged(const std::vector<RememberedDevice>& devices,
                          const std::vector<DisplayGeometry>& displays) override {
    std::set<Uuid> ids;
    for (const RememberedDevice& device : devices)
      ids.insert(device.id);
    wayland->setArrangement(MultiDeviceRouter(devices, displays, ids).portals());
  }

 private:
  std::unique_ptr<WaylandBackends> wayland;
  std::unique_ptr<LogindSessionEvents> logind;
  std::unique_ptr<ScreenSaverSessionEvents> locker;
  MergedSessionEvents sessionImpl;
  WaylandHotKeyService shortcuts;
  std::function<void(std::string_view)> showNotice_;
  DesktopProcessActivity activityImpl;
};

#endif

// The X11 desktop when the build has it and a server answers, else the simulated one.
std::unique_ptr<Desktop> openDesktop(Executor& main, const Clock& clock, SystemLog& log) {
#ifdef KORVANE_HAS_WAYLAND
  if (waylandSession()) {
    std::string why;
    if (auto desktop = WaylandDesktop::open(main, clock, log, why)) {
      log.write(text::kCategory, LogLevel::defaultLevel, text::kUsingWayland);
      return desktop;
    }
    log.write(text::kCategory, LogLevel::defaultLevel,
              std::string(text::kNoWayland) + why + std::string(text::kTryingX11));
  }
#else
  (void)clock;
#endif
#ifdef KORVANE_HAS_X11
  std::string why;
  if (auto desktop = X11Desktop::open(main, why))
    return desktop;
  log.write(program_text::kCategory, LogLevel::defaultLevel,
            std::string(program_text::kNoX11) + why);
#else
  (void)main;
  log.write(program_text::kCategory, LogLevel::defaultLevel, program_text::kNoX11Backend);
#endif
  return std::make_unique<SimulatedDesktop>();
}

// The program: the model and its services on the main loop, the transport on the Bluetooth
// queue, over BlueZ or over the simulated stack with virtual phones. With virtual phones and no
// X11 session the computer's side is simulated too, and a script plays the user's hands.
class Program {
 public:
  // `phoneCount` 0 means the system's Bluetooth.
  // With `desktopInterface`, `loop` is Qt's and the program shows its status item, popover and
  // hint panels.
  Program(MainLoop& loop,
          bool desktopInterface,
          int phoneCount,
          const XdgFolders& folders,
          SystemLog& log)
      : log_(log),
        folders_(folders),
        phoneCount_(phoneCount),
        loop_(loop),
        main_(loop.executor()),
        desktopInterface_(desktopInterface),
        desktop_(openDesktop(main_, clock_, log)),
        hintPanels_(makeHintPanels(desktopInterface)),
        systemCursor_(desktop_->cursor != nullptr
                          ? nullptr
                          : std::make_unique<SystemCursorSession>(*desktop_->input,
                                                                  *desktop_->windowing,
                                                                  main_)),
        capture_(
            *desktop_->tap,
            [this] { return desktop_->input->isAccessibilityTrusted(); },
            desktop_->cursor != nullptr ? *desktop_->cursor : *systemCursor_,
            *desktop_->activity,
            main_) {
    if (phoneCount_ > 0) {
      auto stack = std::make_unique<SimPeripheralStack>(clock_);
      stack->setRecording(false);  // a long run keeps no history of notifications
      simulatedStack_ = stack.get();
      stack_ = std::move(stack);
      // The virtual phones are no phones of the user's: their settings are kept in memory only,
      // and nothing is registered with the desktop for them.
      defaults_ = std::make_unique<MemoryDefaultsStore>();
      loginItem_ = std::make_unique<SimLoginItem>();
      urls_ = std::make_unique<RecordingUrlOpener>();
    } else {
      openSystemServices();
    }
    // Scripted hands only ever reach virtual phones. A real phone without an X11 session has no
    // input to get: the input side says so (no permission) rather than pretend to be ready.
    if (desktop_->simulatedTap != nullptr && simulatedStack_ != nullptr) {
      script_ = std::make_unique<ScriptedInput>(*desktop_->simulatedTap, *desktop_->simulatedInput,
                                                main_);
    } else if (desktop_->simulatedInput != nullptr) {
      desktop_->simulatedInput->trusted = false;
    }
  }

  int run(SignalWatch& signals) {
    const std::string label(kApplicationIdentifier);
    note(std::string(text::kStarted) + kVersionString + std::string(text::kRunningWith) +
         (phoneCount_ == 0   ? std::string(text::kSystemBluetooth)
          : phoneCount_ == 1 ? std::string(text::kOneVirtualPhone)
                             : std::to_string(phoneCount_) + std::string(text::kVirtualPhones)) +
         std::string(text::kHowToStop));
    if (script_)
      note(text::kScriptedInput);

    model_ = std::make_unique<AppModel>(
        *defaults_, capture_, std::nullopt, true,
        AppPlatform{main_, clock_, *desktop_->screens, *desktop_->session, *loginItem_, *urls_,
                    log_, *desktop_->input, *desktop_->hotKeys,
                    [this, label] { return makeBluetooth(label); }, *hintPanels_});
    for (const auto& device : model_->settings().devices)
      remembered_.insert(device.id);  // known from earlier runs: not news
    desktop_->arrangementChanged(model_->settings().devices, model_->displays());
    desktop_->showNotices(
        [this](std::string_view notice) { model_->setMessage(std::string(notice)); });
    (void)model_->observe([this](AppProperty property) { changed(property); });
#ifdef KORVANE_HAS_UI
    if (desktopInterface_) {
      shell_ = std::make_unique<DesktopShell>(*model_, *defaults_, main_, clock_, log_,
                                              [this] { quit(); });
      shell_->launch();
      // Each virtual phone in a window of its own, waiting on the add page like any phone.
      if (simulatedStack_ != nullptr) {
        std::vector<Uuid> ids;
        for (int i = 0; i < phoneCount_; ++i)
          ids.push_back(virtualPhoneId(i));
        phoneWindows_ = std::make_unique<PhoneWindows>(main_, clock_, std::move(ids));
        phoneWindows_->update(*model_);
      }
    }
#endif
    // What the model said while it was being built, before anyone observed it.
    if (model_->message())
      note(std::string(text::kNotice) + *model_->message());
    describeSharing();

    // The phones live on the Bluetooth queue, beside the transport they talk to.
    if (simulatedStack_ != nullptr)
      bluetoothQueue_->post([this] { makePhones(); });

    auto watch = main_.watchReadable(signals.fd(), [this, &signals] {
      while (auto signal = signals.take()) {
        if (!SignalWatch::stops(*signal)) {
          note(std::string(text::kIgnoringSignal) + SignalWatch::describe(*signal));
          continue;
        }
        note(std::string(text::kStopping) + SignalWatch::describe(*signal));
        stop();
        return;
      }
    });
    if (!watch) {
      note(std::string(text::kSignalsFailed) + std::strerror(errno));
      stop();
      return 1;
    }
    // Without its display the program has no input to forward and would only hold the
    // single-instance lock: it ends, saying so with its status, for the session or service
    // manager to act on.
    desktop_->whenGone([this] {
      note(text::kDisplayGone);
      status_ = kDisplayGoneStatus;
      main_.post([this] { stop(); });
    });
    loop_.run();
    note(text::kStopped);
    return status_;
  }

  // The process is ending from inside the loop (Qt ends it with exit(1) when its own connection
  // to the X server breaks, which it may see before this program's connection does): release the
  // phone, keep the log, and end with the display's status. Nothing of the interface or the
  // model is touched: Qt's thread storage is already gone. Stopping Bluetooth releases every key
  // and button on the phone (it waits for its queue).
  [[noreturn]] void exitWithoutLoop() {
    if (!stopping_) {
      stopping_ = true;
      if (status_ != kDisplayGoneStatus)
        note(text::kDisplayGone);
      if (bluetooth_ != nullptr)
        bluetooth_->stop();
      if (bluetoothQueue_ != nullptr) {
        (void)bluetoothQueue_->sync([this] {
          for (auto& phoneLog : phoneLogs_)
            phoneLog->flush();
        });
      }
      note(text::kStopped);
    }
    std::_Exit(kDisplayGoneStatus);
  }

  // Another copy was started and quit: show ourselves.
  void reopen() {
#ifdef KORVANE_HAS_UI
    if (shell_) {
      shell_->reopen();
      return;
    }
#endif
    note(text::kAnotherCopy);
  }

 private:
  std::unique_ptr<BluetoothControl> makeBluetooth(const std::string& label) {
    auto queue = std::make_unique<AsioExecutor>(label + std::string(kBluetoothQueueSuffix));
    bluetoothQueue_ = queue.get();
    auto keyboard = std::make_unique<BluetoothKeyboard>(
        main_, std::move(queue), *stack_, clock_,
        std::make_unique<PairingDiagnostics>(log_, folders_.home()));
    bluetooth_ = keyboard.get();
    return keyboard;
  }

  // On the Bluetooth queue.
  void makePhones() {
    phones_ = std::make_unique<VirtualPhones>(*simulatedStack_, *bluetoothQueue_, clock_);
    for (int i = 0; i < phoneCount_; ++i) {
      auto& central = phones_->add(virtualPhoneId(i));
      auto& phoneLog = *phoneLogs_.emplace_back(
          std::make_unique<VirtualPhoneLog>(log_, *bluetoothQueue_, virtualPhoneName(i)));
      central.onSetUp = [&phoneLog, &central](bool subscribed) {
        phoneLog.setUp(subscribed, central.phone() ? &*central.phone() : nullptr);
      };
      central.onReport = [&phoneLog](const VirtualPhone& phone) { phoneLog.report(phone); };
#ifdef KORVANE_HAS_UI
      if (phoneWindows_)
        phoneWindows_->attach(static_cast<std::size_t>(i), central, *bluetoothQueue_);
#endif
      central.connect();
    }
  }

  void changed(AppProperty property) {
    switch (property) {
      case AppProperty::connection:
      case AppProperty::settings:
        if (property == AppProperty::connection) {
          describeBluetooth();
        } else {
          describeSharing();
          describeDevices();
          desktop_->arrangementChanged(model_->settings().devices, model_->displays());
        }
        // Not from inside the model's notification: adding changes what it is notifying about.
        main_.post([this] { adoptAndVisit(); });
        updatePhoneWindows();
        break;
      case AppProperty::displays:
        desktop_->arrangementChanged(model_->settings().devices, model_->displays());
        // Displays known only later (a Wayland desktop's, after its dialog) make room for phones.
        main_.post([this] { adoptAndVisit(); });
        break;
      case AppProperty::activeID: {
        updatePhoneWindows();
        const auto& id = model_->activeID();
        note(id ? std::string(text::kControlling) + nameOf(*id)
                : std::string(text::kBackOnComputer));
        break;
      }
      case AppProperty::message:
        if (model_->message())
          note(std::string(text::kNotice) + *model_->message());
        break;
      default:
        break;
    }
  }

  void updatePhoneWindows() {
#ifdef KORVANE_HAS_UI
    if (phoneWindows_ && model_)
      phoneWindows_->update(*model_);
#endif
  }

  // Each phone once it is remembered, however it was added.
  void describeDevices() {
    std::set<Uuid> now;
    for (const auto& device : model_->settings().devices) {
      now.insert(device.id);
      if (!remembered_.contains(device.id))
        note(std::string(text::kAdded) + device.name);
    }
    remembered_ = std::move(now);
  }

  // The pairing log's state lines, said once in words each time they change.
  void describeBluetooth() {
    const auto line = bluetoothStateLine(model_->connection());
    if (line && line != bluetoothLine_)
      note(*line);
    if (line)
      bluetoothLine_ = line;
  }

  // Said at start only when it is off: the off state is stored, and is why no phone can be entered.
  void describeSharing() {
    const bool on = model_->settings().sharingEnabled;
    if (on != sharingOn_)
      note(on ? terminal_text::kSharingOn : terminal_text::kSharingOff);
    sharingOn_ = on;
  }

  // What the user would do in the popover: add each virtual phone that connects, then (with the
  // scripted hands) visit each phone once it can be entered. Real phones wait for the user.
  void adoptAndVisit() {
    // On the desktop the user adds them from the popover, as real phones.
    // Without displays there is no place for a phone yet.
    if (!model_ || stopping_ || simulatedStack_ == nullptr || desktopInterface_ ||
        model_->displays().empty()) {
      return;
    }
    for (const auto& host : model_->candidates()) {
      for (int i = 0; i < phoneCount_; ++i) {
        if (host.id == virtualPhoneId(i))
          (void)model_->addDevice(host.id, virtualPhoneName(i));
      }
    }
    for (const auto& device : model_->settings().devices) {
      if (visited_.contains(device.id) || model_->status(device) != app_text::kStatusReady) {
        continue;
      }
      const auto display =
          std::find_if(model_->displays().begin(), model_->displays().end(),
                       [&](const DisplayGeometry& d) { return d.id == device.layout.displayID; });
      if (display == model_->displays().end())
        continue;
      visited_.insert(device.id);
      if (script_)
        script_->play(ScriptedInput::visit(device.layout, display->frame));
    }
  }

  // The user's settings, login item and settings programs, for the system's Bluetooth.
  void openSystemServices() {
    if (folders_.homeFromPasswordDatabase())
      note(std::string(text::kHomeFromPasswordDatabase) + folders_.home()->string());
    if (auto folder = FileDefaultsStore::userFolder(folders_)) {
      auto store = std::make_unique<FileDefaultsStore>(*folder);
      if (store->unreadable()) {
        note(std::string(text::kSettingsUnreadable) + store->file().string() +
             std::string(text::kSettingsKeptAside));
      }
      store->onKeptAside = [this](const std::filesystem::path& kept) {
        note(std::string(text::kSettingsKeptAs) + kept.string());
      };
      store->onEntryKeptAside = [this](std::string_view key, std::string_view kept) {
        note(std::string(text::kEntryKeptAsidePrefix) + std::string(key) +
             std::string(text::kEntryKeptAsideInfix) + std::string(kept));
      };
      if (store->folderProblem().empty()) {
        defaults_ = std::move(store);
      } else {
        note(std::string(text::kSettingsFolderUnusable) + store->folderProblem());
        defaults_ = std::make_unique<MemoryDefaultsStore>();
      }
    } else {
      note(text::kNoSettingsFolder);
      defaults_ = std::make_unique<MemoryDefaultsStore>();
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (auto autostart = XdgLoginItem::userAutostartDir(folders_); autostart && !error) {
      loginItem_ = std::make_unique<XdgLoginItem>(*autostart, executable);
    } else {
      loginItem_ = std::make_unique<SimLoginItem>();
    }
    urls_ = std::make_unique<SettingsLauncher>();
#ifdef KORVANE_HAS_BLUEZ
    stack_ = std::make_unique<BluezPeripheralFactory>(log_, clock_);
#endif
  }

  std::string nameOf(const Uuid& id) const {
    for (const auto& device : model_->settings().devices) {
      if (device.id == id)
        return device.name;
    }
    return id.uuidString();
  }

  void note(std::string_view line) {
    log_.write(text::kCategory, LogLevel::defaultLevel, line);
  }

  static std::unique_ptr<HintPanelService> makeHintPanels(bool desktopInterface) {
#ifdef KORVANE_HAS_UI
    if (desktopInterface)
      return std::make_unique<QtHintPanelService>();
#endif
    (void)desktopInterface;
    // No hint panels without the desktop interface.
    return std::make_unique<FakeHintPanelService>();
  }

  // The quit entry: after the loop's current turn, so that the menu's own call has returned.
  void quit() {
    note(text::kQuitting);
    main_.post([this] { stop(); });
  }

  // In the order of the application's shut-down: the model (coordinator, Bluetooth, hot key,
  // observers), then the phones on their queue, then the loop.
  void stop() {
    if (stopping_)
      return;
    stopping_ = true;
    // The interface's hover monitor first, then the model.
#ifdef KORVANE_HAS_UI
    if (shell_)
      shell_->terminate();
#endif
    if (model_)
      model_->shutdown();
    if (bluetoothQueue_ != nullptr) {
      (void)bluetoothQueue_->sync([this] {
        for (auto& phoneLog : phoneLogs_)
          phoneLog->flush();
        phoneLogs_.clear();
        phones_.reset();
      });
    }
#ifdef KORVANE_HAS_UI
    phoneWindows_.reset();  // after the phones that fed them, before the queue their buttons reach
    shell_.reset();
#endif
    desktop_->showNotices(nullptr);
    model_.reset();
    bluetoothQueue_ = nullptr;
    bluetooth_ = nullptr;
    loop_.stop();
  }

  SystemLog& log_;
  const XdgFolders& folders_;
  int phoneCount_;
  MainLoop& loop_;
  Executor& main_;
  bool desktopInterface_;
  SystemClock clock_;
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<DefaultsStore> defaults_;
  std::unique_ptr<LoginItem> loginItem_;
  std::unique_ptr<UrlOpener> urls_;
  std::unique_ptr<HintPanelService> hintPanels_;
  std::unique_ptr<SystemCursorSession> systemCursor_;  // unless the desktop holds the cursor
  KeyboardCapture capture_;
  std::unique_ptr<PeripheralManagerFactory> stack_;
  SimPeripheralStack* simulatedStack_ = nullptr;  // stack_, when it is the simulated one
  Executor* bluetoothQueue_ = nullptr;
  BluetoothControl* bluetooth_ =
      nullptr;  // owned by the model            // owned by the facade, inside the model
  std::unique_ptr<AppModel> model_;
#ifdef KORVANE_HAS_UI
  std::unique_ptr<DesktopShell> shell_;
  std::unique_ptr<PhoneWindows> phoneWindows_;
#endif
  // Only on the Bluetooth queue.
  std::unique_ptr<VirtualPhones> phones_;
  std::vector<std::unique_ptr<VirtualPhoneLog>> phoneLogs_;
  std::unique_ptr<ScriptedInput> script_;
  std::set<Uuid> visited_;
  std::set<Uuid> remembered_;  // the devices the log has told of
  bool stopping_ = false;
  std::optional<std::string_view> bluetoothLine_;
  bool sharingOn_ = true;
  int status_ = 0;
};

}  // namespace

bool logsToJournal() {
  struct stat info {};
  if (isatty(STDERR_FILENO) != 1 || fstat(STDERR_FILENO, &info) != 0)
    return true;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read on the main thread, before other threads exist
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr)
    return false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  return std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && device == info.st_dev &&
         inode == info.st_ino;
}

namespace {

// The program while its loop runs, for the exit handler below: the one way to act when a library
// ends the process with exit() from inside the loop. Set and cleared by runProgram only.
Program* runningProgram = nullptr;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

void releaseAtExit() {
  if (Program* program = std::exchange(runningProgram, nullptr))
    program->exitWithoutLoop();
}

}  // namespace

bool waylandSession() {
  // NOLINTBEGIN(concurrency-mt-unsafe): read on the main thread, before other threads exist
  const char* type = std::getenv("XDG_SESSION_TYPE");
  const char* display = std::getenv("WAYLAND_DISPLAY");
  // NOLINTEND(concurrency-mt-unsafe)
  return (type != nullptr && std::string_view(type) == "wayland") ||
         (display != nullptr && display[0] != '\0');
}

int runProgram(const Options& options, SystemLog& log) {
  SignalWatch signals;  // first: every thread started later inherits the blocked signals
  if (signals.fd() < 0) {
    log.write(text::kCategory, LogLevel::error,
              std::string(text::kSignalsFailed) + std::strerror(errno));
    return 1;
  }
  const XdgFolders folders = XdgFolders::ofProcess();  // before any other thread runs
  bool desktopInterface = false;
  std::unique_ptr<MainLoop> loop;
#ifdef KORVANE_HAS_UI
  desktopInterface = options.mode == Options::Mode::application && xServerAnswers();
  if (desktopInterface) {
    // Qt draws on the X server, in a Wayland session too (through XWayland): the popover opens at
    // the tray's click and the edge hints lie on the screen edges, screen positions that a
    // Wayland client cannot choose. Left to itself Qt would take its Wayland plugin there, or stop
    // where that plugin is not installed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") ||
        qgetenv("QT_QPA_PLATFORM").contains("wayland")) {
      qputenv("QT_QPA_PLATFORM", "xcb");
    }
    // A popover of a few controls draws well without a GL context: less memory, a quicker first
    // frame, and nothing to go wrong where GLX does not (remote and virtual displays). As the
    // variable, before Qt starts: chosen later through QQuickWindow, GLX was still set up.
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
      qputenv("QT_QUICK_BACKEND", "software");
    loop = std::make_unique<QtMainLoop>();
  }
#endif
  if (!loop)
    loop = std::make_unique<AsioMainLoop>();
  // One copy per session; a second one asks the first to show itself and quits before it
  // touches anything, or says anything else.
  // Virtual phones touch no phone or setting of the user's: they may run beside the program.
  auto instance = SingleInstance::claim(
      loop->executor(), folders.runtime(), SingleInstance::kFallbackBase,
      options.virtualPhones ? SingleInstance::kVirtualPhoneName : kApplicationIdentifier);
  if (instance->role() == SingleInstance::Role::secondary) {
    (void)instance->activateRunning();
    log.write(text::kCategory, LogLevel::defaultLevel, text::kAlreadyRunning);
    return 0;
  }
  if (instance->role() == SingleInstance::Role::unavailable) {
    log.write(text::kCategory, LogLevel::error,
              std::string(text::kNoSingleInstance) + instance->problem());
  } else if (!instance->problem().empty()) {
    log.write(text::kCategory, LogLevel::defaultLevel,
              std::string(text::kSingleInstanceFallback) + instance->problem());
  }
  const bool wayland = waylandSession();
  if (desktopInterface && wayland)
    log.write(text::kCategory, LogLevel::defaultLevel, text::kInterfaceThroughXWayland);
  if (options.mode == Options::Mode::application && !desktopInterface) {
#ifdef KORVANE_HAS_UI
    log.write(text::kCategory, LogLevel::defaultLevel,
              wayland ? text::kNoXWayland : text::kNoDisplay);
    log.write(text::kCategory, LogLevel::defaultLevel, text::kSeeDesktop);
#else
    log.write(text::kCategory, LogLevel::defaultLevel, text::kNoDesktopInterface);
#endif
  }
  int phones = options.virtualPhones.value_or(0);
#ifndef KORVANE_HAS_BLUEZ
  if (phones == 0) {
    log.write(text::kCategory, LogLevel::defaultLevel, text::kNoBlueZ);
    phones = 1;
  }
#endif
  Program program(*loop, desktopInterface, phones, folders, log);
  instance->onActivate = [&program] { program.reopen(); };
  runningProgram = &program;
  static const bool registered = std::atexit(releaseAtExit) == 0;
  (void)registered;
  const int status = program.run(signals);
  runningProgram = nullptr;
  instance->onActivate = nullptr;
  return status;
}

}  // namespace korvane
