/*
 * Shows a tray icon over the session bus by exporting two objects, the item and its two-entry
 * menu, and announcing the item to a watcher service. open() exports them and asks whether the
 * watcher has an owner; the answer, or a later change of owner, leads to registration, and
 * onRegistered tells the result. Calls from the tray host arrive in static handlers that get the
 * item as userdata, where they need it. The handlers answer at once and hand the owner's callbacks
 * to later(), which runs them from the main executor. pendingCall_ holds the one watcher call in
 * flight, so dropping it cancels the answer.
 */
#include "platform/linux/tray/status_notifier_item.h"

#include <unistd.h>

#include <array>
#include <string>
#include <utility>

#include "platform/linux/dbus/bus_object.h"

namespace korvane {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

// The menu: its root (0) holds the two entries.
constexpr int32_t kRootId = 0;
// The ids come back from the host in menu events, where menuClicked() tells the entries apart by
// them.
constexpr int32_t kOpenId = 1;
constexpr int32_t kQuitId = 2;
constexpr std::array<int32_t, 2> kEntryIds{kOpenId, kQuitId};
// Stays the same because the entries are fixed; a menu that can change would have to raise it and
// signal the change.
constexpr uint32_t kLayoutRevision = 1;
constexpr uint32_t kMenuVersion = 3;

// The first failure stays in `r` and skips the steps that follow, and the caller returns it; the
// other append functions here work alike. An empty list still gives a valid empty array, on which
// noPixmap() and toolTip() rely.
int appendPixmaps(sd_bus_message* m, const std::vector<StatusNotifierItem::Pixmap>& pixmaps) {
  int r = sd_bus_message_open_container(m, 'a', "(iiay)");
  for (const auto& pixmap : pixmaps) {
    if (r >= 0)
      r = sd_bus_message_open_container(m, 'r', "iiay");
    if (r >= 0)
      r = sd_bus_message_append(m, "ii", pixmap.width, pixmap.height);
    if (r >= 0)
      r = sd_bus_message_append_array(m, 'y', pixmap.argb.data(), pixmap.argb.size());
    if (r >= 0)
      r = sd_bus_message_close_container(m);
  }
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  return r;
}

// Anything but the open entry gets the quit label, so callers must have ruled out the root and
// unknown ids.
std::string_view entryLabel(int32_t id) {
  return id == kOpenId ? StatusNotifierItem::kOpenEntry : StatusNotifierItem::kQuitEntry;
}

// The a{sv} of one menu item.
int appendMenuProperties(sd_bus_message* m, int32_t id) {
  int r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (id == kRootId) {
    if (r >= 0)
      r = appendBasicProperty(m, "children-display", "s", "submenu");
  } else {
    const std::string label(entryLabel(id));
    // An int and not a bool, because sd-bus reads a D-Bus boolean through a pointer to int.
    const int enabled = 1;
    if (r >= 0)
      r = appendBasicProperty(m, "label", "s", label.c_str());
    if (r >= 0)
      r = appendBasicProperty(m, "enabled", "b", &enabled);
    if (r >= 0)
      r = appendBasicProperty(m, "visible", "b", &enabled);
  }
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  return r;
}

// (ia{sv}av): the item, and its children when it is the root.
int appendMenuItem(sd_bus_message* m, int32_t id) {
  // For the root this gives (0, properties, [entry 1, entry 2]). The recursion ends one level
  // down, since an entry is not the root and so gets an empty child array, which the signature
  // still asks for.
  int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
  if (r >= 0)
    r = sd_bus_message_append_basic(m, 'i', &id);
  if (r >= 0)
    r = appendMenuProperties(m, id);
  if (r >= 0)
    r = sd_bus_message_open_container(m, 'a', "v");
  if (id == kRootId) {
    for (int32_t child : kEntryIds) {
      // Children are wrapped in variants because a D-Bus signature cannot contain itself.
      if (r >= 0)
        r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
      if (r >= 0)
        r = appendMenuItem(m, child);
      if (r >= 0)
        r = sd_bus_message_close_container(m);
    }
  }
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  return r;
}

bool knownMenuId(int32_t id) {
  return id == kRootId || id == kOpenId || id == kQuitId;
}

int readPoint(sd_bus_message* m, Point& point) {
  int32_t x = 0;
  int32_t y = 0;
  const int r = sd_bus_message_read(m, "ii", &x, &y);
  // Written even when the read failed, so a caller must look at the result before it uses the
  // point.
  point = Point{static_cast<double>(x), static_cast<double>(y)};
  return r;
}

}  // namespace

