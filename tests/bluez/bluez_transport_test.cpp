/*
 * Runs the real Bluetooth transport and BlueZ backend against a fake bluetoothd, and checks what
 * phones receive, what the transport says of itself and what is logged. The test thread plays
 * bluetoothd and the phones, while the transport works on its own executor, so a test alternates
 * between onBluetooth, to ask or tell the transport something, and waitFor, to let the fake
 * answer. Publishing comes first, then a phone connects and subscribes, then reports are sent.
 * Derived fixtures change the bluetoothd release, the number of adapters or the bus rules.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/bluetooth_texts.h"
#include "bluetooth/bluetooth_transport.h"
#include "bluetooth/pairing_diagnostics.h"
#include "core/keyboard_report.h"
#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_peripheral_factory.h"
#include "platform/linux/bluez/bluez_texts.h"
#include "platform/linux/bluez/central_identity.h"
#include "runtime/asio_executor.h"
#include "runtime/clock.h"
#include "runtime/system_log.h"
#include "runtime/wall_clock.h"
#include "tests/bluez/fake_bluez.h"
#include "tests/bluez/private_bus.h"

namespace korvane::testing {
namespace {

namespace text = bluetooth_text;

// BlueZ writes UUIDs in full and in lower case, with a 16-bit number in the last four digits of
// the first group. The pairing log shortens the same UUIDs to those digits in upper case, such as
// 180A.
constexpr const char* kHid = "00001812-0000-1000-8000-00805f9b34fb";
constexpr const char* kDeviceInformation = "0000180a-0000-1000-8000-00805f9b34fb";
constexpr const char* kBattery = "0000180f-0000-1000-8000-00805f9b34fb";
constexpr const char* kReportReference = "00002908-0000-1000-8000-00805f9b34fb";
constexpr const char* kPhoneAddress = "60:7E:C9:01:02:03";
constexpr const char* kOtherPhoneAddress = "60:7E:C9:0A:0B:0C";
constexpr const char* kThirdPhoneAddress = "60:7E:C9:0D:0E:0F";
constexpr const char* kFirst = FakeBluez::kAdapterPath;
constexpr const char* kSecond = FakeBluez::kSecondAdapterPath;

// sig("2a4d") gives 00002a4d-0000-1000-8000-00805f9b34fb. The digits must be four and in lower
// case, because the result is compared as text.
std::string sig(const char* digits) {
  return std::string("0000") + digits + "-0000-1000-8000-00805f9b34fb";
}

// A keyboard report of eight bytes: modifiers, a reserved byte, then up to six usages of keys held
// down. key(0x04) means A is down, and it stays down until a later report leaves it out.
Bytes key(uint8_t usage) {
  return Bytes{0, 0, usage, 0, 0, 0, 0, 0};
}

// The real transport on the real backend, on a Bluetooth thread of its own, against the fake
// bluetoothd on a private system bus. Everything the test asks of the transport goes through
// sync(); waiting means pumping the fake until a condition holds.
class BluezTransportTest : public ::testing::Test {
 protected:
  explicit BluezTransportTest(const std::string& busConfig = "system-bus.conf") : bus(busConfig) {}

  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array, and home is
    // taken from it only after the call.
    char pattern[] = "/tmp/korvane-bluez-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home = pattern;
    fake = std::make_unique<FakeBluez>();
    ASSERT_TRUE(fake->present());
  }

  // gtest calls this even when SetUp failed, so transport may still be null. The transport is
  // stopped and released on the Bluetooth thread while the fake still exists to talk to; only then
  // does the executor stop and the fake go.
  void TearDown() override {
    if (transport) {
      (void)bluetooth.sync([&] {
        transport->stop();
        transport.reset();
      });
      // Let what the manager queued run here, so that it ends on its own thread.
      (void)bluetooth.sync([] {});
      (void)bluetooth.sync([] {});
    }
    bluetooth.stop();
    fake.reset();
    // With an error code remove_all does not throw on a file system error, so a leftover folder
    // does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  // Runs f on the Bluetooth thread and waits for it, so f may capture the caller's locals by
  // reference. When sync refuses, the test fails and a default-made Result comes back, so the
  // result type must be default-constructible.
  template <class F>
  auto onBluetooth(F f) {
    using Result = decltype(f());
    // An optional cannot hold void, so work without a result takes a path of its own.
    if constexpr (std::is_void_v<Result>) {
      EXPECT_TRUE(bluetooth.sync(f));
    } else {
      std::optional<Result> result;
      EXPECT_TRUE(bluetooth.sync([&] { result = f(); }));
      return result.value_or(Result{});
    }
  }

  bool waitFor(const std::function<bool()>& condition) { return fake->pumpUntil(condition); }

  // Starts the transport without waiting for it to publish. The interruption callback is set first
  // so that no early one is missed. It fills the vector on the Bluetooth thread, so tests must
  // read interruptions inside onBluetooth.
  void start() {
    auto diagnostics = std::make_unique<PairingDiagnostics>(
        systemLog, std::make_unique<AsioExecutor>("org.korvane.Korvane.diagnostics"), home,
        wallClock);
    transport = BluetoothTransport::make(factory, bluetooth, clock, std::move(diagnostics));
    transport->onInterruption = [this](std::string_view t) { interruptions.emplace_back(t); };
    onBluetooth([&] { transport->start(); });
  }

  // A failed ASSERT leaves only this helper, not the test that called it. The status printed with
  // it shows how far the transport got.
  void startPublished() {
    start();
    ASSERT_TRUE(waitFor([&] { return onBluetooth([&] { return transport->advertising(); }); }))
        << onBluetooth([&] { return transport->status(); });
  }

  // Reads the log on the thread that writes it and hands back copies. Entries at other levels are
  // left out, so tests that compare or count lines see just the default level.
  std::vector<std::string> lines(std::string_view category) {
    return onBluetooth([&] {
      std::vector<std::string> found;
      for (const auto& entry : systemLog.entries()) {
        if (entry.category == category && entry.level == LogLevel::defaultLevel) {
          found.push_back(entry.message);
        }
      }
      return found;
    });
  }
  std::vector<std::string> pairingLog() { return lines(PairingDiagnostics::kCategory); }
  std::vector<std::string> bluezLog() { return lines(bluez_text::kLogCategory); }
  // Compares the whole line, so a caller must give the full text with the peer and every field.
  bool logged(std::string_view line) {
    const auto all = pairingLog();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  bool waitForLine(std::string_view line) {
    return waitFor([&] { return logged(line); });
  }

  // Computed with the backend's own function from the adapter's address, the phone's address and
  // the address type, so a test can name a host before the transport has listed it.
  Uuid centralOf(const FakeDevice& device) const {
    return centralIdentifier(fake->adapterAddress(device.adapter()), device.address(),
                             device.addressType());
  }
  // Pairing log lines name a phone by the first eight characters of its id, as in "SUBSCRIBE 2A4D
  // peer=" followed by these.
  std::string peer(const FakeDevice& device) const {
    return centralOf(device).uuidString().substr(0, 8);
  }

  // A phone that is allowed as a host, connected through `adapter`, and known to bluetoothd.
  FakeDevice& phone(const char* address = kPhoneAddress, const char* adapter = kFirst) {
    auto& device = fake->addDevice(address, "public", true, adapter);
    device.connect();
    // The set grows with each phone and is passed whole each time, so allowing a second phone does
    // not shut out the first.
    allowed.insert(centralOf(device));
    onBluetooth([&] { transport->setAllowedHosts(allowed); });
    return device;
  }

  // The HID report characteristic of the device's adapter whose Report Reference reads `id`,
  // `type`.
  std::string reportPath(FakeDevice& device, uint8_t id, uint8_t type) {
    const auto* hid = fake->application(kHid, device.adapter());
    if (hid == nullptr)
      return {};
    for (const auto& c : hid->characteristics) {
      for (const auto& d : c.descriptors) {
        // The HID reports share UUID 2A4D, and only this two-byte descriptor tells them apart: {1,
        // 1} is the keyboard input and {1, 2} the LED output. It is read as a phone would read it.
        if (d.uuid == kReportReference && device.read(d.path).value == Bytes{id, type}) {
          return c.path;
        }
      }
    }
    return {};
  }

  // The first match wins, so this serves for UUIDs that occur once in a service. For 2A4D, which
  // occurs several times, reportPath is needed. An unpublished service gives an empty path.
  std::string characteristicPath(const char* service, const std::string& uuid) {
    const auto* app = fake->application(service);
    if (app == nullptr)
      return {};
    for (const auto& c : app->characteristics) {
      if (c.uuid == uuid)
        return c.path;
    }
    return {};
  }

  // Subscribed to the keyboard input report and selected; the baseline has arrived.
  std::string subscribedKeyboard(FakeDevice& device) {
    const auto input = reportPath(device, 1, 1);
    EXPECT_TRUE(device.subscribe(input));
    EXPECT_TRUE(waitFor([&] { return onBluetooth([&] { return transport->ready(); }); }));
    // Being ready does not mean the baseline has arrived, so it is waited for too. Tests count
    // from here: the baseline is report 1, and after one send they expect two.
    EXPECT_TRUE(waitFor([&] { return !fake->received(input).empty(); }));
    return input;
  }

  // Declared first, so the bus is up before the fake, the executors and the transport are made,
  // and goes down after them.
  PrivateBus bus;
  std::filesystem::path home;
  std::unique_ptr<FakeBluez> fake;
  SystemClock clock;
  SystemWallClock wallClock;
  RecordingSystemLog systemLog;  // written on the Bluetooth thread only
  // A long interval, so that a burst meets the limit however slowly this machine runs.
  BluezPeripheralFactory factory{systemLog, clock, LinkModel{4, 0.1}};
  AsioExecutor bluetooth{"org.korvane.Korvane.bluetooth"};
  std::shared_ptr<BluetoothTransport> transport;
  std::set<Uuid> allowed;
  std::vector<std::string> interruptions;  // on the Bluetooth thread
};

TEST_F(BluezTransportTest, PublishesEachServiceAsOneApplicationThenAdvertises) {
  startPublished();

  // Each service is confirmed before the next one is asked for, and advertising is requested only
  // after the third.
  const std::vector<std::string> expected = {"STATE 5 authorization=3",
                                             "PUBLISH 1812",
                                             "PUBLISH succeeded 1812",
                                             "PUBLISH 180A",
                                             "PUBLISH succeeded 180A",
                                             "PUBLISH 180F",
                                             "PUBLISH succeeded 180F",
                                             std::string(text::kLogAdvertiseRequested),
                                             "ADVERTISE result active=true error=none"};
  auto log = pairingLog();
  ASSERT_FALSE(log.empty());
  // rfind with position 0 asks whether the line begins with the text. The first line is checked by
  // that alone and taken out, so the rest can be compared whole.
  EXPECT_EQ(log.front().rfind(text::kLogStart, 0), 0u);
  log.erase(log.begin());
  EXPECT_EQ(log, expected);
  EXPECT_EQ(onBluetooth([&] { return transport->status(); }), text::kWaitingForPairing);

  // One root per service, each read back by bluetoothd with bluetoothd's flags and no CCC.
  ASSERT_EQ(fake->applications().size(), 3u);
  EXPECT_TRUE(fake->rejections().empty());
  std::set<std::string> roots;
  for (const auto& a : fake->applications())
    roots.insert(a.root);
  EXPECT_EQ(roots.size(), 3u);

  // acquirable says whether the characteristic offers a notify socket, true here for exactly those
  // with encrypt-notify. reportReferences is the number of descriptors: one for each 2a4d, none
  // for the others.
  struct Expected {
    std::string uuid;
    std::vector<std::string> flags;
    bool acquirable;
    std::size_t reportReferences;
  };
  const std::vector<Expected> hid = {
      {sig("2a4a"), {"read"}, false, 0},
      {sig("2a4b"), {"encrypt-read"}, false, 0},
      {sig("2a4c"), {"encrypt-write", "write-without-response"}, false, 0},
      {sig("2a4e"), {"read", "write-without-response"}, false, 0},
      {sig("2a4d"), {"encrypt-read", "encrypt-notify"}, true, 1},
      {sig("2a4d"), {"encrypt-read", "encrypt-write", "write-without-response"}, false, 1},
      {sig("2a22"), {"encrypt-read", "encrypt-notify"}, true, 0},
      {sig("2a32"), {"encrypt-read", "encrypt-write", "write-without-response"}, false, 0},
      {sig("2a4d"), {"encrypt-read", "encrypt-notify"}, true, 1},
      {sig("2a4d"), {"encrypt-read", "encrypt-notify"}, true, 1},
  };
  const auto* app = fake->application(kHid);
  ASSERT_NE(app, nullptr);
  EXPECT_TRUE(app->primary);
  ASSERT_EQ(app->characteristics.size(), hid.size());
  // Compared by position, since four rows share the UUID 2a4d and a lookup by UUID could not tell
  // them apart.
  for (std::size_t i = 0; i < hid.size(); ++i) {
    const auto& c = app->characteristics[i];
    EXPECT_EQ(c.uuid, hid[i].uuid) << i;
    EXPECT_EQ(c.flags, hid[i].flags) << i;
    EXPECT_EQ(c.notifyAcquired, hid[i].acquirable) << i;
    ASSERT_EQ(c.descriptors.size(), hid[i].reportReferences) << i;
    for (const auto& d : c.descriptors) {
      EXPECT_EQ(d.uuid, kReportReference);
      EXPECT_EQ(d.flags, std::vector<std::string>{"read"});
    }
  }
  ASSERT_NE(fake->application(kDeviceInformation), nullptr);
  EXPECT_EQ(fake->application(kDeviceInformation)->characteristics.size(), 3u);
  ASSERT_NE(fake->application(kBattery), nullptr);
  EXPECT_EQ(fake->application(kBattery)->characteristics.at(0).flags,
            (std::vector<std::string>{"read", "notify"}));

  ASSERT_EQ(fake->advertisements().size(), 1u);
  const auto& ad = fake->advertisements().front();
  EXPECT_EQ(ad.type, "peripheral");
  EXPECT_EQ(ad.localName, "Korvane");
  EXPECT_EQ(ad.serviceUuids, std::vector<std::string>{kHid});
  EXPECT_EQ(ad.appearance, 0x03C1);
  EXPECT_TRUE(ad.discoverable);
  // Each field costs a length byte and a type byte besides its data: flags 2 + 1, one 16-bit UUID
  // 2 + 2 and the appearance 2 + 2 make 11.
  EXPECT_EQ(ad.advertisingBytes, 11u);  // flags, the 16-bit HID UUID, the appearance
  // The name travels in the scan response: 2 bytes of header and the 7 letters of Korvane.
  EXPECT_EQ(ad.scanResponseBytes, 9u);

  // With neither display nor keys declared, pairing has no passkey to show or type.
  EXPECT_EQ(fake->agentCapability(), "NoInputNoOutput");
  EXPECT_TRUE(fake->defaultAgent());
}

TEST_F(BluezTransportTest, ReadsAnswerFromTheirOffset) {
  startPublished();
  auto& device = phone();
  const auto information = characteristicPath(kHid, sig("2a4a"));
  const auto reportMap = characteristicPath(kHid, sig("2a4b"));
  const std::size_t mapLength = HidDatabase::reportMapValue().size();

  struct Case {
    std::string path;
    uint16_t offset;
    uint8_t att;
    Bytes value;
  };
  // Reading exactly at the end succeeds with no bytes, and one byte further is ATT error 0x07,
  // Invalid Offset. The four-byte HID information read from 2 gives its last two bytes, and from 5
  // it fails. The same limit is tried on the report map with its length and its length plus one.
  const std::vector<Case> cases = {
      {information, 0, 0x00, {0x11, 0x01, 0x00, 0x02}},
      {information, 2, 0x00, {0x00, 0x02}},
      {information, 5, 0x07, {}},
      {reportMap, static_cast<uint16_t>(mapLength), 0x00, {}},
      {reportMap, static_cast<uint16_t>(mapLength + 1), 0x07, {}},
      {characteristicPath(kBattery, sig("2a19")), 0, 0x00, {100}},
      // Stored values are answered by the backend itself.
      {characteristicPath(kDeviceInformation, sig("2a29")),
       0,
       0x00,
       {'K', 'o', 'r', 'v', 'a', 'n', 'e'}},
      {characteristicPath(kDeviceInformation, sig("2a50")), 5, 0x00, {0x01, 0x00}},
      {characteristicPath(kDeviceInformation, sig("2a24")), 10, 0x07, {}},
  };
  for (const auto& c : cases) {
    const auto result = device.read(c.path, c.offset);
    EXPECT_EQ(result.att, c.att) << c.path << " @" << c.offset;
    EXPECT_EQ(result.value, c.value) << c.path << " @" << c.offset;
  }
  EXPECT_EQ(device.read(reportMap).value, HidDatabase::reportMapValue());
  EXPECT_FALSE(reportPath(device, 1, 2).empty());  // the LED output report
  EXPECT_FALSE(reportPath(device, 2, 1).empty());
  EXPECT_FALSE(reportPath(device, 3, 1).empty());
  EXPECT_TRUE(logged("READ 2A4A peer=" + peer(device)));
}

TEST_F(BluezTransportTest, PhoneGetsTheReleasedBaselineThenTheKeystroke) {
  startPublished();
  auto& device = phone();
  const auto input = subscribedKeyboard(device);
  EXPECT_TRUE(logged("SUBSCRIBE 2A4D peer=" + peer(device)));

  onBluetooth([&] { transport->send(key(0x04)); });
  ASSERT_TRUE(waitFor([&] { return fake->received(input).size() == 2; }));
  // The first report came from subscribing, the second from the send; nothing else may lie between
  // them.
  EXPECT_EQ(fake->received(input), (std::vector<Bytes>{KeyboardReport::released(), key(0x04)}));
  for (const auto& n : fake->notifications()) {
    EXPECT_EQ(n.recipients, std::set<std::string>{device.path()});
  }
}

TEST_F(BluezTransportTest, WithoutANotifySocketTheValueSignalCarriesTheReports) {
  // Set before publishing, so that the fake subscribes through StartNotify instead of asking for a
  // socket. The reports then leave as changes of the characteristic's Value property, and the
  // phone must see the same two.
  fake->useStartNotify();
  startPublished();
  auto& device = phone();
  const auto input = subscribedKeyboard(device);

  onBluetooth([&] { transport->send(key(0x05)); });
  ASSERT_TRUE(waitFor([&] { return fake->received(input).size() == 2; }));
  EXPECT_EQ(fake->received(input), (std::vector<Bytes>{KeyboardReport::released(), key(0x05)}));
  for (const auto& n : fake->notifications()) {
    EXPECT_EQ(n.recipients, std::set<std::string>{device.path()});
  }
}

TEST_F(BluezTransportTest, RejectedWritesCarryTheirAttCode) {
  startPublished();
  auto& device = phone();
  const auto protocolMode = characteristicPath(kHid, sig("2a4e"));
  const auto output = reportPath(device, 1, 2);

  struct Case {
    std::string path;
    Bytes value;
    uint16_t offset;
    uint8_t att;
    std::string error;
  };
  // The LED report is one byte, but a write may put its report ID in front: {1, 2} is taken as ID
  // 1 and value 2, while {2, 2} has the wrong ID and fails for its length, 0x0D. The other rows
  // try a protocol mode of 2, an offset past the start and a characteristic that cannot be
  // written.
  const std::vector<Case> cases = {
      {protocolMode, {2}, 0, 0x0E, std::string(bluez::kErrorUnlikely)},
      {output, {2, 2}, 0, 0x0D, std::string(bluez::kErrorInvalidValueLength)},
      {output, {1}, 1, 0x07, std::string(bluez::kErrorInvalidOffset)},
      {characteristicPath(kHid, sig("2a4a")), {1}, 0, 0x03, std::string(bluez::kErrorNotPermitted)},
      {output, {1, 2}, 0, 0x00, ""},
  };
  for (const auto& c : cases) {
    const auto result = device.write(c.path, c.value, c.offset);
    EXPECT_EQ(result.att, c.att) << c.path;
    EXPECT_EQ(result.error, c.error) << c.path;
  }
  // The log gives ATT codes in decimal, so 0x0E appears as 14 and 0x0D as 13.
  EXPECT_TRUE(logged("WRITE rejected 2A4E ATT=14 length=1 offset=0 reportIDPrefix=false"));
  EXPECT_TRUE(logged("WRITE rejected keyboardLED ATT=13 length=2 offset=0 reportIDPrefix=false"));
  EXPECT_TRUE(logged(std::string(text::kLogWriteAccepted) + peer(device)));
}

TEST_F(BluezTransportTest, CallsFromAnyoneButBluezAreRefused) {
  startPublished();
  const auto* app = fake->application(kHid);
  ASSERT_NE(app, nullptr);
  const auto information = characteristicPath(kHid, sig("2a4a"));

  // A second connection to the same bus gets a unique name of its own, which is not the one
  // bluetoothd's calls come from.
  sd_bus* stranger = nullptr;
  ASSERT_GE(sd_bus_open_system(&stranger), 0);
  struct Call {
    const char* path;
    const char* interface;
    const char* member;
  };
  // Copied, as the table below keeps bare pointers into this string and into information; both
  // must live as long as the table.
  const std::string root = app->root;
  const Call calls[] = {
      {information.c_str(), "org.bluez.GattCharacteristic1", "ReadValue"},
      {root.c_str(), "org.freedesktop.DBus.ObjectManager", "GetManagedObjects"},
      {"/org/korvane/Korvane/agent", "org.bluez.Agent1", "RequestAuthorization"},
  };
  for (const auto& call : calls) {
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(stranger, &m, app->sender.c_str(), call.path,
                                             call.interface, call.member),
              0);
    // The arguments fit the signatures, a{sv} for ReadValue and o for the agent, so the refusal
    // must come from who is calling and not from a malformed call.
    if (std::string_view(call.member) == "ReadValue") {
      sd_bus_message_append(m, "a{sv}", 1, "device", "o", "/org/bluez/hci0/dev_60_7E_C9_01_02_03");
    } else if (std::string_view(call.member) == "RequestAuthorization") {
      sd_bus_message_append(m, "o", "/org/bluez/hci0/dev_60_7E_C9_01_02_03");
    }
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    // The timeout is in microseconds, so 10 seconds. This blocks the test thread, but the answer
    // comes from the Bluetooth thread, so the fake need not be pumped meanwhile.
    EXPECT_LT(sd_bus_call(stranger, m, 10'000'000, &error, &reply), 0) << call.member;
    EXPECT_TRUE(sd_bus_error_has_name(&error, bluez::kErrorAccessDenied.data())) << call.member;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
  }
  // The name belongs to the connection, so it is copied into the expected line before the
  // connection is closed.
  const char* unique = nullptr;
  sd_bus_get_unique_name(stranger, &unique);
  const std::string refused = std::string(bluez_text::kLogRefusedCaller) + unique +
                              std::string(bluez_text::kLogPath) + information;
  sd_bus_flush_close_unref(stranger);

  const auto log = bluezLog();
  // One line has the exact caller and path of the characteristic read, and the three calls leave
  // three refusals in total.
  EXPECT_EQ(std::count(log.begin(), log.end(), refused), 1);
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) {
                            return l.rfind(bluez_text::kLogRefusedCaller, 0) == 0;
                          }),
            3);
  // No READ line means the refused call did not get as far as the transport.
  for (const auto& line : pairingLog())
    EXPECT_EQ(line.rfind("READ", 0), std::string::npos) << line;
}

TEST_F(BluezTransportTest, ABurstIsPacedAndArrivesWhole) {
  startPublished();
  auto& device = phone();
  const auto input = subscribedKeyboard(device);

  std::vector<Bytes> burst;
  // Usages 0x04 to 0x0F, twelve different reports, so a lost, doubled or swapped one shows in the
  // comparison. That is three times what the link takes in one interval.
  for (uint8_t usage = 0x04; usage < 0x04 + 12; ++usage)
    burst.push_back(key(usage));
  // Sent from a single call, so the reports reach the transport back to back, without waiting for
  // the fake in between.
  onBluetooth([&] {
    for (const auto& report : burst)
      transport->send(report);
  });
  ASSERT_TRUE(waitFor([&] { return fake->received(input).size() == 1 + burst.size(); }));

  std::vector<Bytes> expected = {KeyboardReport::released()};
  expected.insert(expected.end(), burst.begin(), burst.end());
  EXPECT_EQ(fake->received(input), expected);
  // Four per interval: the rest waited for the link model's next interval.
  EXPECT_GT(factory.refusals(), 0u);
  // Waiting for the next interval is ordinary pacing and must not be reported as a stall.
  onBluetooth([&] {
    EXPECT_EQ(std::count(interruptions.begin(), interruptions.end(), text::kStalled), 0);
  });
}

// bluetoothd 5.66 notifies every subscribed device: while another phone is connected ours is
// not ready, says why, and is sent nothing, not even the release of a key it holds; nothing
// typed is taken meanwhile, and no stall is reported for a refusal that is not the link's.
TEST_F(BluezTransportTest, AnotherConnectedPhoneMakesOursNotReadyUntilItLeaves) {
  startPublished();
  auto& device = phone();
  const auto input = subscribedKeyboard(device);
  onBluetooth([&] { transport->send(key(0x04)); });
  ASSERT_TRUE(waitFor([&] { return fake->received(input).size() == 2; }));

  // Added without phone(), so it is not an allowed host. Being connected and subscribed to the
  // same characteristic is enough to make ours not ready.
  auto& other = fake->addDevice(kOtherPhoneAddress);
  other.connect();
  ASSERT_TRUE(other.subscribe(input));
  ASSERT_TRUE(waitFor([&] { return !onBluetooth([&] { return transport->ready(); }); }));
  onBluetooth([&] {
    const auto snapshot = transport->snapshot();
    // The other phone is not allowed and so is not listed; the one entry is ours, marked as
    // withheld.
    ASSERT_EQ(snapshot.hosts.size(), 1u);
    EXPECT_TRUE(snapshot.hosts[0].withheld);
    EXPECT_TRUE(snapshot.readyIDs().empty());
    EXPECT_EQ(snapshot.status, text::kOtherHostConnected);
    EXPECT_EQ(std::count(interruptions.begin(), interruptions.end(), text::kPeersChanged), 1);
    transport->send(key(0x05));
    EXPECT_TRUE(transport->outbox().pending().empty());
    EXPECT_FALSE(transport->transportBlocked());
  });
  // Gives a report sent by mistake the chance to arrive before the count is checked.
  fake->pump();
  EXPECT_EQ(fake->received(input).size(), 2u);

  // Once the other phone has gone, ours gets its release, then takes input again, alone.
  other.disconnect();
  ASSERT_TRUE(waitFor([&] { return onBluetooth([&] { return transport->ready(); }); }));
  onBluetooth([&] { transport->send(key(0x06)); });
  ASSERT_TRUE(waitFor([&] { return fake->received(input).size() == 4; }));
  // The baseline and 0x04 came before the other phone. The second release lifts the 0x04 that was
  // still held, and 0x06 is the new keystroke. The 0x05 sent in between was dropped, not kept for
  // later.
  EXPECT_EQ(fake->received(input), (std::vector<Bytes>{KeyboardReport::released(), key(0x04),
                                                       KeyboardReport::released(), key(0x06)}));
  for (const auto& n : fake->notifications()) {
    EXPECT_EQ(n.recipients, std::set<std::string>{device.path()});
  }
  onBluetooth([&] {
    EXPECT_FALSE(transport->snapshot().hosts[0].withheld);
    EXPECT_EQ(std::count(interruptions.begin(), interruptions.end(), text::kStalled), 0);
  });
}

// Which bluetoothd the fake plays, and whether its notify sockets can be shown to reach one
// device each (5.76 keeps them apart, but only 5.79 shows it on the bus).
struct BluezRelease {
  int release;
  bool alone;
};

class BluezReleaseTest : public BluezTransportTest,
                         public ::testing::WithParamInterface<BluezRelease> {
 protected:
  // The base class has already made a fake of the default release. It is destroyed before its
  // replacement is made, so two of them are not on the bus together, and no transport has been
  // started yet.
  void SetUp() override {
    BluezTransportTest::SetUp();
    fake.reset();
    fake = std::make_unique<FakeBluez>(GetParam().release);
    ASSERT_TRUE(fake->present());
  }
};

// Two phones connected and subscribed. Where the sockets are kept apart each phone gets exactly
// its own reports and nothing is withheld; everywhere else the chosen phone is not ready and
// nothing typed is taken.
TEST_P(BluezReleaseTest, TwoPhonesGetOnlyTheirOwnReportsOrNone) {
  const bool alone = GetParam().alone;
  startPublished();
  auto& first = phone();
  auto& second = phone(kOtherPhoneAddress);
  const auto input = reportPath(first, 1, 1);
  ASSERT_TRUE(first.subscribe(input));
  ASSERT_TRUE(second.subscribe(input));
  // 5.66 asks for a socket for the first subscriber only: the second is not known to be one.
  const std::size_t known = GetParam().release >= 69 ? 2 : 1;
  ASSERT_TRUE(waitFor(
      [&] { return onBluetooth([&] { return transport->snapshot().hosts.size() == known; }); }));

  for (auto* device : {&first, &second}) {
    SCOPED_TRACE(device->address());
    // Notifications pile up over both rounds, so each round looks only at those after this mark.
    const std::size_t before = fake->notifications().size();
    onBluetooth([&] { transport->selectHost(centralOf(*device)); });
    if (alone) {
      ASSERT_TRUE(waitFor([&] { return onBluetooth([&] { return transport->ready(); }); }));
    } else if (device == &first || known == 2) {
      // Left out for the second phone on 66: it is not a known host there, so this status is not
      // asked of it.
      ASSERT_TRUE(waitFor([&] {
        return onBluetooth([&] { return transport->status() == text::kOtherHostConnected; });
      })) << onBluetooth([&] { return transport->status(); });
    }
    onBluetooth([&] {
      EXPECT_EQ(transport->ready(), alone);
      for (const auto& host : transport->snapshot().hosts)
        EXPECT_EQ(host.withheld, !alone);
      transport->send(key(0x04));
      if (!alone) {
        EXPECT_TRUE(transport->outbox().pending().empty());
      }
    });
    if (alone) {
      ASSERT_TRUE(waitFor([&] {
        const auto& all = fake->notifications();
        // Looks for the keystroke instead of counting, since changing phones also sends a release.
        return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                           [](const FakeNotification& n) { return n.value == key(0x04); });
      }));
    } else {
      fake->pump();
      EXPECT_EQ(fake->notifications().size(), before);
    }
  }
  // Each notification reached one phone, and each phone got its keystroke (the phone left
  // also got its release).
  std::map<std::string, std::size_t> keystrokes;
  for (const auto& n : fake->notifications()) {
    EXPECT_EQ(n.recipients.size(), 1u);
    if (n.value == key(0x04))
      keystrokes[*n.recipients.begin()]++;
  }
  // Exactly one keystroke each: the phone that was not selected did not get a copy of the other's.
  if (alone) {
    EXPECT_EQ(keystrokes,
              (std::map<std::string, std::size_t>{{first.path(), 1}, {second.path(), 1}}));
  } else {
    EXPECT_TRUE(keystrokes.empty());
  }
  const auto log = bluezLog();
  // Of the two lines exactly one appears, and once, although the phones are selected in turn.
  EXPECT_EQ(std::count(log.begin(), log.end(), bluez_text::kLogEachSocketAlone), alone ? 1 : 0);
  EXPECT_EQ(std::count(log.begin(), log.end(), bluez_text::kLogSocketsShared), alone ? 0 : 1);
}

// The last argument names each run after its release, so the one for 82 ends in /82 in the test
// output.
INSTANTIATE_TEST_SUITE_P(Releases,
                         BluezReleaseTest,
                         ::testing::Values(BluezRelease{66, false},
                                           BluezRelease{72, false},
                                           BluezRelease{76, false},
                                           BluezRelease{82, true}),
                         [](const auto& param) { return std::to_string(param.param.release); });

// Plays release 82, where each phone has a notify socket of its own, and publishes during SetUp.
// Its tests take the socket away from a phone that stays or comes back, and check that the
// transport does not treat it as reachable.
class BluezLostSocketTest : public BluezTransportTest {
 protected:
  void SetUp() override {
    BluezTransportTest::SetUp();
    fake.reset();
    fake = std::make_unique<FakeBluez>(82);
    ASSERT_TRUE(fake->present());
    startPublished();
  }

  // Connected, allowed and subscribed to the keyboard input through a socket of its own.
  FakeDevice& subscribedPhone(const char* address, bool bonded) {
    auto& device = fake->addDevice(address, "public", bonded);
    device.connect();
    allowed.insert(centralOf(device));
    onBluetooth([&] { transport->setAllowedHosts(allowed); });
    input = reportPath(device, 1, 1);
    EXPECT_TRUE(device.subscribe(input));
    // Subscribing on the fake's side does not yet mean that the transport lists the phone, so this
    // waits for the host entry with its keyboard flag before a test goes on.
    EXPECT_TRUE(waitFor([&] {
      return onBluetooth([&] {
        const auto hosts = transport->snapshot().hosts;
        return std::ranges::any_of(hosts, [&](const BluetoothHost& host) {
          return host.id == centralOf(device) && host.keyboard;
        });
      });
    }));
    return device;
  }

  // `device` is connected but bluetoothd holds no socket of ours for it: chosen, it is waited
  // for as a phone that has not come back, and a keystroke for it is neither queued nor sent.
  void expectWaitedForAndSentNothing(FakeDevice& device) {
    ASSERT_TRUE(device.connected());
    onBluetooth([&] { transport->selectHost(centralOf(device)); });
    ASSERT_TRUE(waitFor([&] {
      return onBluetooth([&] { return transport->status() == text::kWaitingForPreferred; });
    })) << onBluetooth([&] { return transport->status(); });
    // Counted after the selection has settled, so only what the keystroke itself might cause is
    // measured.
    const std::size_t before = fake->notifications().size();
    onBluetooth([&] {
      EXPECT_FALSE(transport->ready());
      transport->send(key(0x07));
      EXPECT_TRUE(transport->outbox().pending().empty());
    });
    fake->pump();
    EXPECT_EQ(fake->notifications().size(), before);
  }

  // Path of the keyboard input, set by subscribedPhone. The phones here share one adapter, so a
  // second call finds the same path.
  std::string input;
};

// A bonded phone that comes back finds its subscription kept by bluetoothd, so enabling it
// again calls nobody and no socket comes for it; the other phone keeps getting its own reports
// through its own socket.
TEST_F(BluezLostSocketTest, ABondedPhoneBackWithoutASocketTakesNothing) {
  auto& first = subscribedPhone(kPhoneAddress, true);
  auto& second = subscribedPhone(kOtherPhoneAddress, true);
  first.disconnect();
  // The loss has to be handled before the phone returns; otherwise the return could not be told
  // from a connection that had never ended.
  ASSERT_TRUE(waitForLine("UNSUBSCRIBE 2A4D peer=" + peer(first)));
  first.connect();
  // This succeeds on the phone's side even though it brings no new socket, which is the case the
  // test is about.
  ASSERT_TRUE(first.subscribe(input));
  fake->pump();
  expectWaitedForAndSentNothing(first);

  const std::size_t before = fake->notifications().size();
  onBluetooth([&] { transport->selectHost(centralOf(second)); });
  ASSERT_TRUE(waitFor([&] { return onBluetooth([&] { return transport->ready(); }); }));
  onBluetooth([&] { transport->send(key(0x08)); });
  ASSERT_TRUE(waitFor([&] { return fake->received(input).back() == key(0x08); }));
  // Starts at the mark because earlier entries include the first phone's baseline from when it
  // still had a socket.
  for (std::size_t i = before; i < fake->notifications().size(); ++i)
    EXPECT_EQ(fake->notifications()[i].recipients, std::set<std::string>{second.path()}) << i;
}

// An unbonded phone leaving makes bluetoothd close the oldest socket of the characteristic,
// which is the other phone's.
TEST_F(BluezLostSocketTest, AnUnbondedPhoneLeavingTakesTheOthersSocket) {
  // The order matters: the first phone subscribes first, so its socket is the oldest and is the
  // one closed when the second leaves.
  auto& first = subscribedPhone(kPhoneAddress, true);
  auto& second = subscribedPhone(kOtherPhoneAddress, false);
  second.disconnect();
  // The line names the first phone, although it was the second that disconnected.
  ASSERT_TRUE(waitForLine("UNSUBSCRIBE 2A4D peer=" + peer(first)));
  expectWaitedForAndSentNothing(first);
}

// The controller ends advertising when a phone connects and bluetoothd 5.66 leaves it at that:
// the advertisement is registered again each time, so the next phone can still find us and pair.
TEST_F(BluezTransportTest, EachConnectionIsFollowedByAdvertisingAgain) {
  startPublished();
  ASSERT_TRUE(fake->advertising());
  auto& first = phone();
  ASSERT_TRUE(first.connected());
  // One registration came from publishing, the second follows this connection, and the next phone
  // makes it three.
  ASSERT_TRUE(waitFor([&] { return fake->advertisementRegistrations() == 2; }));
  EXPECT_TRUE(fake->advertising());

  auto& second = fake->addDevice(kOtherPhoneAddress);
  second.connect();
  ASSERT_TRUE(waitFor([&] { return fake->advertisementRegistrations() == 3; }));
  EXPECT_TRUE(fake->advertising());
  EXPECT_EQ(fake->advertisements().size(), 1u);
  // pair answers with an error name, so an empty string means that pairing succeeded.
  EXPECT_EQ(second.pair(), "");
  EXPECT_TRUE(onBluetooth([&] { return transport->advertising(); }));

  // A phone leaving ends nothing on air.
  second.disconnect();
  // Lets a further registration show itself, if there were one, before the count is compared with
  // 3 again.
  fake->pump();
  EXPECT_EQ(fake->advertisementRegistrations(), 3u);
}

TEST_F(BluezTransportTest, DisconnectingUnsubscribes) {
  startPublished();
  auto& device = phone();
  (void)subscribedKeyboard(device);

  device.disconnect();
  EXPECT_TRUE(waitForLine("UNSUBSCRIBE 2A4D peer=" + peer(device)));
  EXPECT_FALSE(onBluetooth([&] { return transport->ready(); }));
  onBluetooth([&] {
    // The selected phone was lost, and that is reported once.
    EXPECT_EQ(std::count(interruptions.begin(), interruptions.end(), text::kHostLost), 1);
  });
}

TEST_F(BluezTransportTest, PowerOffUnregistersAndPowerOnPublishesAgain) {
  startPublished();
  auto& device = phone();

  fake->setPowered(false);
  ASSERT_TRUE(waitForLine("STATE 4 authorization=3"));
  EXPECT_TRUE(waitFor([&] { return fake->applications().empty(); }));
  // One for each service, since each is registered as an application of its own.
  EXPECT_EQ(fake->unregistrations(), 3u);
  EXPECT_TRUE(fake->advertisements().empty());
  EXPECT_EQ(onBluetooth([&] { return transport->status(); }), text::kPoweredOff);
  // Nobody bonds with us while we are not advertising.
  EXPECT_EQ(device.pair(), bluez::kErrorRejected);

  fake->setPowered(true);
  ASSERT_TRUE(waitFor([&] { return onBluetooth([&] { return transport->advertising(); }); }));
  EXPECT_EQ(fake->applications().size(), 3u);
  EXPECT_EQ(fake->advertisements().size(), 1u);
  EXPECT_EQ(device.pair(), "");
  const auto accepted = std::string(bluez_text::kLogPairingAccepted) + device.path();
  const auto log = bluezLog();
  // Two attempts but one acceptance: the attempt refused while powered off leaves no such line.
  EXPECT_EQ(std::count(log.begin(), log.end(), accepted), 1);
}

TEST_F(BluezTransportTest, BluetoothdRestartingIsResettingThenPublishedAgain) {
  startPublished();

  // bluetoothd powers its adapters off when told to stop, then leaves.
  fake->setPowered(false);
  ASSERT_TRUE(waitForLine("STATE 4 authorization=3"));
  fake->vanish();
  ASSERT_TRUE(waitForLine("STATE 1 authorization=3"));
  EXPECT_EQ(onBluetooth([&] { return transport->status(); }), text::kResetting);

  fake->reappear();
  // The fake's side is awaited first and the transport's own view after it, as the objects can be
  // registered before the transport has taken in the answer.
  ASSERT_TRUE(waitFor(
      [&] { return fake->advertisements().size() == 1 && fake->applications().size() == 3; }));
  ASSERT_TRUE(waitFor([&] { return onBluetooth([&] { return transport->advertising(); }); }));
  // Powered off on the way out, then resetting until the adapter is up again: no "unsupported"
  // while the adapter is briefly missing, no extra state for the unpowered adapter on the way in.
  std::vector<std::string> states;
  for (const auto& line : pairingLog()) {
    if (line.rfind(text::kLogState, 0) == 0)
      states.push_back(line);
  }
  EXPECT_EQ(states,
            (std::vector<std::string>{"STATE 5 authorization=3", "STATE 4 authorization=3",
                                      "STATE 1 authorization=3", "STATE 5 authorization=3"}));
  // The earlier registration ended with the bluetoothd that left, so this shows that the agent was
  // registered again with the new one.
  EXPECT_TRUE(fake->defaultAgent());
}

// One adapter per phone: each adapter has a database of its own, so a phone is notified only of
// what is sent to it, however many phones the other adapters have.
class BluezTwoAdaptersTest : public BluezTransportTest {
 protected:
  // The second adapter is there before the transport starts, so both are found at the start; a
  // test that needs a late arrival removes it first.
  void SetUp() override {
    BluezTransportTest::SetUp();
    fake->addAdapter(kSecond, FakeBluez::kSecondAdapterAddress);
  }

  // The transport's advertising() can be true with a single adapter on air, so the fake is asked
  // about each adapter: all three services and the advertisement must be there.
  bool publishedOn(const char* adapter) {
    return fake->application(kHid, adapter) != nullptr &&
           fake->application(kDeviceInformation, adapter) != nullptr &&
           fake->application(kBattery, adapter) != nullptr && fake->advertising(adapter);
  }

  // Subscribed to the keyboard input report (not selected).
  std::string subscribed(FakeDevice& device) {
    const auto input = reportPath(device, 1, 1);
    EXPECT_TRUE(device.subscribe(input));
    // Waits for the log line and not for ready(), because ready() depends on which phone is
    // selected.
    EXPECT_TRUE(waitFor([&] { return logged("SUBSCRIBE 2A4D peer=" + peer(device)); }));
    return input;
  }

  void select(const FakeDevice& device) {
    const auto id = centralOf(device);
    onBluetooth([&] { transport->selectHost(id); });
    ASSERT_TRUE(waitFor([&] { return onBluetooth([&] { return transport->ready(); }); }));
  }

  // Sends `report` to the selected phone and waits for it on `input`.
  void type(const Bytes& report, const std::string& input) {
    onBluetooth([&] { transport->send(report); });
    ASSERT_TRUE(waitFor([&] {
      const auto got = fake->received(input);
      return std::find(got.begin(), got.end(), report) != got.end();
    }));
  }

  // Every notification of `input` reached `device` and nobody else.
  void onlyTo(const std::string& input, const FakeDevice& device) {
    for (const auto& n : fake->notifications()) {
      if (n.characteristic == input) {
        EXPECT_EQ(n.recipients, std::set<std::string>{device.path()}) << input;
      }
    }
  }

  std::optional<BluetoothHost> host(const FakeDevice& device) {
    const auto id = centralOf(device);
    // The return type is spelled out because the two returns, a host and nullopt, would not agree
    // on one.
    return onBluetooth([&]() -> std::optional<BluetoothHost> {
      for (const auto& h : transport->snapshot().hosts) {
        if (h.id == id)
          return h;
      }
      return std::nullopt;
    });
  }

  std::size_t count(std::string_view interruption) {
    return onBluetooth([&] {
      return static_cast<std::size_t>(
          std::count(interruptions.begin(), interruptions.end(), interruption));
    });
  }

  std::vector<std::string> states() {
    std::vector<std::string> found;
    for (const auto& line : pairingLog()) {
      if (line.rfind(text::kLogState, 0) == 0)
        found.push_back(line);
    }
    return found;
  }
};

TEST_F(BluezTwoAdaptersTest, EachPhoneGetsOnlyWhatIsSentToIt) {
  startPublished();
  ASSERT_TRUE(waitFor([&] { return publishedOn(kFirst) && publishedOn(kSecond); }));
  // Each adapter reads its own objects: no path is registered on both.
  std::set<std::string> roots;
  for (const auto& a : fake->applications())
    roots.insert(a.root);
  // Two adapters with three services each make six roots, none of them shared.
  EXPECT_EQ(roots.size(), 6u);
  // The pairing log shows one publication, however many adapters carry it.
  const auto log = pairingLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "PUBLISH succeeded 1812"), 1);

  auto& first = phone(kPhoneAddress, kFirst);
  auto& second = phone(kOtherPhoneAddress, kSecond);
  const auto firstInput = subscribed(first);
  const auto secondInput = subscribed(second);

  select(first);
  type(key(0x04), firstInput);
  select(second);
  type(key(0x05), secondInput);
  // Going back to the first phone shows that its subscription outlived the time the other was
  // selected.
  select(first);
  type(key(0x06), firstInput);

  const auto firstGot = fake->received(firstInput);
  const auto secondGot = fake->received(secondInput);
  // Only key reports are counted, because a phone that is left may also get a release on its own
  // input.
  EXPECT_EQ(std::count(firstGot.begin(), firstGot.end(), key(0x05)), 0);
  EXPECT_EQ(std::count(secondGot.begin(), secondGot.end(), key(0x04)), 0);
  EXPECT_EQ(std::count(secondGot.begin(), secondGot.end(), key(0x06)), 0);
  onlyTo(firstInput, first);
  onlyTo(secondInput, second);
  EXPECT_FALSE(host(first)->withheld);
  EXPECT_FALSE(host(second)->withheld);
}

// bluetoothd 5.66 notifies every subscribed device of an adapter: a second phone on one adapter
// withholds that adapter's phones, and only those.
TEST_F(BluezTwoAdaptersTest, ASecondPhoneOnOneAdapterWithholdsOnlyThatAdapter) {
  startPublished();
  ASSERT_TRUE(waitFor([&] { return publishedOn(kFirst) && publishedOn(kSecond); }));
  auto& first = phone(kPhoneAddress, kFirst);
  auto& second = phone(kOtherPhoneAddress, kSecond);
  const auto firstInput = subscribed(first);
  const auto secondInput = subscribed(second);
  select(first);
  type(key(0x04), firstInput);

  // Not an allowed host, so it is not one of ours, yet its subscription on the first adapter is
  // enough to withhold the phone there.
  auto& third = fake->addDevice(kThirdPhoneAddress, "public", true, kFirst);
  third.connect();
  ASSERT_TRUE(third.subscribe(firstInput));
  ASSERT_TRUE(waitFor([&] { return !onBluetooth([&] { return transport->ready(); }); }));
  EXPECT_TRUE(host(first)->withheld);
  EXPECT_FALSE(host(second)->withheld);
  EXPECT_EQ(onBluetooth([&] { return transport->status(); }), text::kOtherHostConnected);
  EXPECT_TRUE(host(second)->keyboard);

  // The first phone still holds 0x04. The count stays the same, so not even the release goes out
  // while its adapter is shared.
  const auto firstCount = fake->received(firstInput).size();
  select(second);
  type(key(0x05), secondInput);
  fake->pump();
  EXPECT_EQ(fake->received(firstInput).size(), firstCount);
  onlyTo(secondInput, second);
  EXPECT_EQ(count(text::kStalled), 0u);
}

// The phone the input is on goes with its adapter: its stay ends with the reason, and the phone
// on the other adapter goes on as before; the adapter is published again once it is back.
TEST_F(BluezTwoAdaptersTest, AnAdapterPoweringOffEndsOnlyItsPhonesStay) {
  startPublished();
  ASSERT_TRUE(waitFor([&] { return publishedOn(kFirst) && publishedOn(kSecond); }));
  auto& first = phone(kPhoneAddress, kFirst);
  auto& second = phone(kOtherPhoneAddress, kSecond);
  const auto firstInput = subscribed(first);
  const auto secondInput = subscribed(second);
  select(first);
  type(key(0x04), firstInput);

  // Taken before the power goes off, so that the wait looks for a new interruption and not for one
  // already recorded.
  const auto lost = count(text::kHostLost);
  fake->setPowered(false, kFirst);
  ASSERT_TRUE(waitFor([&] { return count(text::kHostLost) > lost; }));
  EXPECT_FALSE(onBluetooth([&] { return transport->ready(); }));
  EXPECT_FALSE(host(first).has_value());
  EXPECT_TRUE(waitFor([&] { return fake->application(kHid, kFirst) == nullptr; }));
  EXPECT_TRUE(publishedOn(kSecond));
  EXPECT_TRUE(onBluetooth([&] { return transport->advertising(); }));
  // With one adapter still up, the transport as a whole stays powered on, so no second state line
  // appears.
  EXPECT_EQ(states(), std::vector<std::string>{"STATE 5 authorization=3"});

  select(second);
  type(key(0x05), secondInput);
  onlyTo(secondInput, second);

  fake->setPowered(true, kFirst);
  ASSERT_TRUE(waitFor([&] { return publishedOn(kFirst); }));
  const auto log = bluezLog();
  // Published at the start and again when power returned, and taken down once in between: two
  // lines against one.
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string(bluez_text::kLogNotPublishing) + kFirst),
            1);
  EXPECT_EQ(std::count(log.begin(), log.end(), std::string(bluez_text::kLogPublishing) + kFirst),
            2);
}

TEST_F(BluezTwoAdaptersTest, AnAdapterPluggedInLaterIsPublishedAndMayLeave) {
  // SetUp has added the second adapter, so it is taken away to start with only one.
  fake->removeAdapter(kSecond);
  startPublished();
  auto& first = phone(kPhoneAddress, kFirst);
  const auto firstInput = subscribed(first);
  select(first);

  fake->addAdapter(kSecond, FakeBluez::kSecondAdapterAddress);
  ASSERT_TRUE(waitFor([&] { return publishedOn(kSecond); }));
  auto& second = phone(kOtherPhoneAddress, kSecond);
  (void)subscribed(second);
  EXPECT_TRUE(onBluetooth([&] { return transport->ready(); }));

  // Built before the adapter is removed, because removing it also removes the device that second
  // refers to.
  const auto gone = "UNSUBSCRIBE 2A4D peer=" + peer(second);
  fake->removeAdapter(kSecond);  // and `second` with it
  ASSERT_TRUE(waitForLine(gone));
  EXPECT_TRUE(onBluetooth([&] { return transport->ready(); }));
  type(key(0x04), firstInput);
  onlyTo(firstInput, first);
  EXPECT_EQ(states(), std::vector<std::string>{"STATE 5 authorization=3"});
}

TEST_F(BluezTwoAdaptersTest, AnAdapterThatRefusesIsLoggedAndTheOtherServes) {
  fake->refuseRegistrations(kSecond);
  startPublished();
  ASSERT_TRUE(waitFor([&] { return publishedOn(kFirst); }));
  // Three applications and one advertisement are exactly what one adapter carries, so nothing is
  // left over from the refusing one.
  EXPECT_TRUE(fake->applications().size() == 3 && fake->advertisements().size() == 1);
  // The pairing log still reports success when one adapter has published; the refusal appears only
  // in the BlueZ log.
  EXPECT_TRUE(logged("PUBLISH succeeded 1812"));
  EXPECT_TRUE(logged("ADVERTISE result active=true error=none"));
  const auto log = bluezLog();
  // The line is put together from the service, the adapter's path and the error text from
  // bluetoothd, so it tells which of the two adapters refused.
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       std::string(bluez_text::kLogServiceFailed) + kHid +
                           bluez_text::kLogOnAdapter.data() + kSecond +
                           ": Failed to create entry in database"),
            1);
  EXPECT_EQ(std::count(log.begin(), log.end(),
                       std::string(bluez_text::kLogAdvertisingFailed) + kSecond +
                           ": Failed to register advertisement"),
            1);

  auto& device = phone();
  const auto input = subscribedKeyboard(device);
  type(key(0x04), input);
  onlyTo(input, device);
}

// The same fixture on a bus whose configuration turns the transport away. The fake must still get
// its place on it, as SetUp requires present().
class BluezDeniedTest : public BluezTransportTest {
 protected:
  BluezDeniedTest() : BluezTransportTest("system-bus-denied.conf") {}
};

TEST_F(BluezDeniedTest, ABusThatRefusesUsIsUnauthorized) {
  // Uses start() and not startPublished(), because advertising never comes about here and the wait
  // for it would fail.
  start();
  ASSERT_TRUE(waitForLine("STATE 3 authorization=2"));
  EXPECT_EQ(factory.authorization(), BluetoothAuthorization::denied);
  EXPECT_EQ(onBluetooth([&] { return transport->status(); }), text::kUnauthorized);
  EXPECT_TRUE(fake->applications().empty());
}

}  // namespace
}  // namespace korvane::testing
