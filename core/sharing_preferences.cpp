/*
 * Converts the settings record to and from JSON and repairs its values. Reading has two paths:
 * decode() refuses a document as soon as a required field is missing or has the wrong type, while
 * salvage() first replaces bytes that are not UTF-8 and then takes each field on its own, with
 * defaults for the rest. Neither path repairs ranges, names or duplicate ids; that is left to
 * sanitize(), called on the result. encode() builds the document from the record. These entry
 * points catch the JSON library's exceptions and answer no value instead.
 */
#include "core/sharing_preferences.h"

#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <span>
#include <string>
#include <utility>

namespace korvane {
namespace {

// Keys stay in the record's field order when written.
using Json = nlohmann::ordered_json;

// A non-finite value takes the fallback instead of the nearest bound. As a pointer speed, 9
// becomes 1.8, but infinity becomes 1.0.
double clampedOr(double value, double lo, double hi, double fallback) {
  if (!std::isfinite(value))
    return fallback;
  return std::min(std::max(value, lo), hi);
}

// --- reading: every helper answers no value for a missing key or a wrong type ---

const Json* member(const Json& object, const char* key) {
  // The returned pointer points into the document, so it must not be used after the document is
  // gone or changed.
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<bool> readBool(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_boolean())
    return std::nullopt;
  return value->get<bool>();
}

std::optional<double> readNumber(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number())
    return std::nullopt;
  // The unsigned test has to come first, because is_number_integer() is also true for unsigned
  // values. Read as int64_t, a number above that type's maximum would turn negative.
  if (value->is_number_unsigned())
    return static_cast<double>(value->get<uint64_t>());
  if (value->is_number_integer())
    return static_cast<double>(value->get<int64_t>());
  return value->get<double>();
}

// A whole number in [lo, hi]; 7.0 reads as 7, 7.5 is no integer.
std::optional<int64_t> readInteger(const Json& object, const char* key, int64_t lo, int64_t hi) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_number())
    return std::nullopt;
  int64_t result = 0;
  if (value->is_number_unsigned()) {
    const auto raw = value->get<uint64_t>();
    // Refused before the cast, which would otherwise wrap: 2^63 would become the lowest int64_t.
    if (raw > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return std::nullopt;
    result = static_cast<int64_t>(raw);
  } else if (value->is_number_integer()) {
    result = value->get<int64_t>();
  } else {
    const double raw = value->get<double>();
    // 2^63 is the first double beyond int64_t.
    constexpr double kLimit = 9223372036854775808.0;
    // The lower bound is inclusive because -2^63 fits, while the upper one is not. The test runs
    // before the cast, since converting a double outside the target's range is undefined.
    if (!(raw >= -kLimit && raw < kLimit) || std::trunc(raw) != raw)
      return std::nullopt;
    result = static_cast<int64_t>(raw);
  }
  if (result < lo || result > hi)
    return std::nullopt;
  return result;
}

std::optional<std::string> readString(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string())
    return std::nullopt;
  return value->get<std::string>();
}

const Json* readObject(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_object())
    return nullptr;
  return value;
}

std::optional<DeviceLayout> readLayout(const Json& object) {
  auto displayID = readString(object, "displayID");
  const auto sideText = readString(object, "side");
  const auto offset = readNumber(object, "offset");
  const auto width = readNumber(object, "width");
  const auto height = readNumber(object, "height");
  if (!displayID || !sideText || !offset || !width || !height)
    return std::nullopt;
  // An unknown side name refuses the layout and, through readDevice() and readPreferences(), the
  // whole document.
  const auto side = fromRaw<DeviceSide>(std::string_view(*sideText));
  if (!side)
    return std::nullopt;
  // As read: the preferences' sanitize() repairs ranges.
  DeviceLayout layout;
  layout.displayID = std::move(*displayID);
  layout.side = *side;
  layout.offset = *offset;
  layout.width = *width;
  layout.height = *height;
  return layout;
}

std::optional<RememberedDevice> readDevice(const Json& object) {
  if (!object.is_object())
    return std::nullopt;
  const auto idText = readString(object, "id");
  auto name = readString(object, "name");
  const auto enabled = readBool(object, "enabled");
  const Json* layoutObject = readObject(object, "layout");
  if (!idText || !name || !enabled || layoutObject == nullptr)
    return std::nullopt;
  const auto id = Uuid::parse(*idText);
  auto layout = readLayout(*layoutObject);
  if (!id || !layout)
    return std::nullopt;
  // As read: the preferences' sanitize() normalises the name.
  RememberedDevice device;
  device.id = *id;
  device.name = std::move(*name);
  device.enabled = *enabled;
  device.layout = std::move(*layout);
  return device;
}

