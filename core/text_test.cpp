/*
 * Checks that counting, boundaries and prefixes work on whole user-perceived characters, and that
 * counting and boundaries also cope with invalid UTF-8.
 */
#include "core/text.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

struct CountCase {
  const char* name;
  std::string text;
  std::size_t characters;
};

TEST(TextTest, CountsUserPerceivedCharacters) {
  const CountCase cases[] = {
      {"empty", "", 0},
      {"ascii", "iPhone", 6},
      {"chinese", "我的手机", 4},
      {"family emoji of seven code points", "👨‍👩‍👧‍👦", 1},
      {"letter with two combining marks", "e\xCC\x81\xCC\xA3", 1},
      {"flag", "🇨🇳", 1},
      {"two flags", "🇨🇳🇯🇵", 2},
      {"crlf", "\r\n", 1},
      {"invalid bytes count one each",
       "a\xFF\xFE"
       "b",
       4},
      {"truncated sequence", "a\xE4\xB8", 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(characterCount(c.text), c.characters) << c.name;
    const auto boundaries = characterBoundaries(c.text);
    // The boundary list ends with text.size(), so it has one entry more than there are characters;
    // empty text gives just {0}.
    EXPECT_EQ(boundaries.size(), c.characters + 1) << c.name;
    EXPECT_EQ(boundaries.back(), c.text.size()) << c.name;
  }
}

TEST(TextTest, PrefixKeepsWholeCharacters) {
  EXPECT_EQ(characterPrefix("ab👨‍👩‍👧‍👦cd", 3), "ab👨‍👩‍👧‍👦");
  EXPECT_EQ(characterPrefix("e\xCC\x81x", 1), "e\xCC\x81");
  // Each flag is a pair of code points, so a limit of 1 must keep both halves of the first pair.
  EXPECT_EQ(characterPrefix("🇨🇳🇯🇵", 1), "🇨🇳");
  EXPECT_EQ(characterPrefix("abc", 5), "abc");
  EXPECT_EQ(characterPrefix("abc", 0), "");
}

}  // namespace
}  // namespace korvane
