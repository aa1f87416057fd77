#include "app/preferences_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/sim/memory_defaults_store.h"

namespace korvane {
namespace {

constexpr std::string_view kLegacyId = "6B1F3C9E-2A4D-4E8B-9C1A-7D5E3F2B1A0C";

const std::vector<DisplayGeometry> kDisplays = {
    {"11111111-2222-3333-4444-555555555555", "Built-in", {0, 0, 1920, 1080}},
    {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "Side", {1920, 0, 1440, 900}},
};

Bytes bytesOf(std::string_view text) {
  return Bytes(reinterpret_cast<const uint8_t*>(text.data()),
               reinterpret_cast<const uint8_t*>(text.data()) + text.size());
}

void store(MemoryDefaultsStore& defaults, std::string_view key, DefaultsStore::Value value) {
  ASSERT_TRUE(defaults.set(key, std::move(value)));
}

// An earlier version's keys, all present and well-formed.
void storeLegacy(MemoryDefaultsStore& defaults) {
  store(defaults, defaults_key::kPreferredHostID, std::string(kLegacyId));
  store(defaults, defaults_key::kHostAliases,
        DefaultsStore::StringMap{{std::string(kLegacyId), "Anna's phone"}});
  store(defaults, defaults_key::kPointerSpeed, 1.4);
  store(defaults, defaults_key::kScrollSpeed, int64_t{2});
  store(defaults, defaults_key::kReverseScroll, true);
}

RememberedDevice legacyDevice(std::string name) {
  return RememberedDevice(
      *Uuid::parse(kLegacyId), name, true,
      DeviceLayout(std::string(kDisplays[0].id), DeviceSide::bottom, 0.5, 2.0 / 3.0, 2.0 / 3.0));
}

TEST(PreferencesStorageTest, NothingStoredGivesTheDefaultsAndWritesNothing) {
  MemoryDefaultsStore defaults;
  EXPECT_EQ(loadSharingPreferences(defaults, kDisplays), SharingPreferences{});
  EXPECT_TRUE(defaults.values().empty());
}

// Every way the current record can be unusable leads to the legacy keys; a usable record wins over
// them.
TEST(PreferencesStorageTest, LegacyKeysAreReadOnlyWhenTheRecordIsUnusable) {
  SharingPreferences current;
  current.pointerSpeed = 0.7;
  const Bytes currentData = *current.encode();

  struct Case {
    const char* name;
    std::optional<DefaultsStore::Value> record;
    bool migrated;
  };
  const Case cases[] = {
      {"absent", std::nullopt, true},
      {"not JSON", bytesOf("{\"schemaVersion\":1,"), true},
      {"a required key missing", bytesOf("{\"schemaVersion\":1}"), true},
      {"stored as text, not data", std::string(currentData.begin(), currentData.end()), true},
      {"usable", currentData, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDefaultsStore defaults;
    storeLegacy(defaults);
    if (c.record)
      store(defaults, defaults_key::kSharingPreferences, *c.record);
    const auto before = defaults.values();

    const SharingPreferences loaded = loadSharingPreferences(defaults, kDisplays);
    if (c.migrated) {
      SharingPreferences expected;
      expected.devices = {legacyDevice("Anna's phone")};
      expected.pointerSpeed = 1.4;
      expected.scrollSpeed = 2;
      expected.reverseScroll = true;
      EXPECT_EQ(loaded, expected);
    } else {
      EXPECT_EQ(loaded, current);
    }
    EXPECT_EQ(defaults.values(), before) << "loading never writes or deletes";
  }
}

TEST(PreferencesStorageTest, LegacyDeviceNeedsAnIdAndADisplay) {
  struct Case {
    const char* name;
    std::optional<std::string> hostId;
    std::optional<DefaultsStore::Value> aliases;
    std::vector<DisplayGeometry> displays;
    std::vector<RememberedDevice> expected;
  };
  const std::string otherId = "0F0F0F0F-0000-4000-8000-000000000001";
  const Case cases[] = {
      {"no id", std::nullopt, std::nullopt, kDisplays, {}},
      {"id is not a UUID", "iPhone of Anna", std::nullopt, kDisplays, {}},
      {"no display", std::string(kLegacyId), std::nullopt, {}, {}},
      {"alias of another phone only",
       std::string(kLegacyId),
       DefaultsStore::StringMap{{otherId, "Other"}},
       kDisplays,
       {legacyDevice("iPhone")}},
      {"aliases not a string map",
       std::string(kLegacyId),
       std::string("Anna"),
       kDisplays,
       {legacyDevice("iPhone")}},
      // The id may have been stored in lower case; aliases are keyed by the canonical text.
      {"lower-case id",
       "6b1f3c9e-2a4d-4e8b-9c1a-7d5e3f2b1a0c",
       DefaultsStore::StringMap{{std::string(kLegacyId), "  Anna\n"}},
       kDisplays,
       {legacyDevice("Anna")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDefaultsStore defaults;
    if (c.hostId)
      store(defaults, defaults_key::kPreferredHostID, *c.hostId);
    if (c.aliases)
      store(defaults, defaults_key::kHostAliases, *c.aliases);
    store(defaults, defaults_key::kPointerSpeed, 5.0);
    store(defaults, defaults_key::kReverseScroll, true);

    const SharingPreferences loaded = loadSharingPreferences(defaults, c.displays);
    EXPECT_EQ(loaded.devices, c.expected);
    // The other legacy settings are taken over (and repaired) whatever became of the device.
    EXPECT_EQ(loaded.pointerSpeed, SharingPreferences::kMaxPointerSpeed);
    EXPECT_EQ(loaded.scrollSpeed, SharingPreferences::kDefaultScrollSpeed);
    EXPECT_TRUE(loaded.reverseScroll);
  }
}

TEST(PreferencesStorageTest, StoredRecordIsRepairedOnLoading) {
  const Uuid id = *Uuid::parse(kLegacyId);
  SharingPreferences stored;
  stored.devices = {RememberedDevice(id, "First", true, DeviceLayout{}),
                    RememberedDevice(id, "Second", false, DeviceLayout{})};
  stored.devices[0].layout.offset = 2;
  stored.scrollSpeed = 10;
  MemoryDefaultsStore defaults;
  store(defaults, defaults_key::kSharingPreferences, *stored.encode());

  const SharingPreferences loaded = loadSharingPreferences(defaults, kDisplays);
  ASSERT_EQ(loaded.devices.size(), 1u);
  EXPECT_EQ(loaded.devices[0].name, "First");
  EXPECT_EQ(loaded.devices[0].layout.offset, DeviceLayout::kMaxOffset);
  EXPECT_EQ(loaded.scrollSpeed, SharingPreferences::kMaxScrollSpeed);
}

TEST(PreferencesStorageTest, SavedRecordLoadsBackUnchanged) {
  SharingPreferences preferences;
  preferences.devices = {legacyDevice("Anna")};
  preferences.shortcut.reset();
  preferences.threeFingerAppSwitcher = false;
  MemoryDefaultsStore defaults;
  ASSERT_TRUE(saveSharingPreferences(defaults, preferences));
  EXPECT_TRUE(defaults.data(defaults_key::kSharingPreferences).has_value()) << "stored as data";
  EXPECT_EQ(loadSharingPreferences(defaults, kDisplays), preferences);
}

// A failed save must leave the record of the last good save in place, never a partial one.
TEST(PreferencesStorageTest, FailedSaveKeepsThePreviousRecord) {
  SharingPreferences previous;
  previous.pointerSpeed = 0.8;
  MemoryDefaultsStore defaults;
  ASSERT_TRUE(saveSharingPreferences(defaults, previous));

  SharingPreferences unencodable;
  unencodable.scrollSpeed = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(saveSharingPreferences(defaults, unencodable));

  defaults.writable = false;
  EXPECT_FALSE(saveSharingPreferences(defaults, SharingPreferences{}));

  EXPECT_EQ(loadSharingPreferences(defaults, kDisplays), previous);
}

}  // namespace
}  // namespace korvane