// The properties, as the vtables' getters read them.
struct StatusNotifierProperties {
  static int text(sd_bus_message* m, const char* value) {
    return sd_bus_message_append_basic(m, 's', value);
  }
  static int category(sd_bus_message* m, const StatusNotifierItem&) {
    return text(m, "ApplicationStatus");
  }
  static int id(sd_bus_message* m, const StatusNotifierItem&) { return text(m, "korvane"); }
  static int title(sd_bus_message* m, const StatusNotifierItem&) {
    // The temporary string lives until text() has returned, and by then sd-bus has copied the
    // characters into the message.
    return text(m, std::string(StatusNotifierItem::kTitle).c_str());
  }
  static int status(sd_bus_message* m, const StatusNotifierItem&) { return text(m, "Active"); }
  static int windowId(sd_bus_message* m, const StatusNotifierItem&) {
    const int32_t none = 0;
    return sd_bus_message_append_basic(m, 'i', &none);
  }
  static int themePath(sd_bus_message* m, const StatusNotifierItem& item) {
    return text(m, item.themePath_.c_str());
  }
  static int iconName(sd_bus_message* m, const StatusNotifierItem& item) {
    return text(m, item.icon().name.c_str());
  }
  static int iconPixmap(sd_bus_message* m, const StatusNotifierItem& item) {
    return appendPixmaps(m, item.icon().pixmaps);
  }
  static int noName(sd_bus_message* m, const StatusNotifierItem&) { return text(m, ""); }
  static int noPixmap(sd_bus_message* m, const StatusNotifierItem&) { return appendPixmaps(m, {}); }
  static int toolTip(sd_bus_message* m, const StatusNotifierItem& item) {
    // The fields are icon name, icon pixmaps, title and description. Only the title is filled,
    // with the text from setToolTip().
    int r = sd_bus_message_open_container(m, 'r', "sa(iiay)ss");
    if (r >= 0)
      r = text(m, "");
    if (r >= 0)
      r = appendPixmaps(m, {});
    if (r >= 0)
      r = sd_bus_message_append(m, "ss", item.toolTip_.c_str(), "");
    if (r >= 0)
      r = sd_bus_message_close_container(m);
    return r;
  }
  static int itemIsMenu(sd_bus_message* m, const StatusNotifierItem&) {
    // Tells the host that the item is more than a menu, so a plain click should be sent as
    // Activate.
    const int no = 0;
    return sd_bus_message_append_basic(m, 'b', &no);
  }
  static int menu(sd_bus_message* m, const StatusNotifierItem&) {
    return sd_bus_message_append_basic(m, 'o', kMenuPath);
  }

  static int menuVersion(sd_bus_message* m, const StatusNotifierItem&) {
    return sd_bus_message_append_basic(m, 'u', &kMenuVersion);
  }
  static int textDirection(sd_bus_message* m, const StatusNotifierItem&) { return text(m, "ltr"); }
  static int menuStatus(sd_bus_message* m, const StatusNotifierItem&) { return text(m, "normal"); }
  static int menuThemePath(sd_bus_message* m, const StatusNotifierItem&) {
    // A null list is written as an empty array of strings.
    return sd_bus_message_append_strv(m, nullptr);
  }
};

using P = StatusNotifierProperties;

