#pragma once

// Every public header of the capture module.
#include "capture/capture_event.h"
#include "capture/capture_event_tap.h"
#include "capture/cursor_session.h"
#include "capture/focus_windowing.h"
#include "capture/hot_key_service.h"
#include "capture/input_platform.h"
#include "capture/keyboard_capture.h"
#include "capture/pointer_event_delivery.h"
#include "capture/process_activity.h"
#include "capture/shortcut_registration.h"
#include "capture/system_cursor_session.h"
