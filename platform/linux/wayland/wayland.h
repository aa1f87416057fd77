#pragma once

// The Wayland backend's compositor-independent logic: portal zones, pointer barriers and the
// per-desktop rules of the InputCapture portal.
#include "platform/linux/wayland/barrier_planner.h"
#include "platform/linux/wayland/compositor_rules.h"
#include "platform/linux/wayland/ei_input.h"
