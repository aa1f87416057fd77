/*
 * Draws displays and remembered phones to scale in a small view and turns pointer movements there
 * into phone layouts. The united display frames, widened to leave room for phones, give the bounds
 * from which scale() and origin() follow. change() starts a gesture, freezes those bounds and
 * keeps a draft that devices() lays over the stored layouts; commit() ends the gesture and hands
 * the draft to the caller's store function. nudge() and resizeBy() store at once and do nothing
 * during a gesture. None of these writes to devices_, so the owner has to set the devices again
 * after a store.
 */
#include "ui/arrangement_map.h"

#include <algorithm>
#include <cmath>

#include "app/display_list.h"
#include "core/layout_validation.h"
#include "core/screen_portal.h"

namespace korvane {
namespace {

// The size is measured from the new corner: x spans of 0 to 1920 and 1920 to 3360 give x 0 and
// width 3360.
Rect unite(const Rect& a, const Rect& b) {
  const double x = std::min(a.minX(), b.minX());
  const double y = std::min(a.minY(), b.minY());
  return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}

// How far `p` lies outside `r`; 0 inside.
double distance(Point p, const Rect& r) {
  // On each axis at most one difference is positive, and the 0.0 covers a point between the edges.
  // For a square from 0 to 100, the point (103, 104) gives 3 and 4, so 5.
  const double dx = std::max({r.minX() - p.x, 0.0, p.x - r.maxX()});
  const double dy = std::max({r.minY() - p.y, 0.0, p.y - r.maxY()});
  return std::hypot(dx, dy);
}

double shortSide(const Rect& r) {
  return std::min(r.width, r.height);
}

}  // namespace

// Distances are in desktop points with y growing downwards, so moving up is negative.
const std::array<NudgeAction, 4>& ArrangementMap::nudgeActions() {
  static const std::array<NudgeAction, 4> actions{{
      {arrangement_text::kMoveLeft, -kNudgeDistance, 0},
      {arrangement_text::kMoveRight, kNudgeDistance, 0},
      {arrangement_text::kMoveUp, 0, -kNudgeDistance},
      {arrangement_text::kMoveDown, 0, kNudgeDistance},
  }};
  return actions;
}

// Null when the display is not connected. The pointer leads into displays_ and holds only until
// that list changes.
const DisplayGeometry* ArrangementMap::display(const std::string& id) const {
  const auto it = std::find_if(displays_.begin(), displays_.end(),
                               [&](const DisplayGeometry& d) { return d.id == id; });
  return it == displays_.end() ? nullptr : &*it;
}

// Gives the stored layout without any draft, unlike devices().
const RememberedDevice* ArrangementMap::storedDevice(const Uuid& id) const {
  const auto it = std::find_if(devices_.begin(), devices_.end(),
                               [&](const RememberedDevice& d) { return d.id == id; });
  return it == devices_.end() ? nullptr : &*it;
}

// Drafts replace layouts in a copy only, so clearing draft_ is enough to make a phone snap back.
std::vector<RememberedDevice> ArrangementMap::devices() const {
  std::vector<RememberedDevice> result = devices_;
  for (auto& device : result) {
    const auto it = draft_.find(device.id);
    if (it != draft_.end())
      device.layout = it->second;
  }
  return result;
}

Rect ArrangementMap::unfrozenBounds() const {
  Rect united = kNoDisplays;
  if (!displays_.empty()) {
    // Starts from a real frame, because an empty rectangle would pull the desktop's zero point
    // into the union.
    united = displays_.front().frame;
    for (const auto& d : displays_)
      united = unite(united, d.frame);
  }
  const auto all = devices();
  double expand = kEmptyExpand;
  if (!all.empty()) {
    expand = kMinExpand;
    for (const auto& device : all) {
      const DisplayGeometry* d = display(device.layout.displayID);
      if (d == nullptr)
        continue;
      // The room a phone needs beyond an edge: with a longer share of 2/3 on a 1920 by 1080
      // display, 720 plus kDeviceMargin. The largest need is applied to all four sides.
      const double margin =
          shortSide(d->frame) * std::max(device.layout.width, device.layout.height) + kDeviceMargin;
      expand = std::max(expand, margin);
    }
  }
  return united.insetBy(-expand);
}

// Drafts take part in unfrozenBounds(), so without the frozen copy the scale would shift under the
// pointer during a resize.
Rect ArrangementMap::bounds() const {
  return gesture_ ? gesture_->bounds : unfrozenBounds();
}

double ArrangementMap::scale() const {
  const Rect b = bounds();
  // Written as a negation so that NaN sizes also end here, and the division below never sees a
  // zero.
  if (!(b.width > 0 && b.height > 0))
    return 1;
  // The smaller ratio lets the whole bounds fit; origin() centres what is left over. An area width
  // of 0 gives scale 0, which change() checks for.
  return std::min(areaWidth_ / b.width, kAreaHeight / b.height);
}

// The view position of desktop point (0, 0), not of the bounds' corner. With an area 300 wide and
// bounds from x -100 with width 1000, the scale being 0.3, x is 30, and desktop x -100 lands at 0.
Point ArrangementMap::origin() const {
  const Rect b = bounds();
  const double s = scale();
  return {(areaWidth_ - b.width * s) * 0.5 - b.x * s, (kAreaHeight - b.height * s) * 0.5 - b.y * s};
}

Rect ArrangementMap::viewRect(const Rect& desktop) const {
  const double s = scale();
  const Point o = origin();
  return {o.x + desktop.x * s, o.y + desktop.y * s, desktop.width * s, desktop.height * s};
}

std::vector<DisplayTile> ArrangementMap::displayTiles() const {
  std::vector<DisplayTile> tiles;
  tiles.reserve(displays_.size());
  for (const auto& d : displays_)
    tiles.push_back({d.id, displayLabel(d, displays_), viewRect(d.frame)});
  return tiles;
}

std::vector<DeviceTile> ArrangementMap::deviceTiles() const {
  const auto all = devices();
  const double s = scale();
  const Point o = origin();
  std::vector<DeviceTile> tiles;
  for (const auto& device : all) {
    const DisplayGeometry* d = display(device.layout.displayID);
    if (d == nullptr)
      continue;
    const Rect rect = device.layout.rect(d->frame);
    DeviceTile tile;
    tile.id = device.id;
    tile.name = device.name;
    tile.enabled = device.enabled;
    tile.selected = selected == device.id;
    // Checked against the devices with drafts applied, so the colours follow a drag before
    // anything is stored.
    tile.valid = LayoutValidation::isValid(device, all, displays_);
    // Red comes first: a selected phone with an invalid layout is red, not accent.
    tile.color = !tile.valid     ? TileColor::red
                 : tile.selected ? TileColor::accent
                                 : TileColor::secondary;
    tile.frame = viewRect(rect);
    const auto portal = ScreenPortal::make(d->frame, rect);
    if (device.enabled && portal) {
      // The bar is centred on the display's edge, and its thickness is in view points, so it does
      // not shrink with the scale.
      const double half = kMarkerThickness / 2;
      // The portal's start and end are used as desktop coordinates, so only the map's origin is
      // added and not the display's own.
      const double along = portal->start() * s;
      const double length = (portal->end() - portal->start()) * s;
      const Rect& mac = d->frame;
      switch (portal->side()) {
        case ScreenPortal::Side::bottom:
          tile.marker = Rect{o.x + along, o.y + mac.maxY() * s - half, length, kMarkerThickness};
          break;
        case ScreenPortal::Side::top:
          tile.marker = Rect{o.x + along, o.y + mac.minY() * s - half, length, kMarkerThickness};
          break;
        case ScreenPortal::Side::left:
          tile.marker = Rect{o.x + mac.minX() * s - half, o.y + along, kMarkerThickness, length};
          break;
        case ScreenPortal::Side::right:
          tile.marker = Rect{o.x + mac.maxX() * s - half, o.y + along, kMarkerThickness, length};
          break;
      }
    }
    tiles.push_back(std::move(tile));
  }
  return tiles;
}

// Searches the drawn tiles, so a selected phone whose display is absent has no handle.
std::optional<ResizeHandle> ArrangementMap::handle() const {
  for (const auto& tile : deviceTiles()) {
    if (!tile.selected)
      continue;
    // The hit area's lower right corner lies kHandleShift beyond the tile's on both axes. Its size
    // is fixed in view points, so it stays as easy to grab at a small scale.
    const Rect hit{tile.frame.maxX() - kHandleHitArea + kHandleShift,
                   tile.frame.maxY() - kHandleHitArea + kHandleShift, kHandleHitArea,
                   kHandleHitArea};
    const double inset = (kHandleHitArea - kHandleSquare) / 2;
    return ResizeHandle{tile.id, tile.name, tile.color, hit, hit.insetBy(inset)};
  }
  return std::nullopt;
}

void ArrangementMap::change(const Uuid& id, Point translation, bool resize) {
  // One gesture at a time: a second finger on another phone is ignored until the first drag ends.
  if (gesture_ && gesture_->id != id)
    return;
  const auto all = devices();
  const auto it =
      std::find_if(all.begin(), all.end(), [&](const RememberedDevice& d) { return d.id == id; });
  if (it == all.end())
    return;
  const DisplayGeometry* own = display(it->layout.displayID);
  if (own == nullptr)
    return;
  if (!gesture_) {
    // Not laid out yet: nothing is drawn to be dragged, and a translation could not be scaled.
    if (!(scale() > 0))
      return;
    // scale() and bounds() are evaluated while gesture_ is still empty, so they give the current
    // values, which then stay fixed for this drag.
    gesture_ =
        LayoutGesture{id, it->layout, it->layout.rect(own->frame), scale(), bounds(), resize};
    selected = id;
    notice_.reset();
  }
  // The translation is the total since the start and is applied to the starting layout each time,
  // so rounding does not add up. At scale 0.1, 10 view points are 100 desktop points.
  const Point t{translation.x / gesture_->scale, translation.y / gesture_->scale};
  DeviceLayout layout = gesture_->layout;
  if (gesture_->resize) {
    // Sizes are shares of the display's short side: 100 desktop points on a side of 1080 add about
    // 0.093.
    const double s = shortSide(own->frame);
    layout.width += t.x / s;
    layout.height += t.y / s;
    layout.sanitize();
  } else if (!displays_.empty()) {
    const Point c{gesture_->frame.midX() + t.x, gesture_->frame.midY() + t.y};
    const DisplayGeometry* nearest = &displays_.front();
    double best = distance(c, nearest->frame);
    for (const auto& d : displays_) {
      const double candidate = distance(c, d.frame);
      // A strict comparison, so on a tie, such as a centre on an edge two displays share, the
      // earlier display wins.
      if (candidate < best) {
        best = candidate;
        nearest = &d;
      }
    }
    // Display and snapped position have to change together, as side and offset refer to that
    // display's edges.
    layout.displayID = nearest->id;
    layout.snap(c, nearest->frame);
  }
  draft_[id] = layout;
}

void ArrangementMap::commit(const Uuid& id, const Store& store) {
  if (gesture_ && gesture_->id != id)
    return;
  // A press that never became a drag has no draft, and then store is not called.
  const auto it = draft_.find(id);
  std::optional<DeviceLayout> layout;
  if (it != draft_.end())
    layout = it->second;
  // The gesture ends before store runs, so anything store sets off finds neither gesture nor
  // draft. After a refusal the stored layout is therefore shown again.
  draft_.clear();
  gesture_.reset();
  if (layout && !store(id, *layout))
    notice_ = std::string(arrangement_text::kRefused);
}

void ArrangementMap::nudge(const Uuid& id, double dx, double dy, const Store& store) {
  if (gesture_)
    return;
  const RememberedDevice* device = storedDevice(id);
  if (device == nullptr)
    return;
  const DisplayGeometry* d = display(device->layout.displayID);
  if (d == nullptr)
    return;
  DeviceLayout layout = device->layout;
  const Rect r = layout.rect(d->frame);
  // Snaps to the phone's own display, so a nudge does not move it to another one as a drag can. On
  // a width of 1920, a phone centred at 960 nudged by 40 goes from offset 0.5 to 1000/1920. A
  // refusal sets no notice.
  layout.snap({r.midX() + dx, r.midY() + dy}, d->frame);
  (void)store(id, layout);
}

void ArrangementMap::resizeBy(const Uuid& id, int steps, const Store& store) {
  if (gesture_)
    return;
  const RememberedDevice* device = storedDevice(id);
  if (device == nullptr)
    return;
  DeviceLayout layout = device->layout;
  // Both shares change by the same amount, and negative steps shrink the phone.
  layout.width += steps * kResizeStep;
  layout.height += steps * kResizeStep;
  (void)store(id, layout);
}

// The selection and the notice are kept; reset() clears the notice as well.
void ArrangementMap::disappear() {
  draft_.clear();
  gesture_.reset();
}

void ArrangementMap::reset() {
  disappear();
  notice_.reset();
}

}  // namespace korvane
