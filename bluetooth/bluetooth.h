#pragma once

// Every public header of the bluetooth module.
#include "bluetooth/bluetooth_input.h"
#include "bluetooth/peripheral_manager.h"
