#pragma once

#include <string>
#include <string_view>

#include "app/login_item.h"

namespace korvane {

// A login item whose answers a test sets. A successful registration moves to `registeredStatus`
// (enabled, or requiresApproval to play a system that asks the user first); with `failure` set,
// both calls fail with that text and change nothing.
class SimLoginItem final : public LoginItem {
 public:
  LoginItemStatus currentStatus = LoginItemStatus::notRegistered;
  LoginItemStatus registeredStatus = LoginItemStatus::enabled;
  std::string failure;
  int settingsOpened = 0;

  [[nodiscard]] LoginItemStatus status() const override { return currentStatus; }
  [[nodiscard]] bool registerItem() override { return change(registeredStatus); }
  [[nodiscard]] bool unregisterItem() override { return change(LoginItemStatus::notRegistered); }
  [[nodiscard]] std::string error() const override { return error_; }
  void openSettings() override { ++settingsOpened; }

 private:
  bool change(LoginItemStatus next) {
    error_ = failure;
    if (!failure.empty())
      return false;
    currentStatus = next;
    return true;
  }
  std::string error_;
};

}  // namespace korvane
