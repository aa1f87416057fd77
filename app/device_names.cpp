#include "app/device_names.h"

#include <utf8proc.h>

namespace korvane {

bool isBlankName(std::string_view name) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(name.data());
  const auto length = static_cast<utf8proc_ssize_t>(name.size());
  utf8proc_ssize_t offset = 0;
  while (offset < length) {
    utf8proc_int32_t c = 0;
    const utf8proc_ssize_t step = utf8proc_iterate(bytes + offset, length - offset, &c);
    if (step <= 0)
      return false;  // a byte that is not UTF-8 is kept as a character of the name
    const bool lineControl = (c >= 0x09 && c <= 0x0D) || c == 0x85;
    const auto category = utf8proc_category(c);
    if (!lineControl && category != UTF8PROC_CATEGORY_ZS && category != UTF8PROC_CATEGORY_ZL &&
        category != UTF8PROC_CATEGORY_ZP)
      return false;
    offset += step;
  }
  return true;
}

}  // namespace korvane
