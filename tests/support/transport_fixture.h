/*
 * Drives a BluetoothTransport over a simulated peripheral stack on one shared virtual timeline, so
 * queued work advances when run() is called rather than with real time. A test starts the
 * transport with startPublished(), adds phones with connect(), then exchanges data through read()
 * and write(), which run the timeline before they look up the response. Statuses and interruptions
 * reported by the transport collect in vectors, and pairing lines are read back from the recorded
 * system log.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/bluetooth_transport.h"
#include "bluetooth/pairing_diagnostics.h"
#include "core/uuid.h"
#include "platform/sim/sim_peripheral.h"
#include "runtime/system_log.h"
#include "runtime/virtual_executor.h"
#include "runtime/wall_clock.h"

namespace korvane::testing {

// A link that never refuses in practice, for tests about what is sent rather than when.
inline constexpr SimLink kWideLink{1000, 0.015};

// A phone id whose uuidString starts with `letter` repeated.
inline Uuid phoneId(char letter) {
  std::string text(36, letter);
  // Dashes at these places give the 8-4-4-4-12 form, so 'A' becomes
  // AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA.
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    text[dash] = '-';
  // `letter` must be a hexadecimal digit: the parsed value is dereferenced, so the text has to be
  // a valid UUID.
  return *Uuid::parse(text);
}

// A transport on the simulated stack, on virtual time.
class TransportFixture : public ::testing::Test {
 protected:
  explicit TransportFixture(PeripheralState initial = PeripheralState::poweredOn)
      : stack(timeline, initial) {
    auto diagnostics = std::make_unique<PairingDiagnostics>(
        systemLog, timeline.makeExecutor("diagnostics"), std::nullopt, wallClock);
    transport = BluetoothTransport::make(stack, *queue, timeline, std::move(diagnostics));
    transport->onChange = [this] { statuses.push_back(transport->status()); };
    transport->onInterruption = [this](std::string_view text) { interruptions.emplace_back(text); };
  }
  ~TransportFixture() override {
    // Dropped by hand because members die in reverse order: the vectors that the callbacks write
    // to would otherwise go before the transport.
    transport.reset();
    queue->stop();
  }

  void run() { timeline.runReady(); }

  // Started, published and advertising.
  void startPublished() {
    transport->start();
    run();
    ASSERT_TRUE(transport->advertising());
  }

  // A phone subscribed to `characteristics` (default: keyboard, pointer, absolute), allowed.
  SimCentral& connect(char letter,
                      std::vector<CharacteristicRef> characteristics = {},
                      SimLink link = kWideLink) {
    auto& phone = stack.central(phoneId(letter), link);
    if (characteristics.empty())
      characteristics = {c().input, c().pointerInput, c().absoluteInput};
    // The set grows with each call and is passed whole, so connecting B after A keeps A allowed.
    allowed.insert(phone.id());
    transport->setAllowedHosts(allowed);
    for (const auto& characteristic : characteristics)
      phone.subscribe(characteristic);
    run();
    return phone;
  }

  const HidCharacteristics& c() const { return transport->characteristics(); }

  SimResponse read(SimCentral& phone,
                   const CharacteristicRef& characteristic,
                   std::size_t offset = 0) {
    const auto id = phone.read(characteristic, offset);
    run();
    // A request still unanswered after the run reads as unlikelyError, the same as a real answer
    // with that code.
    return stack.response(id).value_or(SimResponse{AttResult::unlikelyError, {}});
  }

  SimResponse write(SimCentral& phone, std::vector<SimWrite> batch) {
    const auto id = phone.write(batch);
    run();
    return stack.response(id).value_or(SimResponse{AttResult::unlikelyError, {}});
  }

  // Pairing lines in order (the file errors of the missing home folder left out).
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    for (const auto& entry : systemLog.entries()) {
      if (entry.category == PairingDiagnostics::kCategory &&
          entry.level == LogLevel::defaultLevel) {
        lines.push_back(entry.message);
      }
    }
    return lines;
  }

  static std::size_t count(const std::vector<std::string>& values, std::string_view value) {
    // Whole lines are compared; a line that merely contains `value` does not count.
    return static_cast<std::size_t>(std::count(values.begin(), values.end(), value));
  }

  bool logged(std::string_view line) const { return count(log(), line) > 0; }

  // Declared first because the queue and the stack are built from it, and destroyed after them for
  // the same reason.
  VirtualTimeline timeline;
  std::unique_ptr<VirtualExecutor> queue = timeline.makeExecutor("bluetooth");
  RecordingSystemLog systemLog;
  SystemWallClock wallClock;
  SimPeripheralStack stack;
  std::shared_ptr<BluetoothTransport> transport;
  std::set<Uuid> allowed;
  std::vector<std::string> statuses;
  std::vector<std::string> interruptions;
};

}  // namespace korvane::testing
