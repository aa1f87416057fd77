#include "runtime/handover_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace korvane {
namespace {

using Values = std::vector<int64_t>;

TEST(HandoverSlotTest, OneWakeUntilTheConsumerRests) {
  HandoverSlot<Values> slot;
  Values got;
  auto take = [&] {
    return slot.take([&](Values& values) {
      got.insert(got.end(), values.begin(), values.end());
      values.clear();
    });
  };
  auto push = [&](int64_t v) { return slot.update([v](Values& values) { values.push_back(v); }); };

  EXPECT_TRUE(push(1));   // resting: wake it
  EXPECT_FALSE(push(2));  // a wake is on its way
  EXPECT_TRUE(take());
  EXPECT_FALSE(take());       // nothing new
  EXPECT_FALSE(push(3));      // still awake
  EXPECT_FALSE(slot.rest());  // 3 has not been taken
  EXPECT_TRUE(take());
  EXPECT_TRUE(slot.rest());
  EXPECT_TRUE(push(4));  // rested: wake again
  EXPECT_TRUE(take());
  EXPECT_EQ(got, (Values{1, 2, 3, 4}));
}

// A producer thread against a consumer thread that takes whenever it gets round to it and rests
// whenever it finds nothing: every value arrives once, in order, and no change is left untaken
// while the consumer rests.
TEST(HandoverSlotTest, EveryChangeArrivesOnceInOrderAcrossThreads) {
  constexpr int64_t kChanges = 200000;
  HandoverSlot<Values> slot;
  std::atomic<int64_t> wakes{0};
  std::thread producer([&] {
    for (int64_t v = 0; v < kChanges; ++v) {
      if (slot.update([v](Values& values) { values.push_back(v); }))
        wakes.fetch_add(1);
    }
  });
  Values got;
  got.reserve(kChanges);
  int64_t handled = 0;
  while (static_cast<int64_t>(got.size()) < kChanges) {
    const bool took = slot.take([&](Values& values) {
      got.insert(got.end(), values.begin(), values.end());
      values.clear();
    });
    if (took || !slot.rest())
      continue;
    // Rested: only a wake may bring it back, so wait for one.
    while (wakes.load() == handled)
      std::this_thread::yield();
    ++handled;
  }
  producer.join();
  ASSERT_EQ(static_cast<int64_t>(got.size()), kChanges);
  for (int64_t v = 0; v < kChanges; ++v)
    ASSERT_EQ(got[static_cast<std::size_t>(v)], v);
}

}  // namespace
}  // namespace korvane
