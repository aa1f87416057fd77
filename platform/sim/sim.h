#pragma once

// Every public header of the simulated platform.
#include "platform/sim/fake_bluetooth_control.h"
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/recording_url_opener.h"
#include "platform/sim/sim_login_item.h"
#include "platform/sim/sim_screen_service.h"
#include "platform/sim/sim_session_events.h"
#include "platform/sim/fake_focus_windowing.h"
#include "platform/sim/fake_hot_key_service.h"
#include "platform/sim/fake_input_platform.h"
#include "platform/sim/fake_process_activity.h"
#include "platform/sim/sim_capture_event_tap.h"
#include "platform/sim/sim_peripheral.h"
#include "platform/sim/sim_input_events.h"
#include "platform/sim/fake_hint_panels.h"
#include "platform/sim/recording_bluetooth_input.h"
#include "platform/sim/sim_input_rig.h"
