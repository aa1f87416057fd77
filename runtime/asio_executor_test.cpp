#include "runtime/asio_executor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "runtime/asio_main_executor.h"
#include "runtime/virtual_executor.h"

namespace korvane {
namespace {

// Real threads: bounds are generous and only guard against hanging; nothing here measures speed.
constexpr auto kPatience = std::chrono::seconds(30);

template <typename T>
bool arrives(std::future<T>& future) {
  return future.wait_for(kPatience) == std::future_status::ready;
}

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
  [[nodiscard]] int readEnd() const { return fds[0]; }
  void put(char c) const { ASSERT_EQ(write(fds[1], &c, 1), 1); }
  [[nodiscard]] int take() const {
    char c = 0;
    return read(fds[0], &c, 1) == 1 ? c : -1;
  }
};

TEST(AsioExecutorTest, RunsPostsInPostOrderOnItsOwnNamedThread) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  std::vector<std::string> order;  // touched only on the executor
  std::promise<void> release;
  std::promise<void> done;

  // Work posted from the executor itself must stay ahead of work another thread posts after it.
  executor.post([&] {
    EXPECT_TRUE(executor.isCurrent());
    std::array<char, 16> name{};
    pthread_getname_np(pthread_self(), name.data(), name.size());
    EXPECT_STREQ(name.data(), "bluetooth");
    executor.post([&] { order.push_back("inner"); });
    release.set_value();
    std::this_thread::yield();
  });
  std::future<void> released = release.get_future();
  ASSERT_TRUE(arrives(released));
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
  executor.post([&] { done.set_value(); });
  std::future<void> finished = done.get_future();
  ASSERT_TRUE(arrives(finished));

  EXPECT_FALSE(executor.isCurrent());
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

TEST(AsioExecutorTest, TimersFireInDueOrderAndNeverEarly) {
  using Steady = std::chrono::steady_clock;
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  struct Fired {
    std::string name;
    double asked;
    Steady::time_point start;
    Steady::duration waited;
  };
  std::vector<Fired> fired;
  std::vector<Fired> scheduled;
  std::promise<void> done;
  const auto timer = [&](std::string name, double delay) {
    const Steady::time_point start = Steady::now();
    scheduled.push_back({name, delay, start, {}});
    return executor.schedule(delay, 0, [&, name, delay, start] {
      fired.push_back({name, delay, start, Steady::now() - start});
      if (name == "last")
        done.set_value();
    });
  };
  // Scheduled out of due order, so a plain queue would fail; the sub-millisecond delay checks that
  // short delays are honoured rather than rounded up to a coarse tick.
  ASSERT_TRUE(executor.sync([&] {
    timer("30ms", 0.030);
    timer("10ms", 0.010);
    const auto cancelled = timer("cancelled", 0.015);
    timer("0.2ms", 0.0002);
    timer("20ms", 0.020);
    timer("last", 0.040);
    EXPECT_TRUE(executor.cancel(cancelled));
  }));
  std::future<void> finished = done.get_future();
  ASSERT_TRUE(arrives(finished));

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

TEST(AsioExecutorTest, CancelAnswersWhetherTheTimerWasStillPending) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  const auto later = executor.schedule(3600, 1, [] { ADD_FAILURE() << "cancelled timer ran"; });
  ASSERT_NE(later, Executor::kNoTimer);
  EXPECT_TRUE(executor.cancel(later));
  EXPECT_FALSE(executor.cancel(later));
  EXPECT_FALSE(executor.cancel(Executor::kNoTimer));

  std::promise<void> ran;
  const auto soon = executor.schedule(0, 0, [&] { ran.set_value(); });
  std::future<void> fired = ran.get_future();
  ASSERT_TRUE(arrives(fired));
  EXPECT_FALSE(executor.cancel(soon));
}

TEST(AsioExecutorTest, SyncWaitsForTheWorkAfterWhatWasPostedAndIsRefusedFromItself) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  std::vector<int> order;
  executor.post([&] { order.push_back(1); });
  bool refused = false;
  bool ranHere = false;
  std::thread other([&] {
    ASSERT_TRUE(executor.sync([&] {
      order.push_back(2);
      ranHere = executor.isCurrent();
      refused = !executor.sync([&] { order.push_back(99); });
    }));
  });
  other.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(ranHere);
  EXPECT_TRUE(refused);
}

TEST(AsioExecutorTest, StoppedExecutorDropsPendingAndLaterWork) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  std::atomic<int> ran{0};
  std::promise<void> stopping;
  executor.schedule(3600, 0, [&] { ++ran; });
  executor.post([&] {
    executor.stop();  // from its own work: does not wait for itself
    stopping.set_value();
  });
  executor.post([&] { ++ran; });
  std::future<void> stopped = stopping.get_future();
  ASSERT_TRUE(arrives(stopped));
  executor.stop();  // joins the thread

  EXPECT_TRUE(executor.stopped());
  executor.post([&] { ++ran; });
  EXPECT_EQ(executor.schedule(0, 0, [&] { ++ran; }), Executor::kNoTimer);
  EXPECT_FALSE(executor.sync([&] { ++ran; }));
  Pipe pipe;
  EXPECT_FALSE(executor.watchReadable(pipe.readEnd(), [&] { ++ran; }));
  EXPECT_EQ(ran, 0);
}

