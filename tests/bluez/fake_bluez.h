#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace korvane::testing {

class FakeBluez;

// What RegisterApplication read back from the application through GetManagedObjects.
struct FakeDescriptor {
  std::string path;
  std::string uuid;
  std::string characteristic;
  std::vector<std::string> flags;
};

struct FakeCharacteristic {
  std::string path;
  std::string uuid;
  std::string service;
  std::vector<std::string> flags;
  bool notifyAcquired = false;  // the property exists
  std::vector<FakeDescriptor> descriptors;
};

struct FakeApplication {
  std::string adapter;  // whose GattManager1 it registered with
  std::string sender;
  std::string root;
  std::string servicePath;
  std::string uuid;
  bool primary = false;
  std::vector<FakeCharacteristic> characteristics;
};

struct FakeAdvertisement {
  std::string adapter;
  std::string sender;
  std::string path;
  std::string type;
  std::string localName;
  std::vector<std::string> serviceUuids;
  std::optional<uint16_t> appearance;
  bool discoverable = false;
  std::size_t advertisingBytes = 0;
  std::size_t scanResponseBytes = 0;
  // On air. A connection ends the advertising set of the controller it came through; bluetoothd
  // 5.66 keeps the registration but never starts it again.
  bool active = true;
};

// The answer to one request of a remote device, as bluetoothd 5.66 would turn it into ATT.
struct FakeAttResult {
  uint8_t att = 0;
  std::string error;  // the application's D-Bus error name, empty on success
  Bytes value;
};

// One notification the application handed to bluetoothd (a packet on a notify socket or a new
// Value), and the devices that bluetoothd sends it to.
struct FakeNotification {
  std::string characteristic;
  Bytes value;
  std::set<std::string> recipients;
};

// A remote phone: a Device1 object of one of the fake's adapters, scripted by the test.
class FakeDevice {
 public:
  FakeDevice(FakeBluez& bluez,
             std::string adapter,
             std::string address,
             std::string addressType,
             bool bonded);

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] const std::string& adapter() const { return adapter_; }
  [[nodiscard]] const std::string& address() const { return address_; }
  [[nodiscard]] const std::string& addressType() const { return addressType_; }
  [[nodiscard]] bool connected() const { return connected_; }
  [[nodiscard]] bool bonded() const { return bonded_; }

  // Ends every advertisement on air on its adapter, as the controller does when a central
  // connects.
  void connect();
  // bluetoothd keeps a bonded device's subscriptions; an unbonded one's go with it. From 5.69 the
  // device's notify sockets are closed either way, and an unbonded device leaving closes the
  // oldest socket of each characteristic it had subscribed to, whoever it was acquired for (a
  // fault of bluetoothd's: it clears that state naming no device).
  void disconnect();
  // A CCC write enabling notifications: AcquireNotify naming this device where bluetoothd asks
  // for a socket (5.66: for the first subscriber of a characteristic; from 5.69: for each
  // device), otherwise StartNotify for the first. Enabling what is already enabled calls nothing,
  // as after a bonded device reconnects. Only for a characteristic registered on the device's
  // adapter: the others are not in its database.
  [[nodiscard]] bool subscribe(const std::string& path);
  [[nodiscard]] FakeAttResult read(const std::string& path, uint16_t offset = 0);
  [[nodiscard]] FakeAttResult write(const std::string& path,
                                    const Bytes& value,
                                    uint16_t offset = 0);
  // Just Works pairing: bluetoothd asks the default agent to authorize. The agent's error name,
  // empty when it accepted.
  [[nodiscard]] std::string pair();

 private:
  friend class FakeBluez;
  FakeBluez& bluez_;
  std::string adapter_;
  std::string address_;
  std::string addressType_;
  bool bonded_;
  std::string path_;
  bool connected_ = false;
  sd_bus_slot* object_ = nullptr;
};

// A fake bluetoothd as org.bluez on the system bus: an object manager at "/" with adapter hci0
// (Adapter1, GattManager1, LEAdvertisingManager1; more adapters on request, each with a database
// and advertising of its own) and AgentManager1 at /org/bluez, reproducing what the backend relies
// on from BlueZ 5.`release` (5.66 by default): where its notifications go (every subscribed device
// of the adapter before 5.76; from 5.76 a device's own socket reaches that device alone) and,
// from 5.79, Adapter1.Connectable. Runs on the test's thread: nothing happens on its
// connection unless the test pumps it; its calls into the application block (bounded), which is
// fine because the application runs on a thread of its own.
class FakeBluez {
 public:
  static constexpr const char* kAdapterPath = "/org/bluez/hci0";
  static constexpr const char* kAdapterAddress = "00:1A:7D:DA:71:13";
  static constexpr const char* kSecondAdapterPath = "/org/bluez/hci1";
  static constexpr const char* kSecondAdapterAddress = "00:1A:7D:DA:71:14";

  explicit FakeBluez(int release = 66);
  ~FakeBluez();
  FakeBluez(const FakeBluez&) = delete;
  FakeBluez& operator=(const FakeBluez&) = delete;

  // Dispatches bus traffic and reads notify sockets until `done` holds; false after `seconds`.
  bool pumpUntil(const std::function<bool()>& done, double seconds = 10);
  // One pass of dispatching without waiting.
  void pump();

  // A bluetoothd whose AcquireNotify path is not used: subscriptions go through StartNotify and
  // notifications arrive as changes of the characteristic's Value.
  void useStartNotify() { startNotify_ = true; }

