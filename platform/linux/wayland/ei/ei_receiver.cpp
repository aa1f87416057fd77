#include "platform/linux/wayland/ei/ei_receiver.h"

#include <libei.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iterator>
#include <utility>

namespace korvane {

namespace {

// libei 1.3 crashes when a context is released while its handshake waits for the compositor's
// answer. Such a context is kept, and read, until the answer comes, then released; without a
// watch (a stopped executor) it is left as it is.
void releaseWhenSettled(Executor& main, ei* context) {
  struct Lingering {
    ei* context = nullptr;
    ReadinessWatch watch;
  };
  auto lingering = std::make_shared<Lingering>();
  lingering->context = context;
  // The executor holds the callback, the callback holds this until it resets the watch.
  lingering->watch = main.watchReadable(ei_get_fd(context), [lingering] {
    if (lingering->context == nullptr)
      return;
    ei_dispatch(lingering->context);
    bool settled = false;
    while (ei_event* event = ei_get_event(lingering->context)) {
      const ei_event_type type = ei_event_get_type(event);
      settled = settled || type == EI_EVENT_CONNECT || type == EI_EVENT_DISCONNECT;
      ei_event_unref(event);
    }
    if (settled) {
      lingering->context = ei_unref(lingering->context);
      lingering->watch.reset();
    }
  });
}

}  // namespace

EiReceiver::EiReceiver(Executor& main, EiInputDelegate& delegate)
    : main_(main), delegate_(delegate) {}

EiReceiver::~EiReceiver() {
  close();
}

bool EiReceiver::connect(int fd, std::string& why) {
  close();
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
    if (fd >= 0)
      ::close(fd);
    why = kUnusableDescriptor;
    return false;
  }
  context_ = ei_new_receiver(nullptr);
  if (context_ == nullptr) {
    ::close(fd);
    why = kSetupFailed;
    return false;
  }
  // The context's descriptor exists before the connection: watch it first, so that a failure
  // here leaves no handshake half done (see releaseWhenSettled).
  watch_ = main_.watchReadable(ei_get_fd(context_), [this] { dispatch(); });
  if (!watch_) {
    context_ = ei_unref(context_);
    ::close(fd);
    why = kNotWatched;
    return false;
  }
  // The end of a connection is ours to report (eiDidEnd); libei's own notes of it would only
  // repeat it on standard error, its warnings and errors still go there.
  ei_log_set_priority(context_, EI_LOG_PRIORITY_WARNING);
  ei_configure_name(context_, kClientName);
  // On success the context owns the descriptor and closes it with itself; on failure libei 1.3
  // leaves it to the caller.
  if (ei_setup_backend_fd(context_, fd) < 0) {
    settled_ = true;  // no handshake was begun: nothing to wait for
    close();
    ::close(fd);
    why = kSetupFailed;
    return false;
  }
  return true;
}

void EiReceiver::beginCapture(Point cursorPosition) {
  ++capture_;
  deliver(mapper_.begin(cursorPosition), false);
}

std::vector<CaptureEvent> EiReceiver::endCapture() {
  if (mapper_.capturing())
    ++capture_;
  return mapper_.end();
}

void EiReceiver::close() {
  ++capture_;
  watch_.reset();
  for (const auto& [device, number] : devices_)
    ei_device_unref(device);
  devices_.clear();
  if (context_ != nullptr) {
    if (settled_) {
      ei_unref(context_);
    } else {
      releaseWhenSettled(main_, context_);
    }
    context_ = nullptr;
  }
  connected_ = false;
  settled_ = false;
  mapper_.reset();
}

void EiReceiver::dispatch() {
  if (context_ == nullptr)
    return;
  ei_dispatch(context_);
  std::vector<CaptureEvent> out;
  bool ended = false;
  while (ei_event* event = ei_get_event(context_)) {
    handle(event, out, ended);
    ei_event_unref(event);
  }
  std::vector<CaptureEvent> rest = ended ? mapper_.end() : mapper_.flush();
  out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  if (ended)
    close();
  deliver(std::move(out), ended);
}

