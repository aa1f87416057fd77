#pragma once

#include <QFont>

namespace korvane {

// The interface's face: Simplified Chinese forms, set by name. Left to fontconfig, a machine with
// only Noto CJK and no Chinese locale draws the Han characters with the Japanese forms.
[[nodiscard]] QFont interfaceFont();

// Makes it the application's font, which every text of the pages inherits. Call once the
// application object exists and before the first window.
void useInterfaceFont();

}  // namespace korvane
