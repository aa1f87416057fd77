#pragma once

// Every public header of the bluetooth module.
#include "bluetooth/bluetooth_input.h"
#include "bluetooth/motion_timing.h"
#include "bluetooth/pairing_diagnostics.h"
#include "bluetooth/peripheral_manager.h"
