#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/device_layout.h"
#include "core/display_geometry.h"
#include "core/geometry.h"
#include "core/remembered_device.h"
#include "core/uuid.h"

namespace korvane {

namespace arrangement_text {
inline constexpr std::string_view kRefused = "请把设备放在不重叠的边缘。";
// The map as one focusable element (the page's title).
inline constexpr std::string_view kMap = "设备排列";
// Followed by the device name.
inline constexpr std::string_view kTilePrefix = "排列 ";
// Around the device name.
inline constexpr std::string_view kHandlePrefix = "调整 ";
inline constexpr std::string_view kHandleSuffix = " 大小";
inline constexpr std::string_view kMoveLeft = "向左移动";
inline constexpr std::string_view kMoveRight = "向右移动";
inline constexpr std::string_view kMoveUp = "向上移动";
inline constexpr std::string_view kMoveDown = "向下移动";
}  // namespace arrangement_text

// How a device tile's border, marker and handle are coloured.
enum class TileColor { secondary, accent, red };

// A display as drawn: `frame` in view points.
struct DisplayTile {
  std::string id;
  std::string label;
  Rect frame;

  friend bool operator==(const DisplayTile&, const DisplayTile&) = default;
};

// A phone as drawn; rectangles in view points.
struct DeviceTile {
  Uuid id;
  std::string name;
  bool enabled = true;
  bool selected = false;
  bool valid = true;
  TileColor color = TileColor::secondary;
  Rect frame;
  // The strip along the shared edge; only for an enabled phone whose doorway forms.
  std::optional<Rect> marker;

  friend bool operator==(const DeviceTile&, const DeviceTile&) = default;
};

// The resize handle over the selected tile's bottom-right corner.
struct ResizeHandle {
  Uuid id;
  std::string name;
  TileColor color = TileColor::secondary;
  // Where a press grabs the handle.
  Rect hitArea;
  // The drawn square, centred in the hit area.
  Rect square;

  friend bool operator==(const ResizeHandle&, const ResizeHandle&) = default;
};

// A drag of a tile or its handle, captured at its first change.
struct LayoutGesture {
  Uuid id;
  DeviceLayout layout;
  // The phone's rectangle in the desktop plane at the start.
  Rect frame;
  double scale = 1;
  Rect bounds;
  bool resize = false;

  friend bool operator==(const LayoutGesture&, const LayoutGesture&) = default;
};

// A desktop distance for one of the four named move actions.
struct NudgeAction {
  std::string_view name;
  double dx = 0;
  double dy = 0;
};

// The arrangement map: the displays drawn to scale in an area of the popover's width and a fixed
// height, each remembered phone beside its display, and the drag state that keeps a tentative
// layout until the gesture ends. A plain value: the stored layout changes only through the
// `Store` passed to the operations that end a gesture, so one gesture is one stored change.
class ArrangementMap {
 public:
  // Stores a layout and answers whether it was accepted (the application model's updateLayout).
  using Store = std::function<bool(const Uuid&, const DeviceLayout&)>;

  static constexpr double kAreaHeight = 218;
  static constexpr Rect kNoDisplays{0, 0, 1920, 1080};
  static constexpr double kEmptyExpand = 720;
  static constexpr double kMinExpand = 360;
  // Beyond the phone's larger side, so that a phone dragged outwards stays on the map.
  static constexpr double kDeviceMargin = 60;
  static constexpr double kMarkerThickness = 3;
  static constexpr double kHandleSquare = 9;
  static constexpr double kHandleHitArea = 32;
  static constexpr double kHandleShift = 15;
  // Drag distances (view points) before a move or a resize starts.
  static constexpr double kMoveMinimumDistance = 2;
  static constexpr double kResizeMinimumDistance = 1;
  static constexpr double kNudgeDistance = 40;
  static constexpr double kResizeStep = 0.05;

  static const std::array<NudgeAction, 4>& nudgeActions();

  // The inputs, as the application model holds them.
  void setDisplays(std::vector<DisplayGeometry> displays) { displays_ = std::move(displays); }
  void setDevices(std::vector<RememberedDevice> devices) { devices_ = std::move(devices); }
  void setAreaWidth(double width) { areaWidth_ = width; }
  [[nodiscard]] const std::vector<DisplayGeometry>& displays() const { return displays_; }
  [[nodiscard]] double areaWidth() const { return areaWidth_; }

  // The selected device; shared with the page around the map.
  std::optional<Uuid> selected;

  // The stored devices in order, each with its draft layout where one exists.
  [[nodiscard]] std::vector<RememberedDevice> devices() const;
  // The desktop rectangle the map shows; frozen while a drag is in progress.
  [[nodiscard]] Rect bounds() const;
  // View points per desktop point.
  [[nodiscard]] double scale() const;
  // Where the desktop origin is drawn, in view points.
  [[nodiscard]] Point origin() const;
  [[nodiscard]] Rect viewRect(const Rect& desktop) const;

  [[nodiscard]] std::vector<DisplayTile> displayTiles() const;
  // The devices whose display exists, in order.
  [[nodiscard]] std::vector<DeviceTile> deviceTiles() const;
  [[nodiscard]] std::optional<ResizeHandle> handle() const;

  [[nodiscard]] const std::map<Uuid, DeviceLayout>& draft() const { return draft_; }
  [[nodiscard]] const std::optional<LayoutGesture>& gesture() const { return gesture_; }
  [[nodiscard]] const std::optional<std::string>& notice() const { return notice_; }

  // A drag of device `id` (its handle when `resize`) has moved by `translation` view points in
  // total. The first change starts the gesture; a change of another device during it is ignored.
  void change(const Uuid& id, Point translation, bool resize);
  // The drag of `id` ended: its draft goes to `store`; a refused one leaves the notice. The drag
  // of another device than the one in progress ends nothing.
  void commit(const Uuid& id, const Store& store);
  // Moves a phone's centre by a desktop distance along its display and stores the result. Ignored
  // during a drag, which is stored at its end.
  void nudge(const Uuid& id, double dx, double dy, const Store& store);
  // Grows (steps > 0) or shrinks both sides of a phone by kResizeStep per step and stores it.
  // Ignored during a drag.
  void resizeBy(const Uuid& id, int steps, const Store& store);
  // The view went away: the drag in progress is dropped without storing.
  void disappear();
  // The view is gone for good; the next one starts without a drag or a notice.
  void reset();

 private:
  [[nodiscard]] const DisplayGeometry* display(const std::string& id) const;
  [[nodiscard]] const RememberedDevice* storedDevice(const Uuid& id) const;
  [[nodiscard]] Rect unfrozenBounds() const;

  std::vector<DisplayGeometry> displays_;
  std::vector<RememberedDevice> devices_;
  double areaWidth_ = 0;
  std::map<Uuid, DeviceLayout> draft_;
  std::optional<LayoutGesture> gesture_;
  std::optional<std::string> notice_;
};

}  // namespace korvane
