#pragma once

#include <string_view>

namespace korvane {

// The program's item in the desktop's tray. Its clicks reach the application delegate through the
// program's wiring, each with the point it was made at when the tray says. Main executor only.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  // Dimmed while sharing is off.
  virtual void setAppearsDisabled(bool disabled) = 0;
  virtual void setToolTip(std::string_view text) = 0;
};

}  // namespace korvane
