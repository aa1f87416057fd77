/*
 * Forwards control calls to a Bluetooth facade it owns, while events travel back through callbacks
 * that the constructor installs on that facade.
 */
#pragma once

#include <memory>

#include "app/bluetooth_control.h"
#include "bluetooth/bluetooth_keyboard.h"

namespace korvane {

// The application's Bluetooth: the facade, driven through the control the model uses.
class BluetoothKeyboardControl final : public BluetoothControl {
 public:
  // `keyboard` must not be null: the constructor dereferences it at once to install callbacks
  // capturing `this`.
  explicit BluetoothKeyboardControl(std::unique_ptr<BluetoothKeyboard> keyboard);
  ~BluetoothKeyboardControl() override;
  BluetoothKeyboardControl(const BluetoothKeyboardControl&) = delete;
  BluetoothKeyboardControl& operator=(const BluetoothKeyboardControl&) = delete;

  void start() override { keyboard_->start(); }
  void stop() override { keyboard_->stop(); }
  void allow(const std::set<Uuid>& ids) override { keyboard_->allow(ids); }
  // The reference is valid only while this object lives.
  [[nodiscard]] BluetoothInput& input() override { return *keyboard_; }

 private:
  std::unique_ptr<BluetoothKeyboard> keyboard_;
};

}  // namespace korvane
