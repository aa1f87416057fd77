/*
 * Turns a set of device facts into one status text by testing them in a fixed order and returning
 * at the first match.
 */
#include "app/device_status.h"

#include "app/app_texts.h"

namespace korvane {

std::string_view deviceStatusText(const DeviceStatusFacts& facts) {
  if (!facts.enabled)
    return app_text::kStatusDisabled;
  if (!facts.sharingEnabled)
    return app_text::kStatusPaused;
  // Tested ahead of permission and layout, so a device in control reads as controlling even if
  // either is false.
  if (facts.active)
    return app_text::kStatusControlling;
  if (facts.awaitingReenable)
    return app_text::kStatusAwaitingReenable;
  if (!facts.permission)
    return app_text::kStatusNeedsAccessibility;
  if (!facts.inputReady)
    return app_text::kStatusInputNotReady;
  if (!facts.layoutValid)
    return app_text::kStatusRearrange;
  // The tests below dereference `host`, so this one must stay ahead of them.
  if (!facts.host)
    return app_text::kStatusNotConnected;
  if (facts.host->withheld)
    return app_text::kStatusOtherPhoneConnected;
  if (facts.host->stalled)
    return app_text::kStatusStalled;
  if (!facts.host->keyboard)
    return app_text::kStatusConnecting;
  if (!facts.host->relative || !facts.host->absolute)
    return app_text::kStatusNeedsAssistiveTouch;
  return app_text::kStatusReady;
}

}  // namespace korvane
