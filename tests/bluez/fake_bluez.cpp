/*
 * Plays bluetoothd's part on the system bus so that a GATT application can be tested without a
 * Bluetooth controller. It exports adapters and devices under org.bluez, and when an application
 * registers it calls back to read the application's objects and checks them before accepting.
 * Simulated devices then turn reads, writes and subscriptions into bus calls to that application,
 * and its values, sent as PropertiesChanged signals or as packets on acquired sockets, are
 * collected in one notification list. Registrations, sockets and subscriptions live in FakeBluez,
 * and the devices change them directly. There is no background thread: incoming calls and signals
 * are dispatched in pump, so a test has to pump or settle before it looks at results.
 */
#include "tests/bluez/fake_bluez.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "platform/linux/bluez/att_error_names.h"
#include "platform/linux/dbus/bus_object.h"
#include "platform/linux/dbus/bus_variant.h"
#include "runtime/clock.h"

namespace korvane::testing {

namespace {

// sd_bus_call counts in microseconds, so this is ten seconds. An application that does not answer
// in that time makes callApplication return null instead of hanging the test.
constexpr uint64_t kCallTimeoutUs = 10'000'000;
// Its address is passed for a D-Bus 'q' value, so the type has to stay 16 bits wide.
constexpr uint16_t kMtu = 185;
// Applied to the advertising data and to the scan response separately, not to their sum.
constexpr std::size_t kLegacyAdvertisingMax = 31;

// registerApplication compares against these names exactly, case included, and one flag outside
// the set gets the whole application rejected.
const std::set<std::string>& characteristicFlagNames() {
  static const std::set<std::string> names = {"broadcast",
                                              "read",
                                              "write-without-response",
                                              "write",
                                              "notify",
                                              "indicate",
                                              "authenticated-signed-writes",
                                              "extended-properties",
                                              "reliable-write",
                                              "writable-auxiliaries",
                                              "encrypt-read",
                                              "encrypt-write",
                                              "encrypt-authenticated-read",
                                              "encrypt-authenticated-write",
                                              "secure-read",
                                              "secure-write",
                                              "encrypt-notify",
                                              "encrypt-indicate",
                                              "encrypt-authenticated-notify",
                                              "encrypt-authenticated-indicate",
                                              "secure-notify",
                                              "secure-indicate",
                                              "authorize"};
  return names;
}

// Narrower than the characteristic set: a descriptor flagged "notify" or "write-without-response"
// makes the registration fail.
const std::set<std::string>& descriptorFlagNames() {
  static const std::set<std::string> names = {"read",
                                              "write",
                                              "encrypt-read",
                                              "encrypt-write",
                                              "encrypt-authenticated-read",
                                              "encrypt-authenticated-write",
                                              "secure-read",
                                              "secure-write",
                                              "authorize"};
  return names;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF, and a plain char may be negative.
  for (auto& c : text)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True when a full-length UUID differs from the Bluetooth base UUID only in digits five to eight,
// so that it can be advertised in 16 bits. 0000180D-0000-1000-8000-00805F9B34FB passes; the bare
// text "180D" does not, as it has 4 characters and not 36. The length is tested first because
// substr(8) throws on a text shorter than 8.
bool isBaseUuid(const std::string& uuid) {
  const std::string text = lower(uuid);
  return text.size() == 36 && text.substr(0, 4) == "0000" &&
         text.substr(8) == "-0000-1000-8000-00805f9b34fb";
}

// Looks for the word inside the flag, so that "encrypt-notify" and "secure-indicate" count as well
// as the plain flags.
bool notifies(const FakeCharacteristic& c) {
  return std::ranges::any_of(c.flags, [](const std::string& f) {
    return f.find("notify") != std::string::npos || f.find("indicate") != std::string::npos;
  });
}

// sd-bus runs these getters for Get and GetAll, and also while it builds a PropertiesChanged
// signal. A field must therefore hold its new value before the signal is emitted.
int deviceAddress(sd_bus_message* m, const FakeDevice& device) {
  return appendText(m, device.address());
}
int deviceAddressType(sd_bus_message* m, const FakeDevice& device) {
  return appendText(m, device.addressType());
}
int deviceAdapter(sd_bus_message* m, const FakeDevice& device) {
  return appendPath(m, device.adapter());
}
int deviceConnected(sd_bus_message* m, const FakeDevice& device) {
  return appendBool(m, device.connected());
}
// Serves both Paired and Bonded in the table below, so the two cannot differ here.
int deviceBonded(sd_bus_message* m, const FakeDevice& device) {
  return appendBool(m, device.bonded());
}

// sd-bus keeps a pointer to the table instead of copying it, so the table has to outlive each
// device exported with it.
constexpr auto kDevice =
    vtable(changingProperty("Address", "s", propertyGetter<deviceAddress>),
           changingProperty("AddressType", "s", propertyGetter<deviceAddressType>),
           constProperty("Adapter", "o", propertyGetter<deviceAdapter>),
           changingProperty("Connected", "b", propertyGetter<deviceConnected>),
           changingProperty("Paired", "b", propertyGetter<deviceBonded>),
           changingProperty("Bonded", "b", propertyGetter<deviceBonded>));

// The 'ay' at the read position.
std::optional<Bytes> readBytes(sd_bus_message* m) {
  // The pointer refers to memory inside the message and is good only as long as the message is.
  // The read also moves the message's read position past the array.
  const void* data = nullptr;
  std::size_t size = 0;
  // An empty array still gives a value, of zero bytes; nullopt means that no byte array could be
  // read here.
  if (sd_bus_message_read_array(m, 'y', &data, &size) < 0)
    return std::nullopt;
  return Bytes(std::span<const uint8_t>(static_cast<const uint8_t*>(data), size));
}

// What bluetoothd makes of the application's answer to a read or a write: the ATT code of its
// error, or the value read. Takes the reply and the error.
FakeAttResult attResult(sd_bus_message* reply, sd_bus_error& error, bool write) {
  FakeAttResult result;
  // A null reply stands for failure. When callApplication gave up before sending, the error was
  // never filled in, which is why its name and message are checked for null.
  if (reply == nullptr) {
    result.error = error.name != nullptr ? error.name : "";
    result.att =
        attCodeForBluezError(result.error, error.message != nullptr ? error.message : "", write);
  } else {
    if (!write)
      keep(readBytes(reply), result.value);
    // Released only after readBytes, which works on memory owned by the reply.
    sd_bus_message_unref(reply);
  }
  // Both the reply and the error are used up here, so read and write have nothing left to free.
  sd_bus_error_free(&error);
  return result;
}

// What a Register/Unregister call names: its caller and the object path it passes.
struct Registration {
  std::string sender;
  std::string path;
};

std::optional<Registration> readRegistration(sd_bus_message* m) {
  const char* path = nullptr;
  // Takes only the first argument and leaves the rest, such as the options dictionary of a
  // Register call, unread. It moves the read position, so it can be called once per message.
  if (sd_bus_message_read_basic(m, 'o', &path) < 0)
    return std::nullopt;
  // The sender is the unique connection name stamped on by the bus daemon, so it identifies the
  // connection and is also the address for calls back. Both texts point into the message and are
  // copied into the strings.
  return Registration{sd_bus_message_get_sender(m), path};
}

// bluetoothd keeps registrations by adapter, caller and path.
template <class Entry>
auto findRegistered(std::vector<Entry>& entries,
                    const std::string& adapter,
                    std::string Entry::*path,
                    const Registration& registration) {
  // The path field is passed as a pointer to member because applications keep it in root and
  // advertisements in path. All three parts have to match, so the same path from another
  // connection or on another adapter is a separate entry. Gives end() when nothing matches.
  return std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
    return entry.adapter == adapter && entry.sender == registration.sender &&
           entry.*path == registration.path;
  });
}

// An Unregister call: the entry of that caller and path goes, once `forget` has let go of what
// it holds; DoesNotExist when there is none.
template <class Entry, class Forget>
int unregisterEntry(sd_bus_message* m,
                    const std::string& adapter,
                    std::vector<Entry>& entries,
                    std::string Entry::*path,
                    Forget forget) {
  const auto registration = readRegistration(m);
  // sd-bus turns a negative errno returned from a method handler into an error reply, so the
  // caller still gets an answer.
  if (!registration)
    return -EINVAL;
  const auto it = findRegistered(entries, adapter, path, *registration);
  if (it == entries.end())
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
  // Has to come before the erase, which would leave the reference passed to forget pointing at a
  // removed entry.
  forget(*it);
  entries.erase(it);
  return sd_bus_reply_method_return(m, "");
}

// A blocking call back to the registering application, as bluetoothd reads an object before it
// answers; no reply when the call failed.
template <class... Arguments>
sd_bus_message* readBack(sd_bus* bus,
                         const Registration& registration,
                         const char* interface,
                         const char* member,
                         const char* types,
                         Arguments... arguments) {
  // This blocks while the caller's own Register call is still open. The application must therefore
  // go on serving its bus connection while it waits for the answer; if it waits in a blocking
  // call, the read back times out and the registration fails.
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  if (sd_bus_call_method(bus, registration.sender.c_str(), registration.path.c_str(), interface,
                         member, &error, &reply, types, arguments...) < 0) {
    reply = nullptr;
  }
  // The reason for a failure is dropped here; callers see only a null reply. On success the caller
  // owns the reply and has to unref it.
  sd_bus_error_free(&error);
  return reply;
}

}  // namespace

