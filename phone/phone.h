#pragma once

// Every public header of the phone module.
#include "phone/phone_screen.h"
#include "phone/report_descriptor.h"
#include "phone/text_field.h"
#include "phone/virtual_phone.h"
