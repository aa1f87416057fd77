// The user's hands and eyes on a headless Wayland compositor, for the InputCapture tests: input is
// injected through the compositor's own emulation (mutter's RemoteDesktop session over D-Bus, or a
// libei sender from KWin's EIS RemoteDesktop), the permission dialog is answered with keys, and the
// portal traffic of every peer on the private session bus is watched (eavesdropped).
//
//   wayland-hands gnome|kde portal            be the portal's client: session, zones, barrier,
//                                             libei events, release and where it put the pointer
//   wayland-hands gnome|kde program CMD...    start CMD (the program with a virtual phone under
//                                             the display) and drive it across the edge and back
//
// Prints PASS/FAIL lines; the exit status is the number of failures (2 when the fixture is
// unusable).
#include <fcntl.h>
#include <libei.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();

void say(const std::string& line) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - kStart).count();
  std::printf("[%8.1f] %s\n", ms, line.c_str());
  std::fflush(stdout);
}

int failures = 0;
bool check(bool ok, const std::string& what) {
  say(std::string(ok ? "PASS " : "FAIL ") + what);
  failures += ok ? 0 : 1;
  return ok;
}

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInputCapture = "org.freedesktop.portal.InputCapture";
constexpr uint64_t kCallTimeoutUs = 10ULL * 1000 * 1000;
constexpr uint32_t kKeyboardAndPointer = 3;

// evdev codes (linux/input-event-codes.h)
constexpr uint32_t kKeyEsc = 1;
constexpr uint32_t kKeyA = 30;
constexpr uint32_t kKeyS = 31;
constexpr uint32_t kKeyI = 23;
constexpr uint32_t kKeyEnter = 28;
constexpr uint32_t kKeyLeftShift = 42;
constexpr uint32_t kKeyLeftAlt = 56;
constexpr uint32_t kKeyLeftMeta = 125;
constexpr uint32_t kButtonLeft = 0x110;

// An a{sv} with the value types the portal uses.
struct Vardict {
  std::map<std::string, uint32_t> u;
  std::map<std::string, std::string> s;
  std::map<std::string, std::pair<double, double>> dd;
  std::vector<std::array<int64_t, 4>> zones;     // w h x y
  std::vector<std::array<int32_t, 4>> barriers;  // x1 y1 x2 y2
  std::vector<uint32_t> au;
};

void readVariant(sd_bus_message* m, const std::string& key, Vardict& out) {
  char type = 0;
  const char* contents = nullptr;
  if (sd_bus_message_peek_type(m, &type, &contents) < 0 || contents == nullptr)
    return;
  const std::string sig = contents;
  sd_bus_message_enter_container(m, 'v', contents);
  if (sig == "u") {
    uint32_t v = 0;
    sd_bus_message_read(m, "u", &v);
    out.u[key] = v;
  } else if (sig == "o" || sig == "s") {
    const char* v = nullptr;
    sd_bus_message_read(m, sig.c_str(), &v);
    out.s[key] = v != nullptr ? v : "";
  } else if (sig == "(dd)") {
    double x = 0;
    double y = 0;
    sd_bus_message_read(m, "(dd)", &x, &y);
    out.dd[key] = {x, y};
  } else if (sig == "a(uuii)") {
    sd_bus_message_enter_container(m, 'a', "(uuii)");
    uint32_t w = 0;
    uint32_t h = 0;
    int32_t x = 0;
    int32_t y = 0;
    while (sd_bus_message_read(m, "(uuii)", &w, &h, &x, &y) > 0)
      out.zones.push_back({w, h, x, y});
    sd_bus_message_exit_container(m);
  } else if (sig == "(iiii)") {
    std::array<int32_t, 4> p{};
    sd_bus_message_read(m, "(iiii)", &p[0], &p[1], &p[2], &p[3]);
    out.barriers.push_back(p);
  } else if (sig == "au") {
    sd_bus_message_enter_container(m, 'a', "u");
    uint32_t v = 0;
    while (sd_bus_message_read(m, "u", &v) > 0)
      out.au.push_back(v);
    sd_bus_message_exit_container(m);
  } else {
    sd_bus_message_skip(m, contents);
  }
  sd_bus_message_exit_container(m);
}

void readVardict(sd_bus_message* m, Vardict& out) {
  if (sd_bus_message_enter_container(m, 'a', "{sv}") < 0)
    return;
  while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
    const char* key = nullptr;
    sd_bus_message_read(m, "s", &key);
    readVariant(m, key != nullptr ? key : "", out);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
}

// The pointer barriers of SetPointerBarriers: aa{sv}.
void readBarriers(sd_bus_message* m, Vardict& out) {
  if (sd_bus_message_enter_container(m, 'a', "a{sv}") < 0)
    return;
  while (sd_bus_message_at_end(m, false) == 0) {
    Vardict one;
    readVardict(m, one);
    out.barriers.insert(out.barriers.end(), one.barriers.begin(), one.barriers.end());
  }
  sd_bus_message_exit_container(m);
}

// What went over the bus concerning InputCapture, from every peer.
struct PortalEvent {
  std::string
      member;  // Activated, Deactivated, Disabled, ZonesChanged, Response, Closed, or a call
  bool call = false;
  Vardict d;
  uint32_t code = 0;  // Response
};

