#pragma once

// Every public header of the app module.
#include "app/app_model.h"
#include "app/app_texts.h"
#include "app/change_signal.h"
#include "app/defaults_store.h"
#include "app/device_names.h"
#include "app/device_status.h"
#include "app/display_list.h"
#include "app/login_item.h"
#include "app/preferences_storage.h"
#include "app/screen_service.h"
#include "app/session_events.h"
#include "app/url_opener.h"
#include "bluetooth/bluetooth_control.h"
