/*
 * Exercises Bytes on both sides of its 24-byte inline limit, where copying, moving and growing
 * take different paths, and checks the resulting contents.
 */
#include "core/bytes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace korvane {
namespace {

Bytes sequence(std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i)
    b.push_back(static_cast<uint8_t>(i));
  return b;
}

TEST(BytesTest, GrowsPastInlineCapacityKeepingContents) {
  // 23, 24 and 25 straddle the inline capacity; 100 needs more than one doubling.
  for (std::size_t n : {0u, 1u, 23u, 24u, 25u, 100u}) {
    Bytes b = sequence(n);
    ASSERT_EQ(b.size(), n);
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(b[i], i) << n;
  }
}

TEST(BytesTest, CopyAndMoveAcrossInlineAndHeap) {
  for (std::size_t n : {5u, 60u}) {
    const Bytes original = sequence(n);
    Bytes copy = original;
    EXPECT_EQ(copy, original);
    Bytes moved = std::move(copy);
    EXPECT_EQ(moved, original);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    // Starts on the heap, so the copy below reuses the block for 5 bytes and has to grow it for
    // 60.
    Bytes assigned = sequence(40);
    assigned = moved;
    EXPECT_EQ(assigned, original);
    assigned = sequence(3);
    EXPECT_EQ(assigned, sequence(3));
  }
}

TEST(BytesTest, AppendEraseAndSelfAppend) {
  Bytes b{1, 2, 3};
  b.append(b.span());
  EXPECT_EQ(b, (Bytes{1, 2, 3, 1, 2, 3}));
  // Five doublings take 6 bytes to 192. Index 6 * 31 + 2 is the third byte of the last group of
  // six, hence 3.
  for (int i = 0; i < 5; ++i)
    b.append(b.span());  // crosses into the heap while aliasing
  EXPECT_EQ(b.size(), 6u * 32u);
  EXPECT_EQ(b[6 * 31 + 2], 3);
  b.erase(b.begin() + 1, b.end() - 1);
  EXPECT_EQ(b, (Bytes{1, 3}));
}

TEST(BytesTest, EqualityComparesContentsOnly) {
  const std::vector<uint8_t> v{1, 2};
  EXPECT_EQ(Bytes({1, 2}), Bytes(v.begin(), v.end()));
  EXPECT_NE(Bytes({1, 2}), Bytes({1, 2, 0}));
  EXPECT_EQ(Bytes(3, 7), Bytes({7, 7, 7}));
}

}  // namespace
}  // namespace korvane