class Bus {
 public:
  Bus() {
    if (sd_bus_open_user(&bus_) < 0) {
      bus_ = nullptr;
      return;
    }
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus_, &unique);
    sender_ = unique != nullptr ? unique + 1 : "";
    std::replace(sender_.begin(), sender_.end(), '.', '_');
  }
  ~Bus() { sd_bus_flush_close_unref(bus_); }
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;

  [[nodiscard]] sd_bus* get() const { return bus_; }
  // The sender part of this client's request paths.
  [[nodiscard]] const std::string& senderPart() const { return sender_; }

  // Sees the portal traffic of every peer (the session bus lets any peer eavesdrop), with the
  // method calls of others when `calls` (never when this client calls the portal itself: sd-bus
  // fails a call whose own copy comes back).
  bool watchPortal(bool calls) {
    const std::array<const char*, 4> rules = {
        "type='signal',interface='org.freedesktop.portal.InputCapture',eavesdrop='true'",
        "type='signal',interface='org.freedesktop.portal.Request',member='Response',"
        "eavesdrop='true'",
        "type='signal',interface='org.freedesktop.portal.Session',member='Closed',"
        "eavesdrop='true'",
        "type='method_call',interface='org.freedesktop.portal.InputCapture',eavesdrop='true'"};
    // sd-bus does not parse eavesdrop rules: they go to the bus as they are, and a filter sees
    // what they bring.
    for (const char* rule : rules) {
      if (!calls && std::string_view(rule).find("method_call") != std::string_view::npos)
        continue;
      sd_bus_error error = SD_BUS_ERROR_NULL;
      const int r =
          sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", "AddMatch", &error, nullptr, "s", rule);
      if (r < 0)
        say(std::string("AddMatch: ") + (error.message ? error.message : "failed"));
      sd_bus_error_free(&error);
      if (r < 0)
        return false;
    }
    return sd_bus_add_filter(bus_, nullptr, &Bus::onPortal, this) >= 0;
  }

  std::vector<PortalEvent> events;

  [[nodiscard]] std::size_t count(std::string_view member, std::size_t from = 0) const {
    std::size_t n = 0;
    for (std::size_t i = from; i < events.size(); ++i)
      n += events[i].member == member ? 1U : 0U;
    return n;
  }
  [[nodiscard]] const PortalEvent* last(std::string_view member) const {
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->member == member)
        return &*it;
    }
    return nullptr;
  }

 private:
  static int onPortal(sd_bus_message* m, void* self, sd_bus_error* /*error*/) {
    auto& bus = *static_cast<Bus*>(self);
    const std::string_view interface =
        sd_bus_message_get_interface(m) != nullptr ? sd_bus_message_get_interface(m) : "";
    const std::string_view member =
        sd_bus_message_get_member(m) != nullptr ? sd_bus_message_get_member(m) : "";
    const bool portal = interface == kInputCapture ||
                        (interface == "org.freedesktop.portal.Request" && member == "Response") ||
                        (interface == "org.freedesktop.portal.Session" && member == "Closed");
    uint8_t type = 0;
    if (!portal || sd_bus_message_get_type(m, &type) < 0 ||
        (type != SD_BUS_MESSAGE_SIGNAL && type != SD_BUS_MESSAGE_METHOD_CALL)) {
      return 0;
    }
    PortalEvent event;
    event.member = std::string(member);
    event.call = type == SD_BUS_MESSAGE_METHOD_CALL;
    if (interface == "org.freedesktop.portal.Session") {
      event.member = "Closed";
    } else if (event.member == "Response") {
      sd_bus_message_read(m, "u", &event.code);
      readVardict(m, event.d);
    } else if (event.call && event.member == "CreateSession") {
      const char* parent = nullptr;
      sd_bus_message_read(m, "s", &parent);
      readVardict(m, event.d);
    } else {
      const char* session = nullptr;
      sd_bus_message_read(m, "o", &session);
      readVardict(m, event.d);
      if (event.call && event.member == "SetPointerBarriers")
        readBarriers(m, event.d);
    }
    std::string detail;
    for (const auto& [k, v] : event.d.u)
      detail += " " + k + "=" + std::to_string(v);
    for (const auto& [k, v] : event.d.dd)
      detail += " " + k + "=(" + std::to_string(v.first) + "," + std::to_string(v.second) + ")";
    for (const auto& b : event.d.barriers) {
      detail += " barrier=(" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," +
                std::to_string(b[2]) + "," + std::to_string(b[3]) + ")";
    }
    for (const auto& z : event.d.zones) {
      detail += " zone=" + std::to_string(z[0]) + "x" + std::to_string(z[1]) + "+" +
                std::to_string(z[2]) + "+" + std::to_string(z[3]);
    }
    if (event.member == "Response")
      detail = " code=" + std::to_string(event.code) + detail;
    if (event.call && sd_bus_message_get_destination(m) != nullptr)
      detail += std::string(" to ") + sd_bus_message_get_destination(m);
    say(std::string(event.call ? "call " : "signal ") + event.member + detail);
    const bool call = event.call;
    bus.events.push_back(std::move(event));
    sd_bus_message_rewind(m, 1);
    // A call seen in passing is someone else's: handled here, or sd-bus would answer it with
    // "Unknown object", and that error could reach the caller before the portal's reply.
    return call ? 1 : 0;
  }

  sd_bus* bus_ = nullptr;
  std::string sender_;
};

// The compositor's input emulation: what a person's keyboard and mouse would do.
class Hands {
 public:
  virtual ~Hands() = default;
  virtual bool move(double dx, double dy) = 0;
  virtual bool button(uint32_t code, bool press) = 0;
  // Wheel steps (positive: down, right).
  virtual bool wheel(int down, int right) = 0;
  virtual bool smoothScroll(double dx, double dy) = 0;
  virtual bool scrollStop() = 0;
  virtual bool key(uint32_t code, bool press) = 0;
  // The ei sender's socket, when there is one to service.
  [[nodiscard]] virtual int fd() const { return -1; }
  virtual void dispatch() {}

  // Answers the desktop's permission dialog once.
  virtual void answerDialog() = 0;
};

class MutterHands final : public Hands {
 public:
  explicit MutterHands(sd_bus* bus) : bus_(bus) {}

