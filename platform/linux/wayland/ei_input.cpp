#include "platform/linux/wayland/ei_input.h"

namespace korvane {

#ifndef KORVANE_HAS_LIBEI
std::unique_ptr<EiInput> makeEiInput(Executor& main, EiInputDelegate& delegate) {
  (void)main;
  (void)delegate;
  return nullptr;
}
#endif

}  // namespace korvane
