/*
 * Normalises a phone's name by code point rather than by byte. normalizedName decodes the text
 * with codePoints, narrows a range past the white space at both ends, encodes what remains as
 * UTF-8 and then cuts it to length. Malformed bytes are replaced during decoding, so the later
 * steps work on valid code points.
 */
#include "core/remembered_device.h"

#include <utf8proc.h>

#include <utility>
#include <vector>

#include "core/text.h"

namespace korvane {
namespace {

constexpr utf8proc_int32_t kReplacementCharacter = 0xFFFD;

// Tabs, line breaks and U+0085 are tested by value because Unicode files them under control
// characters, which the separator categories below do not include.
bool isWhiteSpaceOrNewline(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85)
    return true;
  const auto category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

std::vector<utf8proc_int32_t> codePoints(std::string_view text) {
  std::vector<utf8proc_int32_t> result;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto length = static_cast<utf8proc_ssize_t>(text.size());
  utf8proc_ssize_t offset = 0;
  while (offset < length) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t step = utf8proc_iterate(bytes + offset, length - offset, &c);
    // A malformed sequence gives a negative step. Advancing by one byte keeps the loop moving and
    // resumes at the next byte, so 'a', 0xFF, 'b' decodes to three code points.
    if (step <= 0) {
      result.push_back(kReplacementCharacter);
      offset += 1;
    } else {
      result.push_back(c);
      offset += step;
    }
  }
  return result;
}

}  // namespace

RememberedDevice::RememberedDevice(const Uuid& deviceId,
                                   std::string_view deviceName,
                                   bool isEnabled,
                                   DeviceLayout deviceLayout)
    : id(deviceId),
      name(normalizedName(deviceName)),
      enabled(isEnabled),
      layout(std::move(deviceLayout)) {}

std::string RememberedDevice::normalizedName(std::string_view text) {
  const auto points = codePoints(text);
  std::size_t first = 0;
  std::size_t last = points.size();
  while (first < last && isWhiteSpaceOrNewline(points[first]))
    ++first;
  while (last > first && isWhiteSpaceOrNewline(points[last - 1]))
    --last;
  std::string trimmed;
  trimmed.reserve(text.size());
  for (std::size_t i = first; i < last; ++i) {
    utf8proc_uint8_t buffer[4];
    const auto n = utf8proc_encode_char(points[i], buffer);
    trimmed.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  // Cutting after the trim keeps leading spaces from using up the 32 characters.
  std::string result = characterPrefix(trimmed, kMaxNameCharacters);
  if (result.empty())
    return std::string(kDefaultName);
  return result;
}

}  // namespace korvane
