#pragma once

// Every public header of the phone module.
#include "phone/report_descriptor.h"
#include "phone/virtual_phone.h"
