// Arbitrary bytes into the preferences decoder. Whatever record comes out must survive repair and
// a round trip through its stored form unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/sharing_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const korvane::Bytes input(std::span(data, size));
  auto record = korvane::SharingPreferences::decode(input);
  if (!record)
    return 0;
  record->sanitize();
  // A repaired record holds only finite numbers and the decoder's UTF-8 text: always storable.
  const auto encoded = record->encode();
  if (!encoded)
    std::abort();
  const auto again = korvane::SharingPreferences::decode(*encoded);
  if (!again || !(*again == *record))
    std::abort();
  return 0;
}
