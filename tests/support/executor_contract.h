#pragma once

// What every Executor promises, as type-parameterised tests: a test file instantiates them for its
// executor with a harness (below). Real threads: the bounds only guard against hanging; nothing
// here measures speed. Included by tests only.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/executor.h"

namespace korvane::executor_contract {

// A harness H gives the suites an executor and the means to let it work:
//   H::kRunsOnCaller  true when the executor runs on the thread that made it (a main loop)
//   H()               makes a fresh executor
//   executor()        the executor under test
//   runUntil(done)    lets the executor work until done() is true (patience bounded); for a main
//                     loop it runs the loop, for an executor with its own thread it waits
//   stop()            the executor's own stop()
//   stopped()         the executor's own stopped()

constexpr auto kPatience = std::chrono::seconds(30);

struct Pipe {
  std::array<int, 2> fds{-1, -1};
  Pipe() {
    if (pipe2(fds.data(), O_CLOEXEC | O_NONBLOCK) != 0)
      fds = {-1, -1};
  }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0)
        close(fd);
    }
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  [[nodiscard]] int readEnd() const { return fds[0]; }
  [[nodiscard]] int writeEnd() const { return fds[1]; }
  void put(char c) const { ASSERT_EQ(write(fds[1], &c, 1), 1); }
  [[nodiscard]] int take() const {
    char c = 0;
    return read(fds[0], &c, 1) == 1 ? c : -1;
  }
};

// Runs `work` on the harness's executor and returns once it ran.
template <class H>
void runOn(H& h, std::function<void()> work) {
  if (h.executor().isCurrent()) {
    work();
    return;
  }
  std::atomic<bool> done{false};
  h.executor().post([&] {
    work();
    done = true;
  });
  h.runUntil([&] { return done.load(); });
  ASSERT_TRUE(done.load());
}

// Lets everything already queued on the executor run.
template <class H>
void settle(H& h) {
  for (int round = 0; round < 2; ++round) {
    std::atomic<bool> done{false};
    h.executor().post([&] { done = true; });
    h.runUntil([&] { return done.load(); });
  }
}

template <class H>
class ExecutorContractTest : public ::testing::Test {
 protected:
  std::unique_ptr<H> h = std::make_unique<H>();
};
TYPED_TEST_SUITE_P(ExecutorContractTest);

TYPED_TEST_P(ExecutorContractTest, RunsPostsInPostOrderAcrossThreads) {
  Executor& executor = this->h->executor();
  std::vector<std::string> order;  // touched only on the executor
  std::promise<void> release;
  std::atomic<bool> done{false};

  // Work posted from the executor itself must stay ahead of work another thread posts after it.
  executor.post([&] {
    EXPECT_TRUE(executor.isCurrent());
    executor.post([&] { order.push_back("inner"); });
    release.set_value();
    std::this_thread::yield();
  });
  std::thread others([&] {
    release.get_future().wait();
    executor.post([&] { order.push_back("outer"); });
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < 100; ++i) {
          executor.post(
              [&order, t, i] { order.push_back(std::to_string(t) + ":" + std::to_string(i)); });
        }
      });
    }
    for (auto& poster : posters)
      poster.join();
    executor.post([&] { done = true; });
  });
  this->h->runUntil([&] { return done.load(); });
  others.join();
  ASSERT_TRUE(done.load());

  ASSERT_EQ(order.size(), 402u);
  EXPECT_EQ(order[0], "inner");
  EXPECT_EQ(order[1], "outer");
  std::array<int, 4> next{};
  for (std::size_t k = 2; k < order.size(); ++k) {
    const int t = order[k][0] - '0';
    EXPECT_EQ(order[k],
              std::to_string(t) + ":" + std::to_string(next[static_cast<std::size_t>(t)]));
    ++next[static_cast<std::size_t>(t)];
  }
}