void EiReceiver::handle(ei_event* event, std::vector<CaptureEvent>& out, bool& ended) {
  ei_device* device = ei_event_get_device(event);
  const uint32_t number = device != nullptr ? deviceNumber(device).value_or(0) : 0;
  const auto map = [&](const EiEvent& mapped) {
    std::vector<CaptureEvent> events = mapper_.map(mapped);
    out.insert(out.end(), events.begin(), events.end());
  };
  switch (ei_event_get_type(event)) {
    case EI_EVENT_CONNECT:
      connected_ = true;
      settled_ = true;
      break;
    case EI_EVENT_DISCONNECT:
      settled_ = true;
      ended = true;
      break;
    case EI_EVENT_SEAT_ADDED:
      // One request for all: binding a capability twice is an error, one the seat lacks is not.
      ei_seat_bind_capabilities(ei_event_get_seat(event), EI_DEVICE_CAP_POINTER,
                                EI_DEVICE_CAP_POINTER_ABSOLUTE, EI_DEVICE_CAP_BUTTON,
                                EI_DEVICE_CAP_SCROLL, EI_DEVICE_CAP_KEYBOARD, nullptr);
      break;
    case EI_EVENT_DEVICE_ADDED:
      if (device != nullptr && !devices_.contains(device))
        devices_.emplace(ei_device_ref(device), ++lastDevice_);
      break;
    case EI_EVENT_DEVICE_REMOVED:
      if (const auto it = devices_.find(device); it != devices_.end()) {
        map(EiEvent::deviceRemoved(it->second));
        ei_device_unref(it->first);
        devices_.erase(it);
      }
      break;
    case EI_EVENT_DEVICE_START_EMULATING:
      map(EiEvent::startEmulating(number));
      break;
    case EI_EVENT_DEVICE_STOP_EMULATING:
      map(EiEvent::stopEmulating(number));
      break;
    case EI_EVENT_POINTER_MOTION:
      map(EiEvent::motion(number, ei_event_pointer_get_dx(event), ei_event_pointer_get_dy(event)));
      break;
    case EI_EVENT_POINTER_MOTION_ABSOLUTE:
      map(EiEvent::absoluteMotion(number, ei_event_pointer_get_absolute_x(event),
                                  ei_event_pointer_get_absolute_y(event)));
      break;
    case EI_EVENT_BUTTON_BUTTON:
      map(EiEvent::button(number, ei_event_button_get_button(event),
                          ei_event_button_get_is_press(event)));
      break;
    case EI_EVENT_SCROLL_DELTA:
      map(EiEvent::scrollDelta(number, ei_event_scroll_get_dx(event),
                               ei_event_scroll_get_dy(event)));
      break;
    case EI_EVENT_SCROLL_DISCRETE:
      map(EiEvent::scrollDiscrete(number, ei_event_scroll_get_discrete_dx(event),
                                  ei_event_scroll_get_discrete_dy(event)));
      break;
    case EI_EVENT_SCROLL_STOP:
    case EI_EVENT_SCROLL_CANCEL:
      map(EiEvent::scrollStop(number));
      break;
    case EI_EVENT_KEYBOARD_KEY:
      map(EiEvent::key(number, ei_event_keyboard_get_key(event),
                       ei_event_keyboard_get_key_is_press(event)));
      break;
    case EI_EVENT_KEYBOARD_MODIFIERS:
      map(EiEvent::modifiers(number, ei_event_keyboard_get_xkb_mods_locked(event)));
      break;
    case EI_EVENT_FRAME:
      map(EiEvent::frame(number, ei_event_get_time(event)));
      break;
    default:
      // Pauses, resumes, pings and touches change nothing here; a SYNC is answered by the
      // release that follows.
      break;
  }
}

std::optional<uint32_t> EiReceiver::deviceNumber(ei_device* device) const {
  const auto it = devices_.find(device);
  if (it == devices_.end())
    return std::nullopt;
  return it->second;
}

void EiReceiver::deliver(std::vector<CaptureEvent> events, bool ended) {
  const std::weak_ptr<const int> alive = alive_;
  const uint64_t capture = capture_;
  for (const CaptureEvent& event : events) {
    // The delegate may end the capture, close or destroy this from inside the call.
    if (alive.expired() || capture != capture_)
      return;
    delegate_.eiDidReceive(event);
  }
  if (ended && !alive.expired())
    delegate_.eiDidEnd(kDisconnected);
}

std::unique_ptr<EiInput> makeEiInput(Executor& main, EiInputDelegate& delegate) {
  return std::make_unique<EiReceiver>(main, delegate);
}

}  // namespace korvane