  bool open() {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop",
                               "/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                               "CreateSession", &error, &reply, "");
    if (r >= 0) {
      const char* path = nullptr;
      sd_bus_message_read(reply, "o", &path);
      session_ = path != nullptr ? path : "";
      sd_bus_message_unref(reply);
      r = sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", session_.c_str(),
                             "org.gnome.Mutter.RemoteDesktop.Session", "Start", &error, nullptr,
                             "");
    }
    if (r < 0)
      say(std::string("mutter remote desktop: ") + (error.message ? error.message : "failed"));
    sd_bus_error_free(&error);
    return r >= 0;
  }

  bool move(double dx, double dy) override {
    return call("NotifyPointerMotionRelative", "dd", dx, dy);
  }
  bool button(uint32_t code, bool press) override {
    return call("NotifyPointerButton", "ib", static_cast<int32_t>(code), static_cast<int>(press));
  }
  bool wheel(int down, int right) override {
    bool ok = true;
    if (down != 0)
      ok = call("NotifyPointerAxisDiscrete", "ui", 0U, down) && ok;
    if (right != 0)
      ok = call("NotifyPointerAxisDiscrete", "ui", 1U, right) && ok;
    return ok;
  }
  bool smoothScroll(double dx, double dy) override {
    return call("NotifyPointerAxis", "ddu", dx, dy, kFingerSource);
  }
  bool scrollStop() override {
    return call("NotifyPointerAxis", "ddu", 0.0, 0.0, kFingerSource | kFinish);
  }
  bool key(uint32_t code, bool press) override {
    return call("NotifyKeyboardKeycode", "ub", code, static_cast<int>(press));
  }
  // The Share button is insensitive until the dialog's switch is on: Alt+I flips the switch, Alt+S
  // shares. A chord may come before the dialog has the focus, so the switch is flipped only on
  // every other try.
  void answerDialog() override {
    const bool flip = (attempts_++ % 2) == 0;
    say(flip ? "dialog: Alt+I, Alt+S" : "dialog: Alt+S");
    if (flip)
      chord(kKeyI);
    chord(kKeyS);
  }

 private:
  static constexpr uint32_t kFinish = 1U << 0;
  static constexpr uint32_t kFingerSource = 1U << 2;

  void chord(uint32_t letter) {
    key(kKeyLeftAlt, true);
    key(letter, true);
    key(letter, false);
    key(kKeyLeftAlt, false);
  }

  template <typename... Args>
  bool call(const char* method, const char* signature, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r = sd_bus_call_method(bus_, "org.gnome.Mutter.RemoteDesktop", session_.c_str(),
                                     "org.gnome.Mutter.RemoteDesktop.Session", method, &error,
                                     nullptr, signature, args...);
    if (r < 0)
      say(std::string(method) + ": " + (error.message ? error.message : "failed"));
    sd_bus_error_free(&error);
    return r >= 0;
  }

  sd_bus* bus_;
  std::string session_;
  int attempts_ = 0;
};

class KwinHands final : public Hands {
 public:
  explicit KwinHands(sd_bus* bus) : bus_(bus) {}
  ~KwinHands() override {
    for (auto* device : {pointer_, keyboard_}) {
      if (device != nullptr)
        ei_device_unref(device);
    }
    if (ei_ != nullptr)
      ei_unref(ei_);
  }
  KwinHands(const KwinHands&) = delete;
  KwinHands& operator=(const KwinHands&) = delete;

  // Connects the sender; `pump` runs the loop until the devices are ready or time is up.
  bool open(const std::function<bool(const std::function<bool()>&, double)>& pump) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call_method(bus_, "org.kde.KWin", "/org/kde/KWin/EIS/RemoteDesktop",
                                     "org.kde.KWin.EIS.RemoteDesktop", "connectToEIS", &error,
                                     &reply, "i", static_cast<int32_t>(kKeyboardAndPointer));
    if (r < 0) {
      say(std::string("kwin connectToEIS: ") + (error.message ? error.message : "failed"));
      sd_bus_error_free(&error);
      return false;
    }
    int fd = -1;
    int cookie = 0;
    sd_bus_message_read(reply, "hi", &fd, &cookie);
    ei_ = ei_new_sender(nullptr);
    ei_configure_name(ei_, "wayland-hands");
    const int setup = ei_setup_backend_fd(ei_, fcntl(fd, F_DUPFD_CLOEXEC, 3));
    sd_bus_message_unref(reply);
    if (setup < 0)
      return false;
    return pump([this] { return pointer_ != nullptr && keyboard_ != nullptr; }, 5);
  }

  bool move(double dx, double dy) override {
    ei_device_pointer_motion(pointer_, dx, dy);
    return frame(pointer_);
  }
  bool button(uint32_t code, bool press) override {
    ei_device_button_button(pointer_, code, press);
    return frame(pointer_);
  }
  bool wheel(int down, int right) override {
    constexpr int kStep = 120;
    ei_device_scroll_discrete(pointer_, right * kStep, down * kStep);
    return frame(pointer_);
  }
  bool smoothScroll(double dx, double dy) override {
    ei_device_scroll_delta(pointer_, dx, dy);
    return frame(pointer_);
  }
  bool scrollStop() override {
    ei_device_scroll_stop(pointer_, true, true);
    return frame(pointer_);
  }
  bool key(uint32_t code, bool press) override {
    ei_device_keyboard_key(keyboard_, code, press);
    return frame(keyboard_);
  }
  void answerDialog() override {
    say("dialog: Return");
    key(kKeyEnter, true);
    key(kKeyEnter, false);
  }
  [[nodiscard]] int fd() const override { return ei_ != nullptr ? ei_get_fd(ei_) : -1; }
  void dispatch() override {
    ei_dispatch(ei_);
    while (struct ei_event* e = ei_get_event(ei_)) {
      struct ei_device* device = ei_event_get_device(e);
      switch (ei_event_get_type(e)) {
        case EI_EVENT_SEAT_ADDED:
          ei_seat_bind_capabilities(ei_event_get_seat(e), EI_DEVICE_CAP_POINTER,
                                    EI_DEVICE_CAP_KEYBOARD, EI_DEVICE_CAP_BUTTON,
                                    EI_DEVICE_CAP_SCROLL, nullptr);
          break;
        case EI_EVENT_DEVICE_RESUMED:
          if (ei_device_has_capability(device, EI_DEVICE_CAP_POINTER) && pointer_ == nullptr)
            pointer_ = ei_device_ref(device);
          if (ei_device_has_capability(device, EI_DEVICE_CAP_KEYBOARD) && keyboard_ == nullptr)
            keyboard_ = ei_device_ref(device);
          ei_device_start_emulating(device, ++sequence_);
          say(std::string("kwin sender: device '") + ei_device_get_name(device) + "' resumed");
          break;
        case EI_EVENT_DISCONNECT:
          say("kwin sender: disconnected");
          break;
        default:
          break;
      }
      ei_event_unref(e);
    }
  }

 private:
  bool frame(struct ei_device* device) {
    if (device == nullptr)
      return false;
    ei_device_frame(device, ei_now(ei_));
    return true;
  }

  sd_bus* bus_;
  struct ei* ei_ = nullptr;
  struct ei_device* pointer_ = nullptr;
  struct ei_device* keyboard_ = nullptr;
  uint32_t sequence_ = 0;
};