std::optional<SharingShortcut> readShortcut(const Json& object) {
  // The bounds make the narrowing cast below exact: 65535 passes, while 65536 makes the whole
  // shortcut unreadable.
  const auto keyCode = readInteger(object, "keyCode", 0, std::numeric_limits<uint16_t>::max());
  const auto control = readBool(object, "control");
  const auto option = readBool(object, "option");
  const auto shift = readBool(object, "shift");
  const auto command = readBool(object, "command");
  auto keyLabel = readString(object, "keyLabel");
  if (!keyCode || !control || !option || !shift || !command || !keyLabel)
    return std::nullopt;
  return SharingShortcut{
      static_cast<uint16_t>(*keyCode), *control, *option, *shift, *command, std::move(*keyLabel)};
}

std::optional<SharingPreferences> readPreferences(const Json& document) {
  if (!document.is_object())
    return std::nullopt;
  SharingPreferences result;
  // The bounds are those of int64_t itself, so no schema version is refused for its value here.
  const auto schemaVersion =
      readInteger(document, "schemaVersion", std::numeric_limits<int64_t>::min(),
                  std::numeric_limits<int64_t>::max());
  const Json* devices = member(document, "devices");
  const auto sharingEnabled = readBool(document, "sharingEnabled");
  const auto autoReconnect = readBool(document, "autoReconnect");
  const auto edgeHints = readBool(document, "edgeHints");
  const auto pointerSpeed = readNumber(document, "pointerSpeed");
  const auto scrollSpeed = readNumber(document, "scrollSpeed");
  const auto reverseScroll = readBool(document, "reverseScroll");
  // These fields are required, while shortcut and threeFingerAppSwitcher below may be missing or
  // null.
  if (!schemaVersion || devices == nullptr || !devices->is_array() || !sharingEnabled ||
      !autoReconnect || !edgeHints || !pointerSpeed || !scrollSpeed || !reverseScroll) {
    return std::nullopt;
  }
  result.schemaVersion = *schemaVersion;
  result.devices.reserve(devices->size());
  for (const Json& entry : *devices) {
    auto device = readDevice(entry);
    // One unreadable device refuses the whole document here; salvagePreferences() drops just that
    // entry.
    if (!device)
      return std::nullopt;
    result.devices.push_back(std::move(*device));
  }
  result.sharingEnabled = *sharingEnabled;
  result.autoReconnect = *autoReconnect;
  result.edgeHints = *edgeHints;
  result.pointerSpeed = *pointerSpeed;
  result.scrollSpeed = *scrollSpeed;
  result.reverseScroll = *reverseScroll;

  // A new record starts with the default shortcut. Without this reset, a record saved with no
  // shortcut would come back with the default one, because writing leaves an absent shortcut out.
  result.shortcut.reset();
  if (const Json* shortcut = member(document, "shortcut"); shortcut && !shortcut->is_null()) {
    if (!shortcut->is_object())
      return std::nullopt;
    result.shortcut = readShortcut(*shortcut);
    if (!result.shortcut)
      return std::nullopt;
  }
  if (const Json* flag = member(document, "threeFingerAppSwitcher"); flag && !flag->is_null()) {
    // A wrong type refuses the document here, whereas salvagePreferences() leaves the flag absent.
    if (!flag->is_boolean())
      return std::nullopt;
    result.threeFingerAppSwitcher = flag->get<bool>();
  }
  return result;
}

// --- salvaging: each field on its own, a default where it cannot be read ---

// Bytes that are not UTF-8 become U+FFFD, so that one bad name does not hide the whole record.
std::string validUtf8(std::span<const uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto length = static_cast<utf8proc_ssize_t>(bytes.size());
  utf8proc_ssize_t offset = 0;
  while (offset < length) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t step = utf8proc_iterate(bytes.data() + offset, length - offset, &c);
    // Advancing by a single byte lets decoding resume at the next possible character start: the
    // bytes 41 FF 42 become A, U+FFFD, B, and a cut-off E2 82 at the end gives two U+FFFD.
    if (step <= 0) {
      out += "\xEF\xBF\xBD";
      offset += 1;
    } else {
      out.append(reinterpret_cast<const char*>(bytes.data() + offset),
                 static_cast<std::size_t>(step));
      offset += step;
    }
  }
  return out;
}

