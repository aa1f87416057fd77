#include "platform/linux/wayland/ei_input.h"

// With libei, the receiver's own file defines makeEiInput.
#ifndef KORVANE_HAS_LIBEI
namespace korvane {

std::unique_ptr<EiInput> makeEiInput(Executor& main, EiInputDelegate& delegate) {
  (void)main;
  (void)delegate;
  return nullptr;
}

}  // namespace korvane
#endif
