#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// Readers for the variant at the read position of an sd-bus message. Each answers no value, and
// reads nothing, when the variant holds another type.
[[nodiscard]] bool variantHolds(sd_bus_message* m, std::string_view type);
std::optional<std::string> variantText(sd_bus_message* m, const char* type = "s");
std::optional<bool> variantBool(sd_bus_message* m);
std::optional<uint16_t> variantUint16(sd_bus_message* m);
std::optional<uint32_t> variantUint32(sd_bus_message* m);
std::optional<std::vector<std::string>> variantTexts(sd_bus_message* m);
// Reads the 'as' at the read position.
std::optional<std::vector<std::string>> readTexts(sd_bus_message* m);

// Keeps a value read above in `field`; answers whether there was one (what readDictionary's
// `each` answers).
template <class T, class Field>
bool keep(std::optional<T> value, Field& field) {
  if (value)
    field = std::move(*value);
  return value.has_value();
}

// Writers of one value at the write position, by D-Bus type.
int appendText(sd_bus_message* m, const std::string& text);                 // s
int appendPath(sd_bus_message* m, const std::string& path);                 // o
int appendBool(sd_bus_message* m, bool value);                              // b
int appendUint16(sd_bus_message* m, uint16_t value);                        // q
int appendBytes(sd_bus_message* m, std::span<const uint8_t> bytes);         // ay
int appendTexts(sd_bus_message* m, const std::vector<std::string>& texts);  // as

// Calls `each(key)` for every entry of the a{sv} at the read position; `each` reads the value and
// answers true, or answers false to have it skipped.
template <class Each>
int readDictionary(sd_bus_message* m, Each each) {
  int r = sd_bus_message_enter_container(m, 'a', "{sv}");
  if (r < 0)
    return r;
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    if ((r = sd_bus_message_read_basic(m, 's', &key)) < 0)
      return r;
    if (!each(std::string_view(key)) && (r = sd_bus_message_skip(m, "v")) < 0)
      return r;
    if ((r = sd_bus_message_exit_container(m)) < 0)
      return r;
  }
  if (r < 0)
    return r;
  return sd_bus_message_exit_container(m);
}

}  // namespace korvane
