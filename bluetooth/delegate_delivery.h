#pragma once

#include <memory>
#include <utility>

#include "bluetooth/peripheral_manager.h"
#include "runtime/executor.h"

namespace korvane {

// How a backend keeps the delegate's promises: `call(delegate, manager)` is queued on the
// manager's executor only while there is a delegate, runs only if the delegate is still there
// then, and keeps the manager alive until it has run. Safe from a destructor once the delegate
// is gone (nothing is queued then).
template <class Manager, class Call>
void deliverToDelegate(Manager& manager,
                       Executor& executor,
                       const std::weak_ptr<PeripheralManagerDelegate>& delegate,
                       Call call) {
  if (delegate.expired())
    return;
  executor.post([self = manager.shared_from_this(), delegate, call = std::move(call)]() mutable {
    if (auto target = delegate.lock())
      call(*target, *self);
  });
}

}  // namespace korvane