DeviceLayout salvageLayout(const Json* object) {
  // The layout starts with its defaults, which are returned as they stand when the stored layout
  // is missing or no object.
  DeviceLayout layout;
  if (object == nullptr || !object->is_object())
    return layout;
  // A display id that cannot be read leaves the phone unplaced, not forgotten.
  layout.displayID = readString(*object, "displayID").value_or("");
  if (const auto side = readString(*object, "side")) {
    // An unknown side name keeps the default side.
    layout.side = fromRaw<DeviceSide>(std::string_view(*side)).value_or(layout.side);
  }
  layout.offset = readNumber(*object, "offset").value_or(layout.offset);
  layout.width = readNumber(*object, "width").value_or(layout.width);
  layout.height = readNumber(*object, "height").value_or(layout.height);
  return layout;
}

// No value only without an id: the id is the phone.
std::optional<RememberedDevice> salvageDevice(const Json& object) {
  if (!object.is_object())
    return std::nullopt;
  const auto idText = readString(object, "id");
  const auto id = idText ? Uuid::parse(*idText) : std::nullopt;
  if (!id)
    return std::nullopt;
  RememberedDevice device;
  device.id = *id;
  // The default name replaces one that is missing or no string; an empty string is kept as read.
  device.name = readString(object, "name").value_or(std::string(RememberedDevice::kDefaultName));
  device.enabled = readBool(object, "enabled").value_or(device.enabled);
  // member() may answer null here, which salvageLayout() accepts.
  device.layout = salvageLayout(member(object, "layout"));
  return device;
}

SharingPreferences salvagePreferences(const Json& document) {
  // The record starts with its defaults, so passing a field to its own value_or() keeps the
  // default where nothing can be read.
  SharingPreferences result;
  result.schemaVersion = readInteger(document, "schemaVersion", std::numeric_limits<int64_t>::min(),
                                     std::numeric_limits<int64_t>::max())
                             .value_or(result.schemaVersion);
  // Entries without a readable id are skipped and the others keep their order. When the value is
  // missing or no array, the list stays empty.
  if (const Json* devices = member(document, "devices"); devices && devices->is_array()) {
    for (const Json& entry : *devices) {
      if (auto device = salvageDevice(entry))
        result.devices.push_back(std::move(*device));
    }
  }
  result.sharingEnabled = readBool(document, "sharingEnabled").value_or(result.sharingEnabled);
  result.autoReconnect = readBool(document, "autoReconnect").value_or(result.autoReconnect);
  result.edgeHints = readBool(document, "edgeHints").value_or(result.edgeHints);
  result.pointerSpeed = readNumber(document, "pointerSpeed").value_or(result.pointerSpeed);
  result.scrollSpeed = readNumber(document, "scrollSpeed").value_or(result.scrollSpeed);
  result.reverseScroll = readBool(document, "reverseScroll").value_or(result.reverseScroll);
  // A missing shortcut is no shortcut, as when decoding; one that cannot be read is the default.
  result.shortcut.reset();
  if (const Json* shortcut = member(document, "shortcut"); shortcut && !shortcut->is_null()) {
    // readShortcut() is all or nothing: a single unreadable field gives the whole default
    // shortcut, not a mix of stored and default parts.
    result.shortcut = shortcut->is_object() ? readShortcut(*shortcut) : std::nullopt;
    if (!result.shortcut)
      result.shortcut = SharingShortcut::defaultShortcut();
  }
  if (const Json* flag = member(document, "threeFingerAppSwitcher"); flag && flag->is_boolean()) {
    result.threeFingerAppSwitcher = flag->get<bool>();
  }
  return result;
}

// --- writing ---

// Whole values below 2^53 go out as integers (1.0 as 1), the rest as the shortest text that reads
// back to the same double. No value for a non-finite number.
std::optional<Json> number(double value) {
  if (!std::isfinite(value))
    return std::nullopt;
  constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
  // Minus zero is kept out of this branch, because the integer 0 would lose its sign.
  if (std::trunc(value) == value && std::abs(value) < kExactIntegers &&
      !(value == 0 && std::signbit(value))) {
    return Json(static_cast<int64_t>(value));
  }
  return Json(value);
}

