#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace korvane {

// A callable of no arguments, move-only, that keeps a small callable (up to kInlineSize bytes:
// a weak handle and a report, say) inside itself rather than on the heap, so that posting and
// scheduling work costs no allocation. Larger ones go to the heap. Empty by default; calling an
// empty task does nothing.
class Task {
 public:
  static constexpr std::size_t kInlineSize = 96;

  Task() noexcept = default;
  Task(std::nullptr_t) noexcept {}  // NOLINT(google-explicit-constructor): like std::function
  // Any callable converts, as to std::function; a Task itself is moved, not wrapped.
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Task> && std::is_invocable_r_v<void, std::decay_t<F>&>)
      Task(F&& f) {  // NOLINT(google-explicit-constructor,bugprone-forwarding-reference-overload)
    using Stored = std::decay_t<F>;
    if constexpr (std::is_pointer_v<Stored>) {
      if (f == nullptr)
        return;  // a null function pointer makes an empty task
    } else if constexpr (requires {
                           typename Stored::result_type;
                           static_cast<bool>(f);
                         }) {
      if (!static_cast<bool>(f))
        return;  // so does an empty std::function
    }
    // A lambda that copied a const value moves it by copying; such a copy (of a small report) is
    // taken as not throwing: only running out of memory could make it throw, which ends the
    // program on this path anyway.
    if constexpr (sizeof(Stored) <= kInlineSize && alignof(Stored) <= alignof(std::max_align_t) &&
                  std::is_move_constructible_v<Stored>) {
      ::new (static_cast<void*>(storage_)) Stored(std::forward<F>(f));
      ops_ = &inlineOps<Stored>;
    } else {
      *reinterpret_cast<Stored**>(storage_) = new Stored(std::forward<F>(f));
      ops_ = &heapOps<Stored>;
    }
  }
  Task(Task&& other) noexcept : ops_(std::exchange(other.ops_, nullptr)) {
    if (ops_)
      ops_->move(other.storage_, storage_);
  }
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      ops_ = std::exchange(other.ops_, nullptr);
      if (ops_)
        ops_->move(other.storage_, storage_);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  // Const as std::function's is: calling does not change which work the task holds.
  void operator()() const {
    if (ops_)
      ops_->call(storage_);
  }
  void reset() noexcept {
    if (const Ops* ops = std::exchange(ops_, nullptr))
      ops->destroy(storage_);
  }

 private:
  struct Ops {
    void (*call)(void* storage);
    // Moves the callable from one storage into the other (empty) one and leaves the first empty.
    void (*move)(void* from, void* to) noexcept;
    void (*destroy)(void* storage) noexcept;
  };

  template <class F>
  static constexpr Ops inlineOps{
      [](void* s) { (*static_cast<F*>(s))(); },
      [](void* from, void* to) noexcept {
        ::new (to) F(std::move(*static_cast<F*>(from)));
        static_cast<F*>(from)->~F();
      },
      [](void* s) noexcept { static_cast<F*>(s)->~F(); },
  };
  template <class F>
  static constexpr Ops heapOps{
      [](void* s) { (**static_cast<F**>(s))(); },
      [](void* from, void* to) noexcept { *static_cast<F**>(to) = *static_cast<F**>(from); },
      [](void* s) noexcept { delete *static_cast<F**>(s); },
  };

  alignas(std::max_align_t) mutable std::byte storage_[kInlineSize];
  const Ops* ops_ = nullptr;
};

}  // namespace korvane
