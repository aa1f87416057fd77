#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/status_item.h"
#include "core/bytes.h"
#include "core/geometry.h"
#include "platform/linux/dbus/bus_connection.h"
#include "runtime/executor.h"

namespace korvane {

// The program's own StatusNotifierItem (org.kde.StatusNotifierItem) with its menu
// (com.canonical.dbusmenu) on the session bus: registered with org.kde.StatusNotifierWatcher and
// registered again whenever the watcher's owner changes, so that a panel started after the program
// still shows it. Hosts tell where a click was (Activate(x, y)); that point reaches onActivate.
//
// Lives on the main executor; every callback arrives there, each from a task of its own (so a
// callback may destroy the item). Points are the host's screen coordinates.
class StatusNotifierItem final : public StatusItem {
 public:
  static constexpr std::string_view kWatcher = "org.kde.StatusNotifierWatcher";
  static constexpr std::string_view kTitle = "Korvane";

  // ARGB32 in network byte order, as IconPixmap carries it.
  struct Pixmap {
    int32_t width = 0;
    int32_t height = 0;
    Bytes argb;
  };
  // One look of the item: a name the host finds in `themePath` (or its theme), and the same icon
  // drawn at a few sizes for hosts that do not look names up.
  struct Icon {
    std::string name;
    std::vector<Pixmap> pixmaps;
  };

  // Absent when there is no session bus or the item cannot be exported.
  static std::unique_ptr<StatusNotifierItem> open(Executor& main,
                                                  Icon normal,
                                                  Icon disabled,
                                                  std::string themePath);
  ~StatusNotifierItem() override;
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  void setAppearsDisabled(bool disabled) override;
  void setToolTip(std::string_view text) override;

  // True while a watcher has accepted the item.
  [[nodiscard]] bool registered() const { return registered_; }
  // The bus name the item is exported under.
  [[nodiscard]] const std::string& busName() const { return busName_; }

  // A watcher accepted the item (true) or went away (false).
  std::function<void(bool registered)> onRegistered;
  // Left click (Activate), middle click (SecondaryActivate), a host without menus asking for one
  // (ContextMenu).
  std::function<void(Point)> onActivate;
  std::function<void(Point)> onSecondaryActivate;
  std::function<void(Point)> onContextMenu;
  // The menu's entries.
  std::function<void()> onOpen;
  std::function<void()> onQuit;

 private:
  StatusNotifierItem(Executor& main,
                     std::unique_ptr<BusConnection> bus,
                     Icon normal,
                     Icon disabled,
                     std::string themePath);
  bool exportObjects();
  void watcherOwnerChanged(bool present);
  void registerWithWatcher();
  void emitSignal(const char* name);
  void later(std::function<void(StatusNotifierItem&)> call);
  [[nodiscard]] const Icon& icon() const { return disabled_ ? disabledIcon_ : normalIcon_; }

  // sd-bus entry points; userdata is the item.
  static int activate(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int secondaryActivate(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int contextMenu(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int scroll(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int getLayout(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int getGroupProperties(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int getProperty(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int event(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int eventGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int aboutToShow(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int aboutToShowGroup(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int ownerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int ownerAnswered(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int registerAnswered(sd_bus_message* m, void* userdata, sd_bus_error* error);
  friend struct StatusNotifierProperties;
  friend struct StatusNotifierVtables;

  void menuClicked(int32_t id);

  Executor& main_;
  std::unique_ptr<BusConnection> bus_;
  Icon normalIcon_;
  Icon disabledIcon_;
  std::string themePath_;
  std::string busName_;
  std::string toolTip_{kTitle};
  bool disabled_ = false;
  bool registered_ = false;
  BusSlotPtr itemSlot_;
  BusSlotPtr menuSlot_;
  BusSlotPtr ownerMatch_;
  BusSlotPtr pendingCall_;
  // Posted callbacks hold this weakly.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace korvane
