#include "app/change_signal.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace korvane {
namespace {

// Views come and go while the model notifies (a page closes itself on a change); that must neither
// crash nor call a removed observer.
TEST(ChangeSignalTest, ObserversMayRemoveThemselvesAndOthersWhileNotified) {
  ChangeSignal<int> signal;
  std::vector<int> calls;
  std::optional<ChangeSignal<int>::ObserverId> second;
  ChangeSignal<int>::ObserverId first = signal.observe([&](int p) {
    calls.push_back(p * 10 + 1);
    signal.remove(first);
    signal.remove(*second);
    (void)signal.observe([&](int q) { calls.push_back(q * 10 + 3); });
  });
  second = signal.observe([&](int p) { calls.push_back(p * 10 + 2); });

  signal.notify(1);
  EXPECT_EQ(calls, (std::vector<int>{11}));
  signal.notify(2);
  EXPECT_EQ(calls, (std::vector<int>{11, 23}));
}

}  // namespace
}  // namespace korvane
