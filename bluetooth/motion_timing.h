#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Statistics of absolute pointer traffic while input goes to one phone, rendered as one log line
// when forwarding ends. Times are uptime seconds. Lives on the transport's executor.
class MotionTiming {
 public:
  static constexpr std::string_view kLineFormat =
      "MOTION reports=%lld accepted=%lld inputMaxGapMs=%.2f sendMaxGapMs=%.2f queueMaxMs=%.2f "
      "queueMeanMs=%.3f";

  // The inactive record: nothing is collected.
  MotionTiming() = default;
  // An active record with everything cleared, for when a host is selected.
  [[nodiscard]] static MotionTiming started();

  // A report submitted at `at` reached the transport's executor at `receivedAt`.
  void submitted(double at, double receivedAt);
  // The stack took an absolute report at `at`.
  void accepted(double at);
  // The MOTION line when anything was submitted; the record is inactive afterwards in every case.
  [[nodiscard]] std::optional<std::string> finish();

  [[nodiscard]] bool active() const { return active_; }
  [[nodiscard]] int64_t submitted() const { return submitted_; }
  [[nodiscard]] int64_t accepted() const { return accepted_; }
  [[nodiscard]] std::optional<double> lastSubmit() const { return lastSubmit_; }
  [[nodiscard]] std::optional<double> lastAccept() const { return lastAccept_; }
  [[nodiscard]] double maxInputGap() const { return maxInputGap_; }
  [[nodiscard]] double maxSendGap() const { return maxSendGap_; }
  [[nodiscard]] double maxQueueDelay() const { return maxQueueDelay_; }
  [[nodiscard]] double sumQueueDelay() const { return sumQueueDelay_; }

  bool operator==(const MotionTiming&) const = default;

 private:
  bool active_ = false;
  int64_t submitted_ = 0;
  int64_t accepted_ = 0;
  std::optional<double> lastSubmit_;
  std::optional<double> lastAccept_;
  double maxInputGap_ = 0;
  double maxSendGap_ = 0;
  double maxQueueDelay_ = 0;
  double sumQueueDelay_ = 0;
};

}  // namespace korvane
