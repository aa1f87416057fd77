/*
 * Decides whether text is a single address by splitting it at the first colon, checking the scheme
 * before it, and requiring printable ASCII throughout.
 */
#include "app/url_opener.h"

#include <algorithm>

namespace korvane {

bool isUrl(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto schemeCharacter = [&](char c) {
    return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  };
  auto printable = [](char c) {
    // Where char is signed, bytes from 0x80 up are negative; unsigned, 0xC3 is 195.
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F;
  };
  const std::string_view scheme = text.substr(0, colon);
  // front() needs a non-empty scheme, which the colon == 0 check guarantees.
  return alpha(scheme.front()) && std::all_of(scheme.begin(), scheme.end(), schemeCharacter) &&
         std::all_of(text.begin(), text.end(), printable);
}

}  // namespace korvane
