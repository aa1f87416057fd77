#pragma once

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "core/keyboard_protocol.h"
#include "core/uuid.h"

namespace korvane {

// Which centrals have subscribed to a keyboard input and which one of them receives input now.
// At most one host is selected: the preferred one when it is subscribed, otherwise the only
// subscribed central; with several and no preference the user has to choose.
class KeyboardPeers {
 public:
  explicit KeyboardPeers(std::optional<Uuid> preferredID = std::nullopt);

  // Keyboard characteristics each central has subscribed to; a central with none is not kept.
  [[nodiscard]] const std::map<Uuid, std::set<KeyboardProtocol>>& subscriptions() const {
    return subscriptions_;
  }
  // The host last chosen through select(); kept while it is disconnected.
  [[nodiscard]] const std::optional<Uuid>& preferredID() const { return preferredID_; }
  // The host receiving input now; always absent or a key of subscriptions().
  [[nodiscard]] const std::optional<Uuid>& selectedID() const { return selectedID_; }

  // Subscribed centrals in ascending order of their uuidString.
  [[nodiscard]] std::vector<Uuid> ids() const;

  void subscribe(const Uuid& id, KeyboardProtocol protocol);
  void unsubscribe(const Uuid& id, KeyboardProtocol protocol);
  [[nodiscard]] bool isSubscribed(const Uuid& id, KeyboardProtocol protocol) const;

  // Absent clears selection and preference; a subscribed central becomes both; any other id is
  // ignored.
  void select(const std::optional<Uuid>& id);

  friend bool operator==(const KeyboardPeers&, const KeyboardPeers&) = default;

 private:
  void reconcile();

  std::map<Uuid, std::set<KeyboardProtocol>> subscriptions_;
  std::optional<Uuid> preferredID_;
  std::optional<Uuid> selectedID_;
};

}  // namespace korvane
