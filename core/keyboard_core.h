#pragma once

// Every public header of the core module.
#include "core/bytes.h"
#include "core/enum_raw.h"
#include "core/geometry.h"
#include "core/keyboard_led_report.h"
#include "core/keyboard_peers.h"
#include "core/keyboard_protocol.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "core/uuid.h"
#include "core/sharing_shortcut.h"
#include "core/text.h"
