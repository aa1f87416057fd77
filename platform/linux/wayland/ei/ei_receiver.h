#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/wayland/ei_event_mapper.h"
#include "platform/linux/wayland/ei_input.h"
#include "runtime/executor.h"
#include "runtime/readiness_watch.h"

struct ei;
struct ei_device;
struct ei_event;

namespace korvane {

// EiInput over libei: a receiver context on the portal's descriptor, read through the main
// executor's readiness watch. Binds every pointer, button, scroll and keyboard capability a seat
// offers, numbers the devices for the mapper and hands it what arrives. Delegate calls are made
// after libei's events of a read are all released, so the delegate may close or destroy this.
class EiReceiver final : public EiInput {
 public:
  // The name the compositor sees for this client.
  static constexpr const char* kClientName = "Korvane";
  static constexpr const char* kUnusableDescriptor =
      "the input connection's descriptor is unusable";
  static constexpr const char* kNotWatched = "the input connection cannot be watched";
  static constexpr const char* kSetupFailed = "libei refused the input connection";
  static constexpr const char* kDisconnected = "the compositor closed the input connection";

  EiReceiver(Executor& main, EiInputDelegate& delegate);
  ~EiReceiver() override;
  EiReceiver(const EiReceiver&) = delete;
  EiReceiver& operator=(const EiReceiver&) = delete;

  [[nodiscard]] bool connect(int fd, std::string& why) override;
  void beginCapture(Point cursorPosition) override;
  [[nodiscard]] std::vector<CaptureEvent> endCapture() override;
  void close() override;

  // The compositor accepted this client (libei's CONNECT came).
  [[nodiscard]] bool connected() const { return connected_; }

 private:
  void dispatch();
  // Maps one libei event; sets `ended` when the connection is over.
  void handle(ei_event* event, std::vector<CaptureEvent>& out, bool& ended);
  [[nodiscard]] std::optional<uint32_t> deviceNumber(ei_device* device) const;
  void deliver(std::vector<CaptureEvent> events, bool ended);

  Executor& main_;
  EiInputDelegate& delegate_;
  ei* context_ = nullptr;                   // owned
  std::map<ei_device*, uint32_t> devices_;  // a reference held on each
  uint32_t lastDevice_ = 0;
  bool connected_ = false;
  // The handshake is over, one way or the other: the context may be released.
  bool settled_ = false;
  // Counts captures begun and ended and closes: events of an earlier one are not delivered.
  uint64_t capture_ = 0;
  EiEventMapper mapper_;
  ReadinessWatch watch_;
  // Dropped on destruction, so that a delegate call that destroyed this ends the delivery.
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace korvane
