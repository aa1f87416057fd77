#pragma once

#include <atomic>
#include <cstdint>

namespace korvane {

// Hands a value that one thread keeps changing to one other thread that takes it when it suits
// that thread, without a post per change and without a lock: the producer merges each change into
// the value in the slot, the consumer swaps the whole value out for an empty one. Two buffers, one
// pointer exchanged; neither side ever waits for the other (a take that meets the producer mid-
// change answers false and the producer's wake rule below brings the consumer back).
//
// Wake rule: update() answers true when the consumer had gone to rest, so the producer posts one
// wake to the consumer's executor; rest() answers false when something arrived meanwhile. At most
// one wake is outstanding however fast the producer changes the value.
//
// `T` needs a default constructor; the consumer leaves what it took empty again (ready for reuse:
// keeping its capacity is what makes steady state allocation-free).
template <class T>
class HandoverSlot {
 public:
  HandoverSlot() = default;
  HandoverSlot(const HandoverSlot&) = delete;
  HandoverSlot& operator=(const HandoverSlot&) = delete;

  // Producer: `change(T&)` merges one change into the value waiting for the consumer. True when
  // the consumer is resting and must be woken.
  template <class Change>
  [[nodiscard]] bool update(Change change) {
    T* value = slot_.exchange(nullptr, std::memory_order_acquire);
    change(*value);
    slot_.store(value, std::memory_order_release);
    published_.fetch_add(1, std::memory_order_seq_cst);
    return !awake_.exchange(true, std::memory_order_seq_cst);
  }

  // Consumer: `use(T&)` gets everything published so far and must leave it empty. False (nothing
  // called) when there was nothing new, or the producer held the value just then.
  template <class Use>
  bool take(Use use) {
    const uint64_t published = published_.load(std::memory_order_acquire);
    if (published == seen_)
      return false;
    T* value = slot_.load(std::memory_order_acquire);
    if (value == nullptr ||
        !slot_.compare_exchange_strong(value, spare_, std::memory_order_acq_rel))
      return false;
    seen_ = published;
    use(*value);
    spare_ = value;
    return true;
  }

  // Consumer: it will not take again until woken. False when a change arrived that it has not taken
  // (it stays awake and should take again).
  [[nodiscard]] bool rest() {
    awake_.store(false, std::memory_order_seq_cst);
    if (published_.load(std::memory_order_seq_cst) == seen_)
      return true;
    awake_.store(true, std::memory_order_seq_cst);
    return false;
  }

 private:
  T first_;
  T second_;
  std::atomic<T*> slot_{&first_};
  T* spare_ = &second_;  // consumer only
  uint64_t seen_ = 0;    // consumer only: `published_` as of its last take
  std::atomic<uint64_t> published_{0};
  std::atomic<bool> awake_{false};
};

}  // namespace korvane
