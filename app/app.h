#pragma once

// Every public header of the app module.
#include "app/defaults_store.h"
