/*
 * Reads and writes single typed values at the current position of an sd-bus message. The variant
 * readers first peek at the type through variantHolds(), so a mismatch leaves the position alone
 * and the caller can still skip the value. After a match they enter the variant, read and exit.
 * The writers pass on sd-bus's result, negative on failure.
 */
#include "platform/linux/dbus/bus_variant.h"

#include <cstdlib>

namespace korvane {

namespace {

// T must be the C type sd-bus stores for `type`, such as const char* for "s" or int for "b",
// because the read writes through its address. Only type[0] is read, so `type` has to be a single
// basic type.
template <class T>
std::optional<T> basic(sd_bus_message* m, const char* type) {
  if (!variantHolds(m, type))
    return std::nullopt;
  T value{};
  if (sd_bus_message_enter_container(m, 'v', type) < 0)
    return std::nullopt;
  if (sd_bus_message_read_basic(m, type[0], &value) < 0)
    return std::nullopt;
  if (sd_bus_message_exit_container(m) < 0)
    return std::nullopt;
  return value;
}

}  // namespace

bool variantHolds(sd_bus_message* m, std::string_view type) {
  char kind = 0;
  const char* contents = nullptr;
  return sd_bus_message_peek_type(m, &kind, &contents) > 0 && kind == 'v' && contents != nullptr &&
         std::string_view(contents) == type;
}

std::optional<std::string> variantText(sd_bus_message* m, const char* type) {
  auto value = basic<const char*>(m, type);
  if (!value || *value == nullptr)
    return std::nullopt;
  // The text belongs to the message, so it is copied to outlive it.
  return std::string(*value);
}

std::optional<bool> variantBool(sd_bus_message* m) {
  auto value = basic<int>(m, "b");
  if (!value)
    return std::nullopt;
  return *value != 0;
}

std::optional<uint16_t> variantUint16(sd_bus_message* m) {
  return basic<uint16_t>(m, "q");
}

std::optional<uint32_t> variantUint32(sd_bus_message* m) {
  return basic<uint32_t>(m, "u");
}

std::optional<std::vector<std::string>> readTexts(sd_bus_message* m) {
  char** values = nullptr;
  if (sd_bus_message_read_strv(m, &values) < 0)
    return std::nullopt;
  std::vector<std::string> out;
  // An empty array gives an empty vector, not a missing value; a null list skips the loop and may
  // be freed.
  for (char** v = values; v != nullptr && *v != nullptr; ++v) {
    out.emplace_back(*v);
    std::free(*v);  // sd-bus hands out malloc'd strings
  }
  std::free(values);
  return out;
}

std::optional<std::vector<std::string>> variantTexts(sd_bus_message* m) {
  if (!variantHolds(m, "as"))
    return std::nullopt;
  if (sd_bus_message_enter_container(m, 'v', "as") < 0)
    return std::nullopt;
  auto out = readTexts(m);
  if (sd_bus_message_exit_container(m) < 0)
    return std::nullopt;
  return out;
}

int appendText(sd_bus_message* m, const std::string& text) {
  return sd_bus_message_append_basic(m, 's', text.c_str());
}

int appendPath(sd_bus_message* m, const std::string& path) {
  return sd_bus_message_append_basic(m, 'o', path.c_str());
}

int appendBool(sd_bus_message* m, bool value) {
  const int raw = value ? 1 : 0;  // sd-bus reads a 'b' as an int
  return sd_bus_message_append_basic(m, 'b', &raw);
}

int appendUint16(sd_bus_message* m, uint16_t value) {
  return sd_bus_message_append_basic(m, 'q', &value);
}

int appendBytes(sd_bus_message* m, std::span<const uint8_t> bytes) {
  return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
}

int appendTexts(sd_bus_message* m, const std::vector<std::string>& texts) {
  // Opened even for no texts, which writes an empty array. A failure midway leaves it open, so the
  // caller has to give the message up.
  int r = sd_bus_message_open_container(m, 'a', "s");
  if (r < 0)
    return r;
  for (const auto& t : texts) {
    if ((r = sd_bus_message_append_basic(m, 's', t.c_str())) < 0)
      return r;
  }
  return sd_bus_message_close_container(m);
}

}  // namespace korvane
