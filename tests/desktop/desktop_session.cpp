/*
 * Builds a private desktop for tests (a temporary home, an X server, a session bus and, on
 * request, a panel), then observes and drives the programs on it through xcb, sd-bus and xdotool.
 * The constructor publishes the setup in this process's environment, which spawn() copies into
 * children and which later X and bus connections here read as well. A failed setup step stores its
 * reason in error_, and startPanel() then refuses to run. Conditions that take time to come true
 * are polled with waitUntil().
 */
#include "tests/desktop/desktop_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace korvane::testing {

namespace {

constexpr auto kStartPatience = std::chrono::seconds(20);

// The panel: one panel along the top, holding only the notification area.
constexpr const char* kPanelXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="28"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

void put(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);
}

// Returns the raw bytes of a property of any type, at most 4096 because the length of 1024 counts
// 32-bit units. Embedded NULs are kept, which windows() needs to split WM_CLASS.
std::string readProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
  if (reply == nullptr)
    return {};
  std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  free(reply);
  return value;
}

std::vector<std::string> readStates(xcb_connection_t* c, xcb_window_t window) {
  std::vector<std::string> names;
  const char* property = "_NET_WM_STATE";
  auto* interned = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(property)), property), nullptr);
  if (interned == nullptr)
    return names;
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, interned->atom, XCB_ATOM_ATOM, 0, 64), nullptr);
  free(interned);
  if (reply == nullptr)
    return names;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
  // The length is in bytes and an atom takes four, so 12 bytes are three states; the request caps
  // the list at 64.
  const int count = xcb_get_property_value_length(reply) / 4;
  for (int i = 0; i < count; ++i) {
    auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, atoms[i]), nullptr);
    if (name != nullptr) {
      names.emplace_back(xcb_get_atom_name_name(name),
                         static_cast<std::size_t>(xcb_get_atom_name_name_length(name)));
      free(name);
    }
  }
  free(reply);
  return names;
}

}  // namespace

DesktopSession::DesktopSession(const std::string& screen) {
  char pattern[] = "/tmp/korvane-desktop-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    error_ = "no temporary home";
    return;
  }
  home_ = pattern;
  for (const char* folder : {".config", ".cache", ".local/share", "runtime"})
    std::filesystem::create_directories(home_ / folder);
  chmod((home_ / "runtime").c_str(), 0700);
  put("HOME", home_);
  put("XDG_CONFIG_HOME", home_ / ".config");
  put("XDG_CACHE_HOME", home_ / ".cache");
  put("XDG_DATA_HOME", home_ / ".local/share");
  put("XDG_RUNTIME_DIR", home_ / "runtime");
  // Nothing of the machine's own session: no session manager, no accessibility bus.
  unsetenv("SESSION_MANAGER");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  put("NO_AT_BRIDGE", "1");
  put("GTK_A11Y", "none");
  xvfb_ = std::make_unique<XvfbServer>(screen);
  if (!xvfb_->started()) {
    error_ = "Xvfb: " + xvfb_->error();
    return;
  }
  // Set before startBus(), so that the bus daemon, and the services it activates, inherit the
  // display.
  put("DISPLAY", xvfb_->display());
  if (!startBus())
    error_ = "no session bus";
}

DesktopSession::~DesktopSession() {
  for (pid_t pid : started_) {
    kill(pid, SIGTERM);
    (void)waitForExit(pid, std::chrono::seconds(5));
  }
  // The panel goes before the bus and both before the X server, so the panel does not lose a
  // connection it is still using.
  for (pid_t* pid : {&panel_, &bus_}) {
    if (*pid <= 0)
      continue;
    kill(*pid, SIGTERM);
    int status = 0;
    waitpid(*pid, &status, 0);
  }
  xvfb_.reset();
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  unsetenv("DISPLAY");
  if (!home_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }
}

// Starts argv[0], looked up in PATH, and returns its pid, or -1 when the launch fails. argv needs
// at least the program's name, and the caller has to reap the child.
pid_t DesktopSession::spawn(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment,
                            const std::optional<std::filesystem::path>& log) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    env.emplace_back(*e);
  env.insert(env.end(), environment.begin(), environment.end());
  // Pointers are taken once the vector is complete: growing it would move the strings and leave
  // earlier pointers dangling.
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string logPath = log ? log->string() : std::string("/dev/null");
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // stderr becomes a duplicate of stdout rather than a second open of the log, so both share one
  // file offset and do not overwrite each other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? pid : -1;
}

