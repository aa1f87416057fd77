/*
 * Runs loading and saving of the preferences against an in-memory store, and compares both the
 * result and what the store holds afterwards. The cases follow the loader's order: a record that
 * decodes is used, one that does not is copied aside and read field by field, and when that gives
 * nothing the legacy keys take over. Most tests fill the store first and then load with a
 * recording log, so that unexpected writes show up as well as wrong values. The last two go
 * through the save function, including saves that fail.
 */
#include "app/preferences_storage.h"

#include <gtest/gtest.h>

#include <string>

#include "app/app_texts.h"
#include "platform/sim/memory_defaults_store.h"

namespace korvane {
namespace {

// Upper case, the canonical form in which the migration looks up an alias, whatever case the id
// was stored in.
constexpr std::string_view kLegacyId = "6B1F3C9E-2A4D-4E8B-9C1A-7D5E3F2B1A0C";

// Order matters: the migration places the legacy phone under the first display, so the second one
// must never appear in a migrated layout.
const std::vector<DisplayGeometry> kDisplays = {
    {"11111111-2222-3333-4444-555555555555", "Built-in", {0, 0, 1920, 1080}},
    {"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "Side", {1920, 0, 1440, 900}},
};

Bytes bytesOf(std::string_view text) {
  return Bytes(reinterpret_cast<const uint8_t*>(text.data()),
               reinterpret_cast<const uint8_t*>(text.data()) + text.size());
}

// A failed ASSERT leaves only this helper, not the calling test, and it needs a function that
// returns void.
void store(MemoryDefaultsStore& defaults, std::string_view key, DefaultsStore::Value value) {
  ASSERT_TRUE(defaults.set(key, std::move(value)));
}

// An earlier version's keys, all present and well-formed.
void storeLegacy(MemoryDefaultsStore& defaults) {
  store(defaults, defaults_key::kPreferredHostID, std::string(kLegacyId));
  store(defaults, defaults_key::kHostAliases,
        DefaultsStore::StringMap{{std::string(kLegacyId), "Anna's phone"}});
  store(defaults, defaults_key::kPointerSpeed, 1.4);
  // Stored as an integer on purpose: the loader reads speeds as doubles and must still get 2 from
  // it.
  store(defaults, defaults_key::kScrollSpeed, int64_t{2});
  store(defaults, defaults_key::kReverseScroll, true);
}

// The phone the migration should produce. Its layout is not sanitized here, so equality also
// requires that sanitizing leaves 0.5 and 2/3 as they are.
RememberedDevice legacyDevice(std::string name) {
  return RememberedDevice(
      *Uuid::parse(kLegacyId), name, true,
      DeviceLayout(std::string(kDisplays[0].id), DeviceSide::bottom, 0.5, 2.0 / 3.0, 2.0 / 3.0));
}

TEST(PreferencesStorageTest, NothingStoredGivesTheDefaultsAndWritesNothing) {
  MemoryDefaultsStore defaults;
  RecordingSystemLog log;
  // Loading ends with sanitize(), so this also requires that the defaults pass through it
  // unchanged.
  EXPECT_EQ(loadSharingPreferences(defaults, kDisplays, log), SharingPreferences{});
  EXPECT_TRUE(defaults.values().empty());
}

// Every way the current record can be unusable leads to the legacy keys; a usable record wins over
// them.
TEST(PreferencesStorageTest, LegacyKeysAreReadOnlyWhenTheRecordIsUnusable) {
  SharingPreferences current;
  // Differs from the legacy speed of 1.4, so the result shows which source was used.
  current.pointerSpeed = 0.7;
  const Bytes currentData = *current.encode();

  struct Case {
    const char* name;
    std::optional<DefaultsStore::Value> record;
    bool migrated;
  };
  // The text case holds the very characters of a good record: only the value's type makes it
  // unusable, and salvage is not tried on it. The truncated JSON is data, so salvage is tried and
  // finds nothing.
  const Case cases[] = {
      {"absent", std::nullopt, true},
      {"not JSON", bytesOf("{\"schemaVersion\":1,"), true},
      {"stored as text, not data", std::string(currentData.begin(), currentData.end()), true},
      {"usable", currentData, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDefaultsStore defaults;
    RecordingSystemLog log;
    storeLegacy(defaults);
    if (c.record)
      store(defaults, defaults_key::kSharingPreferences, *c.record);
    // Taken after the setup, so the comparison at the end sees only what loading itself wrote.
    auto before = defaults.values();

    const SharingPreferences loaded = loadSharingPreferences(defaults, kDisplays, log);
    // An unusable record is kept aside; nothing else is written or deleted.
    if (c.record && c.migrated) {
      before.emplace("sharingPreferences.v1.unreadable-1", *c.record);
      EXPECT_EQ(log.entries().size(), 1U);
    }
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
    EXPECT_EQ(defaults.values(), before);
  }
}

// One field that does not decode must not cost the remembered phones: the record is kept aside,
// one line says so, and every field that can be read is used.
TEST(PreferencesStorageTest, AnUndecodableRecordIsKeptAsideAndRepairedFieldByField) {
  const std::string second = "0F0F0F0F-0000-4000-8000-000000000002";
  SharingPreferences good;
  good.devices = {legacyDevice("Anna"),
                  RememberedDevice(*Uuid::parse(second), "Ben", false,
                                   DeviceLayout(std::string(kDisplays[1].id), DeviceSide::left,
                                                0.25, 0.5, 0.5))};
  // Both this speed and the hints being off are set explicitly, so a repair that threw away the
  // readable fields would show.
  good.pointerSpeed = 1.5;
  good.edgeHints = false;
  const auto goodData = *good.encode();
  const std::string goodText(goodData.begin(), goodData.end());
  // Damages the encoded text at the first match, so `from` must be spelled exactly as the encoder
  // writes it. Without a match the expectation fails, and replace() then throws because the
  // position is past the end.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = goodText;
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return bytesOf(text.replace(at, from.size(), to));
  };

  struct Case {
    const char* name;
    Bytes record;
    SharingPreferences expected;
  };
  // States an expected result as the good record plus the one change that the damage causes.
  auto with = [&](auto change) {
    SharingPreferences expected = good;
    change(expected);
    return expected;
  };
  // Damage costs as little as possible: a bad id drops only its own device, an unknown side
  // becomes bottom while the offset and sizes stay, and each of the two invalid bytes becomes one
  // U+FFFD. The missing key gives the good record back, because reverseScroll was false anyway.
  const Case cases[] = {
      {"a pointer speed of \"fast\"", replaced("\"pointerSpeed\":1.5", "\"pointerSpeed\":\"fast\""),
       with([](SharingPreferences& p) {
         p.pointerSpeed = SharingPreferences::kDefaultPointerSpeed;
       })},
      {"edge hints as 1", replaced("\"edgeHints\":false", "\"edgeHints\":1"),
       with([](SharingPreferences& p) { p.edgeHints = true; })},
      {"a second device whose id is no UUID", replaced(second, "Ben's phone"),
       with([](SharingPreferences& p) { p.devices.pop_back(); })},
      {"a name that is not UTF-8", replaced("\"Ben\"", "\"B\xFF\xFEn\""),
       with([](SharingPreferences& p) { p.devices[1].name = "B\uFFFD\uFFFDn"; })},
      {"an unknown side", replaced("\"left\"", "\"west\""),
       with([](SharingPreferences& p) { p.devices[1].layout.side = DeviceSide::bottom; })},
      {"a required key missing", replaced("\"reverseScroll\":false,", ""), good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryDefaultsStore defaults;
    RecordingSystemLog log;
    // The legacy keys are present but must not fill gaps: with reverseScroll missing from the
    // record the result is false, although the legacy key says true.
    storeLegacy(defaults);
    store(defaults, defaults_key::kSharingPreferences, c.record);
    // If the record decoded, loading would keep no copy and the checks below would test nothing.
    ASSERT_FALSE(SharingPreferences::decode(c.record));

    EXPECT_EQ(loadSharingPreferences(defaults, kDisplays, log), c.expected);
    EXPECT_EQ(defaults.data("sharingPreferences.v1.unreadable-1"), c.record);
    EXPECT_EQ(defaults.data(defaults_key::kSharingPreferences), c.record) << "not written at load";
    // Must stop the test on failure, since the next lines index the first entry.
    ASSERT_EQ(log.entries().size(), 1U);
    EXPECT_EQ(log.entries()[0].category, app_text::kPreferencesLogCategory);
    EXPECT_NE(log.entries()[0].message.find("sharingPreferences.v1.unreadable-1"),
              std::string::npos);

    // Every launch finds the same copy instead of making another; a different record gets its own.
    const auto before = defaults.values();
    (void)loadSharingPreferences(defaults, kDisplays, log);
    EXPECT_EQ(defaults.values(), before);
    // This value differs from the copy under number 1, so the search passes that key and takes
    // number 2, the first free one.
    store(defaults, defaults_key::kSharingPreferences, bytesOf("{"));
    (void)loadSharingPreferences(defaults, kDisplays, log);
    EXPECT_EQ(defaults.data("sharingPreferences.v1.unreadable-1"), c.record);
    EXPECT_EQ(defaults.data("sharingPreferences.v1.unreadable-2"), bytesOf("{"));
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
  // Without a valid id or a display there is no phone at all. With both, an unusable alias only
  // costs the name, which falls back to "iPhone". The last case also expects the spaces and line
  // break around the alias to be gone.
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
    RecordingSystemLog log;
    // An empty optional leaves the key unset, which is a different case from a key holding a wrong
    // value.
    if (c.hostId)
      store(defaults, defaults_key::kPreferredHostID, *c.hostId);
    if (c.aliases)
      store(defaults, defaults_key::kHostAliases, *c.aliases);
    store(defaults, defaults_key::kPointerSpeed, 5.0);
    store(defaults, defaults_key::kReverseScroll, true);

    const SharingPreferences loaded = loadSharingPreferences(defaults, c.displays, log);
    EXPECT_EQ(loaded.devices, c.expected);
    // The other legacy settings are taken over (and repaired) whatever became of the device.
    EXPECT_EQ(loaded.pointerSpeed, SharingPreferences::kMaxPointerSpeed);
    // No scroll speed was stored here, so the default stays.
    EXPECT_EQ(loaded.scrollSpeed, SharingPreferences::kDefaultScrollSpeed);
    EXPECT_TRUE(loaded.reverseScroll);
  }
}

// Two entries share one id, and the offset and scroll speed lie above their limits: the first
// entry survives and both numbers come back at their maximum.
TEST(PreferencesStorageTest, StoredRecordIsRepairedOnLoading) {
  const Uuid id = *Uuid::parse(kLegacyId);
  SharingPreferences stored;
  stored.devices = {RememberedDevice(id, "First", true, DeviceLayout{}),
                    RememberedDevice(id, "Second", false, DeviceLayout{})};
  stored.devices[0].layout.offset = 2;
  stored.scrollSpeed = 10;
  MemoryDefaultsStore defaults;
  RecordingSystemLog log;
  store(defaults, defaults_key::kSharingPreferences, *stored.encode());

  const SharingPreferences loaded = loadSharingPreferences(defaults, kDisplays, log);
  // Stops the test on failure, because the following checks index the first device.
  ASSERT_EQ(loaded.devices.size(), 1u);
  EXPECT_EQ(loaded.devices[0].name, "First");
  EXPECT_EQ(loaded.devices[0].layout.offset, DeviceLayout::kMaxOffset);
  EXPECT_EQ(loaded.scrollSpeed, SharingPreferences::kMaxScrollSpeed);
}

TEST(PreferencesStorageTest, SavedRecordLoadsBackUnchanged) {
  SharingPreferences preferences;
  preferences.devices = {legacyDevice("Anna")};
  // No shortcut is a value of its own and must load back as absent.
  preferences.shortcut.reset();
  preferences.threeFingerAppSwitcher = false;
  MemoryDefaultsStore defaults;
  RecordingSystemLog log;
  ASSERT_TRUE(saveSharingPreferences(defaults, preferences));
  // The loader accepts the record only as bytes; the same JSON stored as text would be set aside
  // as unreadable.
  EXPECT_TRUE(defaults.data(defaults_key::kSharingPreferences).has_value()) << "stored as data";
  EXPECT_EQ(loadSharingPreferences(defaults, kDisplays, log), preferences);
}

// A failed save must leave the record of the last good save in place, never a partial one.
TEST(PreferencesStorageTest, FailedSaveKeepsThePreviousRecord) {
  SharingPreferences previous;
  previous.pointerSpeed = 0.8;
  MemoryDefaultsStore defaults;
  RecordingSystemLog log;
  ASSERT_TRUE(saveSharingPreferences(defaults, previous));

  SharingPreferences unencodable;
  // JSON has no form for NaN, so encoding fails and the save returns before it reaches the store.
  unencodable.scrollSpeed = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(saveSharingPreferences(defaults, unencodable));

  // The second way to fail: this record can be encoded, but the store refuses the write.
  defaults.writable = false;
  EXPECT_FALSE(saveSharingPreferences(defaults, SharingPreferences{}));

  // Works although the store still refuses writes, since loading a readable record writes nothing.
  EXPECT_EQ(loadSharingPreferences(defaults, kDisplays, log), previous);
}

}  // namespace
}  // namespace korvane
