#pragma once

#include <cstdint>
#include <string>

namespace korvane {

// Registration of the program as started at login. Raw values are the system's.
enum class LoginItemStatus : int64_t {
  notRegistered = 0,
  enabled = 1,
  requiresApproval = 2,  // registered, waiting for the user to approve it in the system settings
  notFound = 3,
};

// The program's own login item. Main executor only; every call answers at once.
class LoginItem {
 public:
  virtual ~LoginItem() = default;

  [[nodiscard]] virtual LoginItemStatus status() const = 0;
  // False when the registration could not be changed; error() then describes why.
  [[nodiscard]] virtual bool registerItem() = 0;
  [[nodiscard]] virtual bool unregisterItem() = 0;
  // A sentence for the user about the last failure; empty after a success.
  [[nodiscard]] virtual std::string error() const = 0;
  // Shows the system's settings for programs started at login.
  virtual void openSettings() = 0;
};

}  // namespace korvane