// Exported once per adapter with that Adapter as userdata, as is the advertising table below, and
// the handlers cast to Adapter. This is how a handler knows which adapter the call was made on.
const sd_bus_vtable FakeBluez::kGattManager[] = {
    vtableStart(),
    method("RegisterApplication", "oa{sv}", "", registerApplication),
    method("UnregisterApplication", "o", "", unregisterApplication),
    vtableEnd(),
};

const sd_bus_vtable FakeBluez::kAdvertisingManager[] = {
    vtableStart(),
    method("RegisterAdvertisement", "oa{sv}", "", registerAdvertisement),
    method("UnregisterAdvertisement", "o", "", unregisterAdvertisement),
    vtableEnd(),
};

// Agents belong to the daemon and not to an adapter: the table is exported once, at /org/bluez,
// with the FakeBluez itself as userdata, and its handlers cast to that type.
const sd_bus_vtable FakeBluez::kAgentManager[] = {
    vtableStart(),
    method("RegisterAgent", "os", "", registerAgent),
    method("UnregisterAgent", "o", "", unregisterAgent),
    method("RequestDefaultAgent", "o", "", requestDefaultAgent),
    vtableEnd(),
};

// --- FakeDevice

FakeDevice::FakeDevice(FakeBluez& bluez,
                       std::string adapter,
                       std::string address,
                       std::string addressType,
                       bool bonded)
    : bluez_(bluez),
      adapter_(std::move(adapter)),
      address_(std::move(address)),
      addressType_(std::move(addressType)),
      bonded_(bonded) {
  // Colons are not allowed in a D-Bus object path, so an address starting "C0:01" gives a path
  // ending in "/dev_C0_01" and so on. This path is also the device's key in devices_, in the
  // subscriber sets and in the socket list.
  std::string name = address_;
  std::replace(name.begin(), name.end(), ':', '_');
  path_ = adapter_ + "/dev_" + name;
}

void FakeDevice::connect() {
  // Set before the signal below, because sd-bus reads the property through its getter while
  // building the message.
  connected_ = true;
  // A connection ends advertising on the same adapter. The entries stay registered: advertising()
  // stops counting them, while UnregisterAdvertisement still finds them.
  for (auto& ad : bluez_.advertisements_) {
    if (ad.adapter == adapter_)
      ad.active = false;
  }
  // The null pointer ends the variable list of property names and must stay last.
  sd_bus_emit_properties_changed(bluez_.bus_, path_.c_str(), "org.bluez.Device1", "Connected",
                                 nullptr);
  bluez_.settle();
}

