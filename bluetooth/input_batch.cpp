/*
 * Queues input for the Bluetooth side, folding motion into the newest entry so that a backlog of
 * moves stays short. The factories fill only the fields their kind uses; add() compares buttons
 * with the producer's memory to tell a press from a move, and hold() merges moves already
 * classified that way.
 */
#include "bluetooth/input_batch.h"

#include <utility>

#include "core/absolute_pointer_report.h"

namespace korvane {

InputBatch::Entry InputBatch::allow(std::set<Uuid> hosts) {
  Entry entry;
  entry.kind = Kind::allow;
  entry.hosts = std::move(hosts);
  return entry;
}

InputBatch::Entry InputBatch::activate(const Uuid& id) {
  Entry entry;
  entry.kind = Kind::activate;
  entry.host = id;
  return entry;
}

InputBatch::Entry InputBatch::keyboard(const Bytes& report) {
  Entry entry;
  entry.kind = Kind::keyboard;
  entry.report = report;
  return entry;
}

InputBatch::Entry InputBatch::pointer(const PointerReport& report) {
  Entry entry;
  entry.kind = Kind::pointer;
  entry.pointer = report;
  return entry;
}

InputBatch::Entry InputBatch::absolute(const Bytes& report, bool immediate, double submittedAt) {
  Entry entry;
  entry.kind = Kind::absolute;
  entry.report = report;
  entry.immediate = immediate;
  entry.submittedAt = submittedAt;
  return entry;
}

InputBatch::Entry InputBatch::release() {
  Entry entry;
  entry.kind = Kind::release;
  return entry;
}

// With no buttons down, positions 0.1, 0.2 pressed, 0.3 and 0.4 still pressed leave three entries:
// 0.1, the press at 0.2, and 0.4. The press is not mergeable, so 0.3 starts an entry that 0.4 then
// replaces, and the click stays where it happened.
bool InputBatch::add(Entry entry, Buttons& buttons) {
  // Points into the vector, so it must not be used after a push_back.
  Entry* tail = entries_.empty() ? nullptr : &entries_.back();
  const bool sameKind = tail != nullptr && tail->kind == entry.kind && tail->mergeable;
  switch (entry.kind) {
    case Kind::pointer: {
      const bool same = entry.pointer.buttons == buttons.pointer;
      // Updated before any return, since the next report is compared with this one even if the
      // batch is taken meanwhile.
      buttons.pointer = entry.pointer.buttons;
      if (same && sameKind) {
        tail->pointer.x += entry.pointer.x;
        tail->pointer.y += entry.pointer.y;
        tail->pointer.wheel += entry.pointer.wheel;
        tail->pointer.pan += entry.pointer.pan;
        return false;
      }
      entry.mergeable = same;
      entries_.push_back(std::move(entry));
      return !same;
    }
    case Kind::absolute: {
      // A report that is not 5 bytes is the transport's to drop; it never merges.
      const uint8_t pressed = entry.report.empty() ? 0 : entry.report[0];
      const bool same =
          pressed == buttons.absolute && entry.report.size() == AbsolutePointerReport::kSize;
      buttons.absolute = pressed;
      // A merged move can be urgent too, when the caller asked for immediate delivery.
      const bool urgent = !same || entry.immediate;
      if (same && sameKind) {
        // Sticky: a later ordinary move must not cancel the urgency of the one it replaces.
        tail->immediate = tail->immediate || entry.immediate;
        tail->report = entry.report;
        tail->submittedAt = entry.submittedAt;
        return urgent;
      }
      entry.mergeable = same;
      entries_.push_back(std::move(entry));
      return urgent;
    }
    case Kind::release:
    case Kind::activate:
      // Everything is up afterwards, on this host or the next.
      buttons = Buttons{};
      break;
    case Kind::start:
    case Kind::allow:
    case Kind::keyboard:
      break;
  }
  entries_.push_back(std::move(entry));
  return true;
}

// Compares buttons with the tail itself, because no producer memory exists here. Reading report[0]
// relies on the precondition: add() marks an absolute entry mergeable only at full size.
void InputBatch::hold(const Entry& entry) {
  Entry* tail = entries_.empty() ? nullptr : &entries_.back();
  if (tail != nullptr && tail->kind == entry.kind) {
    if (entry.kind == Kind::absolute && tail->report[0] == entry.report[0]) {
      tail->report = entry.report;
      tail->submittedAt = entry.submittedAt;
      return;
    }
    if (entry.kind == Kind::pointer && tail->pointer.buttons == entry.pointer.buttons) {
      tail->pointer.x += entry.pointer.x;
      tail->pointer.y += entry.pointer.y;
      tail->pointer.wheel += entry.pointer.wheel;
      tail->pointer.pan += entry.pointer.pan;
      return;
    }
  }
  entries_.push_back(entry);
}

}  // namespace korvane
