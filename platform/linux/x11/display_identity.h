#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/uuid.h"

namespace korvane {

// What an EDID block says about the display it came from.
struct EdidInfo {
  std::string manufacturer;  // three letters, "DEL"
  uint16_t product = 0;
  uint32_t serial = 0;
  std::string name;        // the monitor name descriptor; may be empty
  std::string serialText;  // the serial number descriptor; may be empty

  friend bool operator==(const EdidInfo&, const EdidInfo&) = default;
};

// Reads the base block of an EDID; absent when it is shorter than 128 bytes or its header or
// checksum is wrong.
[[nodiscard]] std::optional<EdidInfo> parseEdid(std::span<const uint8_t> edid);

// The persistent identity of a display: from its EDID (manufacturer, product, serial) when there
// is one, so it follows the monitor from connector to connector, else from the connector's name.
[[nodiscard]] Uuid displayUuid(const std::optional<EdidInfo>& edid, std::string_view connector);

}  // namespace korvane
