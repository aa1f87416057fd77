#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/bytes.h"
#include "core/pointer_report.h"
#include "core/uuid.h"

namespace korvane {

// What the main executor asked of the transport since the Bluetooth executor last took it, in
// call order. Motion merges into the newest entry by the rules of the transport's own queues (an
// absolute position supersedes the previous one with the same buttons, relative moves add up), so
// a batch carries the newest position however many moves it saw; an entry made by a button change
// is never merged into, and nothing else merges at all: keys, presses, releases and the control
// calls all keep their order.
class InputBatch {
 public:
  enum class Kind { start, allow, activate, keyboard, pointer, absolute, release };

  struct Entry {
    Kind kind = Kind::start;
    Bytes report;              // keyboard, absolute
    PointerReport pointer;     // pointer
    bool immediate = false;    // absolute
    double submittedAt = 0;    // absolute: when the newest report merged here was made
    bool mergeable = false;    // motion with unchanged buttons: a later move may merge into it
    std::optional<Uuid> host;  // activate
    std::set<Uuid> hosts;      // allow
  };

  // The producer's memory across batches: buttons of the last pointer and absolute reports, so
  // that a press is told from a move even when the batch it follows has been taken.
  struct Buttons {
    uint8_t pointer = 0;
    uint8_t absolute = 0;
  };

  static Entry start() { return Entry{}; }
  static Entry allow(std::set<Uuid> hosts);
  static Entry activate(const Uuid& id);
  static Entry keyboard(const Bytes& report);
  static Entry pointer(const PointerReport& report);
  static Entry absolute(const Bytes& report, bool immediate, double submittedAt);
  static Entry release();

  // Appends `entry`, or merges it into the newest entry. Answers whether it should go at once:
  // everything except a move with unchanged buttons, which can wait for the link's next slot.
  bool add(Entry entry, Buttons& buttons);

  // Whether `entry` is a move with unchanged buttons, which may wait and merge.
  [[nodiscard]] static bool isMove(const Entry& entry) {
    return entry.mergeable && !entry.immediate &&
           (entry.kind == Kind::pointer || entry.kind == Kind::absolute);
  }
  // Keeps a move for later: merged into the newest entry when that is a move of the same kind
  // with the same buttons, else appended. Only for moves (isMove) taken out of another batch in
  // order, with every press between them sent first.
  void hold(const Entry& entry);

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  // Keeps the capacity: a batch reused in steady state does not allocate.
  void clear() { entries_.clear(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace korvane
