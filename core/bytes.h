/*
 * Holds a run of bytes either in an array inside the object or in one heap block; whether heap_ is
 * set decides which of them data() returns. The mutators work through data(), size_ and capacity_,
 * and reserve() is the only place that allocates. Growth can replace the block, so pointers,
 * iterators and spans taken earlier must not be used after it. Shrinking or clearing keeps the
 * block, and only moving from the object or move-assigning to it brings it back to inline storage.
 */
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <span>

namespace korvane {

// A byte buffer with value semantics. Up to kInlineCapacity bytes live inside the object, so the
// reports of the hot input path (8, 7 and 5 bytes) never touch the heap; longer contents (report
// maps, descriptors) move to one heap block.
class Bytes {
 public:
  using value_type = uint8_t;
  using size_type = std::size_t;
  using iterator = uint8_t*;
  using const_iterator = const uint8_t*;
  using reference = uint8_t&;
  using const_reference = const uint8_t&;

  static constexpr size_type kInlineCapacity = 24;

  Bytes() noexcept = default;
  Bytes(std::initializer_list<uint8_t> values) { assign(values.begin(), values.size()); }
  explicit Bytes(std::span<const uint8_t> values) { assign(values.data(), values.size()); }
  Bytes(size_type count, uint8_t value) { resize(count, value); }
  template <std::input_iterator It>
  Bytes(It first, It last) {
    // An input iterator may allow just one pass, so the length cannot be measured first and the
    // buffer grows as it reads.
    for (; first != last; ++first)
      push_back(static_cast<uint8_t>(*first));
  }

  Bytes(const Bytes& other) { assign(other.data(), other.size()); }
  Bytes(Bytes&& other) noexcept { take(other); }
  Bytes& operator=(const Bytes& other) {
    if (this != &other) {
      // With the size at 0, a reserve() inside assign() copies none of the old bytes that are
      // about to be overwritten.
      size_ = 0;
      assign(other.data(), other.size());
    }
    return *this;
  }
  Bytes& operator=(Bytes&& other) noexcept {
    if (this != &other) {
      // take() sets heap_ and capacity_ only when the source is on the heap. For an inline source,
      // a block kept here would still be what data() returns, hiding the bytes copied into
      // inline_.
      heap_.reset();
      capacity_ = kInlineCapacity;
      take(other);
    }
    return *this;
  }
  ~Bytes() = default;

  [[nodiscard]] uint8_t* data() noexcept { return heap_ ? heap_.get() : inline_; }
  [[nodiscard]] const uint8_t* data() const noexcept { return heap_ ? heap_.get() : inline_; }
  [[nodiscard]] size_type size() const noexcept { return size_; }
  [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
  [[nodiscard]] size_type capacity() const noexcept { return capacity_; }

  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size_; }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size_; }

  // Nothing here is range-checked: i must be below size(), and front() and back() need at least
  // one byte.
  uint8_t& operator[](size_type i) noexcept { return data()[i]; }
  const uint8_t& operator[](size_type i) const noexcept { return data()[i]; }
  uint8_t& front() noexcept { return data()[0]; }
  const uint8_t& front() const noexcept { return data()[0]; }
  uint8_t& back() noexcept { return data()[size_ - 1]; }
  const uint8_t& back() const noexcept { return data()[size_ - 1]; }

  [[nodiscard]] std::span<const uint8_t> span() const noexcept { return {data(), size_}; }

  void reserve(size_type n) {
    if (n <= capacity_)
      return;
    auto grown = std::make_unique<uint8_t[]>(n);
    // The copy must come before heap_ is replaced, because data() still points into the old
    // storage.
    std::copy_n(data(), size_, grown.get());
    heap_ = std::move(grown);
    capacity_ = n;
  }
  void clear() noexcept { size_ = 0; }
  void push_back(uint8_t value) {
    if (size_ == capacity_)
      reserve(capacity_ * 2);
    data()[size_++] = value;
  }
  void append(std::span<const uint8_t> values) {
    if (values.empty())
      return;
    if (values.data() >= data() && values.data() < data() + capacity_) {
      const Bytes copy(values);  // appending a view of ourselves: growing would invalidate it
      append(copy.span());
      return;
    }
    // Doubling keeps repeated small appends cheap, and the exact sum covers large ones: 20 + 10
    // bytes reserve 48, while 20 + 100 reserve 120.
    if (size_ + values.size() > capacity_)
      reserve(std::max(size_ + values.size(), capacity_ * 2));
    std::copy_n(values.data(), values.size(), data() + size_);
    size_ += values.size();
  }
  void resize(size_type n, uint8_t value = 0) {
    reserve(n);
    if (n > size_)
      std::fill(data() + size_, data() + n, value);
    size_ = n;
  }
  // Removes [first, last).
  iterator erase(const_iterator first, const_iterator last) noexcept {
    auto* start = data() + (first - data());
    auto* stop = data() + (last - data());
    // The tail moves towards the front, the direction in which std::copy permits overlapping
    // ranges.
    std::copy(stop, end(), start);
    size_ -= static_cast<size_type>(stop - start);
    return start;
  }

  friend bool operator==(const Bytes& a, const Bytes& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  void assign(const uint8_t* values, size_type n) {
    reserve(n);
    std::copy_n(values, n, data());
    size_ = n;
  }
  // Expects this object to have no heap block and inline capacity, and leaves the source empty and
  // reusable in that same state.
  void take(Bytes& other) noexcept {
    size_ = other.size_;
    if (other.heap_) {
      heap_ = std::move(other.heap_);
      capacity_ = other.capacity_;
    } else {
      std::copy_n(other.inline_, other.size_, inline_);
    }
    other.size_ = 0;
    other.capacity_ = kInlineCapacity;
  }

  uint8_t inline_[kInlineCapacity]{};
  std::unique_ptr<uint8_t[]> heap_;
  size_type size_ = 0;
  size_type capacity_ = kInlineCapacity;
};

}  // namespace korvane
