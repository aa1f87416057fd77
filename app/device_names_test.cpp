#include "app/device_names.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(DeviceNamesTest, BlankNames) {
  struct Case {
    std::string_view name;
    bool blank;
  };
  const Case cases[] = {
      {"", true},
      {"   ", true},
      {"\n\r\n", true},
      {" \t\u3000\u00A0\u2028 ", true},  // ideographic and no-break space, line separator
      {" a ", false},
      {"\xFF", false},
      {"\u200B", false},  // zero-width space is a format character, not white space
  };
  for (const auto& c : cases)
    EXPECT_EQ(isBlankName(c.name), c.blank) << c.name;
}

}  // namespace
}  // namespace korvane
