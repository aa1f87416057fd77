/*
 * Runs the address check over accepted and refused texts, including the settings addresses the
 * program itself opens.
 */
#include "app/url_opener.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(UrlOpenerTest, OnlyWholeAddressesAreUrls) {
  struct Case {
    std::string_view text;
    bool url;
  };
  // A digit may appear in a scheme but not start it, hence "1http"; the last text ends in two
  // non-ASCII bytes.
  const Case cases[] = {
      {settings_url::kAccessibility, true},
      {settings_url::kBluetoothPrivacy, true},
      {settings_url::kBluetoothSettings, true},
      {"https://example.org/a?b=c", true},
      {"", false},
      {":no-scheme", false},
      {"no colon", false},
      {"1http://x", false},
      {"ht tp://x", false},
      {"https://x y", false},
      {"https://x\n", false},
      {"https://\xC3\xA9", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isUrl(c.text), c.url) << c.text;
}

}  // namespace
}  // namespace korvane