// Builds the tables that tie D-Bus names to the getters and handlers. sd-bus keeps a pointer to a
// table instead of copying it, so each is a function-local static, which outlives the slots of
// every item.
struct StatusNotifierVtables {
  static const auto& item() {
    // A property's signature must agree with what its getter appends, or reading it fails:
    // "ToolTip" is declared (sa(iiay)ss), the very structure that toolTip() opens and fills.
    static const auto table =
        vtable(changingProperty("Category", "s", propertyGetter<&P::category>),
               changingProperty("Id", "s", propertyGetter<&P::id>),
               changingProperty("Title", "s", propertyGetter<&P::title>),
               changingProperty("Status", "s", propertyGetter<&P::status>),
               changingProperty("WindowId", "i", propertyGetter<&P::windowId>),
               changingProperty("IconThemePath", "s", propertyGetter<&P::themePath>),
               changingProperty("IconName", "s", propertyGetter<&P::iconName>),
               changingProperty("IconPixmap", "a(iiay)", propertyGetter<&P::iconPixmap>),
               changingProperty("OverlayIconName", "s", propertyGetter<&P::noName>),
               changingProperty("OverlayIconPixmap", "a(iiay)", propertyGetter<&P::noPixmap>),
               changingProperty("AttentionIconName", "s", propertyGetter<&P::noName>),
               changingProperty("AttentionIconPixmap", "a(iiay)", propertyGetter<&P::noPixmap>),
               changingProperty("AttentionMovieName", "s", propertyGetter<&P::noName>),
               changingProperty("ToolTip", "(sa(iiay)ss)", propertyGetter<&P::toolTip>),
               changingProperty("ItemIsMenu", "b", propertyGetter<&P::itemIsMenu>),
               changingProperty("Menu", "o", propertyGetter<&P::menu>),
               method("Activate", "ii", "", &StatusNotifierItem::activate),
               method("SecondaryActivate", "ii", "", &StatusNotifierItem::secondaryActivate),
               method("ContextMenu", "ii", "", &StatusNotifierItem::contextMenu),
               method("Scroll", "is", "", &StatusNotifierItem::scroll));
    return table;
  }
  static const auto& menu() {
    static const auto table = vtable(
        constProperty("Version", "u", propertyGetter<&P::menuVersion>),
        constProperty("TextDirection", "s", propertyGetter<&P::textDirection>),
        constProperty("Status", "s", propertyGetter<&P::menuStatus>),
        constProperty("IconThemePath", "as", propertyGetter<&P::menuThemePath>),
        method("GetLayout", "iias", "u(ia{sv}av)", &StatusNotifierItem::getLayout),
        method("GetGroupProperties", "aias", "a(ia{sv})", &StatusNotifierItem::getGroupProperties),
        method("GetProperty", "is", "v", &StatusNotifierItem::getProperty),
        method("Event", "isvu", "", &StatusNotifierItem::event),
        method("EventGroup", "a(isvu)", "ai", &StatusNotifierItem::eventGroup),
        method("AboutToShow", "i", "b", &StatusNotifierItem::aboutToShow),
        method("AboutToShowGroup", "ai", "aiai", &StatusNotifierItem::aboutToShowGroup));
    return table;
  }
};

// Returns null when there is no session bus or the export fails. The item is held by pointer
// because sd-bus and the callbacks keep its address, so it must not move.
std::unique_ptr<StatusNotifierItem> StatusNotifierItem::open(Executor& main,
                                                             Icon normal,
                                                             Icon disabled,
                                                             std::string themePath) {
  auto bus = BusConnection::openSession(main);
  if (!bus)
    return nullptr;
  // From here the item owns the connection. If exportObjects() fails halfway, its destructor
  // releases the slots already taken.
  std::unique_ptr<StatusNotifierItem> item(new StatusNotifierItem(
      main, std::move(bus), std::move(normal), std::move(disabled), std::move(themePath)));
  if (!item->exportObjects())
    return nullptr;
  return item;
}

// The bus name carries the process id, so copies of the program do not compete for one name:
// process 4242 asks for org.kde.StatusNotifierItem-4242-1.
StatusNotifierItem::StatusNotifierItem(Executor& main,
                                       std::unique_ptr<BusConnection> bus,
                                       Icon normal,
                                       Icon disabled,
                                       std::string themePath)
    : main_(main),
      bus_(std::move(bus)),
      normalIcon_(std::move(normal)),
      disabledIcon_(std::move(disabled)),
      themePath_(std::move(themePath)),
      busName_("org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1") {
  // A closed connection is handled like a watcher that went away. The lambda holds a bare pointer,
  // which is why the destructor clears onClosed.
  bus_->onClosed = [this] { watcherOwnerChanged(false); };
}

StatusNotifierItem::~StatusNotifierItem() {
  // First of all, so that calls already posted by later() find the item gone and do nothing.
  alive_.reset();
  // The slots go before the connection that they belong to.
  pendingCall_.reset();
  ownerMatch_.reset();
  menuSlot_.reset();
  itemSlot_.reset();
  if (!bus_->onClosed)
    return;
  // Cleared before the name is released, so that a connection closing from here on does not call
  // into an item being destroyed.
  bus_->onClosed = nullptr;
  (void)sd_bus_release_name(bus_->bus(), busName_.c_str());
}

