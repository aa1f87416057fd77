/*
 * Checks what a Task holds through the use count of a shared pointer its callables capture: a
 * callable that is moved from, reset or overwritten must give up its share.
 */
#include "runtime/task.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

namespace korvane {
namespace {

TEST(TaskTest, HoldsSmallAndLargeWorkAndIsEmptyWithoutAny) {
  auto alive = std::make_shared<int>(0);
  int calls = 0;
  std::array<char, 200> large{};
  Task small = [alive, &calls] { ++calls; };
  Task big = [alive, large, &calls] { calls += 1 + large[0]; };
  Task moved = std::move(small);
  EXPECT_FALSE(small);  // NOLINT(bugprone-use-after-move): a moved-from task is empty
  small();
  moved();
  big();
  EXPECT_EQ(calls, 2);
  // One share for alive itself, one in moved and one in big; the emptied small holds none.
  EXPECT_EQ(alive.use_count(), 3);
  moved.reset();
  big = Task();
  EXPECT_EQ(alive.use_count(), 1);
  EXPECT_FALSE(Task(std::function<void()>()));
  EXPECT_FALSE(Task(nullptr));
  void (*none)() = nullptr;
  EXPECT_FALSE(Task(none));
}

}  // namespace
}  // namespace korvane
