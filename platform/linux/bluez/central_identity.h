#pragma once

#include <string_view>

#include "core/uuid.h"

namespace korvane {

// The identifier a phone has as a central: derived from our adapter's address and the phone's
// address and address type as BlueZ reports them, so that a bonded phone (whose address is its
// identity address) is the same central across reconnections and restarts. Addresses compare
// without regard to case.
Uuid centralIdentifier(std::string_view adapterAddress,
                       std::string_view deviceAddress,
                       std::string_view addressType);

}  // namespace korvane
