#include "app/bluetooth_keyboard_control.h"

#include <utility>

namespace korvane {

BluetoothKeyboardControl::BluetoothKeyboardControl(std::unique_ptr<BluetoothKeyboard> keyboard)
    : keyboard_(std::move(keyboard)) {
  // The facade is owned here, so its callbacks never outlive this object.
  keyboard_->onChange = [this](const BluetoothSnapshot& snapshot) {
    if (onChange)
      onChange(snapshot);
  };
  keyboard_->onInterruption = [this](const std::string& text) {
    if (onInterruption)
      onInterruption(text);
  };
}

BluetoothKeyboardControl::~BluetoothKeyboardControl() {
  keyboard_->onChange = nullptr;
  keyboard_->onInterruption = nullptr;
}

}  // namespace korvane