  // Another controller, powered.
  void addAdapter(const std::string& path, const std::string& address);
  // The controller unplugged: its devices go, then its managers, then the adapter.
  void removeAdapter(const std::string& path);
  // Powering off drops the adapter's links after saying so, as bluetoothd's adapter_stop() does.
  void setPowered(bool powered, const std::string& adapter = kAdapterPath);
  [[nodiscard]] bool powered(const std::string& adapter = kAdapterPath) const;
  // Registrations with the adapter fail from now on, as for a controller out of resources.
  void refuseRegistrations(const std::string& adapter);
  [[nodiscard]] std::string adapterAddress(const std::string& adapter) const;
  // bluetoothd stops (adapter powered off, removed, name released: everything registered with it
  // is lost) and starts again (adapter first unpowered, then powered).
  void vanish();
  void reappear();
  [[nodiscard]] bool present() const { return bus_ != nullptr; }
  [[nodiscard]] int release() const { return release_; }

  FakeDevice& addDevice(const std::string& address,
                        const std::string& addressType = "public",
                        bool bonded = true,
                        const std::string& adapter = kAdapterPath);

  // --- what the application did
  [[nodiscard]] const std::vector<FakeApplication>& applications() const { return applications_; }
  [[nodiscard]] const FakeApplication* application(const std::string& uuid,
                                                   const std::string& adapter = kAdapterPath) const;
  [[nodiscard]] const std::vector<FakeAdvertisement>& advertisements() const {
    return advertisements_;
  }
  [[nodiscard]] std::size_t unregistrations() const { return unregistrations_; }
  [[nodiscard]] std::size_t advertisementRegistrations() const {
    return advertisementRegistrations_;
  }
  // Some advertisement is on air (on the adapter, when one is named).
  [[nodiscard]] bool advertising(const std::string& adapter = {}) const;
  [[nodiscard]] const std::vector<std::string>& rejections() const { return rejections_; }
  [[nodiscard]] const std::string& agentCapability() const { return agentCapability_; }
  [[nodiscard]] bool defaultAgent() const { return defaultAgent_; }
  [[nodiscard]] const std::vector<FakeNotification>& notifications() const {
    return notifications_;
  }
  // Notification bytes read from the socket of `characteristic`, oldest first.
  [[nodiscard]] std::vector<Bytes> received(const std::string& characteristic) const;

 private:
  friend class FakeDevice;
  struct NotifySocket {
    int fd = -1;
    std::string characteristic;
    std::string device;  // whom AcquireNotify named
  };
  struct Adapter {
    FakeBluez* bluez = nullptr;
    std::string path;
    std::string address;
    bool powered = true;
    bool refuses = false;
    std::vector<sd_bus_slot*> slots;
  };

  void open();
  void close();
  void exportAdapter(Adapter& adapter);
  static void unexportAdapter(Adapter& adapter);
  // A round trip to every application: whatever was emitted before has reached them.
  void settle();
  void drainSockets();
  // Lets go of what bluetoothd holds for an application: sockets and notification state.
  void forget(const FakeApplication& app);
  // Closes the socket `fd` of ours, keeping what was already written to it.
  void closeSocket(int fd);
  [[nodiscard]] bool socketPerDevice() const { return release_ >= 69; }
  [[nodiscard]] const FakeCharacteristic* characteristic(const std::string& path) const;
  [[nodiscard]] std::string applicationSender(const std::string& path) const;
  [[nodiscard]] std::string applicationAdapter(const std::string& path) const;
  // Calls `member` on the application object at `path` with bluetoothd's option dictionary;
  // `error` (when given) says why there is no reply.
  sd_bus_message* callApplication(const std::string& path,
                                  const char* interface,
                                  const char* member,
                                  const FakeDevice& device,
                                  std::optional<uint16_t> offset,
                                  const Bytes* value,
                                  sd_bus_error* error = nullptr);
  // A notification bluetoothd sends: recorded with those of `subscribers` that are connected.
  void notified(const std::string& characteristic,
                Bytes value,
                const std::set<std::string>& subscribers);

  static int valueChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int registerApplication(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int unregisterApplication(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int registerAdvertisement(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int unregisterAdvertisement(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int registerAgent(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int unregisterAgent(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static int requestDefaultAgent(sd_bus_message* m, void* userdata, sd_bus_error* error);
  static const sd_bus_vtable kGattManager[];
  static const sd_bus_vtable kAdvertisingManager[];
  static const sd_bus_vtable kAgentManager[];
  static int adapterAddressProperty(sd_bus_message* m, const Adapter& adapter);
  static int adapterPoweredProperty(sd_bus_message* m, const Adapter& adapter);
  static int adapterRolesProperty(sd_bus_message* m, const Adapter& adapter);
  static int adapterConnectableProperty(sd_bus_message* m, const Adapter& adapter);

  sd_bus* bus_ = nullptr;
  std::vector<sd_bus_slot*> slots_;
  int release_;
  std::map<std::string, std::unique_ptr<Adapter>> adapters_;
  bool startNotify_ = false;
  std::map<std::string, std::unique_ptr<FakeDevice>> devices_;
  std::vector<FakeApplication> applications_;
  std::vector<FakeAdvertisement> advertisements_;
  std::size_t unregistrations_ = 0;
  std::size_t advertisementRegistrations_ = 0;
  std::vector<std::string> rejections_;
  std::string agentSender_;
  std::string agentPath_;
  std::string agentCapability_;
  bool defaultAgent_ = false;
  std::vector<NotifySocket> sockets_;                     // oldest first
  std::map<std::string, std::set<std::string>> enabled_;  // CCC on, by characteristic: devices
  std::set<std::string> started_;                         // StartNotify called
  std::vector<FakeNotification> notifications_;
};

}  // namespace korvane::testing
