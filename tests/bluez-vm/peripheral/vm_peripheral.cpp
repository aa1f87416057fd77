// The Bluetooth side of the program on the real BlueZ backend, driven line by line from standard
// input by the VM's central: the facade, the transport and the BlueZ peripheral manager exactly as
// the program builds them, without the desktop. Snapshots go to standard output, one line each.
//
// Usage: korvane-vm-peripheral ALLOWED-UUID...
// Commands: activate UUID | key HEX | pointer BUTTONS DX DY WHEEL PAN | absolute HEX [now] |
//           release | stop | start | quit
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "bluetooth/bluetooth_keyboard.h"
#include "bluetooth/pairing_diagnostics.h"
#include "core/bytes.h"
#include "core/pointer_report.h"
#include "core/uuid.h"
#include "platform/linux/bluez/bluez_peripheral_factory.h"
#include "runtime/asio_executor.h"
#include "runtime/asio_main_executor.h"
#include "runtime/clock.h"
#include "runtime/system_log.h"

namespace {

using namespace korvane;

// Takes two digits per byte, so "0a1F" becomes 0x0A 0x1F. An odd length gives nullopt, while empty
// text gives an empty Bytes.
std::optional<Bytes> parseHex(const std::string& text) {
  if (text.size() % 2 != 0)
    return std::nullopt;
  Bytes out;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    if (std::sscanf(text.c_str() + i, "%2x", &value) != 1)
      return std::nullopt;
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

// Each host is written as its id, a colon, three values for keyboard, relative and absolute, and a
// comma. The line is put together first and flushed at once, so that a reader on a pipe sees it
// whole and without delay.
void print(const BluetoothSnapshot& s) {
  std::ostringstream line;
  line << "SNAPSHOT running=" << s.running << " advertising=" << s.advertising
       << " state=" << s.state << " authorization=" << s.authorization << " hosts=";
  for (const auto& h : s.hosts)
    line << h.id.uuidString() << ":" << h.keyboard << h.relative << h.absolute << ",";
  line << " status=" << s.status << "\n";
  std::cout << line.str() << std::flush;
}

// Turns the bytes of standard input into calls on the keyboard. The main loop calls readInput when
// there is something to read; it cuts out lines and gives each to handle. It keeps references
// only, so main and keyboard must outlive it.
class Driver {
 public:
  Driver(AsioMainExecutor& main, BluetoothKeyboard& keyboard) : main_(main), keyboard_(keyboard) {}

  // One command; false when the input is over.
  bool handle(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "activate") {
      std::string text;
      in >> text;
      if (auto id = Uuid::parse(text))
        keyboard_.activate(*id);
      else
        return reject(line);
    } else if (verb == "key" || verb == "absolute") {
      std::string hex;
      // Stays empty when the word is left out; "key" reads it too but ignores it.
      std::string now;
      in >> hex >> now;
      auto bytes = parseHex(hex);
      if (!bytes)
        return reject(line);
      if (verb == "key")
        keyboard_.send(*bytes);
      else
        keyboard_.sendAbsolute(*bytes, now == "now");
    } else if (verb == "pointer") {
      int buttons = 0;
      long long dx = 0;
      long long dy = 0;
      long long wheel = 0;
      long long pan = 0;
      if (!(in >> buttons >> dx >> dy >> wheel >> pan))
        return reject(line);
      // Only the low eight bits of buttons survive the cast: 257 is sent as 1.
      keyboard_.sendPointer(PointerReport(static_cast<uint8_t>(buttons), dx, dy, wheel, pan),
                            false);
    } else if (verb == "release") {
      keyboard_.releaseInput();
    } else if (verb == "stop") {
      keyboard_.stop();
    } else if (verb == "start") {
      keyboard_.start();
    } else if (verb == "quit") {
      return false;
    } else if (!verb.empty()) {
      // A blank line has no verb, skips this branch and is answered with OK.
      return reject(line);
    }
    // Echoes the line so that the other side can match the answer to its command. For quit there
    // is no OK; EXIT is printed at the end of main instead.
    std::cout << "OK " << line << "\n" << std::flush;
    return true;
  }

  // One read may bring part of a line or several lines, so the tail without a newline waits in
  // pending_: "key 0", then "4\nstop\n", gives two commands.
  void readInput() {
    char buffer[4096];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    // Zero is the end of the input and a negative result an error; both end the program, and an
    // unfinished line is dropped.
    if (n <= 0)
      return finish();
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      const std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!handle(line))
        return finish();
    }
  }

 private:
  // Answers true so that a bad command does not end the session.
  static bool reject(const std::string& line) {
    std::cout << "BAD " << line << "\n" << std::flush;
    return true;
  }
  void finish() { main_.stop(); }

  AsioMainExecutor& main_;
  BluetoothKeyboard& keyboard_;
  std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
  std::set<Uuid> allowed;
  for (int i = 1; i < argc; ++i) {
    auto id = Uuid::parse(argv[i]);
    if (!id) {
      std::cerr << "not a UUID: " << argv[i] << "\n";
      return 2;
    }
    allowed.insert(*id);
  }

  StderrSystemLog log;
  SystemClock clock;
  AsioMainExecutor main("org.korvane.Korvane");
  BluezPeripheralFactory factory(log, clock);
  auto keyboard = std::make_unique<BluetoothKeyboard>(
      main, std::make_unique<AsioExecutor>("org.korvane.Korvane.bluetooth"), factory, clock,
      std::make_unique<PairingDiagnostics>(log));
  // Both callbacks are set before start(), so the first change is printed too.
  keyboard->onChange = print;
  keyboard->onInterruption = [](std::string_view text) {
    std::cout << "INTERRUPTION " << text << "\n" << std::flush;
  };

  Driver driver(main, *keyboard);
  auto input = main.watchReadable(STDIN_FILENO, [&] { driver.readInput(); });
  keyboard->allow(allowed);
  keyboard->start();
  main.run();
  // The watch leads through driver to *keyboard, so it is dropped before the keyboard is
  // destroyed.
  input.reset();
  keyboard.reset();  // stops the transport, releasing what is held on the phone
  std::cout << "EXIT\n" << std::flush;
  return 0;
}