void FakeDevice::disconnect() {
  // Packets already written belong to the time before the disconnect. notified lists only
  // connected recipients, so draining after the flag is cleared would lose this device from them.
  bluez_.drainSockets();
  connected_ = false;
  sd_bus_emit_properties_changed(bluez_.bus_, path_.c_str(), "org.bluez.Device1", "Connected",
                                 nullptr);
  auto& sockets = bluez_.sockets_;
  // A bonded device keeps its entries in enabled_, so notified counts it as a recipient again once
  // it is reconnected.
  if (!bonded_) {
    // An unbonded device's CCC state goes with the link. 5.66: the last one out closes the
    // socket. Later: the state is cleared naming no device, which takes the oldest socket.
    for (auto& [characteristic, devices] : bluez_.enabled_) {
      if (devices.erase(path_) == 0)
        continue;
      // Sockets are appended as they are acquired, so the first match is the oldest. With one
      // socket per device, if A subscribed before B and B then disconnects, A's socket is closed
      // here and B's own in the loop further down.
      const auto first =
          std::ranges::find(sockets, characteristic, &FakeBluez::NotifySocket::characteristic);
      if (first != sockets.end() && (bluez_.socketPerDevice() || devices.empty()))
        bluez_.closeSocket(first->fd);
    }
  }
  // The search starts again after each close because closeSocket erases from the vector, which
  // invalidates the iterator.
  if (bluez_.socketPerDevice()) {
    // Each socket is tied to its device's ATT link.
    for (auto it = std::ranges::find(sockets, path_, &FakeBluez::NotifySocket::device);
         it != sockets.end();
         it = std::ranges::find(sockets, path_, &FakeBluez::NotifySocket::device))
      bluez_.closeSocket(it->fd);
  }
  bluez_.settle();
}

// Turns notifications on for this device, and gives false when the characteristic is unknown, has
// no notify or indicate flag, or is registered on another adapter, or when the application
// refuses. The subscription is recorded only after the application has agreed, so a refused one
// can be tried again.
bool FakeDevice::subscribe(const std::string& path) {
  const auto* c = bluez_.characteristic(path);
  if (c == nullptr || !notifies(*c) || bluez_.applicationAdapter(path) != adapter_)
    return false;
  auto& enabled = bluez_.enabled_[path];
  if (enabled.contains(path_))
    return true;  // the same CCC value again: bluetoothd tells the application nothing
  // An application that exports NotifyAcquired is asked for a socket, unless startNotify_ forces
  // the StartNotify way. Characteristics without that property use StartNotify in either case.
  if (c->notifyAcquired && !bluez_.startNotify_) {
    // 5.66: one socket per characteristic, acquired for the first subscriber only; from 5.69 one
    // for each device.
    const bool held = std::ranges::any_of(bluez_.sockets_, [&](const auto& socket) {
      // With one shared socket, a second device finds the first one's and no call is made. With a
      // socket per device, only a socket of this same device counts, so the second device causes
      // its own AcquireNotify.
      return socket.characteristic == path && (!bluez_.socketPerDevice() || socket.device == path_);
    });
    if (held) {
      enabled.insert(path_);
      return true;
    }
    sd_bus_message* reply = bluez_.callApplication(path, "org.bluez.GattCharacteristic1",
                                                   "AcquireNotify", *this, std::nullopt, nullptr);
    if (reply == nullptr)
      return false;
    int fd = -1;
    uint16_t mtu = 0;
    const bool ok = sd_bus_message_read(reply, "hq", &fd, &mtu) >= 0 && fd >= 0;
    // The descriptor that was read belongs to the reply and is closed with it, so a duplicate is
    // made before the unref. Close-on-exec keeps it out of child processes.
    const int kept = ok ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    sd_bus_message_unref(reply);
    // Covers an unreadable reply as well as a failed duplication; neither leaves a socket or a
    // subscription behind.
    if (kept < 0)
      return false;
    // From here on sockets_ owns the descriptor, and whichever code removes the entry also closes
    // it.
    bluez_.sockets_.push_back(FakeBluez::NotifySocket{kept, path, path_});
    enabled.insert(path_);
    return true;
  }
  // StartNotify is sent once per characteristic; later devices are just added to the set. A
  // disconnect does not clear started_, only forget and close do.
  if (!bluez_.started_.contains(path)) {
    sd_bus_message* reply = bluez_.callApplication(path, "org.bluez.GattCharacteristic1",
                                                   "StartNotify", *this, std::nullopt, nullptr);
    if (reply == nullptr)
      return false;
    sd_bus_message_unref(reply);
    bluez_.started_.insert(path);
  }
  enabled.insert(path_);
  return true;
}

FakeAttResult FakeDevice::read(const std::string& path, uint16_t offset) {
  // The kind of object is told from its path alone, so an application under test has to have
  // "/desc" in its descriptor paths and nowhere in its characteristic paths.
  const bool descriptor = path.find("/desc") != std::string::npos;
  sd_bus_error error{};
  sd_bus_message* reply = bluez_.callApplication(
      path, descriptor ? "org.bluez.GattDescriptor1" : "org.bluez.GattCharacteristic1", "ReadValue",
      *this, offset, nullptr, &error);
  return attResult(reply, error, false);
}

// Writes go to the characteristic interface only. An empty value is still sent, as an empty array,
// because the pointer to it is not null.
FakeAttResult FakeDevice::write(const std::string& path, const Bytes& value, uint16_t offset) {
  sd_bus_error error{};
  sd_bus_message* reply = bluez_.callApplication(path, "org.bluez.GattCharacteristic1",
                                                 "WriteValue", *this, offset, &value, &error);
  return attResult(reply, error, true);
}

// Asks the registered agent to authorize this device. An empty result means that it agreed;
// otherwise the result is the D-Bus error name, or a short text when there is no agent or no name.
// The bonded state is left as it was.
std::string FakeDevice::pair() {
  if (bluez_.agentPath_.empty())
    return "no agent";
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const int r = sd_bus_call_method(bluez_.bus_, bluez_.agentSender_.c_str(),
                                   bluez_.agentPath_.c_str(), "org.bluez.Agent1",
                                   "RequestAuthorization", &error, &reply, "o", path_.c_str());
  // The name is copied out before the error that owns it is freed.
  std::string answer = r < 0 ? (error.name != nullptr ? error.name : "failed") : "";
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return answer;
}

// --- FakeBluez

FakeBluez::FakeBluez(int release) : release_(release) {
  // The adapter has to be in the map before open, which exports the adapters it finds there. It
  // lives on the heap because sd-bus is given its address as userdata, and that address must not
  // change.
  auto first = std::make_unique<Adapter>();
  first->bluez = this;
  first->path = kAdapterPath;
  first->address = kAdapterAddress;
  adapters_.emplace(kAdapterPath, std::move(first));
  open();
}

int FakeBluez::adapterAddressProperty(sd_bus_message* m, const Adapter& adapter) {
  return appendText(m, adapter.address);
}