TYPED_TEST_P(ExecutorContractTest, TimersFireInDueOrderAndNeverEarly) {
  using Steady = std::chrono::steady_clock;
  Executor& executor = this->h->executor();
  struct Fired {
    std::string name;
    double asked;
    Steady::time_point start;
    Steady::duration waited;
  };
  std::vector<Fired> fired;
  std::vector<Fired> scheduled;
  std::atomic<bool> done{false};
  const auto timer = [&](std::string name, double delay) {
    const Steady::time_point start = Steady::now();
    scheduled.push_back({name, delay, start, {}});
    return executor.schedule(delay, 0, [&, name, delay, start] {
      fired.push_back({name, delay, start, Steady::now() - start});
      if (name == "last")
        done = true;
    });
  };
  // Scheduled out of due order, so a plain queue would fail; the sub-millisecond delay checks that
  // short delays are not run early whatever the executor's resolution.
  runOn(*this->h, [&] {
    timer("30ms", 0.030);
    timer("10ms", 0.010);
    const auto cancelled = timer("cancelled", 0.015);
    timer("0.2ms", 0.0002);
    timer("20ms", 0.020);
    timer("last", 0.040);
    EXPECT_TRUE(executor.cancel(cancelled));
  });
  this->h->runUntil([&] { return done.load(); });
  ASSERT_TRUE(done.load());

  std::vector<std::string> names;
  for (const Fired& f : fired) {
    names.push_back(f.name);
    EXPECT_GE(f.waited, std::chrono::duration<double>(f.asked)) << f.name;
  }
  // The order is that of the due times as they were asked for, whatever the load.
  std::erase_if(scheduled, [](const Fired& f) { return f.name == "cancelled"; });
  std::stable_sort(scheduled.begin(), scheduled.end(), [](const Fired& a, const Fired& b) {
    return a.start + std::chrono::duration<double>(a.asked) <
           b.start + std::chrono::duration<double>(b.asked);
  });
  std::vector<std::string> due;
  for (const Fired& f : scheduled)
    due.push_back(f.name);
  EXPECT_EQ(names, due);
}

TYPED_TEST_P(ExecutorContractTest, CancelAnswersWhetherTheTimerWasStillPending) {
  Executor& executor = this->h->executor();
  const auto later = executor.schedule(3600, 1, [] { ADD_FAILURE() << "cancelled timer ran"; });
  ASSERT_NE(later, Executor::kNoTimer);
  EXPECT_TRUE(executor.cancel(later));
  EXPECT_FALSE(executor.cancel(later));
  EXPECT_FALSE(executor.cancel(Executor::kNoTimer));

  std::atomic<bool> ran{false};
  const auto soon = executor.schedule(0, 0, [&] { ran = true; });
  this->h->runUntil([&] { return ran.load(); });
  ASSERT_TRUE(ran.load());
  EXPECT_FALSE(executor.cancel(soon));
}

TYPED_TEST_P(ExecutorContractTest, SyncWaitsForTheWorkAfterWhatWasPostedAndIsRefusedFromItself) {
  Executor& executor = this->h->executor();
  std::vector<int> order;
  executor.post([&] { order.push_back(1); });
  bool refused = false;
  bool ranHere = false;
  std::atomic<bool> synced{false};
  std::thread other([&] {
    EXPECT_FALSE(executor.isCurrent());
    EXPECT_TRUE(executor.sync([&] {
      order.push_back(2);
      ranHere = executor.isCurrent();
      refused = !executor.sync([&] { order.push_back(99); });
    }));
    synced = true;
  });
  this->h->runUntil([&] { return synced.load(); });
  other.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ranHere);
  EXPECT_TRUE(refused);
}

TYPED_TEST_P(ExecutorContractTest, StoppedExecutorDropsPendingAndLaterWork) {
  Executor& executor = this->h->executor();
  std::atomic<int> ran{0};
  std::atomic<bool> stopping{false};
  executor.schedule(3600, 0, [&] { ++ran; });
  executor.post([&] {
    this->h->stop();  // from its own work: does not wait for itself
    stopping = true;
  });
  executor.post([&] { ++ran; });
  this->h->runUntil([&] { return stopping.load(); });
  ASSERT_TRUE(stopping.load());
  this->h->stop();

  EXPECT_TRUE(this->h->stopped());
  executor.post([&] { ++ran; });
  EXPECT_EQ(executor.schedule(0, 0, [&] { ++ran; }), Executor::kNoTimer);
  EXPECT_FALSE(executor.sync([&] { ++ran; }));
  Pipe pipe;
  EXPECT_FALSE(executor.watchReadable(pipe.readEnd(), [&] { ++ran; }));
  this->h->runUntil([] { return false; }, std::chrono::milliseconds(20));
  EXPECT_EQ(ran, 0);
}

TYPED_TEST_P(ExecutorContractTest, WatchCallsBackWhileReadableUntilReset) {
  Pipe pipe;
  ASSERT_GE(pipe.readEnd(), 0);
  std::vector<int> taken;
  std::atomic<bool> three{false};
  Executor& executor = this->h->executor();
  ReadinessWatch watch = executor.watchReadable(pipe.readEnd(), [&] {
    EXPECT_TRUE(executor.isCurrent());
    taken.push_back(pipe.take());  // one byte per call: readiness must be reported again
    if (taken.size() == 3) {
      watch.reset();  // from its own callback
      three = true;
    }
  });
  ASSERT_TRUE(watch);
  pipe.put('a');
  pipe.put('b');
  pipe.put('c');
  this->h->runUntil([&] { return three.load(); });
  ASSERT_TRUE(three.load());
  EXPECT_FALSE(watch);

  pipe.put('d');
  settle(*this->h);
  this->h.reset();
  EXPECT_EQ(taken, (std::vector<int>{'a', 'b', 'c'}));
  // The watch neither read nor closed the caller's descriptor.
  EXPECT_NE(fcntl(pipe.readEnd(), F_GETFD), -1);
  EXPECT_EQ(pipe.take(), 'd');
}

