/*
 * Translates between ATT results and BlueZ's D-Bus error names in both directions. Going out,
 * several results can share one name; coming back, the message and the kind of request supply what
 * the name alone does not tell. Names that match nothing become the unlikely error.
 */
#include "platform/linux/bluez/att_error_names.h"

#include <cstdlib>
#include <string>

#include "platform/linux/bluez/bluez_names.h"

namespace korvane {

namespace {

constexpr uint8_t kRequestNotSupported = 0x06;
constexpr uint8_t kInsufficientAuthorization = 0x08;
constexpr uint8_t kApplicationErrorFirst = 0x80;
constexpr uint8_t kApplicationErrorLast = 0x9F;
constexpr uint8_t kAlreadyInProgress = 0xFE;

}  // namespace

std::string_view bluezErrorName(AttResult result) {
  // There is no default, so a value outside the enumeration also ends at the unlikely error below
  // the switch.
  switch (result) {
    case AttResult::success:
      return {};
    case AttResult::readNotPermitted:
    case AttResult::writeNotPermitted:
      return bluez::kErrorNotPermitted;
    case AttResult::invalidOffset:
      return bluez::kErrorInvalidOffset;
    case AttResult::invalidAttributeValueLength:
      return bluez::kErrorInvalidValueLength;
    case AttResult::unlikelyError:
      break;
  }
  return bluez::kErrorUnlikely;
}

uint8_t attCodeForBluezError(std::string_view name, std::string_view message, bool write) {
  if (name == bluez::kErrorFailed) {
    // A number in the application range is sent as it is; other text is the first of the range.
    const std::string text(message);
    char* end = nullptr;
    // Base 0 accepts decimal, hexadecimal and octal, so "129" and "0x81" both give 0x81. strtol
    // needs a terminated string, which a string_view does not promise, hence the copy.
    const long code = std::strtol(text.c_str(), &end, 0);
    // The whole text must be a number: an empty message or "0x81 busy" gives 0x80.
    if (end == text.c_str() || *end != '\0')
      return kApplicationErrorFirst;
    // A number outside the range, such as "0x20", becomes the unlikely error instead.
    if (code >= kApplicationErrorFirst && code <= kApplicationErrorLast) {
      return static_cast<uint8_t>(code);
    }
    return rawValue(AttResult::unlikelyError);
  }
  if (name == bluez::kErrorNotSupported)
    return kRequestNotSupported;
  if (name == bluez::kErrorNotAuthorized)
    return kInsufficientAuthorization;
  if (name == bluez::kErrorInvalidValueLength)
    return rawValue(AttResult::invalidAttributeValueLength);
  if (name == bluez::kErrorInvalidOffset)
    return rawValue(AttResult::invalidOffset);
  if (name == bluez::kErrorInProgress)
    return kAlreadyInProgress;
  if (name == bluez::kErrorNotPermitted) {
    return rawValue(write ? AttResult::writeNotPermitted : AttResult::readNotPermitted);
  }
  return rawValue(AttResult::unlikelyError);
}

}  // namespace korvane