int FakeBluez::adapterPoweredProperty(sd_bus_message* m, const Adapter& adapter) {
  return appendBool(m, adapter.powered);
}

int FakeBluez::adapterRolesProperty(sd_bus_message* m, const Adapter&) {
  return appendTexts(m, {"central", "peripheral"});
}

int FakeBluez::adapterConnectableProperty(sd_bus_message* m, const Adapter&) {
  return appendBool(m, true);
}

void FakeBluez::exportAdapter(Adapter& adapter) {
  static constexpr auto kAdapter =
      vtable(constProperty("Address", "s", propertyGetter<adapterAddressProperty>),
             changingProperty("Powered", "b", propertyGetter<adapterPoweredProperty>),
             constProperty("Roles", "as", propertyGetter<adapterRolesProperty>));
  // From 5.79.
  static constexpr auto kConnectableAdapter =
      vtable(constProperty("Address", "s", propertyGetter<adapterAddressProperty>),
             changingProperty("Powered", "b", propertyGetter<adapterPoweredProperty>),
             constProperty("Roles", "as", propertyGetter<adapterRolesProperty>),
             changingProperty("Connectable", "b", propertyGetter<adapterConnectableProperty>));
  // The release is the number after "5.", so 78 gets the three-property table and 79 the one with
  // Connectable. The tables are static because sd-bus keeps pointers to them.
  const char* path = adapter.path.c_str();
  sd_bus_slot* slot = nullptr;
  sd_bus_add_object_vtable(bus_, &slot, path, "org.bluez.Adapter1",
                           release_ >= 79 ? kConnectableAdapter.data() : kAdapter.data(), &adapter);
  // One slot variable serves the three calls, so it has to be saved before the next call
  // overwrites it. Each saved slot holds one exported interface.
  adapter.slots.push_back(slot);
  sd_bus_add_object_vtable(bus_, &slot, path, "org.bluez.GattManager1", kGattManager, &adapter);
  adapter.slots.push_back(slot);
  sd_bus_add_object_vtable(bus_, &slot, path, "org.bluez.LEAdvertisingManager1",
                           kAdvertisingManager, &adapter);
  adapter.slots.push_back(slot);
}

// Dropping a slot withdraws its interface from the bus. Clearing the list makes a second call do
// nothing and lets exportAdapter start afresh.
void FakeBluez::unexportAdapter(Adapter& adapter) {
  for (auto* slot : adapter.slots)
    sd_bus_slot_unref(slot);
  adapter.slots.clear();
}

void FakeBluez::addAdapter(const std::string& path, const std::string& address) {
  auto made = std::make_unique<Adapter>();
  made->bluez = this;
  made->path = path;
  made->address = address;
  auto& adapter = *made;
  adapters_.emplace(path, std::move(made));
  // With no bus connection the adapter is only stored, and the next open exports it.
  if (bus_ == nullptr)
    return;
  // Must come before the signal, since sd-bus collects the interfaces to announce from those
  // exported at the path.
  exportAdapter(adapter);
  sd_bus_emit_object_added(bus_, path.c_str());
  settle();
}

void FakeBluez::removeAdapter(const std::string& path) {
  auto it = adapters_.find(path);
  if (it == adapters_.end())
    return;
  // Devices go before their adapter. A connected one is disconnected first, so that its sockets
  // are drained and closed while its object is still on the bus.
  for (auto d = devices_.begin(); d != devices_.end();) {
    if (d->second->adapter() != path) {
      ++d;
      continue;
    }
    if (d->second->connected())
      d->second->disconnect();
    // Emitted while the slot is still held: sd-bus lists the interfaces still exported there, and
    // after the unref it would find none.
    sd_bus_emit_object_removed(bus_, d->first.c_str());
    sd_bus_slot_unref(d->second->object_);
    d = devices_.erase(d);
  }
  sd_bus_emit_interfaces_removed(bus_, path.c_str(), "org.bluez.GattManager1",
                                 "org.bluez.LEAdvertisingManager1", nullptr);
  // Lets the application react to the loss of the managers before the adapter object itself is
  // announced as gone.
  settle();
  sd_bus_emit_object_removed(bus_, path.c_str());
  // Entries are dropped without any Unregister call from the application, and forget closes the
  // sockets they held.
  std::erase_if(applications_, [&](const FakeApplication& a) {
    if (a.adapter != path)
      return false;
    forget(a);
    return true;
  });
  std::erase_if(advertisements_, [&](const FakeAdvertisement& a) { return a.adapter == path; });
  unexportAdapter(*it->second);
  adapters_.erase(it);
  settle();
}

// An adapter that does not exist counts as unpowered.
bool FakeBluez::powered(const std::string& adapter) const {
  const auto it = adapters_.find(adapter);
  return it != adapters_.end() && it->second->powered;
}

// Makes RegisterApplication and RegisterAdvertisement answer Failed on this adapter. The check for
// a duplicate comes first, so an entry that is already registered still gets AlreadyExists.
void FakeBluez::refuseRegistrations(const std::string& adapter) {
  if (auto it = adapters_.find(adapter); it != adapters_.end())
    it->second->refuses = true;
}

std::string FakeBluez::adapterAddress(const std::string& adapter) const {
  const auto it = adapters_.find(adapter);
  return it == adapters_.end() ? std::string() : it->second->address;
}

FakeBluez::~FakeBluez() {
  close();
}

void FakeBluez::open() {
  // On failure bus_ is set to null, which pump, pumpUntil and callApplication test for.
  if (sd_bus_open_system(&bus_) < 0) {
    bus_ = nullptr;
    return;
  }
  sd_bus_request_name(bus_, "org.bluez", 0);
  sd_bus_slot* slot = nullptr;
  // Without an object manager above them, sd-bus could not announce objects as added or removed.
  sd_bus_add_object_manager(bus_, &slot, "/");
  slots_.push_back(slot);
  sd_bus_add_object_vtable(bus_, &slot, "/org/bluez", "org.bluez.AgentManager1", kAgentManager,
                           this);
  slots_.push_back(slot);
  // Adapters and devices outlive close, so they are exported again here; this is how reappear
  // brings back the same ones.
  for (auto& [path, adapter] : adapters_)
    exportAdapter(*adapter);
  // A device's slot is kept in the device and not in slots_, so that removeAdapter can withdraw
  // one device by itself.
  for (auto& [path, device] : devices_) {
    sd_bus_add_object_vtable(bus_, &device->object_, path.c_str(), "org.bluez.Device1",
                             kDevice.data(), device.get());
  }
  // bluetoothd's proxies watch every application property; Value changes are notifications.
  sd_bus_add_match(bus_, &slot,
                   "type='signal',interface='org.freedesktop.DBus.Properties',"
                   "member='PropertiesChanged',arg0='org.bluez.GattCharacteristic1'",
                   valueChanged, this);
  slots_.push_back(slot);
}