TYPED_TEST_P(ExecutorContractTest, WritableWatchWaitsForRoomToWrite) {
  Pipe pipe;
  while (write(pipe.writeEnd(), "x", 1) == 1) {
  }
  ASSERT_EQ(errno, EAGAIN);
  Executor& executor = this->h->executor();
  std::atomic<bool> wrote{false};
  std::atomic<bool> answered{false};
  ReadinessWatch watch;
  runOn(*this->h, [&] {
    watch = executor.watchWritable(pipe.writeEnd(), [&] {
      watch.reset();
      wrote = write(pipe.writeEnd(), "y", 1) == 1;
      answered = true;
    });
  });
  ASSERT_TRUE(watch);
  settle(*this->h);
  EXPECT_FALSE(answered.load()) << "a full pipe reported room";
  // A pipe only reports room again once a page has been read.
  while (pipe.take() != -1) {
  }
  this->h->runUntil([&] { return answered.load(); });
  EXPECT_TRUE(wrote.load());
}

TYPED_TEST_P(ExecutorContractTest, WatchesAreRefusedWhereTheyCannotWork) {
  Executor& executor = this->h->executor();
  EXPECT_FALSE(executor.watchReadable(-1, [] {}));
  Pipe pipe;
  EXPECT_FALSE(executor.watchReadable(pipe.readEnd(), {}));
}

TYPED_TEST_P(ExecutorContractTest, AWatchOutlivingItsExecutorIsHarmless) {
  Pipe pipe;
  ReadinessWatch watch = this->h->executor().watchReadable(pipe.readEnd(), [] {});
  ASSERT_TRUE(watch);
  this->h.reset();
  watch.reset();
  EXPECT_NE(fcntl(pipe.readEnd(), F_GETFD), -1);
}

REGISTER_TYPED_TEST_SUITE_P(ExecutorContractTest,
                            RunsPostsInPostOrderAcrossThreads,
                            TimersFireInDueOrderAndNeverEarly,
                            CancelAnswersWhetherTheTimerWasStillPending,
                            SyncWaitsForTheWorkAfterWhatWasPostedAndIsRefusedFromItself,
                            StoppedExecutorDropsPendingAndLaterWork,
                            WatchCallsBackWhileReadableUntilReset,
                            WritableWatchWaitsForRoomToWrite,
                            WatchesAreRefusedWhereTheyCannotWork,
                            AWatchOutlivingItsExecutorIsHarmless);

// What a main-loop executor (one run on the thread that made it) adds.
template <class H>
class MainExecutorContractTest : public ExecutorContractTest<H> {};
TYPED_TEST_SUITE_P(MainExecutorContractTest);

TYPED_TEST_P(MainExecutorContractTest, RunsOtherThreadsWorkOnTheCallingThread) {
  Executor& main = this->h->executor();
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::string> order;
  std::atomic<bool> finished{false};
  EXPECT_TRUE(main.isCurrent());
  EXPECT_FALSE(main.sync([] {}));

  std::thread other([&] {
    EXPECT_FALSE(main.isCurrent());
    main.post([&] { order.push_back("posted"); });
    main.schedule(0.0005, 0, [&] { order.push_back("timer"); });
    EXPECT_TRUE(main.sync([&] {
      EXPECT_EQ(std::this_thread::get_id(), self);
      order.push_back("sync");
    }));
    main.schedule(0.001, 0, [&] { finished = true; });
  });
  this->h->runUntil([&] { return finished.load(); });
  other.join();
  ASSERT_EQ(order.size(), 3u);
  // The timer may fire anywhere in between; the posted work comes before the sync posted after it.
  EXPECT_EQ(order[0] == "timer" ? order[1] : order[0], "posted");
  EXPECT_NE(std::find(order.begin(), order.end(), "timer"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "sync"), order.end());
}

TYPED_TEST_P(MainExecutorContractTest, StopReleasesAWaitingSyncWithoutRunningIt) {
  Executor& main = this->h->executor();
  bool ran = false;
  std::promise<bool> answer;
  std::thread other([&] { answer.set_value(main.sync([&] { ran = true; })); });
  this->h->stop();  // before or after the sync was queued: either way it must not hang
  std::future<bool> result = answer.get_future();
  ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
  other.join();
  EXPECT_FALSE(result.get());
  EXPECT_FALSE(ran);
}

REGISTER_TYPED_TEST_SUITE_P(MainExecutorContractTest,
                            RunsOtherThreadsWorkOnTheCallingThread,
                            StopReleasesAWaitingSyncWithoutRunningIt);

}  // namespace korvane::executor_contract
