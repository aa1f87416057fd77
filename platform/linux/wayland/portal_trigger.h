#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvane {

// The GlobalShortcuts portal's trigger text ("CTRL+ALT+d") for a Mac key code
// with HotKeyService modifier bits: the modifiers by their xkbcommon names, Command as LOGO (the
// Super key the capture reads as Command), the key by its keysym name on a US layout. Absent for
// a key without a keysym of its own here; the portal is then asked without a preferred trigger.
[[nodiscard]] std::optional<std::string> portalTrigger(uint16_t macKeyCode, uint32_t modifiers);

}  // namespace korvane