int FakeBluez::valueChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeBluez*>(userdata);
  const char* path = sd_bus_message_get_path(m);
  const char* sender = sd_bus_message_get_sender(m);
  // Drops signals for paths below no registered root, and signals sent by a connection other than
  // the one that registered it. An unknown path gives an empty sender, which matches no
  // connection.
  if (path == nullptr || sender == nullptr || self->applicationSender(path) != sender)
    return 0;
  const char* interface = nullptr;
  // The match rule has already fixed this name, but it must be read to bring the read position to
  // the dictionary after it.
  if (sd_bus_message_read_basic(m, 's', &interface) < 0)
    return 0;
  std::optional<Bytes> value;
  // The callback returns true only once it has read the entry's variant, and false when it leaves
  // the value unread.
  readDictionary(m, [&](std::string_view key) {
    if (key != "Value")
      return false;
    if (sd_bus_message_enter_container(m, 'v', "ay") < 0)
      return false;
    keep(readBytes(m), value);
    sd_bus_message_exit_container(m);
    return true;
  });
  // The value signal goes to every subscribed device, in every release.
  if (value)
    self->notified(path, std::move(*value), self->enabled_[path]);
  return 0;
}

// Records one notification and works out who got it. The entry is stored even if the recipients
// turn out empty, so received() also returns values that reached no device.
void FakeBluez::notified(const std::string& characteristic,
                         Bytes value,
                         const std::set<std::string>& subscribers) {
  // Only to those connected with notifications on.
  FakeNotification notification{characteristic, std::move(value), {}};
  const auto& enabled = enabled_[characteristic];
  for (const auto& subscriber : subscribers) {
    auto device = devices_.find(subscriber);
    // A bonded device that is out of range is still in the enabled set but not connected, so it is
    // left out.
    if (device != devices_.end() && device->second->connected() && enabled.contains(subscriber))
      notification.recipients.insert(subscriber);
  }
  notifications_.push_back(std::move(notification));
}

// Drops what a stopped daemon would lose: sockets, subscriptions, registrations and the agent.
// Adapters, devices and the recorded notifications remain. A second call finds empty lists and a
// null bus, so the destructor may run after vanish.
void FakeBluez::close() {
  for (auto& socket : sockets_)
    ::close(socket.fd);
  sockets_.clear();
  enabled_.clear();
  started_.clear();
  for (auto& [path, device] : devices_) {
    sd_bus_slot_unref(device->object_);
    device->object_ = nullptr;
    // Cleared directly, with no signal and no drain; vanish has already taken devices on powered
    // adapters through disconnect.
    device->connected_ = false;
  }
  for (auto* slot : slots_)
    sd_bus_slot_unref(slot);
  slots_.clear();
  for (auto& [path, adapter] : adapters_)
    unexportAdapter(*adapter);
  // Flushes before closing, so that signals still queued reach the application.
  if (bus_ != nullptr)
    sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
  applications_.clear();
  advertisements_.clear();
  agentPath_.clear();
  agentSender_.clear();
  defaultAgent_ = false;
}

void FakeBluez::vanish() {
  // As bluetoothd stops: adapters powered off, their managers removed, then the adapters, then
  // off the bus.
  if (bus_ != nullptr) {
    // setPowered also disconnects the adapter's devices and stops its advertisements, so this
    // happens before the managers are withdrawn.
    for (auto& [path, adapter] : adapters_) {
      if (adapter->powered)
        setPowered(false, path);
    }
    for (auto& [path, adapter] : adapters_) {
      sd_bus_emit_interfaces_removed(bus_, path.c_str(), "org.bluez.GattManager1",
                                     "org.bluez.LEAdvertisingManager1", nullptr);
      // Settling after each signal lets the application handle the steps one at a time and in this
      // order.
      settle();
      sd_bus_emit_object_removed(bus_, path.c_str());
      settle();
    }
  }
  close();
}

void FakeBluez::reappear() {
  // As it starts: on the bus with unpowered adapters, powered a moment later.
  open();
  // Serves what has already arrived while the adapters still read as unpowered. close has cleared
  // the registrations, so the application has to register again.
  pump();
  for (auto& [path, adapter] : adapters_)
    setPowered(true, path);
}

void FakeBluez::pump() {
  if (bus_ != nullptr) {
    // Each call handles at most one step and gives zero when nothing is waiting, so this runs
    // until the queue is empty without blocking. The method handlers and valueChanged are called
    // from here.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
  }
  drainSockets();
}

