// Compiled only: the umbrella headers, which nothing else includes, still build together.
#include "app/app.h"
#include "bluetooth/bluetooth.h"
#include "capture/capture.h"
#include "coordination/coordination.h"
#include "core/keyboard_core.h"
#include "phone/phone.h"
#include "platform/sim/sim.h"
#include "runtime/runtime.h"
