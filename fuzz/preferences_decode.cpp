// Arbitrary bytes into the preferences decoder. Whatever record comes out must survive repair and
// a round trip through its stored form unchanged; salvaging agrees with decoding where that works,
// and what it salvages can be stored.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/sharing_preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const korvane::Bytes input(std::span(data, size));
  auto record = korvane::SharingPreferences::decode(input);
  auto salvaged = korvane::SharingPreferences::salvage(input);
  if (!record) {
    if (salvaged) {
      // What is salvaged is stored as a proper record.
      salvaged->sanitize();
      const auto encoded = salvaged->encode();
      if (!encoded || !(korvane::SharingPreferences::decode(*encoded) == salvaged))
        std::abort();
    }
    return 0;
  }
  if (!(salvaged == record))
    std::abort();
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
