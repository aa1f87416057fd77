#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/url_opener.h"

namespace korvane {

// Keeps every address it is asked to open; answers `succeeds`.
class RecordingUrlOpener final : public UrlOpener {
 public:
  bool succeeds = true;

  [[nodiscard]] bool open(std::string_view url) override {
    opened_.emplace_back(url);
    return succeeds;
  }

  [[nodiscard]] const std::vector<std::string>& opened() const { return opened_; }

 private:
  std::vector<std::string> opened_;
};

}  // namespace korvane
