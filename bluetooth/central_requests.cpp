/*
 * Answers reads of HID characteristics and turns writes to them into checked values, without
 * changing a central's record. Two tables pair a member pointer into HidCharacteristics with a
 * function, and one shared lookup finds the row whose handle equals the requested characteristic.
 * A read runs that function on the caller's ReadState; a write becomes a target and one byte, or
 * an AttResult saying why it was refused. Applying an accepted write is left to the caller.
 */
#include "bluetooth/central_requests.h"

#include <span>

#include "core/absolute_pointer_report.h"
#include "core/keyboard_led_report.h"
#include "core/keyboard_peers.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"

namespace korvane {

namespace {

using State = CentralRequests::ReadState;
using Target = CentralRequests::Target;
using Handle = CharacteristicRef HidCharacteristics::*;

// --- reads

Bytes information(const State&) {
  return HidDatabase::informationValue();
}
Bytes reportMap(const State&) {
  return HidDatabase::reportMapValue();
}
Bytes battery(const State&) {
  return Bytes{HidDatabase::kBatteryLevel};
}
// With no record the answer is 1, the mode a fresh record starts with, so creating the record
// later does not alter what is read.
Bytes protocolMode(const State& state) {
  return Bytes{state.record == nullptr ? CentralRecord::kReportMode : state.record->mode};
}
Bytes ledState(const State& state) {
  return Bytes{state.record == nullptr ? uint8_t{0} : state.record->ledState};
}
// Only the selected host is shown what it is sent.
Bytes keyboardInput(const State& state) {
  return state.selected ? state.latest : KeyboardReport::released();
}
// Only the buttons come from the state; the other four arguments stay zero, so a read never
// repeats earlier movement.
Bytes pointerInput(const State& state) {
  return state.selected ? PointerReport(state.latestButtons, 0, 0, 0, 0).data()
                        : PointerReport::released();
}
Bytes absoluteInput(const State& state) {
  return state.selected ? state.absoluteLatest : CentralRequests::centred();
}

struct ReadHandler {
  Handle handle;
  Bytes (*value)(const State&);
};
constexpr ReadHandler kReads[] = {
    {&HidCharacteristics::information, information},
    {&HidCharacteristics::reportMap, reportMap},
    {&HidCharacteristics::battery, battery},
    {&HidCharacteristics::protocolMode, protocolMode},
    {&HidCharacteristics::output, ledState},
    {&HidCharacteristics::bootOutput, ledState},
    {&HidCharacteristics::input, keyboardInput},
    {&HidCharacteristics::bootInput, keyboardInput},
    {&HidCharacteristics::pointerInput, pointerInput},
    {&HidCharacteristics::absoluteInput, absoluteInput},
};

// --- writes

std::optional<uint8_t> reportLed(std::span<const uint8_t> data) {
  return KeyboardLEDReport::decode(data, KeyboardProtocol::report);
}
std::optional<uint8_t> bootLed(std::span<const uint8_t> data) {
  return KeyboardLEDReport::decode(data, KeyboardProtocol::boot);
}
// Empty or longer data gives nullopt, which check() reports as a length error.
std::optional<uint8_t> oneByte(std::span<const uint8_t> data) {
  if (data.size() != 1)
    return std::nullopt;
  return data[0];
}

struct WriteHandler {
  Handle handle;
  Target target;
  std::optional<uint8_t> (*take)(std::span<const uint8_t>);
  bool binary;  // only 0 and 1 are values
};
// The characteristic written to picks the LED decoding, not the central's stored mode; both rows
// end in the same target.
constexpr WriteHandler kWrites[] = {
    {&HidCharacteristics::output, Target::ledState, reportLed, false},
    {&HidCharacteristics::bootOutput, Target::ledState, bootLed, false},
    {&HidCharacteristics::protocolMode, Target::protocolMode, oneByte, true},
    {&HidCharacteristics::control, Target::control, oneByte, true},
};

template <class Handler, std::size_t N>
const Handler* handlerOf(const Handler (&table)[N],
                         const HidCharacteristics& handles,
                         const CharacteristicRef& characteristic) {
  // An empty reference must stop here, or it could match a handle that is itself still empty.
  if (!characteristic)
    return nullptr;
  for (const auto& handler : table) {
    if (handles.*handler.handle == characteristic)
      return &handler;
  }
  return nullptr;
}

}  // namespace

std::optional<Bytes> CentralRequests::read(const HidCharacteristics& handles,
                                           const CharacteristicRef& characteristic,
                                           const ReadState& state) {
  const auto* handler = handlerOf(kReads, handles, characteristic);
  if (handler == nullptr)
    return std::nullopt;
  return handler->value(state);
}

std::variant<CentralRequests::Write, AttResult> CentralRequests::check(
    const HidCharacteristics& handles,
    const AttRequest& request) {
  const auto* handler = handlerOf(kWrites, handles, request.characteristic);
  // Tested before the handler, so a nonzero offset gives invalidOffset even on a characteristic
  // that takes no writes.
  if (request.offset != 0)
    return AttResult::invalidOffset;
  if (handler == nullptr)
    return AttResult::writeNotPermitted;
  const auto value = handler->take(request.value.span());
  if (!value)
    return AttResult::invalidAttributeValueLength;
  // For example, a single byte 2 written to protocolMode passes the length test but is refused
  // here, while 1 becomes Write{protocolMode, 1}.
  if (handler->binary && *value > 1)
    return AttResult::unlikelyError;
  return CentralRequests::Write{handler->target, *value};
}

// Built on the first call and kept until the program ends, so callers may hold the reference.
const Bytes& CentralRequests::centred() {
  static const Bytes report = *AbsolutePointerReport::data(0.5, 0.5, 0);
  return report;
}

}  // namespace korvane
