#pragma once

#include <memory>
#include <utility>

namespace korvane {

// Ties work queued on an executor to the life of its owner, of which it is a member: wrap() hands
// out work that does nothing once the guard (and so the owner) is gone. Made, checked and
// destroyed on the owner's executor; the wrapped work may be queued from anywhere. Neither
// copyable nor movable: an owner's copy must not share its life.
class LifetimeGuard {
 public:
  LifetimeGuard() = default;
  LifetimeGuard(const LifetimeGuard&) = delete;
  LifetimeGuard& operator=(const LifetimeGuard&) = delete;

  template <class Work>
  [[nodiscard]] auto wrap(Work work) const {
    return
        [alive = std::weak_ptr<const int>(token_), work = std::move(work)](auto&&... args) mutable {
          if (alive.lock())
            work(std::forward<decltype(args)>(args)...);
        };
  }

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace korvane
