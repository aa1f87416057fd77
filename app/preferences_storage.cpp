#include "app/preferences_storage.h"

#include "app/app_texts.h"
#include "core/uuid.h"

namespace korvane {
namespace {

constexpr std::string_view kKeptRecordInfix = ".unreadable-";
// Each launch with the same unreadable record finds its copy; a thousand different ones is plenty.
constexpr int kMaxKeptRecords = 1000;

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

// Keeps `value` under the first free kept key, or finds it kept already; answers the log line's
// beginning.
std::string keepAside(DefaultsStore& defaults, const DefaultsStore::Value& value) {
  for (int n = 1; n <= kMaxKeptRecords; ++n) {
    const std::string key = std::string(defaults_key::kSharingPreferences) +
                            std::string(kKeptRecordInfix) + std::to_string(n);
    const auto kept = defaults.object(key);
    if (kept && *kept != value)
      continue;
    if (!kept && !defaults.set(key, value)) {
      return std::string(app_text::kRecordNotKeptLog) + defaults.error();
    }
    return std::string(app_text::kRecordKeptLog) + key;
  }
  return std::string(app_text::kRecordNotKeptLog) + "too many kept copies";
}

}  // namespace

SharingPreferences loadSharingPreferences(DefaultsStore& defaults,
                                          const std::vector<DisplayGeometry>& displays,
                                          SystemLog& log) {
  std::optional<SharingPreferences> stored;
  if (auto value = defaults.object(defaults_key::kSharingPreferences)) {
    const Bytes* data = std::get_if<Bytes>(&*value);
    if (data != nullptr)
      stored = SharingPreferences::decode(*data);
    if (!stored) {
      // The next save replaces the record: what could not be read must survive it.
      std::string line = keepAside(defaults, *value);
      if (data != nullptr)
        stored = SharingPreferences::salvage(*data);
      line += stored ? std::string(app_text::kRecordSalvagedLog) +
                           std::to_string(stored->devices.size())
                     : std::string(app_text::kRecordDroppedLog);
      log.write(app_text::kPreferencesLogCategory, LogLevel::error, line);
    }
  }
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