// The daemon inherits the pipe's write end and is told its number: descriptor 7 gives
// --print-address=7. True once the address is in the environment.
bool DesktopSession::startBus() {
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  const std::string print = "--print-address=" + std::to_string(fds[1]);
  std::vector<std::string> args = {"dbus-daemon", "--session", "--nofork", "--nopidfile", print};
  std::vector<char*> argp;
  for (auto& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const int spawned = posix_spawnp(&bus_, "dbus-daemon", &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    bus_ = -1;
    close(fds[0]);
    return false;
  }
  std::string line;
  pollfd waiting{fds[0], POLLIN, 0};
  // The address may come in pieces. The ten seconds apply to each wait, not to the whole loop.
  while (line.find('\n') == std::string::npos && poll(&waiting, 1, 10000) > 0) {
    char buffer[256];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0)
      break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  const auto end = line.find('\n');
  // bus_ stays set here, so the destructor still stops a daemon that never gave a full line.
  if (end == std::string::npos)
    return false;
  put("DBUS_SESSION_BUS_ADDRESS", line.substr(0, end));
  return true;
}

void DesktopSession::writePanelConfiguration() const {
  const auto folder = home_ / ".config/xfce4/xfconf/xfce-perchannel-xml";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "xfce4-panel.xml") << kPanelXml;
}

// Returns true when org.kde.StatusNotifierWatcher has an owner on the session bus, the point from
// which tray items can register. After a timeout panel_ stays set, so stopPanel() or the
// destructor ends the process. Stop a running panel before calling this again, since panel_ holds
// one pid.
bool DesktopSession::startPanel() {
  if (!error_.empty())
    return false;
  writePanelConfiguration();
  // No window manager runs here; the panel places itself.
  panel_ = spawn({"xfce4-panel", "--disable-wm-check"}, {}, home_ / "panel.log");
  if (panel_ <= 0)
    return false;
  return waitUntil(
      [] {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0)
          return false;
        sd_bus_message* reply = nullptr;
        // sd-bus stores a D-Bus boolean in an int; a bool here would be overrun.
        int owned = 0;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s",
                               "org.kde.StatusNotifierWatcher") >= 0) {
          (void)sd_bus_message_read(reply, "b", &owned);
        }
        sd_bus_message_unref(reply);
        sd_bus_flush_close_unref(bus);
        return owned != 0;
      },
      kStartPatience);
}

// Waits without a limit. Resetting panel_ keeps a second call, and the destructor, from signalling
// a pid already reaped.
void DesktopSession::stopPanel() {
  if (panel_ <= 0)
    return;
  kill(panel_, SIGTERM);
  int status = 0;
  waitpid(panel_, &status, 0);
  panel_ = -1;
}

pid_t DesktopSession::start(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment,
                            const std::filesystem::path& log) {
  const pid_t pid = spawn(argv, environment, log);
  if (pid > 0)
    started_.push_back(pid);
  return pid;
}

// Gives the child's exit code, or 128 plus the signal number: SIGTERM, 15, yields 143. When
// patience runs out the child is killed and reaped, and the result is nullopt. The pid must be a
// child not yet reaped: for others waitpid() gives -1, which the loop takes for still running.
std::optional<int> DesktopSession::waitForExit(pid_t pid, std::chrono::milliseconds patience) {
  int status = 0;
  const bool ended = waitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, patience);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  std::erase(started_, pid);
  if (!ended)
    return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::vector<std::string> DesktopSession::registeredItems() {
  std::vector<std::string> items;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0)
    return items;
  char** names = nullptr;
  sd_bus_error error{};
  if (sd_bus_get_property_strv(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                               &error, &names) >= 0 &&
      names != nullptr) {
    for (char** n = names; *n != nullptr; ++n) {
      items.emplace_back(*n);
      free(*n);
    }
    free(names);
  }
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return items;
}

// Captures the root window with the windows visible on it. The image is null if the connection or
// the request fails, or if the depth is not 24.
QImage DesktopSession::screenshot() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  QImage image;
  if (xcb_connection_has_error(c) == 0) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, UINT32_MAX),
        nullptr);
    if (reply != nullptr && reply->depth == 24) {
      // 32 bits per pixel, BGRX in memory: Qt's RGB32 on a little-endian machine.
      const QImage view(xcb_get_image_data(reply), screen->width_in_pixels,
                        screen->height_in_pixels, QImage::Format_RGB32);
      // The view borrows the reply's memory, so the pixels are copied out before the reply is
      // freed.
      image = view.copy();
    }
    free(reply);
  }
  xcb_disconnect(c);
  return image;
}