// The program under test, its standard output and error read line by line.
class Child {
 public:
  explicit Child(std::vector<std::string> command) {
    std::array<int, 2> pipe{-1, -1};
    if (::pipe2(pipe.data(), O_CLOEXEC) < 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe[1], STDOUT_FILENO);
      dup2(pipe[1], STDERR_FILENO);
      std::vector<char*> argv;
      for (auto& part : command)
        argv.push_back(part.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(pipe[1]);
    fd_ = pipe[0];
  }
  ~Child() {
    stop();
    if (fd_ >= 0)
      close(fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  [[nodiscard]] int fd() const { return fd_; }
  [[nodiscard]] const std::string& output() const { return output_; }
  void read() {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n <= 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
    output_ += chunk;
    partial_ += chunk;
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      say("program: " + partial_.substr(0, end));
      partial_.erase(0, end + 1);
    }
  }
  // Stops the program with SIGTERM; its exit status, or -1 when it had to be killed.
  int stop() {
    if (pid_ <= 0)
      return status_;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        while (fd_ >= 0)
          read();  // what it said last
        return status_;
      }
      usleep(50 * 1000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return status_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int status_ = -1;
  std::string output_;
  std::string partial_;
};

// The loop over the bus, the injector's ei socket, the receiver's and the program's output.
class Loop {
 public:
  explicit Loop(Bus& bus) : bus_(bus) {}
  Hands* hands = nullptr;
  Child* child = nullptr;
  struct ei* receiver = nullptr;
  std::function<void()> onReceiver;
  // Called every turn while waiting (the dialog answerer).
  std::function<void()> onTurn;

  // Runs until `done` or `seconds` pass; `done`'s last answer.
  bool pump(const std::function<bool()>& done, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
      while (sd_bus_process(bus_.get(), nullptr) > 0) {
      }
      if (onTurn)
        onTurn();
      if (done && done())
        return true;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0)
        return done ? done() : true;
      std::array<pollfd, 4> fds{{
          {sd_bus_get_fd(bus_.get()), static_cast<short>(sd_bus_get_events(bus_.get())), 0},
          {hands != nullptr ? hands->fd() : -1, POLLIN, 0},
          {child != nullptr ? child->fd() : -1, POLLIN, 0},
          {receiver != nullptr ? ei_get_fd(receiver) : -1, POLLIN, 0},
      }};
      poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 20)));
      if ((fds[1].revents & POLLIN) != 0)
        hands->dispatch();
      if ((fds[2].revents & (POLLIN | POLLHUP)) != 0)
        child->read();
      if ((fds[3].revents & POLLIN) != 0 && onReceiver)
        onReceiver();
    }
  }
  void settle(double seconds) { (void)pump({}, seconds); }

 private:
  Bus& bus_;
};

// The answer to an InputCapture CreateSession (other portals' sessions carry no capabilities).
bool createdCapture(const PortalEvent& e) {
  return e.member == "Response" && e.d.s.count("session_handle") != 0 &&
         e.d.u.count("capabilities") != 0;
}

// Presses the dialog's keys every 1.5 s while a CreateSession has no answer yet (the program's,
// seen on the bus, or the one `asking` says this client made).
class DialogAnswerer {
 public:
  DialogAnswerer(Bus& bus, Hands& hands) : bus_(bus), hands_(hands) {}
  bool asking = false;
  void turn() {
    std::size_t creates = 0;
    std::size_t answered = 0;
    for (const auto& event : bus_.events) {
      if (event.call && event.member == "CreateSession")
        ++creates;
      if (createdCapture(event))
        ++answered;
    }
    if (!asking && creates <= answered) {
      since_.reset();
      return;
    }
    const auto now = Clock::now();
    if (!since_) {
      since_ = now;
      return;
    }
    if (now - *since_ >= std::chrono::milliseconds(1500)) {
      since_ = now;
      hands_.answerDialog();
    }
  }

 private:
  Bus& bus_;
  Hands& hands_;
  std::optional<Clock::time_point> since_;
};

// Pushes the pointer down across the bottom edge at x: from the top-left corner to a little above
// the edge, then down (KWin lets a barrier fire only on a push made while already on it).
void pushDown(Hands& hands, Loop& loop, double x, double bottom) {
  hands.move(-100000, -100000);
  hands.move(x, bottom - 10);
  loop.settle(0.05);
  hands.move(0, 9);
  loop.settle(0.05);
  hands.move(0, 6);
  loop.settle(0.05);
  hands.move(0, 6);
}

// ---- as the portal's own client: proves the fixture, the dialog and the injector -------------

struct Response {
  bool got = false;
  uint32_t code = 0;
  Vardict d;
};

class PortalClient {
 public:
  PortalClient(Bus& bus, Loop& loop) : bus_(bus), loop_(loop) {}

  std::optional<Response> request(const char* what,
                                  const std::function<int(const std::string& token)>& call,
                                  double seconds) {
    const std::string token = "hands" + std::to_string(++tokens_);
    const std::string path =
        std::string(kPortalPath) + "/request/" + bus_.senderPart() + "/" + token;
    Response response;
    sd_bus_slot* slot = nullptr;
    sd_bus_match_signal(
        bus_.get(), &slot, kPortal, path.c_str(), "org.freedesktop.portal.Request", "Response",
        [](sd_bus_message* m, void* into, sd_bus_error* /*error*/) {
          auto& r = *static_cast<Response*>(into);
          sd_bus_message_read(m, "u", &r.code);
          readVardict(m, r.d);
          r.got = true;
          return 0;
        },
        &response);
    if (call(token) < 0) {
      sd_bus_slot_unref(slot);
      say(std::string(what) + ": the call failed");
      return std::nullopt;
    }
    loop_.pump([&] { return response.got; }, seconds);
    sd_bus_slot_unref(slot);
    if (!response.got) {
      say(std::string(what) + ": no response");
      return std::nullopt;
    }
    return response;
  }

