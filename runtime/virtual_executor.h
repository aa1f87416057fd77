#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "runtime/clock.h"
#include "runtime/executor.h"

namespace korvane {

class VirtualExecutor;

// Virtual time for tests: one clock and one agenda shared by any number of virtual executors, so a
// "main" and a "bluetooth" executor interleave deterministically. Nothing runs by itself: a test
// calls runReady(), advance() or advanceToNext(). Order is due time, then scheduling order.
// Single-threaded.
class VirtualTimeline final : public Clock {
 public:
  explicit VirtualTimeline(double start = 1000.0) : now_(start) {}
  VirtualTimeline(const VirtualTimeline&) = delete;
  VirtualTimeline& operator=(const VirtualTimeline&) = delete;

  [[nodiscard]] double uptime() const override { return now_; }

  [[nodiscard]] std::unique_ptr<VirtualExecutor> makeExecutor(std::string label);

  // Runs everything due now, including work that becomes due now while running. Answers how many
  // items ran.
  std::size_t runReady();
  // Moves time forward by `seconds`, running each timer at its due time on the way.
  std::size_t advance(double seconds);
  // Jumps to the next due item and runs what is due then. False when nothing is scheduled.
  bool advanceToNext();

  [[nodiscard]] std::optional<double> nextDue() const;
  [[nodiscard]] std::size_t pendingCount() const { return agenda_.size(); }

 private:
  friend class VirtualExecutor;
  struct Item {
    VirtualExecutor* owner;
    Executor::Work work;
  };
  using Key = std::tuple<double, uint64_t>;  // due, sequence

  Executor::TimerId add(VirtualExecutor* owner, double due, Executor::Work work);
  bool remove(Executor::TimerId id);
  void dropAll(const VirtualExecutor* owner);
  bool runOne(double upTo);
  void runOwnedReady(const VirtualExecutor* owner);

  double now_;
  uint64_t sequence_ = 0;
  std::map<Key, Item> agenda_;
  std::map<Executor::TimerId, Key> byId_;
  const VirtualExecutor* current_ = nullptr;
};

class VirtualExecutor final : public Executor {
 public:
  VirtualExecutor(VirtualTimeline& timeline, std::string label)
      : timeline_(timeline), label_(std::move(label)) {}
  ~VirtualExecutor() override { stop(); }
  VirtualExecutor(const VirtualExecutor&) = delete;
  VirtualExecutor& operator=(const VirtualExecutor&) = delete;

  void post(Work work) override;
  TimerId schedule(double delay, double leeway, Work work) override;
  bool cancel(TimerId timer) override;
  // Runs the work now, after what was already posted here and is due; refused from itself.
  [[nodiscard]] bool sync(Work work) override;
  [[nodiscard]] bool isCurrent() const override { return timeline_.current_ == this; }

  // Drops everything pending and every later post.
  void stop();
  [[nodiscard]] bool stopped() const { return stopped_; }
  [[nodiscard]] const std::string& label() const { return label_; }
  [[nodiscard]] VirtualTimeline& timeline() const { return timeline_; }

 private:
  VirtualTimeline& timeline_;
  std::string label_;
  bool stopped_ = false;
};

}  // namespace korvane