TEST(AsioExecutorTest, WatchCallsBackWhileReadableUntilReset) {
  Pipe pipe;
  ASSERT_GE(pipe.readEnd(), 0);
  std::vector<int> taken;
  std::promise<void> three;
  {
    AsioExecutor executor("org.korvane.Korvane.bluetooth");
    ReadinessWatch watch = executor.watchReadable(pipe.readEnd(), [&] {
      EXPECT_TRUE(executor.isCurrent());
      taken.push_back(pipe.take());  // one byte per call: readiness must be reported again
      if (taken.size() == 3) {
        watch.reset();  // from its own callback
        three.set_value();
      }
    });
    ASSERT_TRUE(watch);
    pipe.put('a');
    pipe.put('b');
    pipe.put('c');
    std::future<void> done = three.get_future();
    ASSERT_TRUE(arrives(done));
    EXPECT_FALSE(watch);

    pipe.put('d');
    ASSERT_TRUE(executor.sync([] {}));
    ASSERT_TRUE(executor.sync([] {}));
  }
  EXPECT_EQ(taken, (std::vector<int>{'a', 'b', 'c'}));
  // The watch neither read nor closed the caller's descriptor.
  EXPECT_NE(fcntl(pipe.readEnd(), F_GETFD), -1);
  EXPECT_EQ(pipe.take(), 'd');
}

TEST(AsioExecutorTest, WritableWatchWaitsForRoomToWrite) {
  Pipe pipe;
  while (write(pipe.fds[1], "x", 1) == 1) {
  }
  ASSERT_EQ(errno, EAGAIN);
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  std::promise<bool> room;
  ReadinessWatch watch;
  ASSERT_TRUE(executor.sync([&] {
    watch = executor.watchWritable(pipe.fds[1], [&] {
      watch.reset();
      room.set_value(write(pipe.fds[1], "y", 1) == 1);
    });
  }));
  ASSERT_TRUE(watch);
  // Drain from here: a pipe only reports room again once a page has been read.
  while (pipe.take() != -1) {
  }
  std::future<bool> wrote = room.get_future();
  ASSERT_TRUE(arrives(wrote));
  EXPECT_TRUE(wrote.get());
}

TEST(AsioExecutorTest, WatchesAreRefusedWhereTheyCannotWork) {
  AsioExecutor executor("org.korvane.Korvane.bluetooth");
  EXPECT_FALSE(executor.watchReadable(-1, [] {}));
  Pipe pipe;
  EXPECT_FALSE(executor.watchReadable(pipe.readEnd(), {}));
  VirtualTimeline timeline;
  EXPECT_FALSE(timeline.makeExecutor("main")->watchReadable(pipe.readEnd(), [] {}));
  EXPECT_FALSE(timeline.makeExecutor("main")->watchWritable(pipe.fds[1], [] {}));
}

TEST(AsioExecutorTest, AWatchOutlivingItsExecutorIsHarmless) {
  Pipe pipe;
  ReadinessWatch watch;
  {
    AsioExecutor executor("org.korvane.Korvane.bluetooth");
    watch = executor.watchReadable(pipe.readEnd(), [] {});
    ASSERT_TRUE(watch);
  }
  watch.reset();
  EXPECT_NE(fcntl(pipe.readEnd(), F_GETFD), -1);
}

TEST(AsioMainExecutorTest, RunsOtherThreadsWorkOnTheCallingThread) {
  AsioMainExecutor main("org.korvane.Korvane");
  const std::thread::id self = std::this_thread::get_id();
  std::vector<std::string> order;
  bool synced = false;
  EXPECT_TRUE(main.isCurrent());
  EXPECT_FALSE(main.sync([] {}));

  std::thread other([&] {
    EXPECT_FALSE(main.isCurrent());
    main.post([&] { order.push_back("posted"); });
    main.schedule(0.0005, 0, [&] { order.push_back("timer"); });
    synced = main.sync([&] {
      EXPECT_EQ(std::this_thread::get_id(), self);
      order.push_back("sync");
    });
    main.schedule(0.001, 0, [&] { main.stop(); });
  });
  main.runFor(std::chrono::duration<double>(kPatience).count());
  other.join();
  EXPECT_TRUE(synced);
  EXPECT_TRUE(main.stopped());
  ASSERT_EQ(order.size(), 3u);
  // The timer may fire anywhere in between; the posted work comes before the sync posted after it.
  EXPECT_EQ(order[0] == "timer" ? order[1] : order[0], "posted");
  EXPECT_NE(std::find(order.begin(), order.end(), "timer"), order.end());
  EXPECT_NE(std::find(order.begin(), order.end(), "sync"), order.end());
}

TEST(AsioMainExecutorTest, StopReleasesAWaitingSyncWithoutRunningIt) {
  AsioMainExecutor main("org.korvane.Korvane");
  bool ran = false;
  std::promise<bool> answer;
  std::thread other([&] { answer.set_value(main.sync([&] { ran = true; })); });
  main.stop();  // before or after the sync was queued: either way it must not hang
  std::future<bool> result = answer.get_future();
  ASSERT_TRUE(arrives(result));
  other.join();
  EXPECT_FALSE(result.get());
  EXPECT_FALSE(ran);
}

TEST(AsioMainExecutorTest, RunForReturnsWhenIdleAndWatchesDescriptors) {
  AsioMainExecutor main("org.korvane.Korvane");
  main.runFor(0.001);  // nothing to do: must come back
  Pipe pipe;
  int got = -1;
  ReadinessWatch watch = main.watchReadable(pipe.readEnd(), [&] {
    got = pipe.take();
    main.stop();
  });
  ASSERT_TRUE(watch);
  pipe.put('x');
  main.runFor(std::chrono::duration<double>(kPatience).count());
  EXPECT_EQ(got, 'x');
}

}  // namespace
}  // namespace korvane
