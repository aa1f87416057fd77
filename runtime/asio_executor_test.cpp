/*
 * Runs the shared executor contract against both Asio executors, then checks a few points one by
 * one. The harnesses offer the suites the same members but differ in who drives the loop: one
 * sleeps while the executor's own thread works, the other runs the loop itself in slices. Both
 * versions of runUntil() give up after a set patience.
 */
#include "runtime/asio_executor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "runtime/asio_main_executor.h"
#include "runtime/virtual_executor.h"
#include "tests/support/executor_contract.h"

namespace korvane {
namespace {

using executor_contract::kPatience;
using executor_contract::Pipe;

// The Bluetooth queue: its own thread, so waiting is all the harness does.
struct AsioThreadHarness {
  AsioExecutor executor_{"org.korvane.Korvane.bluetooth"};
  Executor& executor() { return executor_; }
  // The condition is read on the test's thread while work runs on the executor's, so what both
  // touch must be synchronised. Running out of patience is not reported; the caller has to check
  // the outcome.
  static void runUntil(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  void stop() { executor_.stop(); }
  [[nodiscard]] bool stopped() const { return executor_.stopped(); }
};

// The headless main loop, run on the test's thread in short slices.
struct AsioMainHarness {
  AsioMainExecutor executor_{"org.korvane.Korvane"};
  Executor& executor() { return executor_; }
  void runUntil(const std::function<bool()>& done,
                std::chrono::steady_clock::duration patience = kPatience) {
    const auto until = std::chrono::steady_clock::now() + patience;
    // Once stopped, runFor() returns at once, so without the stopped() test this would spin until
    // the patience ran out.
    while (!done() && !executor_.stopped() && std::chrono::steady_clock::now() < until)
      executor_.runFor(0.001);
  }
  void stop() { executor_.stop(); }
  [[nodiscard]] bool stopped() const { return executor_.stopped(); }
};

}  // namespace

namespace executor_contract {
using AsioHarnesses = ::testing::Types<AsioThreadHarness, AsioMainHarness>;
INSTANTIATE_TYPED_TEST_SUITE_P(Asio, ExecutorContractTest, AsioHarnesses);
INSTANTIATE_TYPED_TEST_SUITE_P(Asio, MainExecutorContractTest, AsioMainHarness);
}  // namespace executor_contract

namespace {

TEST(AsioExecutorTest, RunsOnAThreadNamedAfterTheQueue) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  std::array<char, 16> name{};
  // sync() runs this on the executor's thread, so pthread_self() names that one, and it waits, so
  // the name is filled in before the comparison.
  ASSERT_TRUE(executor.sync([&] { pthread_getname_np(pthread_self(), name.data(), name.size()); }));
  EXPECT_STREQ(name.data(), "bluetooth");
}

TEST(AsioExecutorTest, TheVirtualExecutorCannotWatch) {
  Pipe pipe;
  VirtualTimeline timeline;
  EXPECT_FALSE(timeline.makeExecutor("main")->watchReadable(pipe.readEnd(), [] {}));
  EXPECT_FALSE(timeline.makeExecutor("main")->watchWritable(pipe.writeEnd(), [] {}));
}

TEST(AsioMainExecutorTest, RunForReturnsWhenIdleAndWatchesDescriptors) {
  AsioMainExecutor main("org.korvane.Korvane");
  // The loop's work guard keeps the context from running dry, so it is the time limit that ends
  // this call.
  main.runFor(0.001);  // nothing to do: must come back
  Pipe pipe;
  int got = -1;
  ReadinessWatch watch = main.watchReadable(pipe.readEnd(), [&] {
    got = pipe.take();
    // Ends the runFor() below once the byte is in, instead of after the whole of kPatience.
    main.stop();
  });
  ASSERT_TRUE(watch);
  pipe.put('x');
  main.runFor(std::chrono::duration<double>(kPatience).count());
  EXPECT_EQ(got, 'x');
}

}  // namespace
}  // namespace korvane
