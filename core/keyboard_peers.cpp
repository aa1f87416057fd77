#include "core/keyboard_peers.h"

#include <utility>

namespace korvane {

KeyboardPeers::KeyboardPeers(std::optional<Uuid> preferredID)
    : preferredID_(std::move(preferredID)) {}

std::vector<Uuid> KeyboardPeers::ids() const {
  // Uuid orders by its canonical text, so the map's order is already the wanted one.
  std::vector<Uuid> result;
  result.reserve(subscriptions_.size());
  for (const auto& [id, protocols] : subscriptions_)
    result.push_back(id);
  return result;
}

void KeyboardPeers::subscribe(const Uuid& id, KeyboardProtocol protocol) {
  subscriptions_[id].insert(protocol);
  reconcile();
}

void KeyboardPeers::unsubscribe(const Uuid& id, KeyboardProtocol protocol) {
  if (auto it = subscriptions_.find(id); it != subscriptions_.end()) {
    it->second.erase(protocol);
    if (it->second.empty())
      subscriptions_.erase(it);
  }
  reconcile();
}

bool KeyboardPeers::isSubscribed(const Uuid& id, KeyboardProtocol protocol) const {
  const auto it = subscriptions_.find(id);
  return it != subscriptions_.end() && it->second.contains(protocol);
}

void KeyboardPeers::select(const std::optional<Uuid>& id) {
  if (!id) {
    selectedID_.reset();
    preferredID_.reset();
  } else if (subscriptions_.contains(*id)) {
    selectedID_ = id;
    preferredID_ = id;
  }
}

void KeyboardPeers::reconcile() {
  if (preferredID_) {
    // A stored preference waits for its own host rather than falling back to another one.
    selectedID_ = subscriptions_.contains(*preferredID_) ? preferredID_ : std::nullopt;
  } else if (subscriptions_.size() == 1) {
    selectedID_ = subscriptions_.begin()->first;
  } else {
    selectedID_.reset();
  }
}

}  // namespace korvane