bool FakeBluez::pumpUntil(const std::function<bool()>& done, double seconds) {
  const SystemClock clock;
  const double deadline = clock.uptime() + seconds;
  for (;;) {
    pump();
    // Tested after a pump and before the deadline, so even a limit of zero seconds gives the
    // condition one chance.
    if (done())
      return true;
    if (clock.uptime() > deadline)
      return false;
    if (bus_ != nullptr) {
      // Waits at most 2000 microseconds, or 2 ms. It wakes for bus traffic only, not for packets
      // on the notification sockets, so a longer wait would delay noticing those.
      sd_bus_wait(bus_, 2000);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

// Reads what is waiting on each socket without blocking and drops sockets whose other end has
// closed. Subscriptions stay in enabled_ when a socket goes.
void FakeBluez::drainSockets() {
  for (auto it = sockets_.begin(); it != sockets_.end();) {
    bool closed = false;
    for (;;) {
      // An MTU of 185 leaves 182 bytes for a notified value after the 3-byte ATT header, so a
      // value of that size fits with room to spare.
      uint8_t buffer[512];
      const ssize_t n = recv(it->fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        // Before 5.76 a packet goes to every subscribed device, from 5.76 to the socket's own.
        const std::set<std::string> to =
            release_ >= 76 ? std::set<std::string>{it->device} : enabled_[it->characteristic];
        notified(it->characteristic,
                 Bytes(std::span<const uint8_t>(buffer, static_cast<std::size_t>(n))), to);
        continue;
      }
      // Zero means the application closed its end. EAGAIN and EWOULDBLOCK mean nothing more for
      // now; EINTR also just ends this round, and the socket is read again on the next drain.
      closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
      break;
    }
    if (closed) {
      ::close(it->fd);
      it = sockets_.erase(it);
    } else {
      ++it;
    }
  }
}

// Removes what the daemon holds for an application's characteristics. Packets not yet read from
// the sockets are dropped, because nothing is drained here.
void FakeBluez::forget(const FakeApplication& app) {
  for (const auto& c : app.characteristics) {
    std::erase_if(sockets_, [&](const NotifySocket& socket) {
      if (socket.characteristic != c.path)
        return false;
      ::close(socket.fd);
      return true;
    });
    enabled_.erase(c.path);
    started_.erase(c.path);
  }
}

// Takes the descriptor and not an iterator, because the drain may erase entries.
void FakeBluez::closeSocket(int fd) {
  // What the application wrote before counts; then the application sees the hang-up.
  drainSockets();
  const auto at = std::ranges::find(sockets_, fd, &NotifySocket::fd);
  // The drain may already have closed and removed this very socket if the application hung up
  // first, so a missing entry is normal.
  if (at == sockets_.end())
    return;
  ::close(at->fd);
  sockets_.erase(at);
}

void FakeBluez::setPowered(bool powered, const std::string& adapter) {
  const std::string path = adapter;
  auto it = adapters_.find(path);
  if (it == adapters_.end())
    return;
  // Changed before the signal, which carries the value read from this field.
  it->second->powered = powered;
  sd_bus_emit_properties_changed(bus_, path.c_str(), "org.bluez.Adapter1", "Powered", nullptr);
  settle();
  // When switching off, the application hears about the power first, and the disconnects follow.
  if (powered)
    return;
  for (auto& [devicePath, device] : devices_) {
    if (device->adapter() == path && device->connected())
      device->disconnect();
  }
  // Powering on again does not make these active; they stay registered but inactive.
  for (auto& ad : advertisements_) {
    if (ad.adapter == path)
      ad.active = false;
  }
}

FakeDevice& FakeBluez::addDevice(const std::string& address,
                                 const std::string& addressType,
                                 bool bonded,
                                 const std::string& adapter) {
  auto device = std::make_unique<FakeDevice>(*this, adapter, address, addressType, bonded);
  // The device itself does not move when the map takes ownership, so this reference stays good for
  // the caller until removeAdapter drops the device or another with the same path replaces it.
  auto& made = *device;
  devices_[made.path()] = std::move(device);
  sd_bus_add_object_vtable(bus_, &made.object_, made.path().c_str(), "org.bluez.Device1",
                           kDevice.data(), &made);
  sd_bus_emit_object_added(bus_, made.path().c_str());
  settle();
  return made;
}

// Waits until the known applications and the agent have caught up. The bus keeps messages between
// two connections in order, so a Ping is delivered after the signals sent earlier, and what the
// peer sent before its answer is here when the answer arrives. The pump then handles it. The peer
// has to be serving its connection, or each Ping runs into its timeout.
void FakeBluez::settle() {
  // A set, so that an application registered on two adapters, or one that is also the agent, is
  // pinged once.
  std::set<std::string> peers;
  for (const auto& a : applications_)
    peers.insert(a.sender);
  if (!agentSender_.empty())
    peers.insert(agentSender_);
  for (const auto& peer : peers) {
    sd_bus_error error{};
    sd_bus_message* reply = nullptr;
    sd_bus_call_method(bus_, peer.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", &error, &reply,
                       "");
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
  }
  pump();
}

// UUIDs are compared without regard to case. The pointer refers into applications_, so a later
// registration or removal, even one handled inside pump, can invalidate it.
const FakeApplication* FakeBluez::application(const std::string& uuid,
                                              const std::string& adapter) const {
  for (const auto& a : applications_) {
    if (lower(a.uuid) == lower(uuid) && a.adapter == adapter)
      return &a;
  }
  return nullptr;
}

// Lists values in the order they were recorded, whoever received them and even when nobody did.
std::vector<Bytes> FakeBluez::received(const std::string& characteristic) const {
  std::vector<Bytes> values;
  for (const auto& n : notifications_) {
    if (n.characteristic == characteristic)
      values.push_back(n.value);
  }
  return values;
}

const FakeCharacteristic* FakeBluez::characteristic(const std::string& path) const {
  for (const auto& a : applications_) {
    for (const auto& c : a.characteristics) {
      if (c.path == path)
        return &c;
    }
  }
  return nullptr;
}

std::string FakeBluez::applicationSender(const std::string& path) const {
  for (const auto& a : applications_) {
    // Searching backwards from position 0 tests for a prefix. The added slash makes root "/app"
    // match "/app/service0" but not "/apple/service0", nor "/app" itself.
    if (path.rfind(a.root + "/", 0) == 0)
      return a.sender;
  }
  return {};
}

std::string FakeBluez::applicationAdapter(const std::string& path) const {
  for (const auto& a : applications_) {
    if (path.rfind(a.root + "/", 0) == 0)
      return a.adapter;
  }
  return {};
}

// Makes a blocking call to the application that owns the path. The result is null when there is no
// bus, no such application or a failed call; otherwise the caller has to unref it. Signals that
// arrive meanwhile are queued by sd-bus and handled at the next pump.
sd_bus_message* FakeBluez::callApplication(const std::string& path,
                                           const char* interface,
                                           const char* member,
                                           const FakeDevice& device,
                                           std::optional<uint16_t> offset,
                                           const Bytes* value,
                                           sd_bus_error* error) {
  const std::string destination = applicationSender(path);
  if (bus_ == nullptr || destination.empty())
    return nullptr;
  sd_bus_message* call = nullptr;
  if (sd_bus_message_new_method_call(bus_, &call, destination.c_str(), path.c_str(), interface,
                                     member) < 0) {
    return nullptr;
  }
  // The value is the first argument of WriteValue and the options the second, so it must be
  // appended before the dictionary is opened.
  if (value != nullptr)
    sd_bus_message_append_array(call, 'y', value->data(), value->size());
  // StartNotify has no arguments, and an extra dictionary would not match its signature.
  // ReadValue, WriteValue and AcquireNotify take one.
  const bool takesOptions = std::string_view(member) != "StartNotify";
  if (takesOptions) {
    sd_bus_message_open_container(call, 'a', "{sv}");
    appendBasicProperty(call, "device", "o", device.path().c_str());
    appendBasicProperty(call, "mtu", "q", &kMtu);
    appendBasicProperty(call, "link", "s", "LE");
    // bluetoothd sends the offset only when it is not zero.
    if (offset && *offset != 0)
      appendBasicProperty(call, "offset", "q", &*offset);
    sd_bus_message_close_container(call);
  }
  sd_bus_message* reply = nullptr;
  if (sd_bus_call(bus_, call, kCallTimeoutUs, error, &reply) < 0)
    reply = nullptr;
  sd_bus_message_unref(call);
  return reply;
}

// --- org.bluez methods

int FakeBluez::registerApplication(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* adapter = static_cast<Adapter*>(userdata);
  auto* self = adapter->bluez;
  const auto registration = readRegistration(m);
  if (!registration)
    return -EINVAL;
  auto& apps = self->applications_;
  // bluetoothd keeps one database per adapter: the same root may be registered on each.
  if (std::ranges::any_of(apps, [&](const FakeApplication& a) {
        return a.adapter == adapter->path && a.sender == registration->sender &&
               a.root == registration->path;
      })) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.AlreadyExists", "Already Exists");
  }
  // Refuses before reading the objects. The reason goes to rejections_, where a test can see why a
  // registration failed.
  if (adapter->refuses) {
    self->rejections_.push_back("refused on " + adapter->path);
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed",
                                      "Failed to create entry in database");
  }
  // Like bluetoothd: read the tree back before answering.
  sd_bus_message* objects = readBack(self->bus_, *registration,
                                     "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", "");
  if (objects == nullptr) {
    self->rejections_.push_back("no objects");
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed", "No object received");
  }

  FakeApplication app;
  app.adapter = adapter->path;
  app.sender = registration->sender;
  app.root = registration->path;
  // Collected apart from the characteristics, because a descriptor may be listed before the
  // characteristic it belongs to.
  std::vector<FakeDescriptor> descriptors;
  std::vector<std::pair<std::string, std::string>> services;  // path, uuid
  std::string failure;
  sd_bus_message_enter_container(objects, 'a', "{oa{sa{sv}}}");
  // Entering gives zero at the end of the array and a negative number on an error; both end the
  // loop.
  while (sd_bus_message_enter_container(objects, 'e', "oa{sa{sv}}") > 0) {
    const char* path = nullptr;
    // Points into the reply, so the path is copied into strings before the reply is released
    // further down.
    sd_bus_message_read_basic(objects, 'o', &path);
    sd_bus_message_enter_container(objects, 'a', "{sa{sv}}");
    while (sd_bus_message_enter_container(objects, 'e', "sa{sv}") > 0) {
      const char* name = nullptr;
      sd_bus_message_read_basic(objects, 's', &name);
      const std::string_view interface(name);
      if (interface == "org.bluez.GattService1") {
        std::string uuid;
        bool primary = false;
        readDictionary(objects, [&](std::string_view key) {
          if (key == "UUID")
            return keep(variantText(objects), uuid);
          if (key == "Primary")
            return keep(variantBool(objects), primary);
          return false;
        });
        services.emplace_back(path, uuid);
        app.primary = primary;
      } else if (interface == "org.bluez.GattCharacteristic1") {
        FakeCharacteristic c;
        c.path = path;
        readDictionary(objects, [&](std::string_view key) {
          if (key == "UUID")
            return keep(variantText(objects), c.uuid);
          if (key == "Service")
            return keep(variantText(objects, "o"), c.service);
          if (key == "Flags")
            return keep(variantTexts(objects), c.flags);
          // Only the presence of this property matters. Its value is not read, so the callback
          // goes on to return false.
          if (key == "NotifyAcquired")
            c.notifyAcquired = true;
          return false;
        });
        app.characteristics.push_back(std::move(c));
      } else if (interface == "org.bluez.GattDescriptor1") {
        FakeDescriptor d;
        d.path = path;
        readDictionary(objects, [&](std::string_view key) {
          if (key == "UUID")
            return keep(variantText(objects), d.uuid);
          if (key == "Characteristic")
            return keep(variantText(objects, "o"), d.characteristic);
          if (key == "Flags")
            return keep(variantTexts(objects), d.flags);
          return false;
        });
        descriptors.push_back(std::move(d));
      } else {
        // Objects can list further interfaces, such as org.freedesktop.DBus.Properties. Their
        // dictionary must be stepped over, since a container can be left only once it is read to
        // its end.
        sd_bus_message_skip(objects, "a{sv}");
      }
      sd_bus_message_exit_container(objects);
    }
    // The first exit leaves the object's list of interfaces, the second the object's own entry.
    sd_bus_message_exit_container(objects);
    sd_bus_message_exit_container(objects);
  }
  sd_bus_message_unref(objects);

  // The checks bluetoothd makes before adding anything to its database.
  if (services.size() != 1)
    failure = "No valid service object found";
  // The path and UUID are taken only when there is exactly one service. Each check below
  // overwrites failure, so the reason recorded is that of the last check that failed.
  if (failure.empty()) {
    app.servicePath = services.front().first;
    app.uuid = services.front().second;
  }
  // bluetoothd allocates handles in the order the objects come, so that order is what a phone
  // sees: keep it.
  for (auto& c : app.characteristics) {
    if (c.service != app.servicePath)
      failure = "Characteristic outside its service: " + c.path;
    for (const auto& f : c.flags) {
      if (!characteristicFlagNames().contains(f))
        failure = "Invalid characteristic flag: " + f;
    }
  }
  for (auto& d : descriptors) {
    // bluetoothd creates the client characteristic configuration descriptor itself for
    // characteristics that notify, so an application must not export its own. The text is put in
    // lower case first, as UUIDs may come in either.
    if (lower(d.uuid) == "00002902-0000-1000-8000-00805f9b34fb") {
      failure = "Own CCC descriptor: " + d.path;
    }
    for (const auto& f : d.flags) {
      if (!descriptorFlagNames().contains(f))
        failure = "Invalid descriptor flag: " + f;
    }
    bool placed = false;
    // Attaches the descriptor to its characteristic by path; descriptors of one characteristic
    // keep the order they were read in.
    for (auto& c : app.characteristics) {
      if (c.path == d.characteristic) {
        c.descriptors.push_back(d);
        placed = true;
      }
    }
    if (!placed)
      failure = "Descriptor outside a characteristic: " + d.path;
  }
  if (!failure.empty()) {
    self->rejections_.push_back(failure);
    // Passed through "%s" because the reason can include a flag name chosen by the application,
    // and a percent sign in it would otherwise be taken as formatting.
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed", "%s", failure.c_str());
  }
  // Stored only after the checks, so a rejected application leaves nothing but its entry in
  // rejections_.
  self->applications_.push_back(std::move(app));
  return sd_bus_reply_method_return(m, "");
}

int FakeBluez::unregisterApplication(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* adapter = static_cast<Adapter*>(userdata);
  auto* self = adapter->bluez;
  return unregisterEntry(m, adapter->path, self->applications_, &FakeApplication::root,
                         [self](const FakeApplication& app) {
                           self->forget(app);
                           // Counts successful Unregister calls only. Applications dropped by
                           // removeAdapter or close are not included.
                           ++self->unregistrations_;
                         });
}

int FakeBluez::registerAdvertisement(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* adapter = static_cast<Adapter*>(userdata);
  auto* self = adapter->bluez;
  const auto registration = readRegistration(m);
  if (!registration)
    return -EINVAL;
  auto& ads = self->advertisements_;
  if (findRegistered(ads, adapter->path, &FakeAdvertisement::path, *registration) != ads.end())
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.AlreadyExists", "Already Exists");
  if (adapter->refuses) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed",
                                      "Failed to register advertisement");
  }
  // The properties are read once, at registration, so changes the application makes later are not
  // seen here.
  sd_bus_message* properties =
      readBack(self->bus_, *registration, "org.freedesktop.DBus.Properties", "GetAll", "s",
               "org.bluez.LEAdvertisement1");
  if (properties == nullptr) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed",
                                      "Failed to parse advertisement.");
  }
  FakeAdvertisement ad;
  ad.adapter = adapter->path;
  ad.sender = registration->sender;
  ad.path = registration->path;
  readDictionary(properties, [&](std::string_view key) {
    if (key == "Type")
      return keep(variantText(properties), ad.type);
    if (key == "LocalName")
      return keep(variantText(properties), ad.localName);
    if (key == "ServiceUUIDs")
      return keep(variantTexts(properties), ad.serviceUuids);
    if (key == "Appearance")
      return keep(variantUint16(properties), ad.appearance);
    if (key == "Discoverable")
      return keep(variantBool(properties), ad.discoverable);
    return false;
  });
  sd_bus_message_unref(properties);
  // Legacy advertising: flags, the UUID lists and the appearance in the advertising data, the
  // name in the scan response.
  std::size_t short16 = 0;
  std::size_t long128 = 0;
  for (const auto& u : ad.serviceUuids)
    (isBaseUuid(u) ? short16 : long128)++;
  // Each kind of UUID shares one 2-byte header. Discoverable (3), two 16-bit UUIDs (2 + 4), one
  // 128-bit UUID (2 + 16) and an appearance (4) make exactly 31 and are accepted; a third 16-bit
  // UUID gives 33 and is refused.
  ad.advertisingBytes = (ad.discoverable ? 3 : 0) + (short16 > 0 ? 2 + 2 * short16 : 0) +
                        (long128 > 0 ? 2 + 16 * long128 : 0) + (ad.appearance ? 4 : 0);
  // A name of 29 characters gives 31 bytes and fits; 30 characters give 32 and the advertisement
  // is refused.
  ad.scanResponseBytes = ad.localName.empty() ? 0 : 2 + ad.localName.size();
  if ((ad.type != "peripheral" && ad.type != "broadcast") ||
      ad.advertisingBytes > kLegacyAdvertisingMax || ad.scanResponseBytes > kLegacyAdvertisingMax) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed",
                                      "Failed to parse advertisement.");
  }
  self->advertisements_.push_back(std::move(ad));
  // Counts accepted registrations only, as refusals have returned by now.
  ++self->advertisementRegistrations_;
  return sd_bus_reply_method_return(m, "");
}