  bool createSession() {
    auto r = request(
        "CreateSession",
        [&](const std::string& token) {
          const std::string sessionToken = "s" + token;
          sd_bus_error error = SD_BUS_ERROR_NULL;
          const int called = sd_bus_call_method(
              bus_.get(), kPortal, kPortalPath, kInputCapture, "CreateSession", &error, nullptr,
              "sa{sv}", "", 3, "handle_token", "s", token.c_str(), "session_handle_token", "s",
              sessionToken.c_str(), "capabilities", "u", kKeyboardAndPointer);
          if (called < 0)
            say(std::string("CreateSession: ") + (error.message ? error.message : "failed"));
          sd_bus_error_free(&error);
          return called;
        },
        30);
    if (!r || r->code != 0)
      return false;
    session = r->d.s["session_handle"];
    return !session.empty();
  }

  std::optional<Vardict> zones() {
    auto r = request(
        "GetZones",
        [&](const std::string& token) {
          return sd_bus_call_method(bus_.get(), kPortal, kPortalPath, kInputCapture, "GetZones",
                                    nullptr, nullptr, "oa{sv}", session.c_str(), 1, "handle_token",
                                    "s", token.c_str());
        },
        10);
    if (!r || r->code != 0)
      return std::nullopt;
    return r->d;
  }

  std::optional<std::vector<uint32_t>> setBarrier(std::array<int32_t, 4> p, uint32_t zoneSet) {
    auto r = request(
        "SetPointerBarriers",
        [&](const std::string& token) {
          sd_bus_message* m = nullptr;
          sd_bus_message_new_method_call(bus_.get(), &m, kPortal, kPortalPath, kInputCapture,
                                         "SetPointerBarriers");
          sd_bus_message_append(m, "oa{sv}", session.c_str(), 1, "handle_token", "s",
                                token.c_str());
          sd_bus_message_open_container(m, 'a', "a{sv}");
          sd_bus_message_append(m, "a{sv}", 2, "barrier_id", "u", 1U, "position", "(iiii)", p[0],
                                p[1], p[2], p[3]);
          sd_bus_message_close_container(m);
          sd_bus_message_append(m, "u", zoneSet);
          const int result = sd_bus_call(bus_.get(), m, kCallTimeoutUs, nullptr, nullptr);
          sd_bus_message_unref(m);
          return result;
        },
        10);
    if (!r || r->code != 0)
      return std::nullopt;
    return r->d.au;
  }

  // The EIS socket of the session; -1 on failure.
  int connectToEis() {
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus_.get(), kPortal, kPortalPath, kInputCapture, "ConnectToEIS", nullptr,
                           &reply, "oa{sv}", session.c_str(), 0) < 0) {
      return -1;
    }
    int fd = -1;
    sd_bus_message_read(reply, "h", &fd);
    fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    sd_bus_message_unref(reply);
    return fd;
  }

  bool simple(const char* method) {
    return sd_bus_call_method(bus_.get(), kPortal, kPortalPath, kInputCapture, method, nullptr,
                              nullptr, "oa{sv}", session.c_str(), 0) >= 0;
  }

  bool release(uint32_t activation, double x, double y) {
    return sd_bus_call_method(bus_.get(), kPortal, kPortalPath, kInputCapture, "Release", nullptr,
                              nullptr, "oa{sv}", session.c_str(), 2, "activation_id", "u",
                              activation, "cursor_position", "(dd)", x, y) >= 0;
  }

  std::string session;

 private:
  Bus& bus_;
  Loop& loop_;
  int tokens_ = 0;
};

// The libei receiver of the portal check: counts what arrives.
class Receiver {
 public:
  explicit Receiver(int fd) : ei_(ei_new_receiver(nullptr)) {
    ei_configure_name(ei_, "wayland-hands-receiver");
    ok_ = ei_setup_backend_fd(ei_, fd) == 0;
  }
  ~Receiver() {
    for (auto* device : devices_)
      ei_device_unref(device);
    ei_unref(ei_);
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] struct ei* get() const { return ei_; }
  std::map<std::string, int> seen;
  std::vector<std::string> keys;

  void dispatch() {
    ei_dispatch(ei_);
    while (struct ei_event* e = ei_get_event(ei_)) {
      const auto type = ei_event_get_type(e);
      seen[ei_event_type_to_string(type)]++;
      if (type == EI_EVENT_SEAT_ADDED) {
        ei_seat_bind_capabilities(ei_event_get_seat(e), EI_DEVICE_CAP_POINTER,
                                  EI_DEVICE_CAP_POINTER_ABSOLUTE, EI_DEVICE_CAP_KEYBOARD,
                                  EI_DEVICE_CAP_BUTTON, EI_DEVICE_CAP_SCROLL, nullptr);
      } else if (type == EI_EVENT_DEVICE_ADDED) {
        devices_.push_back(ei_device_ref(ei_event_get_device(e)));
      } else if (type == EI_EVENT_KEYBOARD_KEY) {
        keys.push_back(std::to_string(ei_event_keyboard_get_key(e)) +
                       (ei_event_keyboard_get_key_is_press(e) ? "+" : "-"));
      }
      ei_event_unref(e);
    }
  }

 private:
  struct ei* ei_;
  std::vector<struct ei_device*> devices_;
  bool ok_ = false;
};

// How far above the bottom edge the pointer is, told by the compositor itself: one-pixel pushes
// down until the barrier activates, which both desktops do on the push that would cross the edge.
// Each push waits long enough that a slow activation is not counted against the next one.
std::optional<int> rowsAboveEdge(Hands& hands, Loop& loop, Bus& bus) {
  const std::size_t before = bus.count("Activated");
  for (int push = 1; push <= 12; ++push) {
    hands.move(0, 1);
    if (loop.pump([&] { return bus.count("Activated") > before; }, 1))
      return push;
  }
  return std::nullopt;
}

