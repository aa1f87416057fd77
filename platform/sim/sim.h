#pragma once

// Every public header of the simulated platform.
#include "platform/sim/memory_defaults_store.h"
