#pragma once

#include <string_view>

namespace korvane {

// The program's item in the desktop's tray. Its clicks reach the application delegate through the
// program's wiring, each with the point it was made at when the tray says. Main executor only.
class StatusItem {
 public:
  // The item's menu, in this order: some trays send nothing on a left click, so opening comes
  // first.
  static constexpr std::string_view kOpenEntry = "打开 Korvane";
  static constexpr std::string_view kQuitEntry = "退出 Korvane";

  virtual ~StatusItem() = default;
  // Dimmed while sharing is off.
  virtual void setAppearsDisabled(bool disabled) = 0;
  virtual void setToolTip(std::string_view text) = 0;
};

}  // namespace korvane
