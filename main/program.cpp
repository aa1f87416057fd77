#include "main/program.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/app_model.h"
#include "app/app_texts.h"
#include "app/bluetooth_keyboard_control.h"
#include "bluetooth/bluetooth_keyboard.h"
#include "bluetooth/pairing_diagnostics.h"
#include "capture/keyboard_capture.h"
#include "capture/system_cursor_session.h"
#include "korvane/version.h"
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

namespace korvane {

namespace {

namespace text = program_text;

constexpr std::string_view kBluetoothQueueSuffix = ".bluetooth";
// The virtual phones' ids: fixed, so that a phone is the same phone in every run.
constexpr std::string_view kVirtualPhoneIdPrefix = "5EED0000-0000-4000-8000-00000000000";

Uuid virtualPhoneId(int index) {
  return *Uuid::parse(std::string(kVirtualPhoneIdPrefix) + std::to_string(index + 1));
}

std::string virtualPhoneName(int index) {
  return "Virtual phone " + std::to_string(index + 1);
}

// SIGINT and SIGTERM as a readable descriptor, so that the main loop handles them like any other
// event; blocked in every thread started after this.
class SignalWatch {
 public:
  SignalWatch() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &signals_, nullptr) != 0)
      return;
    fd_ = signalfd(-1, &signals_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  ~SignalWatch() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  // The signal that arrived, none when there is none to read.
  [[nodiscard]] std::optional<int> take() const {
    signalfd_siginfo info{};
    if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
      return std::nullopt;
    return static_cast<int>(info.ssi_signo);
  }

 private:
  sigset_t signals_{};
  int fd_ = -1;
};

// The program with the simulated Bluetooth stack and virtual phones. Until the desktop backends
// are in the build, the computer's side is simulated too, and a script plays the user's hands.
class VirtualPhoneProgram {
 public:
  VirtualPhoneProgram(int phoneCount, SystemLog& log) : log_(log), phoneCount_(phoneCount) {
    windowing_.grantsActivation = true;
    stack_.setRecording(false);  // a long run keeps no history of notifications
  }

  int run(SignalWatch& signals) {
    const std::string label(kApplicationIdentifier);
    note(std::string(text::kStarted) + kVersionString + " running with " +
         std::to_string(phoneCount_) + (phoneCount_ == 1 ? " virtual phone" : " virtual phones") +
         "; Ctrl+C stops it.");
    note(text::kScriptedInput);

    model_ = std::make_unique<AppModel>(
        defaults_, capture_, std::nullopt, true,
        AppPlatform{main_, clock_, screens_, session_, loginItem_, urls_, log_, input_, hotKeys_,
                    [this, label] { return makeBluetooth(label); }, hintPanels_});
    (void)model_->observe([this](AppProperty property) { changed(property); });

    // The phones live on the Bluetooth queue, beside the transport they talk to.
    bluetoothQueue_->post([this] { makePhones(); });

    auto watch = main_.watchReadable(signals.fd(), [this, &signals] {
      if (auto signal = signals.take()) {
        note(std::string(text::kStopping) + std::to_string(*signal));
        stop();
      }
    });
    if (!watch) {
      note(std::string(text::kSignalsFailed) + std::strerror(errno));
      stop();
      return 1;
    }
    main_.run();
    note(text::kStopped);
    return 0;
  }

 private:
  std::unique_ptr<BluetoothControl> makeBluetooth(const std::string& label) {
    auto queue = std::make_unique<AsioExecutor>(label + std::string(kBluetoothQueueSuffix));
    bluetoothQueue_ = queue.get();
    auto keyboard = std::make_unique<BluetoothKeyboard>(main_, std::move(queue), stack_, clock_,
                                                        std::make_unique<PairingDiagnostics>(log_));
    return std::make_unique<BluetoothKeyboardControl>(std::move(keyboard));
  }

  // On the Bluetooth queue.
  void makePhones() {
    phones_ = std::make_unique<VirtualPhones>(stack_, *bluetoothQueue_, clock_);
    for (int i = 0; i < phoneCount_; ++i) {
      auto& central = phones_->add(virtualPhoneId(i));
      auto& phoneLog = *phoneLogs_.emplace_back(
          std::make_unique<VirtualPhoneLog>(log_, *bluetoothQueue_, virtualPhoneName(i)));
      central.onSetUp = [&phoneLog, &central](bool subscribed) {
        phoneLog.setUp(subscribed, central.phone() ? &*central.phone() : nullptr);
      };
      central.onReport = [&phoneLog](const VirtualPhone& phone) { phoneLog.report(phone); };
      central.connect();
    }
  }