// The order matters. The objects are in place before the name is requested, so a host that finds
// the name can already read them. The match on the watcher's name is sent before the question who
// owns it, so a watcher that appears in between is still noticed. The calls are only queued here;
// their answers arrive later through the connection.
bool StatusNotifierItem::exportObjects() {
  sd_bus* bus = bus_->bus();
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(bus, &slot, kItemPath, kItemInterface,
                               StatusNotifierVtables::item().data(), this) < 0)
    return false;
  itemSlot_.reset(slot);
  if (sd_bus_add_object_vtable(bus, &slot, kMenuPath, kMenuInterface,
                               StatusNotifierVtables::menu().data(), this) < 0)
    return false;
  menuSlot_.reset(slot);
  // No slot is asked for, so the request belongs to the connection and not to the item.
  if (sd_bus_request_name_async(bus, nullptr, busName_.c_str(), 0, nullptr, nullptr) < 0)
    return false;
  // arg0 limits the match to the watcher's own name; without it the bus would report every client
  // that comes or goes.
  const std::string rule =
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='" +
      std::string(kWatcher) + "'";
  if (sd_bus_add_match_async(bus, &slot, rule.c_str(), &StatusNotifierItem::ownerChanged, nullptr,
                             this) < 0) {
    return false;
  }
  ownerMatch_.reset(slot);
  const std::string watcher(kWatcher);
  // An error as the answer means that nobody owns the name now; ownerAnswered() tells the two
  // cases apart.
  if (sd_bus_call_method_async(bus, &slot, kBus, kBusPath, kBus, "GetNameOwner",
                               &StatusNotifierItem::ownerAnswered, this, "s",
                               watcher.c_str()) < 0) {
    return false;
  }
  pendingCall_.reset(slot);
  bus_->flushSoon();
  return true;
}

// Announces the change twice, as a property change and as the item interface's own NewIcon signal,
// since hosts may listen to either. Setting the same state again sends nothing.
void StatusNotifierItem::setAppearsDisabled(bool disabled) {
  if (disabled == disabled_)
    return;
  // Stored before the signals go out, so that a property read on their account already gives the
  // new icon.
  disabled_ = disabled;
  (void)sd_bus_emit_properties_changed(bus_->bus(), kItemPath, kItemInterface, "IconName",
                                       "IconPixmap", nullptr);
  emitSignal("NewIcon");
}

void StatusNotifierItem::setToolTip(std::string_view text) {
  if (text == toolTip_)
    return;
  // Copies the text, so the caller's view need not outlive the call; toolTip() reads this copy.
  toolTip_ = text;
  (void)sd_bus_emit_properties_changed(bus_->bus(), kItemPath, kItemInterface, "ToolTip", nullptr);
  emitSignal("NewToolTip");
}

// Also flushes the property change that both callers emit just before, so they need no flush of
// their own.
void StatusNotifierItem::emitSignal(const char* name) {
  (void)sd_bus_emit_signal(bus_->bus(), kItemPath, kItemInterface, name, "");
  bus_->flushSoon();
}

// The owner's callbacks are run through here and not from within an sd-bus handler, so one that
// destroys the item does not pull it from under the handler still using it. The weak pointer
// expires when the destructor resets alive_, and a call still waiting then is dropped.
void StatusNotifierItem::later(std::function<void(StatusNotifierItem&)> call) {
  main_.post([this, alive = std::weak_ptr<int>(alive_), call = std::move(call)] {
    if (alive.lock())
      call(*this);
  });
}

// When a watcher restarts, the first change brings onRegistered(false). The second, with a new
// owner, only registers again, since registered_ is false by then, and the answer brings
// onRegistered(true). If the name passes straight to another owner, both happen in one call, and
// the false notice is posted before the answer can arrive.
void StatusNotifierItem::watcherOwnerChanged(bool present) {
  // Drops a call made to the former owner, whose late answer would otherwise set registered_ for a
  // watcher that is gone.
  pendingCall_.reset();
  const bool was = registered_;
  registered_ = false;
  if (present)
    registerWithWatcher();
  if (was) {
    later([](StatusNotifierItem& item) {
      if (item.onRegistered)
        item.onRegistered(false);
    });
  }
}

// Both callers have emptied pendingCall_ before, so at most one call is in flight. Only the bus
// name is passed; the watcher then looks for the item at the usual path, which is kItemPath.
void StatusNotifierItem::registerWithWatcher() {
  sd_bus_slot* slot = nullptr;
  const std::string watcher(kWatcher);
  if (sd_bus_call_method_async(bus_->bus(), &slot, watcher.c_str(), kWatcherPath, watcher.c_str(),
                               "RegisterStatusNotifierItem", &StatusNotifierItem::registerAnswered,
                               this, "s", busName_.c_str()) >= 0) {
    pendingCall_.reset(slot);
  }
}

