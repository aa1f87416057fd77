#pragma once

#include <string>
#include <string_view>

#include "core/device_layout.h"
#include "core/uuid.h"

namespace korvane {

// One remembered phone. `id` is also the phone's Bluetooth central identifier.
struct RememberedDevice {
  static constexpr std::size_t kMaxNameCharacters = 32;
  static constexpr std::string_view kDefaultName = "iPhone";

  Uuid id;
  std::string name{kDefaultName};
  bool enabled = true;
  DeviceLayout layout;

  RememberedDevice() = default;
  // Normalises the name; the other values are stored as given.
  RememberedDevice(const Uuid& deviceId,
                   std::string_view deviceName,
                   bool isEnabled,
                   DeviceLayout deviceLayout);

  // Trims Unicode white space and line breaks from both ends, keeps the first 32 user-perceived
  // characters, and falls back to "iPhone" when nothing is left. Bytes that are not UTF-8 become
  // U+FFFD, so that every name can be stored as JSON.
  [[nodiscard]] static std::string normalizedName(std::string_view text);

  friend bool operator==(const RememberedDevice&, const RememberedDevice&) = default;
};

}  // namespace korvane