int portalCheck(Bus& bus, Loop& loop, Hands& hands) {
  PortalClient portal(bus, loop);
  DialogAnswerer answerer(bus, hands);
  loop.onTurn = [&] { answerer.turn(); };
  answerer.asking = true;
  if (!check(portal.createSession(), "a session is created once the dialog is answered"))
    return 2;
  loop.onTurn = nullptr;
  const auto zones = portal.zones();
  if (!check(zones && zones->zones.size() == 1, "one zone"))
    return 2;
  const auto zone = zones->zones[0];
  const auto bottom = static_cast<int32_t>(zone[3] + zone[1]);
  const auto right = static_cast<int32_t>(zone[2] + zone[0] - 1);
  const auto failed = portal.setBarrier({static_cast<int32_t>(zone[2]), bottom, right, bottom},
                                        zones->u.count("zone_set") ? zones->u.at("zone_set") : 0);
  check(failed && failed->empty(), "the bottom edge is accepted as a barrier");
  const int fd = portal.connectToEis();
  if (!check(fd >= 0, "ConnectToEIS gives a socket"))
    return 2;
  Receiver receiver(fd);
  loop.receiver = receiver.get();
  loop.onReceiver = [&] { receiver.dispatch(); };
  loop.pump([&] { return receiver.seen["EI_EVENT_DEVICE_RESUMED"] >= 2; }, 5);
  check(portal.simple("Enable"), "Enable");
  loop.settle(0.2);

  const double x = static_cast<double>(zone[2]) + static_cast<double>(zone[0]) / 2;
  pushDown(hands, loop, x, bottom);
  check(loop.pump([&] { return bus.count("Activated") > 0; }, 3), "pushing down activates");
  const PortalEvent* activated = bus.last("Activated");
  if (activated == nullptr)
    return failures;
  loop.pump([&] { return receiver.seen["EI_EVENT_DEVICE_START_EMULATING"] > 0; }, 2);
  hands.move(7, -3);
  hands.button(kButtonLeft, true);
  hands.button(kButtonLeft, false);
  hands.wheel(1, 0);
  hands.key(kKeyA, true);
  hands.key(kKeyA, false);
  loop.pump([&] { return receiver.keys.size() >= 2; }, 2);
  check(receiver.seen["EI_EVENT_POINTER_MOTION"] > 0, "relative motion arrives over libei");
  check(receiver.seen["EI_EVENT_BUTTON_BUTTON"] == 2, "a press and a release of the button");
  check(receiver.seen["EI_EVENT_SCROLL_DISCRETE"] == 1, "one wheel step");
  check(receiver.keys == std::vector<std::string>{"30+", "30-"}, "the key's press and release");

  const uint32_t activation =
      activated->d.u.count("activation_id") != 0 ? activated->d.u.at("activation_id") : 0;
  check(portal.release(activation, x - 100, bottom - 5), "Release at 5 px above the edge");
  loop.settle(0.5);
  const auto rows = rowsAboveEdge(hands, loop, bus);
  check(rows == 5, "the pointer was put 5 px above the edge (found " +
                       (rows ? std::to_string(*rows) : std::string("no activation")) + ")");
  const PortalEvent* again = bus.last("Activated");
  const double ax = again != nullptr && again->d.dd.count("cursor_position") != 0
                        ? again->d.dd.at("cursor_position").first
                        : -1;
  check(std::abs(ax - (x - 100)) < 0.5, "at the x it was released at (" + std::to_string(ax) + ")");
  return failures;
}

// ---- the program itself, with a virtual phone under the display --------------------------------

constexpr std::string_view kPhone = "Virtual phone 1";

class ProgramScenario {
 public:
  ProgramScenario(Bus& bus, Loop& loop, Hands& hands, Child& program, bool gnome)
      : bus_(bus), loop_(loop), hands_(hands), program_(program), gnome_(gnome) {}

  int run() {
    DialogAnswerer answerer(bus_, hands_);
    loop_.onTurn = [&] { answerer.turn(); };
    if (!check(said("Using the Wayland session", 30), "the program chooses the Wayland session") ||
        !check(said(std::string("added ") + std::string(kPhone), 60),
               "the program adds the virtual phone") ||
        !check(sessionReady(60), "the program's portal session is enabled with a barrier")) {
      return std::max(failures, 2);
    }
    const Zone zone = currentZone();
    check(barrierOnBottom(zone), "its barrier lies on the display's bottom edge");

    if (!enter(zone.x + zone.width / 2, zone.bottom(), "pushing down through the bottom edge"))
      return failures;
    typeClickAndScroll();
    holdAndReturn(zone);

    if (gnome_)
      monitorChange();
    cancelChord();
    const std::size_t before = program_.output().size();
    const int status = program_.stop();
    check(status == 0,
          "the program stops on SIGTERM with status 0 (" + std::to_string(status) + ")");
    check(program_.output().find("stopped", before) != std::string::npos, "and says so");
    return failures;
  }

 private:
  struct Zone {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    [[nodiscard]] double bottom() const { return y + height; }
  };

  bool said(const std::string& text, double seconds, std::size_t from = 0) {
    return loop_.pump([&] { return program_.output().find(text, from) != std::string::npos; },
                      seconds);
  }
  std::string phoneLine(std::string_view what) const {
    return std::string(kPhone) + ": " + std::string(what);
  }

  // The program's newest session: its CreateSession answered, barriers set and Enable called
  // after that.
  bool sessionReady(double seconds) {
    return loop_.pump(
        [&] {
          std::optional<std::size_t> created;
          bool barriers = false;
          for (std::size_t i = sessionsFrom_; i < bus_.events.size(); ++i) {
            const auto& e = bus_.events[i];
            if (createdCapture(e) && e.code == 0)
              created = i;
            if (created && e.call && e.member == "SetPointerBarriers" && !e.d.barriers.empty())
              barriers = true;
            if (created && barriers && e.call && e.member == "Enable")
              return true;
          }
          return false;
        },
        seconds);
  }

