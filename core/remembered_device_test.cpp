/*
 * Checks name normalisation through a table of inputs and expected results, then checks that the
 * constructor applies it to the name and leaves the id, enabled flag and layout as passed.
 */
#include "core/remembered_device.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

// The long inputs exceed the limit in characters made of several code points: a family emoji has
// seven, a flag two, an accented e two. A cut that counted code points or bytes would therefore
// give a different result. The last case splits its literals because "\xFFb" would be read as one
// hex escape.
TEST(RememberedDeviceTest, NameNormalisation) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"kept", "Anna's iPhone", "Anna's iPhone"},
      {"empty", "", "iPhone"},
      {"white space and line breaks only", " \t\r\n \u3000\u00A0\u2028", "iPhone"},
      {"ends trimmed, inner spaces kept", "  My  phone \n", "My  phone"},
      {"40 characters keep 32", repeated("abcd", 10), repeated("abcd", 8)},
      {"emoji sequences count one each", repeated("👨‍👩‍👧‍👦", 33),
       repeated("👨‍👩‍👧‍👦", 32)},
      {"combining marks stay with their letter", repeated("e\xCC\x81", 33),
       repeated("e\xCC\x81", 32)},
      {"flags", repeated("🇨🇳", 40), repeated("🇨🇳", 32)},
      {"trimmed before counting", "   " + repeated("x", 32) + "   ", repeated("x", 32)},
      {"bytes that are not UTF-8 become U+FFFD",
       "a\xFF"
       "b",
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RememberedDevice::normalizedName(c.input), c.expected) << c.name;
  }
}

TEST(RememberedDeviceTest, ConstructorNormalisesOnlyTheName) {
  const Uuid id = Uuid::random();
  DeviceLayout layout;
  layout.offset = 2;  // callers pass sanitized layouts; the constructor stores what it is given
  const RememberedDevice device(id, "  Pad ", false, layout);
  EXPECT_EQ(device.id, id);
  EXPECT_EQ(device.name, "Pad");
  EXPECT_FALSE(device.enabled);
  EXPECT_EQ(device.layout.offset, 2);
}

}  // namespace
}  // namespace korvane
