#pragma once

// Every public header of the coordination module.
#include "coordination/hint_panels.h"
#include "coordination/input_coordinator.h"