bool DesktopSession::saveScreenshot(const std::filesystem::path& path, std::optional<QRect> part) {
  std::filesystem::create_directories(path.parent_path());
  const QImage image = screenshot();
  return !image.isNull() &&
         (part ? image.copy(*part) : image).save(QString::fromStdString(path.string()), "PNG");
}

// Returns the box around the dark pixels in the panel's strip. Dark means more than 80 grey levels
// below the background: with 240, anything under 160. A background of 80 or less can match
// nothing, so this relies on a light panel.
std::optional<QRect> DesktopSession::panelIcons() {
  const QImage image = screenshot();
  if (image.isNull())
    return std::nullopt;
  const int background = qGray(image.pixel(0, kPanelHeight - 3));
  // The notification area's icons, from the left: a run of columns with dark pixels, up to the
  // first wide gap (beyond it may lie a window over the panel).
  constexpr int kGap = 40;
  QRect box;
  int empty = 0;
  // The counter also runs over the left margin: the first dark column may be at x = 39 at the
  // latest, since 40 empty columns end the scan. Two icons 20 columns apart share one box, as a
  // dark column resets the counter.
  for (int x = 0; x < image.width() && empty < kGap; ++x) {
    bool dark = false;
    for (int y = 0; y < kPanelHeight - 2; ++y) {
      if (qGray(image.pixel(x, y)) < background - 80) {
        box = box.united(QRect(x, y, 1, 1));
        dark = true;
      }
    }
    empty = dark ? 0 : empty + 1;
  }
  if (box.isEmpty())
    return std::nullopt;
  return box;
}

// Takes the first match in windows(), which follows the X stacking order from the bottom up. Title
// and class have to match exactly.
std::optional<DesktopSession::Window> DesktopSession::popover() {
  for (const auto& window : windows()) {
    if (window.klass == "korvane" && window.name == "Korvane" && window.viewable)
      return window;
  }
  return std::nullopt;
}

std::string DesktopSession::readAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists the direct children of the root. With no window manager to put frames around them, these
// are the applications' own top-level windows, positioned in screen coordinates.
std::vector<DesktopSession::Window> DesktopSession::windows() {
  std::vector<Window> found;
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return found;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr);
  if (tree != nullptr) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      Window window;
      window.name = readProperty(c, children[i], XCB_ATOM_WM_NAME);
      const std::string klass = readProperty(c, children[i], XCB_ATOM_WM_CLASS);
      // WM_CLASS holds two NUL-terminated strings, instance and class, and the second is taken.
      // For ab, NUL, cd, NUL the zeros are at 2 and 5, so substr(3, 2) gives cd.
      if (auto zero = klass.find('\0'); zero != std::string::npos)
        window.klass = klass.substr(zero + 1, klass.find('\0', zero + 1) - zero - 1);
      auto* attributes =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
      auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, children[i]), nullptr);
      auto* input = xcb_shape_get_rectangles_reply(
          c, xcb_shape_get_rectangles(c, children[i], XCB_SHAPE_SK_INPUT), nullptr);
      // A window that never set an input shape reports its own rectangle; an empty list means that
      // pointer events pass through.
      window.clickThrough = input != nullptr && input->rectangles_len == 0;
      window.states = readStates(c, children[i]);
      free(input);
      // A window can be destroyed between the tree query and these requests; it is then left out.
      if (attributes != nullptr && geometry != nullptr) {
        window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        window.overrideRedirect = attributes->override_redirect != 0;
        window.frame = QRect(geometry->x, geometry->y, geometry->width, geometry->height);
        found.push_back(window);
      }
      free(attributes);
      free(geometry);
    }
    free(tree);
  }
  xcb_disconnect(c);
  return found;
}

// Waits for xdotool to finish, so the events have been sent on return, but the application may not
// have handled them yet.
bool DesktopSession::click(QPoint at, int button) {
  const pid_t pid = spawn({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()),
                           "click", std::to_string(button)},
                          {}, std::nullopt);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool DesktopSession::keys(const std::vector<std::string>& names) {
  std::vector<std::string> argv = {"xdotool", "key", "--delay", "100"};
  argv.insert(argv.end(), names.begin(), names.end());
  const pid_t pid = spawn(argv, {}, std::nullopt);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// The condition is tested before the deadline, so it runs at least once even with zero patience,
// and once more after the last sleep.
bool DesktopSession::waitUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds patience) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace korvane::testing
