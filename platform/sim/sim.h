#pragma once

// Every public header of the simulated platform.
#include "platform/sim/memory_defaults_store.h"
#include "platform/sim/recording_url_opener.h"
#include "platform/sim/sim_login_item.h"
#include "platform/sim/sim_screen_service.h"
#include "platform/sim/sim_session_events.h"
