#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "bluetooth/central_record.h"
#include "bluetooth/hid_database.h"
#include "bluetooth/peripheral_manager.h"
#include "core/bytes.h"

namespace korvane {

// What a central's reads of the HID database answer and what its writes carry, one handler per
// characteristic. Pure: the answer follows from the state given; applying an accepted write and
// logging are BluetoothTransport's. Only static members.
struct CentralRequests {
  // The transport's state that reads answer from, for one reading central.
  struct ReadState {
    const CentralRecord* record = nullptr;  // the reader's, when there is one
    bool selected = false;                  // the reader is the selected host
    const Bytes& latest;
    uint8_t latestButtons = 0;
    const Bytes& absoluteLatest;
  };

  // What an accepted write changes, with the value it carries.
  enum class Target { ledState, protocolMode, control };
  struct Write {
    Target target = Target::ledState;
    uint8_t value = 0;
  };

  // The full value a read of `characteristic` answers (before the request's offset); absent when
  // it may not be read.
  [[nodiscard]] static std::optional<Bytes> read(const HidCharacteristics& handles,
                                                 const CharacteristicRef& characteristic,
                                                 const ReadState& state);

  // What `request` writes, or the ATT code refusing it: the first failing check decides (offset,
  // then characteristic, then the value's length, then its range).
  [[nodiscard]] static std::variant<Write, AttResult> check(const HidCharacteristics& handles,
                                                            const AttRequest& request);

  // The absolute report at the centre with no buttons.
  [[nodiscard]] static const Bytes& centred();
};

}  // namespace korvane