int StatusNotifierItem::ownerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& item = *static_cast<StatusNotifierItem*>(userdata);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0 || name != kWatcher)
    return 0;
  // The bus reports a lost name with an empty new owner: from ":1.5" to "" means absent, while ""
  // to ":1.9" or ":1.5" to ":1.9" means present.
  item.watcherOwnerChanged(newOwner != nullptr && newOwner[0] != '\0');
  return 0;
}

int StatusNotifierItem::ownerAnswered(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& item = *static_cast<StatusNotifierItem*>(userdata);
  // The slot has served its call and is released first, because registerWithWatcher() keeps the
  // next call's slot in the same place.
  item.pendingCall_.reset();
  if (sd_bus_message_is_method_error(m, nullptr)) {
    // No watcher now; the owner match registers once one appears. Said once, so the program can
    // fall back to another tray.
    item.later([](StatusNotifierItem& self) {
      // Looked at again when the posted call runs: a watcher may have appeared and accepted the
      // item meanwhile, and a false notice would then be out of date.
      if (self.onRegistered && !self.registered_)
        self.onRegistered(false);
    });
    return 0;
  }
  item.registerWithWatcher();
  return 0;
}

// registered_ changes at once, so a watcher lost straight afterwards is still reported. The notice
// itself carries the answer by value and does not depend on what registered_ is when it runs.
int StatusNotifierItem::registerAnswered(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto& item = *static_cast<StatusNotifierItem*>(userdata);
  item.pendingCall_.reset();
  const bool accepted = sd_bus_message_is_method_error(m, nullptr) == 0;
  item.registered_ = accepted;
  item.later([accepted](StatusNotifierItem& self) {
    if (self.onRegistered)
      self.onRegistered(accepted);
  });
  return 0;
}

// Replies as soon as the callback is posted, so the host does not wait for whatever onActivate
// does. A point that cannot be read returns a negative errno, which sd-bus turns into an error
// reply, and no callback is posted.
int StatusNotifierItem::activate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Point at;
  if (const int r = readPoint(m, at); r < 0)
    return r;
  static_cast<StatusNotifierItem*>(userdata)->later([at](StatusNotifierItem& item) {
    if (item.onActivate)
      item.onActivate(at);
  });
  return sd_bus_reply_method_return(m, "");
}

int StatusNotifierItem::secondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Point at;
  if (const int r = readPoint(m, at); r < 0)
    return r;
  static_cast<StatusNotifierItem*>(userdata)->later([at](StatusNotifierItem& item) {
    if (item.onSecondaryActivate)
      item.onSecondaryActivate(at);
  });
  return sd_bus_reply_method_return(m, "");
}

int StatusNotifierItem::contextMenu(sd_bus_message* m, void* userdata, sd_bus_error*) {
  Point at;
  if (const int r = readPoint(m, at); r < 0)
    return r;
  // The host's point is copied into the call because the message is gone by the time it runs.
  static_cast<StatusNotifierItem*>(userdata)->later([at](StatusNotifierItem& item) {
    if (item.onContextMenu)
      item.onContextMenu(at);
  });
  return sd_bus_reply_method_return(m, "");
}

// Scrolling has no effect, but the method is answered so that the host does not get an error for
// it.
int StatusNotifierItem::scroll(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "");
}

// Asked for item 0 it replies with revision 1 and the root holding both entries; asked for item 2,
// with the quit entry and an empty child list. An unknown id is refused before a reply is made.
int StatusNotifierItem::getLayout(sd_bus_message* m, void*, sd_bus_error* error) {
  int32_t parent = 0;
  int32_t depth = 0;
  int r = sd_bus_message_read(m, "ii", &parent, &depth);
  if (r < 0)
    return r;
  if (!knownMenuId(parent))
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such menu item");
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0)
    return r;
  // Frees this function's reference on each way out, including the early returns; sd_bus_send
  // takes a reference of its own.
  BusMessagePtr owned(reply);
  if ((r = sd_bus_message_append_basic(reply, 'u', &kLayoutRevision)) < 0)
    return r;
  if ((r = appendMenuItem(reply, parent)) < 0)
    return r;
  // With no bus given, sd-bus uses the one the reply was made for.
  return sd_bus_send(nullptr, reply, nullptr);
}