// An empty adapter name asks about all adapters. Registered advertisements stopped by a connection
// or a power-off do not count.
bool FakeBluez::advertising(const std::string& adapter) const {
  return std::ranges::any_of(advertisements_, [&](const FakeAdvertisement& ad) {
    return ad.active && (adapter.empty() || ad.adapter == adapter);
  });
}

int FakeBluez::unregisterAdvertisement(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* adapter = static_cast<Adapter*>(userdata);
  auto* self = adapter->bluez;
  // An advertisement holds no sockets or subscriptions, so there is nothing to let go of before it
  // is erased.
  return unregisterEntry(m, adapter->path, self->advertisements_, &FakeAdvertisement::path,
                         [](const FakeAdvertisement&) {});
}

int FakeBluez::registerAgent(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeBluez*>(userdata);
  const char* path = nullptr;
  const char* capability = nullptr;
  if (sd_bus_message_read(m, "os", &path, &capability) < 0)
    return -EINVAL;
  // There is one agent at a time: a new registration overwrites the previous one. The texts point
  // into the message and are copied into the members.
  self->agentSender_ = sd_bus_message_get_sender(m);
  self->agentPath_ = path;
  self->agentCapability_ = capability;
  return sd_bus_reply_method_return(m, "");
}

int FakeBluez::unregisterAgent(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeBluez*>(userdata);
  // An empty path is how pair recognises that there is no agent.
  self->agentPath_.clear();
  self->defaultAgent_ = false;
  return sd_bus_reply_method_return(m, "");
}

int FakeBluez::requestDefaultAgent(sd_bus_message* m, void* userdata, sd_bus_error*) {
  auto* self = static_cast<FakeBluez*>(userdata);
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &path) < 0)
    return -EINVAL;
  // Both parts have to match, so a connection cannot make another's agent the default by naming
  // its path. After UnregisterAgent the stored path is empty and the answer is DoesNotExist.
  if (self->agentPath_ != path || self->agentSender_ != sd_bus_message_get_sender(m)) {
    return sd_bus_reply_method_errorf(m, "org.bluez.Error.DoesNotExist", "Does Not Exist");
  }
  self->defaultAgent_ = true;
  return sd_bus_reply_method_return(m, "");
}

}  // namespace korvane::testing
