/*
 * Runs queued work on one thread in virtual time, in order of due time and then of sequence
 * number. Posting and scheduling both end in add, which enters an item in two maps, agenda_ for
 * the order and byId_ for cancelling, so whatever removes an item must remove it from both. The
 * run methods take items out one at a time and set current_ around each call, which is what
 * isCurrent reads.
 */
#include "runtime/virtual_executor.h"

#include <algorithm>
#include <utility>

namespace korvane {

std::unique_ptr<VirtualExecutor> VirtualTimeline::makeExecutor(std::string label) {
  return std::make_unique<VirtualExecutor>(*this, std::move(label));
}

Executor::TimerId VirtualTimeline::add(VirtualExecutor* owner, double due, Executor::Work work) {
  const uint64_t seq = ++sequence_;
  const Key key{due, seq};
  agenda_.emplace(key, Item{owner, std::move(work)});
  byId_.emplace(seq, key);
  return seq;
}

bool VirtualTimeline::remove(Executor::TimerId id) {
  auto it = byId_.find(id);
  if (it == byId_.end())
    return false;
  agenda_.erase(it->second);
  byId_.erase(it);
  return true;
}

void VirtualTimeline::dropAll(const VirtualExecutor* owner) {
  for (auto it = agenda_.begin(); it != agenda_.end();) {
    if (it->second.owner == owner) {
      byId_.erase(std::get<1>(it->first));
      it = agenda_.erase(it);
    } else {
      ++it;
    }
  }
}

bool VirtualTimeline::runOne(double upTo) {
  if (agenda_.empty())
    return false;
  auto it = agenda_.begin();
  const double due = std::get<0>(it->first);
  if (due > upTo)
    return false;
  // Taken out of both maps before it runs, so the work may post, cancel or stop an executor
  // without upsetting an iterator in use here.
  Item item = std::move(it->second);
  byId_.erase(std::get<1>(it->first));
  agenda_.erase(it);
  now_ = std::max(now_, due);
  const VirtualExecutor* previous = std::exchange(current_, item.owner);
  item.work();
  // Put back rather than cleared, because calls nest: work on one executor may sync onto another.
  current_ = previous;
  return true;
}

void VirtualTimeline::runOwnedReady(const VirtualExecutor* owner) {
  for (auto it = agenda_.begin(); it != agenda_.end();) {
    // The agenda is sorted by due time, so nothing after this item is ready either.
    if (std::get<0>(it->first) > now_)
      break;
    if (it->second.owner != owner) {
      ++it;
      continue;
    }
    Item item = std::move(it->second);
    byId_.erase(std::get<1>(it->first));
    agenda_.erase(it);
    const VirtualExecutor* previous = std::exchange(current_, item.owner);
    item.work();
    current_ = previous;
    it = agenda_.begin();  // the work may have changed the agenda
  }
}

std::size_t VirtualTimeline::runReady() {
  std::size_t count = 0;
  while (runOne(now_))
    ++count;
  return count;
}

std::size_t VirtualTimeline::advance(double seconds) {
  const double target = now_ + std::max(0.0, seconds);
  std::size_t count = 0;
  while (runOne(target))
    ++count;
  // The last item may be due before the target: from 1000, advance(0.010) with a last timer at
  // 1000.008 still ends at 1000.010.
  now_ = std::max(now_, target);
  return count;
}

bool VirtualTimeline::advanceToNext() {
  auto due = nextDue();
  if (!due)
    return false;
  now_ = std::max(now_, *due);
  runReady();
  return true;
}

std::optional<double> VirtualTimeline::nextDue() const {
  if (agenda_.empty())
    return std::nullopt;
  return std::get<0>(agenda_.begin()->first);
}

void VirtualExecutor::post(Work work) {
  if (stopped_ || !work)
    return;
  timeline_.add(this, timeline_.now_, std::move(work));
}

Executor::TimerId VirtualExecutor::schedule(double delay, double /*leeway*/, Work work) {
  if (stopped_ || !work)
    return kNoTimer;
  return timeline_.add(this, timeline_.now_ + std::max(0.0, delay), std::move(work));
}

bool VirtualExecutor::cancel(TimerId timer) {
  if (timer == kNoTimer)
    return false;
  auto it = timeline_.byId_.find(timer);
  // An id belongs to the whole timeline, so one executor could otherwise cancel another's timer.
  if (it == timeline_.byId_.end() || timeline_.agenda_.at(it->second).owner != this)
    return false;
  return timeline_.remove(timer);
}

bool VirtualExecutor::sync(Work work) {
  if (stopped_ || isCurrent() || !work)
    return false;
  timeline_.runOwnedReady(this);
  const VirtualExecutor* previous = std::exchange(timeline_.current_, this);
  work();
  timeline_.current_ = previous;
  return true;
}

void VirtualExecutor::stop() {
  stopped_ = true;
  timeline_.dropAll(this);
}

}  // namespace korvane
