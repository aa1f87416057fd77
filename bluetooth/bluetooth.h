#pragma once

// Every public header of the bluetooth module.
#include "bluetooth/bluetooth_control.h"
#include "bluetooth/bluetooth_input.h"
#include "bluetooth/bluetooth_keyboard.h"
#include "bluetooth/bluetooth_snapshot.h"
#include "bluetooth/bluetooth_texts.h"
#include "bluetooth/bluetooth_transport.h"
#include "bluetooth/delegate_delivery.h"
#include "bluetooth/hid_database.h"
#include "bluetooth/motion_timing.h"
#include "bluetooth/pairing_diagnostics.h"
#include "bluetooth/peripheral_manager.h"