  [[nodiscard]] Zone currentZone() const {
    for (auto it = bus_.events.rbegin(); it != bus_.events.rend(); ++it) {
      if (it->member == "Response" && !it->d.zones.empty()) {
        const auto& z = it->d.zones.front();
        return {static_cast<double>(z[2]), static_cast<double>(z[3]), static_cast<double>(z[0]),
                static_cast<double>(z[1])};
      }
    }
    return {};
  }

  [[nodiscard]] bool barrierOnBottom(const Zone& zone) const {
    for (auto it = bus_.events.rbegin(); it != bus_.events.rend(); ++it) {
      if (!it->call || it->member != "SetPointerBarriers")
        continue;
      for (const auto& b : it->d.barriers) {
        if (b[1] == static_cast<int32_t>(zone.bottom()) && b[3] == b[1])
          return true;
      }
      return false;
    }
    return false;
  }

  // Pushes across the bottom edge at x until the program controls the phone.
  bool enter(double x, double bottom, const std::string& what) {
    const std::size_t from = program_.output().size();
    const std::string controlling = "controlling " + std::string(kPhone);
    bool entered = false;
    for (int attempt = 0; attempt < 5 && !entered; ++attempt) {
      pushDown(hands_, loop_, x, bottom);
      entered = said(controlling, 2, from);
    }
    entryOutput_ = from;
    return check(entered, what + " takes the input to the phone");
  }

  // Returns up across the phone's top edge; true once the program says the computer has it.
  bool leave() {
    const std::size_t from = program_.output().size();
    for (int i = 0; i < 20; ++i) {
      hands_.move(0, -40);
      if (said("input back on the computer", 0.2, from))
        return true;
    }
    return false;
  }

  // What the phone was typed since the entry, from its log lines.
  [[nodiscard]] std::string typedSince(std::size_t from) const {
    const std::string& out = program_.output();
    const std::string mark = phoneLine("typed ");
    std::string typed;
    for (auto at = out.find(mark, from); at != std::string::npos; at = out.find(mark, at + 1)) {
      const auto open = out.find('"', at) + 1;
      typed += out.substr(open, out.find('"', open) - open);
    }
    return typed;
  }

  void typeClickAndScroll() {
    hands_.key(kKeyA, true);
    hands_.key(kKeyA, false);
    hands_.key(kKeyLeftShift, true);
    hands_.key(kKeyA, true);
    hands_.key(kKeyA, false);
    hands_.key(kKeyLeftShift, false);
    loop_.pump([&] { return typedSince(entryOutput_) == "aA"; }, 3);
    check(
        typedSince(entryOutput_) == "aA",
        "typing a, Shift+a reaches the phone as \"aA\" (got \"" + typedSince(entryOutput_) + "\")");
    hands_.button(kButtonLeft, true);
    hands_.button(kButtonLeft, false);
    check(said(phoneLine("click button 1 at "), 3, entryOutput_), "a click reaches the phone");
    hands_.wheel(3, 0);
    check(said(phoneLine("scrolled wheel=-3 pan=0"), 3, entryOutput_),
          "three wheel steps down scroll the phone by -3");
    hands_.wheel(0, 2);
    check(said(phoneLine("scrolled wheel=-3 pan=2"), 3, entryOutput_),
          "two steps right pan it by 2");
    // A touchpad's smooth scrolling: further down, no pan.
    const std::size_t from = program_.output().size();
    hands_.smoothScroll(0, 60);
    hands_.smoothScroll(0, 60);
    hands_.scrollStop();
    const auto wheel = [&]() -> std::optional<int> {
      const std::string mark = phoneLine("scrolled wheel=");
      const auto at = program_.output().rfind(mark);
      if (at == std::string::npos || at < from)
        return std::nullopt;
      return std::atoi(program_.output().c_str() + at + mark.size());
    };
    loop_.pump([&] { return wheel().has_value(); }, 3);
    check(wheel() && *wheel() < -3 && said(" pan=2", 0, from),
          "smooth scrolling down scrolls the phone further down (wheel " +
              (wheel() ? std::to_string(*wheel()) : std::string("unchanged")) + ")");
  }

  // A key held while the pointer leaves: the phone is left holding nothing, and the pointer is
  // put where the way back crossed the display's edge, 3 points inside it.
  void holdAndReturn(const Zone& zone) {
    hands_.key(kKeyA, true);
    check(said(phoneLine("holding keys=0x04"), 3, entryOutput_), "a held key is held on the phone");
    const std::size_t releases = count("Release");
    const std::size_t from = program_.output().size();
    check(leave(), "pushing up across the phone's top edge gives the input back");
    hands_.key(kKeyA, false);
    check(said(phoneLine("holding nothing"), 3, from), "the phone holds nothing after the return");
    const PortalEvent* release = count("Release") > releases ? bus_.last("Release") : nullptr;
    const bool asked = release != nullptr && release->d.dd.count("cursor_position") != 0;
    const auto [askedX, askedY] =
        asked ? release->d.dd.at("cursor_position") : std::pair<double, double>{-1, -1};
    const double x = zone.x + zone.width / 2;
    check(asked && std::abs(askedX - x) < 0.5 && std::abs(askedY - (zone.bottom() - 3)) < 0.5,
          "Release asks for the pointer at (" + std::to_string(x) + ", " +
              std::to_string(zone.bottom() - 3) + ") (asked " + std::to_string(askedX) + ", " +
              std::to_string(askedY) + ")");
    // Where the compositor put it: three one-pixel pushes down reach the barrier again, at x.
    loop_.settle(0.5);
    const auto rows = rowsAboveEdge(hands_, loop_, bus_);
    const PortalEvent* again = bus_.last("Activated");
    const double ax = again != nullptr && again->d.dd.count("cursor_position") != 0
                          ? again->d.dd.at("cursor_position").first
                          : -1;
    check(rows == 3 && std::abs(ax - x) < 0.5,
          "the compositor has the pointer 3 rows above the edge at x (" +
              (rows ? std::to_string(*rows) : std::string("no activation")) + " rows, x " +
              std::to_string(ax) + ")");
    if (said("controlling " + std::string(kPhone), 2, from))
      check(leave(), "and the way back works again");
  }

