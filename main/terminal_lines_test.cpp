/*
 * Checks the two halves of the terminal output: a table of adapter states against their sentences,
 * and a short run of log lines against what a recording log receives through the filter.
 */
#include "main/terminal_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/pairing_diagnostics.h"
#include "bluetooth/peripheral_manager.h"

namespace korvane {
namespace {

TEST(TerminalLinesTest, TheAdapterStateInWords) {
  struct Case {
    PeripheralState state;
    BluetoothAuthorization authorization;
    std::optional<std::string_view> line;
  };
  // Holding the authorization at a permitted value makes the state alone decide the line, except
  // in the row that sets it to denied.
  const auto allowed = BluetoothAuthorization::allowedAlways;
  const Case cases[] = {
      // No adapter or no bluetoothd: what the pairing log shows as "STATE 2 authorization=3".
      {PeripheralState::unsupported, allowed, terminal_text::kNoBluetooth},
      {PeripheralState::poweredOff, allowed, terminal_text::kBluetoothOff},
      {PeripheralState::poweredOn, allowed, terminal_text::kBluetoothReady},
      {PeripheralState::unauthorized, allowed, terminal_text::kBluetoothDenied},
      {PeripheralState::poweredOn, BluetoothAuthorization::denied, terminal_text::kBluetoothDenied},
      {PeripheralState::unknown, allowed, std::nullopt},
      {PeripheralState::resetting, allowed, std::nullopt},
  };
  for (const auto& c : cases) {
    BluetoothSnapshot snapshot;
    // The snapshot stores raw numbers, which bluetoothStateLine casts back to the enums.
    snapshot.state = rawValue(c.state);
    snapshot.authorization = rawValue(c.authorization);
    EXPECT_EQ(bluetoothStateLine(snapshot), c.line) << snapshot.state;
  }
}

TEST(TerminalLinesTest, PairingKeywordLinesStayInThePairingLog) {
  RecordingSystemLog recorded;
  TerminalSystemLog terminal(recorded, "/home/u/Library/Logs/Korvane/bluetooth.log");
  const auto pairing = std::string(PairingDiagnostics::kCategory);
  // The first pairing line is replaced by the notice with the file's path; the second is dropped
  // because the notice was already given.
  terminal.write(pairing, LogLevel::defaultLevel, "STATE 5 authorization=3");
  terminal.write(pairing, LogLevel::defaultLevel, "READ 2A4B");
  // Another category passes unchanged at the same level, so the filter depends on the category as
  // well.
  terminal.write("Program", LogLevel::defaultLevel, "stopped");
  // An error passes even from the pairing category, which is why three entries remain of the four
  // written.
  terminal.write(pairing, LogLevel::error, "Cannot write connection diagnostics: full");
  EXPECT_EQ(recorded.entries(),
            (std::vector<RecordingSystemLog::Entry>{
                {pairing, LogLevel::defaultLevel,
                 std::string(terminal_text::kPairingLogElsewhere) +
                     "/home/u/Library/Logs/Korvane/bluetooth.log"},
                {"Program", LogLevel::defaultLevel, "stopped"},
                {pairing, LogLevel::error, "Cannot write connection diagnostics: full"}}));
}

}  // namespace
}  // namespace korvane
