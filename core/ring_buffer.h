/*
 * Stores a queue in a vector used as a circle. Elements are addressed by age, with index 0 the
 * oldest, and slot() turns that index into a vector position relative to head_. Pushing writes
 * behind the newest element, popping moves head_ forward, and grow() lays the elements out afresh
 * when the slots run out below the limit.
 */
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <utility>
#include <vector>

namespace korvane {

// A first-in first-out ring of at most `limit` values. Slots are allocated up front (up to
// kReservedSlots) and reused, so a queue that stays within them never allocates again; a larger
// limit grows the slots on demand instead of reserving memory it may never need.
template <class T>
class RingBuffer {
 public:
  static constexpr std::size_t kReservedSlots = 256;

  // Holds an age index, not a slot. After a pop, the same iterator therefore refers to the next
  // younger element.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    reference operator*() const { return (*ring_)[index_]; }
    pointer operator->() const { return &(*ring_)[index_]; }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    // Compares positions only, so both iterators must come from the same ring.
    friend bool operator==(const const_iterator& a, const const_iterator& b) {
      return a.index_ == b.index_;
    }

   private:
    friend class RingBuffer;
    const_iterator(const RingBuffer* ring, std::size_t index) : ring_(ring), index_(index) {}

    const RingBuffer* ring_ = nullptr;
    std::size_t index_ = 0;
  };
  using value_type = T;
  using size_type = std::size_t;
  using iterator = const_iterator;

  // A limit of 0 becomes 1, so there is at least one slot.
  explicit RingBuffer(std::size_t limit)
      : limit_(std::max<std::size_t>(limit, 1)), slots_(std::min(limit_, kReservedSlots)) {}

  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] bool full() const { return size_ == limit_; }
  [[nodiscard]] std::size_t limit() const { return limit_; }

  // Oldest first.
  [[nodiscard]] const T& operator[](std::size_t i) const { return slots_[slot(i)]; }
  [[nodiscard]] T& operator[](std::size_t i) { return slots_[slot(i)]; }
  [[nodiscard]] const T& front() const { return (*this)[0]; }
  [[nodiscard]] T& front() { return (*this)[0]; }
  // Needs a non-empty ring, because size_ - 1 would wrap around at 0.
  [[nodiscard]] const T& back() const { return (*this)[size_ - 1]; }
  [[nodiscard]] T& back() { return (*this)[size_ - 1]; }
  [[nodiscard]] const_iterator begin() const { return {this, 0}; }
  [[nodiscard]] const_iterator end() const { return {this, size_}; }

  // Precondition: not full().
  void push_back(const T& value) {
    assert(!full());
    if (size_ == slots_.size())
      grow();
    slots_[slot(size_)] = value;
    ++size_;
  }
  void pop_front() {
    if (size_ == 0)
      return;
    // The popped value stays in its slot until a later push_back assigns over it.
    head_ = slot(1);
    --size_;
  }
  void clear() {
    head_ = 0;
    size_ = 0;
  }

  friend bool operator==(const RingBuffer& a, const RingBuffer& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  // One subtraction is enough because head_ is below the slot count and i is at most that count:
  // with 256 slots and head_ at 250, index 10 lands in slot 4.
  [[nodiscard]] std::size_t slot(std::size_t i) const {
    const std::size_t at = head_ + i;
    return at < slots_.size() ? at : at - slots_.size();
  }
  // Doubles the slots up to the limit, so a limit of 1000 goes from 256 to 512 to 1000. Elements
  // are moved in age order, which is why head_ restarts at 0.
  void grow() {
    std::vector<T> grown(std::min(limit_, std::max<std::size_t>(slots_.size() * 2, 1)));
    for (std::size_t i = 0; i < size_; ++i)
      grown[i] = std::move(slots_[slot(i)]);
    slots_ = std::move(grown);
    head_ = 0;
  }

  std::size_t limit_;
  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace korvane
