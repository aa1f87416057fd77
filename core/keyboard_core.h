#pragma once

// Every public header of the core module.
#include "core/absolute_pointer_report.h"
#include "core/app_switcher_gesture.h"
#include "core/bytes.h"
#include "core/enum_raw.h"
#include "core/geometry.h"
#include "core/input_activity_lease.h"
#include "core/keyboard_led_report.h"
#include "core/keyboard_peers.h"
#include "core/keyboard_protocol.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "core/uuid.h"
#include "core/sharing_shortcut.h"
#include "core/text.h"
#include "core/three_finger_swipe.h"
