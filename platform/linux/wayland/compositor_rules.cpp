/*
 * Picks the rule set for a desktop from the first list entry it knows.
 */
#include "platform/linux/wayland/compositor_rules.h"

namespace korvane {

CompositorRules CompositorRules::forDesktop(std::string_view currentDesktop) {
  while (!currentDesktop.empty()) {
    const auto colon = currentDesktop.find(':');
    // Without a colon the length is npos, which takes the whole rest.
    const std::string_view name = currentDesktop.substr(0, colon);
    if (name == "GNOME")
      return gnome();
    if (name == "KDE")
      return kde();
    if (colon == std::string_view::npos)
      break;
    currentDesktop.remove_prefix(colon + 1);
  }
  return conservative();
}

}  // namespace korvane
