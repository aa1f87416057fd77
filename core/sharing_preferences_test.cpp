/*
 * Exercises the stored form of the sharing record: encoding to JSON bytes, decoding back, and
 * repair by sanitize(). Two fixtures describe the same record, kFreshDocument as text and
 * freshRecord() as an object; the decoding tests edit a parsed copy of the text, and the encoding
 * failures edit the object. The tests pin a division of work: decode() judges types and required
 * keys but lets odd values through, and sanitize(), called separately, brings those values into
 * range. Both fixtures must change together when a default or a field changes.
 */
#include "core/sharing_preferences.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace korvane {
namespace {

using Json = nlohmann::ordered_json;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Dereferencing parse() relies on these literals being well-formed, as an empty optional has no
// value to read. kPhone is also the id inside kFreshDocument.
const Uuid kPhone = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const Uuid kOther = *Uuid::parse("0A1B2C3D-4E5F-4061-8728-394A5B6C7D8E");
constexpr const char* kDisplayID = "37D8832A-2D66-02CA-B9F7-8F30A301B230";

// A fresh record with one phone under the first display, exactly as stored.
const std::string kFreshDocument =
    R"({"schemaVersion":1,"devices":[{"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","name":"iPhone",)"
    R"("enabled":true,"layout":{"displayID":"37D8832A-2D66-02CA-B9F7-8F30A301B230","side":"bottom",)"
    R"("offset":0.5,"width":0.6666666666666666,"height":0.6666666666666666}}],"sharingEnabled":true,)"
    R"("autoReconnect":true,"edgeHints":true,"pointerSpeed":1,"scrollSpeed":1,"reverseScroll":false,)"
    R"("shortcut":{"keyCode":2,"control":true,"option":true,"shift":false,"command":false,)"
    R"("keyLabel":"D"}})";

Bytes bytes(const std::string& text) {
  return Bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}
Bytes bytes(const Json& json) {
  return bytes(json.dump());
}
std::string text(const Bytes& data) {
  return std::string(data.begin(), data.end());
}

// The fields not set here must have defaults equal to what kFreshDocument spells out, for example
// a pointer speed of 1. 2.0 / 3.0 is the double that the text writes as 0.6666666666666666.
SharingPreferences freshRecord() {
  SharingPreferences preferences;
  preferences.devices.emplace_back(
      kPhone, "iPhone", true,
      DeviceLayout(kDisplayID, DeviceSide::bottom, 0.5, 2.0 / 3.0, 2.0 / 3.0));
  return preferences;
}

TEST(SharingPreferencesTest, Defaults) {
  const SharingPreferences preferences;
  EXPECT_EQ(preferences.schemaVersion, 1);
  EXPECT_TRUE(preferences.devices.empty());
  EXPECT_TRUE(preferences.sharingEnabled);
  EXPECT_TRUE(preferences.autoReconnect);
  EXPECT_TRUE(preferences.edgeHints);
  EXPECT_EQ(preferences.pointerSpeed, 1.0);
  EXPECT_EQ(preferences.scrollSpeed, 1.0);
  EXPECT_FALSE(preferences.reverseScroll);
  EXPECT_EQ(preferences.shortcut, SharingShortcut::defaultShortcut());
  // This tests presence, not value: a flag holding false would count as set and fail here.
  EXPECT_FALSE(preferences.threeFingerAppSwitcher);
}

TEST(SharingPreferencesTest, WritesTheStoredFormCompactlyInFieldOrder) {
  const auto encoded = freshRecord().encode();
  ASSERT_TRUE(encoded);
  EXPECT_EQ(text(*encoded), kFreshDocument);
  EXPECT_EQ(SharingPreferences::decode(bytes(kFreshDocument)), freshRecord());
}

TEST(SharingPreferencesTest, OptionalKeysAreWrittenOnlyWhenPresent) {
  SharingPreferences preferences;
  preferences.shortcut.reset();
  auto written = Json::parse(text(*preferences.encode()));
  EXPECT_FALSE(written.contains("shortcut"));
  EXPECT_FALSE(written.contains("threeFingerAppSwitcher"));
  EXPECT_EQ(written["devices"], Json::array());

  // Storing false differs from storing nothing: once the flag has a value, its key is written even
  // though that value is false.
  preferences.threeFingerAppSwitcher = false;
  written = Json::parse(text(*preferences.encode()));
  EXPECT_EQ(written["threeFingerAppSwitcher"], false);
}

TEST(SharingPreferencesTest, ReadsOptionalAndLenientForms) {
  // Each edit alters a valid document, and check looks at the decoded result. Null counts as
  // absent for the two optional fields, and 7.0 is accepted as the integer 7 because it has no
  // fractional part. Out-of-range values come through unchanged, so a caller that needs usable
  // numbers has to call sanitize() after decoding.
  const struct {
    const char* name;
    void (*edit)(Json&);
    void (*check)(const SharingPreferences&);
  } cases[] = {
      {"no shortcut", [](Json& d) { d.erase("shortcut"); },
       [](const SharingPreferences& p) { EXPECT_FALSE(p.shortcut); }},
      {"null shortcut", [](Json& d) { d["shortcut"] = nullptr; },
       [](const SharingPreferences& p) { EXPECT_FALSE(p.shortcut); }},
      {"null three-finger flag", [](Json& d) { d["threeFingerAppSwitcher"] = nullptr; },
       [](const SharingPreferences& p) { EXPECT_FALSE(p.threeFingerAppSwitcher); }},
      {"three-finger flag", [](Json& d) { d["threeFingerAppSwitcher"] = true; },
       [](const SharingPreferences& p) { EXPECT_EQ(p.threeFingerAppSwitcher, true); }},
      {"speeds with a fraction", [](Json& d) { d["pointerSpeed"] = 1.0; },
       [](const SharingPreferences& p) { EXPECT_EQ(p.pointerSpeed, 1.0); }},
      {"schema version 7", [](Json& d) { d["schemaVersion"] = 7; },
       [](const SharingPreferences& p) { EXPECT_EQ(p.schemaVersion, 7); }},
      {"whole number with a fraction as an integer", [](Json& d) { d["schemaVersion"] = 7.0; },
       [](const SharingPreferences& p) { EXPECT_EQ(p.schemaVersion, 7); }},
      {"highest key code", [](Json& d) { d["shortcut"]["keyCode"] = 65535; },
       [](const SharingPreferences& p) { EXPECT_EQ(p.shortcut->keyCode, 65535); }},
      {"lower-case id",
       [](Json& d) { d["devices"][0]["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"; },
       [](const SharingPreferences& p) { EXPECT_EQ(p.devices[0].id, kPhone); }},
      {"unknown keys everywhere",
       [](Json& d) {
         // Adds a key at each of the four object levels: the document, a device, its layout and
         // the shortcut. Equality with freshRecord() shows that the extras are ignored without
         // disturbing the known fields.
         d["future"] = Json::array({1, 2});
         d["devices"][0]["color"] = "red";
         d["devices"][0]["layout"]["rotation"] = 90;
         d["shortcut"]["hyper"] = true;
       },
       [](const SharingPreferences& p) { EXPECT_EQ(p, freshRecord()); }},
      {"out-of-range values read as stored",
       [](Json& d) {
         d["devices"][0]["layout"]["offset"] = 2;
         d["devices"][0]["layout"]["width"] = 0.1;
         d["devices"][0]["name"] = "   ";
         d["pointerSpeed"] = 5;
       },
       [](const SharingPreferences& p) {
         EXPECT_EQ(p.devices[0].layout.offset, 2);
         EXPECT_EQ(p.devices[0].layout.width, 0.1);
         EXPECT_EQ(p.devices[0].name, "   ");
         EXPECT_EQ(p.pointerSpeed, 5);
       }},
  };
  for (const auto& c : cases) {
    Json document = Json::parse(kFreshDocument);
    c.edit(document);
    const auto decoded = SharingPreferences::decode(bytes(document));
    // ASSERT rather than EXPECT, because check() receives the dereferenced optional.
    ASSERT_TRUE(decoded) << c.name;
    c.check(*decoded);
  }
}

TEST(SharingPreferencesTest, RejectsUnreadableDocumentsAsAWhole) {
  // One bad field, even within a single device, makes decode() answer with nothing rather than a
  // partial record. Null is refused for a required key such as reverseScroll, unlike the optional
  // shortcut. Key codes 65536 and -1 sit just outside what uint16_t holds, so both must be refused
  // instead of wrapping to 0 and 65535.
  const struct {
    const char* name;
    void (*edit)(Json&);
  } cases[] = {
      {"edgeHints missing", [](Json& d) { d.erase("edgeHints"); }},
      {"schemaVersion missing", [](Json& d) { d.erase("schemaVersion"); }},
      {"devices missing", [](Json& d) { d.erase("devices"); }},
      {"scrollSpeed missing", [](Json& d) { d.erase("scrollSpeed"); }},
      {"reverseScroll null", [](Json& d) { d["reverseScroll"] = nullptr; }},
      {"sharingEnabled as a number", [](Json& d) { d["sharingEnabled"] = 1; }},
      {"pointerSpeed as text", [](Json& d) { d["pointerSpeed"] = "1"; }},
      {"schemaVersion with a fraction", [](Json& d) { d["schemaVersion"] = 1.5; }},
      {"devices as an object", [](Json& d) { d["devices"] = Json::object(); }},
      {"device not an object", [](Json& d) { d["devices"].push_back(3); }},
      {"device id not a UUID", [](Json& d) { d["devices"][0]["id"] = "phone-1"; }},
      {"device id as a number", [](Json& d) { d["devices"][0]["id"] = 7; }},
      {"device name missing", [](Json& d) { d["devices"][0].erase("name"); }},
      {"device enabled missing", [](Json& d) { d["devices"][0].erase("enabled"); }},
      {"layout missing", [](Json& d) { d["devices"][0].erase("layout"); }},
      {"layout height missing", [](Json& d) { d["devices"][0]["layout"].erase("height"); }},
      {"unknown side", [](Json& d) { d["devices"][0]["layout"]["side"] = "middle"; }},
      {"capitalised side", [](Json& d) { d["devices"][0]["layout"]["side"] = "Bottom"; }},
      {"displayID as a number", [](Json& d) { d["devices"][0]["layout"]["displayID"] = 1; }},
      {"key code 65536", [](Json& d) { d["shortcut"]["keyCode"] = 65536; }},
      {"key code -1", [](Json& d) { d["shortcut"]["keyCode"] = -1; }},
      {"key code 2.5", [](Json& d) { d["shortcut"]["keyCode"] = 2.5; }},
      {"shortcut without keyLabel", [](Json& d) { d["shortcut"].erase("keyLabel"); }},
      {"shortcut as text", [](Json& d) { d["shortcut"] = "⌃⌥D"; }},
      {"three-finger flag as text", [](Json& d) { d["threeFingerAppSwitcher"] = "yes"; }},
  };
  for (const auto& c : cases) {
    Json document = Json::parse(kFreshDocument);
    c.edit(document);
    EXPECT_FALSE(SharingPreferences::decode(bytes(document))) << c.name;
  }
  for (const char* raw : {"", "not json", "[]", "\"text\"", "null", "42", "{",
                          "{\"schemaVersion\":1", "{} trailing"}) {
    // The explicit std::string picks the text overload of bytes(); a bare const char* converts to
    // std::string and to Json alike, which would be ambiguous.
    EXPECT_FALSE(SharingPreferences::decode(bytes(std::string(raw)))) << raw;
  }
  // The first 100 bytes end right after the key "enabled" of the first device, so the text stops
  // inside nested objects.
  EXPECT_FALSE(SharingPreferences::decode(bytes(kFreshDocument.substr(0, 100))));
}

TEST(SharingPreferencesTest, SanitizeRepairs) {
  SharingPreferences preferences;
  // Two entries share kPhone: the first wins with its own name and layout, the last is dropped,
  // and the remaining order is kept.
  preferences.devices = {
      RememberedDevice(kPhone, "First", true, DeviceLayout("A", DeviceSide::left, 0.3, 0.5, 0.5)),
      RememberedDevice(kOther, "Other", false, DeviceLayout()),
      RememberedDevice(kPhone, "Second", false, DeviceLayout("B", DeviceSide::top, 0.9, 1, 1)),
  };
  // These are assigned after construction, so sanitize() meets exactly these values whatever the
  // constructors do. Offset 2 comes down to 1.25 and width 0.1 goes up to 0.2, while a NaN height
  // has no nearest bound and becomes 2/3.
  preferences.devices[1].name = " \n ";
  preferences.devices[1].layout.offset = 2;
  preferences.devices[1].layout.width = 0.1;
  preferences.devices[1].layout.height = kNaN;
  // D without Control, Option or Command fails isValid(), so the default shortcut replaces it.
  preferences.shortcut = SharingShortcut{2, false, false, false, false, "D"};
  preferences.sanitize();

  ASSERT_EQ(preferences.devices.size(), 2u);
  EXPECT_EQ(
      preferences.devices[0],
      RememberedDevice(kPhone, "First", true, DeviceLayout("A", DeviceSide::left, 0.3, 0.5, 0.5)));
  EXPECT_EQ(preferences.devices[1].id, kOther);
  EXPECT_EQ(preferences.devices[1].name, "iPhone");
  EXPECT_EQ(preferences.devices[1].layout.offset, 1.25);
  EXPECT_EQ(preferences.devices[1].layout.width, 0.2);
  EXPECT_EQ(preferences.devices[1].layout.height, 2.0 / 3.0);
  EXPECT_EQ(preferences.shortcut, SharingShortcut::defaultShortcut());

  // An absent shortcut is a legitimate state and stays absent; an invalid one, as above, is
  // replaced by the default.
  SharingPreferences noShortcut;
  noShortcut.shortcut.reset();
  noShortcut.sanitize();
  EXPECT_FALSE(noShortcut.shortcut);
}

TEST(SharingPreferencesTest, SanitizeBringsSpeedsIntoRange) {
  // Finite speeds move to the nearest bound: pointer 5 becomes 1.8 and 0.1 becomes 0.5, scroll 0
  // becomes 0.25 and 10 becomes 3.0. NaN and both infinities become 1.0 instead, so infinity does
  // not end up at the upper bound. The last row is already in range and stays as it is.
  const struct {
    double pointer, scroll, expectedPointer, expectedScroll;
  } cases[] = {
      {5, 0, 1.8, 0.25},      {0.1, 10, 0.5, 3.0},
      {kNaN, kNaN, 1.0, 1.0}, {kInfinity, -kInfinity, 1.0, 1.0},
      {1.2, 2.5, 1.2, 2.5},
  };
  for (const auto& c : cases) {
    SharingPreferences preferences;
    preferences.pointerSpeed = c.pointer;
    preferences.scrollSpeed = c.scroll;
    preferences.sanitize();
    EXPECT_EQ(preferences.pointerSpeed, c.expectedPointer) << c.pointer;
    EXPECT_EQ(preferences.scrollSpeed, c.expectedScroll) << c.scroll;
  }
}

TEST(SharingPreferencesTest, ExtremeFiniteDoublesRoundTripExactly) {
  const double values[] = {std::numeric_limits<double>::max(),
                           -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::min(),
                           std::numeric_limits<double>::denorm_min(),
                           -0.0,
                           0.1,
                           1.0 / 3.0,
                           9007199254740993.0,  // 2^53 + 1 rounds to 2^53: a whole double beyond
                           9007199254740994.0,  // exact integers
                           -4503599627370497.5,
                           1e-300,
                           123456789.125};
  SharingPreferences preferences;
  preferences.shortcut = SharingShortcut{65535, false, false, false, true, "键"};
  preferences.threeFingerAppSwitcher = true;
  preferences.schemaVersion = std::numeric_limits<int64_t>::min();
  // Takes the twelve values in threes, with i at 0, 3, 6 and 9, which makes four devices. i % 4
  // then gives 0, 3, 2 and 1, so no side index repeats.
  for (std::size_t i = 0; i + 2 < std::size(values); i += 3) {
    RememberedDevice device;
    device.id = Uuid::random();
    device.name = "名字 \n";
    device.layout.displayID = "";
    device.layout.side = allCases<DeviceSide>[i % 4];
    device.layout.offset = values[i];
    device.layout.width = values[i + 1];
    device.layout.height = values[i + 2];
    preferences.devices.push_back(device);
  }
  preferences.pointerSpeed = values[0];
  preferences.scrollSpeed = -0.0;

  const auto encoded = preferences.encode();
  ASSERT_TRUE(encoded);
  const auto decoded = SharingPreferences::decode(*encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, preferences);
  // -0.0 == 0.0 holds, so the record comparison above cannot notice a lost sign; signbit can.
  EXPECT_TRUE(std::signbit(decoded->scrollSpeed));
  EXPECT_EQ(decoded->encode(), encoded);
}

TEST(SharingPreferencesTest, EncodingFailsForValuesJsonCannotCarry) {
  // JSON has no notation for NaN or infinity, and its text must be UTF-8. \xC3 opens a two-byte
  // sequence that is not continued, and \xFF occurs nowhere in UTF-8. In each case encode()
  // answers with nothing instead of writing a substitute.
  const struct {
    const char* name;
    void (*edit)(SharingPreferences&);
  } cases[] = {
      {"NaN speed", [](SharingPreferences& p) { p.pointerSpeed = kNaN; }},
      {"infinite speed", [](SharingPreferences& p) { p.scrollSpeed = kInfinity; }},
      {"infinite offset", [](SharingPreferences& p) { p.devices[0].layout.offset = -kInfinity; }},
      {"key label not UTF-8",
       [](SharingPreferences& p) { p.shortcut->keyLabel = std::string("\xC3"); }},
      {"display id not UTF-8",
       [](SharingPreferences& p) { p.devices[0].layout.displayID = std::string("\xFF"); }},
  };
  for (const auto& c : cases) {
    SharingPreferences preferences = freshRecord();
    c.edit(preferences);
    EXPECT_FALSE(preferences.encode()) << c.name;
  }
}

TEST(SharingPreferencesTest, DecodedRecordRepairedBySanitize) {
  // Runs the two steps in the order a reader of stored data needs. decode() accepts key code 53
  // because it fits the type, but isValid() refuses it even with Control and Option on, so
  // sanitize() puts the default back.
  Json document = Json::parse(kFreshDocument);
  document["shortcut"]["keyCode"] = 53;  // Escape is never a sharing key
  document["scrollSpeed"] = 0;
  auto decoded = SharingPreferences::decode(bytes(document));
  ASSERT_TRUE(decoded);
  decoded->sanitize();
  EXPECT_EQ(decoded->shortcut, SharingShortcut::defaultShortcut());
  EXPECT_EQ(decoded->scrollSpeed, 0.25);
}

}  // namespace
}  // namespace korvane
