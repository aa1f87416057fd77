#pragma once

// Every public header of the runtime module.
#include "runtime/clock.h"
#include "runtime/executor.h"
#include "runtime/virtual_executor.h"
