#pragma once

// Every public header of the runtime module.
#include "runtime/application_identifier.h"
#include "runtime/asio_executor.h"
#include "runtime/asio_main_executor.h"
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/lifetime_guard.h"
#include "runtime/readiness_watch.h"
#include "runtime/scoped_timer.h"
#include "runtime/system_log.h"
#include "runtime/virtual_executor.h"
#include "runtime/wall_clock.h"
#include "runtime/xdg_folders.h"
