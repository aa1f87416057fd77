#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/remembered_device.h"
#include "core/sharing_shortcut.h"

namespace korvane {

// Every user setting, stored as one JSON document under kStorageKey.
struct SharingPreferences {
  static constexpr std::string_view kStorageKey = "sharingPreferences.v1";

  static constexpr double kDefaultPointerSpeed = 1.0;
  static constexpr double kMinPointerSpeed = 0.5;
  static constexpr double kMaxPointerSpeed = 1.8;
  static constexpr double kDefaultScrollSpeed = 1.0;
  static constexpr double kMinScrollSpeed = 0.25;
  static constexpr double kMaxScrollSpeed = 3.0;

  int64_t schemaVersion = 1;
  // In the user's order, which is also the routing tie-break.
  std::vector<RememberedDevice> devices;
  bool sharingEnabled = true;
  bool autoReconnect = true;
  bool edgeHints = true;
  double pointerSpeed = kDefaultPointerSpeed;
  double scrollSpeed = kDefaultScrollSpeed;
  bool reverseScroll = false;
  // Absent means no shortcut at all.
  std::optional<SharingShortcut> shortcut = SharingShortcut::defaultShortcut();
  std::optional<bool> threeFingerAppSwitcher;

  // Repairs a record read from storage: drops later duplicates of a device id, sanitizes layouts
  // and names, brings the speeds into range and replaces an invalid shortcut by the default.
  void sanitize();

  // The record from its stored JSON form; no value for anything that is not a complete, well-typed
  // document. Does not sanitize. Never throws.
  static std::optional<SharingPreferences> decode(const Bytes& data);
  // For a document that does not decode: every field that can be read on its own, the default
  // for the others, and every device whose id can be read (with defaults for its other fields).
  // Bytes that are not UTF-8 read as U+FFFD. No value when the data is no JSON object at all.
  // Equal to decode() wherever that has a value. Does not sanitize. Never throws.
  static std::optional<SharingPreferences> salvage(const Bytes& data);
  // The compact JSON form; no value when the record holds something JSON cannot carry (a
  // non-finite number, text that is not UTF-8). Never throws.
  [[nodiscard]] std::optional<Bytes> encode() const;

  friend bool operator==(const SharingPreferences&, const SharingPreferences&) = default;
};

}  // namespace korvane