int StatusNotifierItem::getGroupProperties(sd_bus_message* m, void*, sd_bus_error*) {
  const int32_t* ids = nullptr;
  std::size_t size = 0;
  int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &size);
  if (r < 0)
    return r;
  // sd-bus gives the size in bytes and a pointer into the message: 8 bytes are two ids. They are
  // copied so that the list can be replaced below.
  std::vector<int32_t> wanted(ids, ids + size / sizeof(int32_t));
  // No ids asked for means all items.
  if (wanted.empty())
    wanted = {kRootId, kOpenId, kQuitId};
  sd_bus_message* reply = nullptr;
  if ((r = sd_bus_message_new_method_return(m, &reply)) < 0)
    return r;
  BusMessagePtr owned(reply);
  r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
  for (int32_t id : wanted) {
    // Unknown ids are left out of the answer and do not fail the whole call.
    if (!knownMenuId(id))
      continue;
    if (r >= 0)
      r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
    if (r >= 0)
      r = sd_bus_message_append_basic(reply, 'i', &id);
    if (r >= 0)
      r = appendMenuProperties(reply, id);
    if (r >= 0)
      r = sd_bus_message_close_container(reply);
  }
  if (r >= 0)
    r = sd_bus_message_close_container(reply);
  if (r < 0)
    return r;
  return sd_bus_send(nullptr, reply, nullptr);
}

int StatusNotifierItem::getProperty(sd_bus_message* m, void*, sd_bus_error* error) {
  int32_t id = 0;
  const char* name = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &name);
  if (r < 0)
    return r;
  // The label is the one property served singly, and the root has none. Ruling out the root and
  // unknown ids also keeps entryLabel() from naming them as the quit entry.
  if (id == kRootId || !knownMenuId(id) || std::string_view(name) != "label")
    return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "no such property");
  const std::string label(entryLabel(id));
  return sd_bus_reply_method_return(m, "v", "s", label.c_str());
}

// Only "clicked" leads to anything; other kinds, such as hovering or opening, are answered and
// otherwise ignored. The event's data and time are not needed and stay unread.
int StatusNotifierItem::event(sd_bus_message* m, void* userdata, sd_bus_error*) {
  int32_t id = 0;
  const char* kind = nullptr;
  int r = sd_bus_message_read(m, "is", &id, &kind);
  if (r < 0)
    return r;
  if (std::string_view(kind) == "clicked")
    static_cast<StatusNotifierItem*>(userdata)->menuClicked(id);
  return sd_bus_reply_method_return(m, "");
}

int StatusNotifierItem::eventGroup(sd_bus_message* m, void* userdata, sd_bus_error*) {
  int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
  if (r < 0)
    return r;
  // A positive result means that another event was entered, zero ends the array, and a negative
  // one is an error, which is returned after the loop.
  while ((r = sd_bus_message_enter_container(m, 'r', "isvu")) > 0) {
    int32_t id = 0;
    const char* kind = nullptr;
    if ((r = sd_bus_message_read(m, "is", &id, &kind)) < 0)
      return r;
    if (std::string_view(kind) == "clicked")
      static_cast<StatusNotifierItem*>(userdata)->menuClicked(id);
    // The data and time must be skipped, because sd-bus refuses to leave a container that still
    // has unread fields.
    if ((r = sd_bus_message_skip(m, "vu")) < 0 || (r = sd_bus_message_exit_container(m)) < 0)
      return r;
  }
  if (r < 0)
    return r;
  // The 0 is the element count of the array of ids not found, so the list is empty.
  return sd_bus_reply_method_return(m, "ai", 0);
}

int StatusNotifierItem::aboutToShow(sd_bus_message* m, void*, sd_bus_error*) {
  // False tells the host that the layout it has is still right, as the menu does not change.
  return sd_bus_reply_method_return(m, "b", 0);
}

int StatusNotifierItem::aboutToShowGroup(sd_bus_message* m, void*, sd_bus_error*) {
  // Two empty arrays: no item needs an update and no id is reported as unknown.
  return sd_bus_reply_method_return(m, "aiai", 0, 0);
}

// Ids are not checked by the event handlers: the root or an unknown id matches neither entry and
// does nothing, and so does an entry whose callback is not set. The test runs inside the posted
// call, so it sees the callbacks as they are then.
void StatusNotifierItem::menuClicked(int32_t id) {
  later([id](StatusNotifierItem& item) {
    if (id == kOpenId && item.onOpen)
      item.onOpen();
    else if (id == kQuitId && item.onQuit)
      item.onQuit();
  });
}

}  // namespace korvane
