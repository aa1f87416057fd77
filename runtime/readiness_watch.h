#pragma once

#include <functional>
#include <utility>

namespace korvane {

// A file-descriptor watch handed out by an executor. Cancelled when reset or destroyed; an empty
// watch means the executor cannot watch descriptors (or the descriptor was unusable). Move-only.
class ReadinessWatch {
 public:
  ReadinessWatch() = default;
  explicit ReadinessWatch(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  ~ReadinessWatch() { reset(); }
  ReadinessWatch(ReadinessWatch&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
  ReadinessWatch& operator=(ReadinessWatch&& other) noexcept {
    if (this != &other) {
      reset();
      cancel_ = std::exchange(other.cancel_, {});
    }
    return *this;
  }
  ReadinessWatch(const ReadinessWatch&) = delete;
  ReadinessWatch& operator=(const ReadinessWatch&) = delete;

  // Stops the watch. Called on the watching executor, no callback starts afterwards; from another
  // thread, a callback already running may still finish.
  void reset() {
    if (auto cancel = std::exchange(cancel_, {}))
      cancel();
  }

  [[nodiscard]] bool active() const { return static_cast<bool>(cancel_); }
  explicit operator bool() const { return active(); }

 private:
  std::function<void()> cancel_;
};

}  // namespace korvane
