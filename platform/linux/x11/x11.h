#pragma once

// The X11 backends of the input side.
#include "platform/linux/x11/display_identity.h"
#include "platform/linux/x11/key_event_translator.h"
#include "platform/linux/x11/pointer_event_translator.h"
#include "platform/linux/x11/x11_backends.h"
#include "platform/linux/x11/x11_capture_event_tap.h"
#include "platform/linux/x11/x11_connection.h"
#include "platform/linux/x11/x11_focus_windowing.h"
#include "platform/linux/x11/x11_hot_key_service.h"
#include "platform/linux/x11/x11_input_platform.h"
#include "platform/linux/x11/x11_key_codes.h"
#include "platform/linux/x11/x11_key_grabs.h"
#include "platform/linux/x11/x11_screen_saver_events.h"
#include "platform/linux/x11/x11_screen_service.h"
