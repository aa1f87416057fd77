/*
 * Paces pointer positions to a given rate while letting button changes and releases out at once.
 * Reports enter through enqueue, delay tells how long to wait, next shows the front report without
 * removing it, and accepted pops it and starts the next interval, so accepted must follow each
 * report that was taken.
 */
#include "core/absolute_scheduler.h"

#include <algorithm>

namespace korvane {
namespace {

double intervalFor(std::optional<double> rate) {
  if (!rate)
    return 0;
  // A rate of 125 gives 0.008 between reports. Rates below 1, and NaN, count as 1, which also
  // avoids dividing by zero.
  return 1 / (*rate >= 1 ? *rate : 1);
}

}  // namespace

AbsoluteScheduler::AbsoluteScheduler(std::optional<double> rate) : interval_(intervalFor(rate)) {}

bool AbsoluteScheduler::enqueue(const Bytes& report, bool immediate) {
  if (report.size() != AbsolutePointerReport::kSize)
    return false;
  if (!immediate && requested_ == report)
    return true;
  const uint8_t previousButtons = requested_ && !requested_->empty() ? requested_->front() : 0;
  const bool ok = queue_.append(report);
  requested_ = report;
  urgent_ = urgent_ || immediate || !ok || report[0] != previousButtons;
  return ok;
}

double AbsoluteScheduler::wait(double now) const {
  const double due = lastAccepted_ ? *lastAccepted_ + interval_ : now;
  return due - now;
}

std::optional<double> AbsoluteScheduler::delay(double now) const {
  if (queue_.pending().empty())
    return std::nullopt;
  if (urgent_)
    return 0.0;
  return std::max(wait(now), 0.0);
}

std::optional<Bytes> AbsoluteScheduler::next(double now) const {
  if (queue_.pending().empty())
    return std::nullopt;
  if (!urgent_ && wait(now) > kDueTolerance)
    return std::nullopt;
  return queue_.pending().front();
}

void AbsoluteScheduler::accepted(double now) {
  queue_.pop();
  lastAccepted_ = now;
  // Urgency lasts until the queue is empty, because positions queued ahead of a button change must
  // leave before it.
  if (queue_.pending().empty())
    urgent_ = false;
}

void AbsoluteScheduler::release(const Bytes& report) {
  queue_.release(report);
  // Remembers the release as stored, so a later press is seen as a button change.
  requested_ = queue_.pending().back();
  urgent_ = true;
}

void AbsoluteScheduler::clear() {
  queue_.clear();
  lastAccepted_.reset();
  requested_.reset();
  urgent_ = false;
}

}  // namespace korvane