  void changed(AppProperty property) {
    switch (property) {
      case AppProperty::connection:
      case AppProperty::settings:
        // Not from inside the model's notification: adding changes what it is notifying about.
        main_.post([this] { adoptAndVisit(); });
        break;
      case AppProperty::activeID: {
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

  // What the user would do in the popover: add each virtual phone that connects, then (with the
  // scripted hands) visit each phone once it can be entered.
  void adoptAndVisit() {
    if (!model_ || stopping_)
      return;
    for (const auto& host : model_->candidates()) {
      for (int i = 0; i < phoneCount_; ++i) {
        if (host.id == virtualPhoneId(i) && model_->addDevice(host.id, virtualPhoneName(i))) {
          note(std::string(text::kAdded) + virtualPhoneName(i));
        }
      }
    }
    for (const auto& device : model_->settings().devices) {
      if (visited_.count(device.id) != 0 || model_->status(device) != app_text::kStatusReady) {
        continue;
      }
      const auto display =
          std::find_if(model_->displays().begin(), model_->displays().end(),
                       [&](const DisplayGeometry& d) { return d.id == device.layout.displayID; });
      if (display == model_->displays().end())
        continue;
      visited_.insert(device.id);
      script_.play(ScriptedInput::visit(device.layout, display->frame));
    }
  }

  std::string nameOf(const Uuid& id) const {
    for (const auto& device : model_->settings().devices) {
      if (device.id == id)
        return device.name;
    }
    return id.uuidString();
  }

  void note(std::string_view line) { log_.write(text::kCategory, LogLevel::defaultLevel, line); }

  // In the order of the application's shut-down: the model (coordinator, Bluetooth, hot key,
  // observers), then the phones on their queue, then the loop.
  void stop() {
    if (stopping_)
      return;
    stopping_ = true;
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
    model_.reset();
    bluetoothQueue_ = nullptr;
    main_.stop();
  }

  SystemLog& log_;
  int phoneCount_;
  AsioMainExecutor main_{std::string(kApplicationIdentifier)};
  SystemClock clock_;
  MemoryDefaultsStore defaults_;
  SimScreenService screens_{{ScreenDescription{Uuid::parse("D15A1A70-0000-4000-8000-000000000001"),
                                               "Virtual display", Rect{0, 0, 1920, 1080}}}};
  SimSessionEvents session_;
  SimLoginItem loginItem_;
  RecordingUrlOpener urls_;
  FakeInputPlatform input_;
  FakeHotKeyService hotKeys_;
  FakeHintPanelService hintPanels_;
  SimCaptureEventTap tap_;
  FakeFocusWindowing windowing_;
  FakeProcessActivity activity_;
  SystemCursorSession cursor_{input_, windowing_, main_};
  KeyboardCapture capture_{tap_, [this] { return input_.isAccessibilityTrusted(); }, cursor_,
                           activity_, main_};
  SimPeripheralStack stack_{clock_};
  Executor* bluetoothQueue_ = nullptr;  // owned by the facade, inside the model
  std::unique_ptr<AppModel> model_;
  // Only on the Bluetooth queue.
  std::unique_ptr<VirtualPhones> phones_;
  std::vector<std::unique_ptr<VirtualPhoneLog>> phoneLogs_;
  ScriptedInput script_{tap_, input_, main_};
  std::set<Uuid> visited_;
  bool stopping_ = false;
};

}  // namespace

int runProgram(const Options& options, SystemLog& log) {
  SignalWatch signals;  // first: every thread started later inherits the blocked signals
  if (signals.fd() < 0) {
    log.write(text::kCategory, LogLevel::error,
              std::string(text::kSignalsFailed) + std::strerror(errno));
    return 1;
  }
  if (options.mode == Options::Mode::application) {
    log.write(text::kCategory, LogLevel::defaultLevel, text::kNoDesktopInterface);
  }
  int phones = options.virtualPhones.value_or(0);
  if (phones == 0) {
    log.write(text::kCategory, LogLevel::defaultLevel, text::kNoBlueZ);
    phones = 1;
  }
  VirtualPhoneProgram program(phones, log);
  return program.run(signals);
}

}  // namespace korvane