std::optional<Json> writeDevice(const RememberedDevice& device) {
  // Converted up front, so that a non-finite number refuses the device, and with it the whole
  // document, before any object is built.
  const auto offset = number(device.layout.offset);
  const auto width = number(device.layout.width);
  const auto height = number(device.layout.height);
  if (!offset || !width || !height)
    return std::nullopt;
  Json layout = Json::object();
  layout["displayID"] = device.layout.displayID;
  layout["side"] = std::string(rawValue(device.layout.side));
  layout["offset"] = *offset;
  layout["width"] = *width;
  layout["height"] = *height;
  Json object = Json::object();
  object["id"] = device.id.uuidString();
  object["name"] = device.name;
  object["enabled"] = device.enabled;
  object["layout"] = std::move(layout);
  return object;
}

std::optional<Json> writePreferences(const SharingPreferences& preferences) {
  const auto pointerSpeed = number(preferences.pointerSpeed);
  const auto scrollSpeed = number(preferences.scrollSpeed);
  if (!pointerSpeed || !scrollSpeed)
    return std::nullopt;
  Json devices = Json::array();
  for (const auto& device : preferences.devices) {
    auto object = writeDevice(device);
    if (!object)
      return std::nullopt;
    devices.push_back(std::move(*object));
  }
  // Json keeps insertion order, so moving one of these assignments changes the stored text.
  Json document = Json::object();
  document["schemaVersion"] = preferences.schemaVersion;
  document["devices"] = std::move(devices);
  document["sharingEnabled"] = preferences.sharingEnabled;
  document["autoReconnect"] = preferences.autoReconnect;
  document["edgeHints"] = preferences.edgeHints;
  document["pointerSpeed"] = *pointerSpeed;
  document["scrollSpeed"] = *scrollSpeed;
  document["reverseScroll"] = preferences.reverseScroll;
  // An absent shortcut is left out of the document, which both readers take as no shortcut.
  if (const auto& shortcut = preferences.shortcut) {
    Json object = Json::object();
    object["keyCode"] = shortcut->keyCode;
    object["control"] = shortcut->control;
    object["option"] = shortcut->option;
    object["shift"] = shortcut->shift;
    object["command"] = shortcut->command;
    object["keyLabel"] = shortcut->keyLabel;
    document["shortcut"] = std::move(object);
  }
  if (preferences.threeFingerAppSwitcher) {
    document["threeFingerAppSwitcher"] = *preferences.threeFingerAppSwitcher;
  }
  return document;
}

}  // namespace

// Rebuilds the device list in one pass. insert() reports false for an id already seen, so the ids
// A, B, A leave the first A and then B, in their old order.
void SharingPreferences::sanitize() {
  std::set<Uuid> seen;
  std::vector<RememberedDevice> kept;
  kept.reserve(devices.size());
  for (auto& device : devices) {
    if (!seen.insert(device.id).second)
      continue;
    device.layout.sanitize();
    device.name = RememberedDevice::normalizedName(device.name);
    // This leaves a moved-from entry behind, which is why devices is replaced as a whole after the
    // loop.
    kept.push_back(std::move(device));
  }
  devices = std::move(kept);
  pointerSpeed = clampedOr(pointerSpeed, kMinPointerSpeed, kMaxPointerSpeed, kDefaultPointerSpeed);
  scrollSpeed = clampedOr(scrollSpeed, kMinScrollSpeed, kMaxScrollSpeed, kDefaultScrollSpeed);
  // An absent shortcut is left alone, so sanitizing does not bring one back.
  if (shortcut && !shortcut->isValid())
    shortcut = SharingShortcut::defaultShortcut();
}

std::optional<SharingPreferences> SharingPreferences::decode(const Bytes& data) {
  try {
    // With exceptions off, malformed text yields a discarded value instead of throwing. The catch
    // below covers what the library may still throw while values are read.
    const Json document =
        Json::parse(data.begin(), data.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
      return std::nullopt;
    return readPreferences(document);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<SharingPreferences> SharingPreferences::salvage(const Bytes& data) {
  try {
    // Has to come before parsing, because the parser refuses text that is not UTF-8 and a single
    // bad byte would then lose the whole record.
    const std::string text = validUtf8(data.span());
    const Json document = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    // This also turns away malformed JSON, since a discarded value is no object.
    if (!document.is_object())
      return std::nullopt;
    return salvagePreferences(document);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<Bytes> SharingPreferences::encode() const {
  try {
    const auto document = writePreferences(*this);
    if (!document)
      return std::nullopt;
    // An indent of -1 gives the compact form. The strict handler throws on text that is not UTF-8,
    // and the catch below turns that into no value, so no silently altered text is returned.
    const std::string text = document->dump(-1, ' ', false, Json::error_handler_t::strict);
    return Bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace korvane
