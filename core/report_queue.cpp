/*
 * Collapses consecutive equal reports and, on overflow, swaps the whole backlog for a single
 * release.
 */
#include "core/report_queue.h"

#include <algorithm>
#include <cstddef>

#include "core/keyboard_report.h"

namespace korvane {

ReportQueue::ReportQueue(int capacity)
    : capacity_(std::max(capacity, kMinimumCapacity)),
      pending_(static_cast<std::size_t>(capacity_)) {}

bool ReportQueue::append(const Bytes& report) {
  // Tested before full(), so a repeat of the newest report succeeds even when no room is left.
  if (!pending_.empty() && pending_.back() == report)
    return true;
  if (!pending_.full()) {
    pending_.push_back(report);
    return true;
  }
  releaseAll();
  return false;
}

void ReportQueue::releaseAll() {
  pending_.clear();
  pending_.push_back(KeyboardReport::released());
}

}  // namespace korvane