  // A smaller logical monitor (scale 2): the program follows with a new session and the phone is
  // reached through the new bottom edge.
  void monitorChange() {
    sessionsFrom_ = bus_.events.size();
    const int rc = std::system(
        "gdbus call --session -d org.gnome.Mutter.DisplayConfig -o /org/gnome/Mutter/DisplayConfig "
        "-m org.gnome.Mutter.DisplayConfig.ApplyMonitorsConfig "
        "$(gdbus call --session -d org.gnome.Mutter.DisplayConfig -o "
        "/org/gnome/Mutter/DisplayConfig -m org.gnome.Mutter.DisplayConfig.GetCurrentState | "
        "sed -E 's/^\\(uint32 ([0-9]+),.*/\\1/') 1 \"[(0, 0, 2.0, uint32 0, true, [('Meta-0', "
        "'1920x1080@60.000', @a{sv} {})])]\" '{}' >/dev/null");
    if (!check(rc == 0, "the monitor's scale is set to 2 through DisplayConfig"))
      return;
    if (!check(sessionReady(60), "after the monitor change the program has an enabled session"))
      return;
    const Zone zone = currentZone();
    check(zone.width == 960 && zone.height == 540, "on the 960x540 zone");
    if (!enter(zone.x + zone.width / 2, zone.bottom(), "after the monitor change, pushing down"))
      return;
    hands_.key(kKeyA, true);
    hands_.key(kKeyA, false);
    check(loop_.pump([&] { return typedSince(entryOutput_) == "a"; }, 3),
          "typing reaches the phone after the monitor change");
    check(leave(), "and the way back works");
    zone_ = zone;
  }

  // The compositor's own way out while on the phone (Super+Shift+Escape on both desktops). Neither
  // delivers every release: mutter ends the capture when the last key goes up and keeps that
  // release, KWin ends it at the Escape and sends none. With Shift held first, the phone is left
  // holding it unless the program lets go of everything itself. The program then gets a capture
  // going again: on GNOME with a new session (GNOME 48 delivers nothing to a session disabled
  // once), on KDE by enabling the same one. Being the user's way out, the chord also switches
  // sharing off, so the next activation is given back at once, 1 point inside the edge.
  void cancelChord() {
    const Zone zone = zone_ ? *zone_ : currentZone();
    if (!enter(zone.x + zone.width / 2, zone.bottom(), "before the cancel chord, pushing down"))
      return;
    hands_.key(kKeyLeftShift, true);
    check(said(phoneLine("holding modifiers=0x02"), 3, entryOutput_), "Shift is held on the phone");
    sessionsFrom_ = bus_.events.size();
    const std::size_t enables = count("Enable");
    const std::size_t from = program_.output().size();
    hands_.key(kKeyLeftMeta, true);
    hands_.key(kKeyEsc, true);
    hands_.key(kKeyEsc, false);
    hands_.key(kKeyLeftMeta, false);
    hands_.key(kKeyLeftShift, false);
    check(said("input back on the computer", 5, from), "Super+Shift+Escape gives the input back");
    check(said(phoneLine("holding nothing"), 3, from), "with nothing held on the phone");
    if (gnome_ && !check(sessionReady(60), "the program has an enabled session again, a new one"))
      return;
    if (!gnome_ && !check(loop_.pump([&] { return count("Enable") > enables; }, 30),
                          "the program enables its session again"))
      return;
    const std::size_t activations = bus_.count("Activated");
    const std::size_t releases = count("Release");
    pushDown(hands_, loop_, zone.x + zone.width / 2, zone.bottom());
    check(loop_.pump([&] { return bus_.count("Activated") > activations; }, 3),
          "pushing down activates it");
    check(loop_.pump([&] { return count("Release") > releases; }, 3) &&
              bus_.last("Release")->d.dd.count("cursor_position") != 0 &&
              std::abs(bus_.last("Release")->d.dd.at("cursor_position").second -
                       (zone.bottom() - 1)) < 0.5,
          "with sharing off the program gives it back 1 point inside the edge");
  }

  [[nodiscard]] std::size_t count(std::string_view member) const {
    std::size_t n = 0;
    for (const auto& e : bus_.events)
      n += e.call && e.member == member ? 1U : 0U;
    return n;
  }

  Bus& bus_;
  Loop& loop_;
  Hands& hands_;
  Child& program_;
  bool gnome_;
  std::size_t sessionsFrom_ = 0;
  std::size_t entryOutput_ = 0;
  std::optional<Zone> zone_;
};

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  using namespace korvane;
  if (argc < 3) {
    std::fprintf(stderr, "usage: wayland-hands gnome|kde portal|program [COMMAND...]\n");
    return 2;
  }
  const std::string desktop = argv[1];
  const std::string mode = argv[2];
  const bool kde = desktop == "kde";
  Bus bus;
  if (bus.get() == nullptr || !bus.watchPortal(mode != "portal")) {
    say("no session bus");
    return 2;
  }
  Loop loop(bus);
  std::unique_ptr<Hands> hands;
  if (kde) {
    auto kwin = std::make_unique<KwinHands>(bus.get());
    loop.hands = kwin.get();
    if (!kwin->open(
            [&](const std::function<bool()>& done, double s) { return loop.pump(done, s); }))
      return 2;
    hands = std::move(kwin);
  } else {
    auto mutter = std::make_unique<MutterHands>(bus.get());
    if (!mutter->open())
      return 2;
    hands = std::move(mutter);
  }
  loop.hands = hands.get();
  if (mode == "portal")
    return portalCheck(bus, loop, *hands);
  if (mode == "program" && argc > 3) {
    Child program(std::vector<std::string>(argv + 3, argv + argc));
    loop.child = &program;
    return ProgramScenario(bus, loop, *hands, program, !kde).run();
  }
  std::fprintf(stderr, "wayland-hands: unknown mode %s\n", mode.c_str());
  return 2;
}
