#include "app/preferences_storage.h"

#include "app/app_texts.h"
#include "core/uuid.h"

namespace korvane {
namespace {

// The one phone an earlier version knew, with the legacy placement under the first display.
std::optional<RememberedDevice> legacyDevice(const DefaultsStore& defaults,
                                             const std::vector<DisplayGeometry>& displays) {
  const auto text = defaults.string(defaults_key::kPreferredHostID);
  if (!text)
    return std::nullopt;
  const auto id = Uuid::parse(*text);
  if (!id || displays.empty())
    return std::nullopt;
  const auto aliases =
      defaults.dictionary(defaults_key::kHostAliases).value_or(DefaultsStore::StringMap{});
  const auto alias = aliases.find(id->uuidString());
  const std::string name =
      alias != aliases.end() ? alias->second : std::string(app_text::kLegacyDeviceName);
  DeviceLayout layout(displays.front().id, DeviceSide::bottom, 0.5, 2.0 / 3.0, 2.0 / 3.0);
  layout.sanitize();
  return RememberedDevice(*id, name, true, layout);
}

SharingPreferences migratedPreferences(const DefaultsStore& defaults,
                                       const std::vector<DisplayGeometry>& displays) {
  SharingPreferences preferences;
  if (auto device = legacyDevice(defaults, displays))
    preferences.devices = {*device};
  // A key that holds something other than a number keeps the default.
  if (auto speed = defaults.doubleValue(defaults_key::kPointerSpeed))
    preferences.pointerSpeed = *speed;
  if (auto speed = defaults.doubleValue(defaults_key::kScrollSpeed))
    preferences.scrollSpeed = *speed;
  preferences.reverseScroll = defaults.boolValue(defaults_key::kReverseScroll).value_or(false);
  return preferences;
}

}  // namespace

SharingPreferences loadSharingPreferences(const DefaultsStore& defaults,
                                          const std::vector<DisplayGeometry>& displays) {
  std::optional<SharingPreferences> stored;
  if (auto data = defaults.data(defaults_key::kSharingPreferences))
    stored = SharingPreferences::decode(*data);
  SharingPreferences preferences = stored ? *stored : migratedPreferences(defaults, displays);
  preferences.sanitize();
  return preferences;
}

bool saveSharingPreferences(DefaultsStore& defaults, const SharingPreferences& preferences) {
  const auto data = preferences.encode();
  if (!data)
    return false;
  return defaults.set(defaults_key::kSharingPreferences, *data);
}

}  // namespace korvane
