/*
 * Checks UUID parsing, printing, hashing, ordering and generation through the public interface.
 * Fixed texts pin down parsing and the name-based values, while the random and ordering tests draw
 * new values on each run and so check properties instead of exact results.
 */
#include "core/uuid.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace korvane {
namespace {

TEST(UuidTest, ParsesCanonicalTextInEitherCase) {
  const auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  const auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  ASSERT_TRUE(upper && lower);
  EXPECT_EQ(*upper, *lower);
  EXPECT_EQ(lower->uuidString(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
}

// The last text is 36 characters long like a proper one, its leading space making up for a missing
// digit, so a length check alone would accept it.
TEST(UuidTest, RejectsAnythingElse) {
  for (const char* text :
       {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5FF", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
        "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5"}) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(UuidTest, RandomIsVersionFourAndDistinct) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 64; ++i) {
    const Uuid id = Uuid::random();
    const std::string text = id.uuidString();
    // The version is the first digit of the third group, at 8 + 1 + 4 + 1 = 14. The digit at 19
    // starts the fourth group; its top two bits are 10, which leaves 8, 9, A or B.
    EXPECT_EQ(text[14], '4');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(Uuid::parse(text), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(UuidTest, OrderIsTextOrder) {
  std::set<Uuid> ids;
  std::set<std::string> texts;
  for (int i = 0; i < 32; ++i) {
    const Uuid id = Uuid::random();
    ids.insert(id);
    texts.insert(id.uuidString());
  }
  auto t = texts.begin();
  for (const auto& id : ids)
    EXPECT_EQ(id.uuidString(), *t++);
}

// Known version-5 values of the DNS namespace.
TEST(UuidTest, NameBasedIsVersionFive) {
  const Uuid dns = *Uuid::parse("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(Uuid::nameBased(dns, "python.org").uuidString(),
            "886313E1-3B8A-5372-9B90-0C9AEE199E5D");
  EXPECT_EQ(Uuid::nameBased(dns, "www.example.com").uuidString(),
            "2ED6657D-E927-568B-95E1-2665A8AEA6A2");
  EXPECT_EQ(Uuid::nameBased(dns, "").uuidString(), "4EBD0208-8328-5D69-8C44-EC50939C0967");
}

}  // namespace
}  // namespace korvane
