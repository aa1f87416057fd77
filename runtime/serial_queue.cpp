#include "runtime/serial_queue.h"

#include <algorithm>
#include <utility>

namespace korvane::detail {
namespace {

constexpr std::size_t kFirstRing = 64;  // doubled as it grows: a power of two, for the mask

Executor::TimerId timerId(uint32_t slot, uint32_t generation) {
  return (static_cast<uint64_t>(generation) << 32) | (static_cast<uint64_t>(slot) + 1);
}

}  // namespace

void SerialQueue::post(Task work) {
  if (!work)
    return;
  {
    std::lock_guard lock(mutex_);
    if (stopped_)
      return;
    if (count_ == ring_.size()) {
      // Unroll into a ring twice as large; the moves allocate nothing.
      std::vector<Task> larger(std::max(kFirstRing, 2 * ring_.size()));
      for (std::size_t i = 0; i < count_; ++i)
        larger[i] = std::move(ring_[(head_ + i) & (ring_.size() - 1)]);
      ring_ = std::move(larger);
      head_ = 0;
    }
    ring_[(head_ + count_) & (ring_.size() - 1)] = std::move(work);
    ++count_;
    if (drainWanted_)
      return;
    drainWanted_ = true;
  }
  wake_();
}

Task SerialQueue::takeFrontLocked() {
  Task work = std::move(ring_[head_]);
  head_ = (head_ + 1) & (ring_.size() - 1);
  --count_;
  return work;
}

void SerialQueue::drain() {
  // One at a time under the lock rather than all at once: work that runs a nested loop (a modal
  // dialog) drains the rest in order from inside it.
  std::size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = count_;
  }
  for (std::size_t i = 0; i < count; ++i) {
    Task work;
    {
      std::lock_guard lock(mutex_);
      if (stopped_ || count_ == 0) {
        drainWanted_ = false;
        return;
      }
      work = takeFrontLocked();
    }
    work();
  }
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || count_ == 0) {
      drainWanted_ = false;
      return;
    }
  }
  wake_();
}

bool SerialQueue::liveLocked(const Due& due) const {
  const Slot& slot = slots_[due.slot];
  return slot.pending && slot.generation == due.generation;
}

void SerialQueue::pruneLocked() {
  // Cancelled timers due after a live one would wait behind it: sweep them out once they are half
  // of the agenda, in place.
  if (cancelled_ > heap_.size() / 2 + 16) {
    std::erase_if(heap_, [this](const Due& due) { return !liveLocked(due); });
    std::make_heap(heap_.begin(), heap_.end(), later);
    cancelled_ = 0;
  }
  while (!heap_.empty() && !liveLocked(heap_.front())) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    heap_.pop_back();
    if (cancelled_ > 0)
      --cancelled_;
  }
}

SerialQueue::Scheduled SerialQueue::schedule(TimePoint due, Task work) {
  if (!work)
    return {};
  std::lock_guard lock(mutex_);
  if (stopped_)
    return {};
  uint32_t index = 0;
  if (!freeSlots_.empty()) {
    index = freeSlots_.back();
    freeSlots_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.work = std::move(work);
  slot.pending = true;
  heap_.push_back(Due{due, ++order_, index, slot.generation});
  std::push_heap(heap_.begin(), heap_.end(), later);
  pruneLocked();
  const Due& first = heap_.front();
  return {timerId(index, slot.generation),
          first.slot == index && first.generation == slot.generation};
}

SerialQueue::Cancelled SerialQueue::cancel(Executor::TimerId timer) {
  Task dropped;
  Cancelled result;
  {
    std::lock_guard lock(mutex_);
    const uint64_t low = timer & 0xFFFFFFFFU;
    if (low == 0 || low > slots_.size())
      return {};
    const auto index = static_cast<uint32_t>(low - 1);
    Slot& slot = slots_[index];
    if (!slot.pending || slot.generation != static_cast<uint32_t>(timer >> 32))
      return {};
    pruneLocked();
    result.earliest = heap_.front().slot == index;
    dropped = std::move(slot.work);
    slot.pending = false;
    ++slot.generation;
    freeSlots_.push_back(index);
    ++cancelled_;
    result.found = true;
    pruneLocked();
  }
  return result;  // `dropped` dies here, outside the lock
}

std::optional<SerialQueue::TimePoint> SerialQueue::earliest() {
  std::lock_guard lock(mutex_);
  if (stopped_)
    return std::nullopt;
  pruneLocked();
  if (heap_.empty())
    return std::nullopt;
  return heap_.front().due;
}

void SerialQueue::fireDue(TimePoint now) {
  for (;;) {
    Task work;
    {
      std::lock_guard lock(mutex_);
      if (stopped_)
        return;
      pruneLocked();
      if (heap_.empty() || heap_.front().due > now)
        return;
      const uint32_t index = heap_.front().slot;
      std::pop_heap(heap_.begin(), heap_.end(), later);
      heap_.pop_back();
      Slot& slot = slots_[index];
      work = std::move(slot.work);
      slot.pending = false;
      ++slot.generation;
      freeSlots_.push_back(index);
    }
    work();
  }
}

void SerialQueue::stop() {
  std::vector<Task> ring;
  std::vector<Slot> slots;
  {
    std::lock_guard lock(mutex_);
    if (stopped_)
      return;
    stopped_ = true;
    ring.swap(ring_);
    slots.swap(slots_);
    head_ = 0;
    count_ = 0;
    heap_.clear();
    freeSlots_.clear();
    cancelled_ = 0;
  }
  // Their destructors may post (and be dropped) and release waiting sync() callers.
}

bool SerialQueue::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace korvane::detail
