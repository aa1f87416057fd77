#pragma once

// The Linux desktop backends: defaults file, autostart, single instance, logind, journald and
// the settings launcher.
#include "platform/linux/desktop/desktop_process_activity.h"
#include "platform/linux/desktop/file_defaults_store.h"
#include "platform/linux/desktop/journal_system_log.h"
#include "platform/linux/desktop/logind_session_events.h"
#include "platform/linux/desktop/merged_session_events.h"
#include "platform/linux/desktop/screen_saver_session_events.h"
#include "platform/linux/desktop/settings_launcher.h"
#include "platform/linux/desktop/single_instance.h"
#include "platform/linux/desktop/xdg_login_item.h"
