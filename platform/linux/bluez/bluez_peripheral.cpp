/*
 * Publishes GATT services and one LE advertisement through bluetoothd on the system bus and turns
 * bluetoothd's calls and signals into delegate calls. Opening the bus leads to the owner of
 * org.bluez, then to its object list; from these an observation is kept up to date, and the
 * manager's state is derived from it again after each change. Services and advertising depend on
 * the powered-on state and are torn down when it is left. Requests from centrals arrive as D-Bus
 * method calls, wait in a table while the delegate works, and are answered by request id.
 * Notifications leave through a per-device socket or a property signal; one that is refused is
 * followed later by a ready call.
 */
#include "platform/linux/bluez/bluez_peripheral.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <utility>

#include "bluetooth/delegate_delivery.h"
#include "platform/linux/bluez/att_error_names.h"
#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_texts.h"
#include "platform/linux/bluez/central_identity.h"
#include "platform/linux/bluez/gatt_flags.h"
#include "platform/linux/dbus/bus_object.h"
#include "platform/linux/dbus/bus_variant.h"

namespace korvane {

namespace text = bluez_text;

namespace {

// How long bluetoothd may be away before it counts as gone rather than restarting.
constexpr double kRestartAllowance = 10.0;
constexpr uint16_t kKeyboardAppearance = 0x03C1;
// Used by acquireNotify when bluetoothd names no MTU. A notification spends 3 bytes of it on its
// header, so 23 leaves 20 bytes of value.
constexpr uint16_t kDefaultMtu = 23;
// Sent with RegisterAgent. It tells bluetoothd that no code can be shown or typed here, which is
// why the agent rejects requests for a PIN or passkey and only decides on confirmations and
// authorizations.
constexpr const char* kAgentCapability = "NoInputNoOutput";
constexpr const char* kAdvertisementType = "peripheral";

// A string_view need not end in a zero byte and cannot be joined with +; the copy gives both a
// terminated text for c_str() and something to append to.
std::string str(std::string_view view) {
  return std::string(view);
}

// UUIDs go out in lower case, so "180F" is sent as "180f". The cast to unsigned char is needed
// because std::tolower is undefined for negative values, which a plain char may hold.
std::string busUuid(const Uuid& uuid) {
  std::string out = uuid.uuidString();
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// substr shortens its count to what is there, so a text shorter than the prefix simply compares
// unequal instead of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// This path and the advertisement's lie below kObjectRoot, and so do the application paths.
// refuseForeignCaller relies on that prefix to recognise calls meant for our objects.
std::string agentPath() {
  return str(bluez::kObjectRoot) + "/agent";
}
std::string advertisementPath() {
  return str(bluez::kObjectRoot) + "/advertisement";
}

// The defaults stand for keys the caller left out: offset 0 reads from the start, mtu 0 makes
// acquireNotify fall back to kDefaultMtu, and an empty device matches no known device, so a
// request that needs a central is refused.
struct RequestOptions {
  std::string device;
  uint16_t offset = 0;
  uint16_t mtu = 0;
};

// Reads the a{sv} argument that ends the ReadValue, WriteValue and AcquireNotify calls, so any
// argument before it must have been read already. For a key not listed here the callback reads
// nothing and answers false. Callers hand a negative result back to sd-bus, which turns it into an
// error reply.
int readOptions(sd_bus_message* m, RequestOptions& options) {
  return readDictionary(m, [&](std::string_view key) {
    if (key == "device")
      return keep(variantText(m, "o"), options.device);
    if (key == "offset")
      return keep(variantUint16(m), options.offset);
    if (key == "mtu")
      return keep(variantUint16(m), options.mtu);
    return false;
  });
}

// One entry of GetManagedObjects: an object with one interface and its properties.
template <class Properties>
int appendObject(sd_bus_message* m,
                 const std::string& path,
                 std::string_view interface,
                 Properties properties) {
  // sd_bus_message_append_basic wants a zero-terminated string, which a string_view does not
  // promise.
  const std::string name(interface);
  // The nesting is object entry, array of interfaces, interface entry, array of properties. Each
  // step runs only while r is not negative, so the first failure is the one returned.
  int r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}");
  if (r >= 0)
    r = sd_bus_message_append_basic(m, 'o', path.c_str());
  if (r >= 0)
    r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  if (r >= 0)
    r = sd_bus_message_open_container(m, 'e', "sa{sv}");
  if (r >= 0)
    r = sd_bus_message_append_basic(m, 's', name.c_str());
  if (r >= 0)
    r = sd_bus_message_open_container(m, 'a', "{sv}");
  if (r >= 0)
    r = properties(m);
  // Closes the four containers opened above, innermost first. The count must match the number of
  // opens, or the next object would be appended at the wrong depth.
  for (int i = 0; i < 4 && r >= 0; ++i)
    r = sd_bus_message_close_container(m);
  return r;
}

// A method return carrying bytes.
int replyBytes(sd_bus_message* call, std::span<const uint8_t> bytes) {
  sd_bus_message* made = nullptr;
  if (const int r = sd_bus_message_new_method_return(call, &made); r < 0)
    return r;
  // From here the reply is released on each way out, including a failed append. Sending takes a
  // reference of its own.
  BusMessagePtr reply(made);
  if (const int r = appendBytes(made, bytes); r < 0)
    return r;
  // With no bus given, sd-bus uses the one the message belongs to, which is the connection the
  // call came in on.
  return sd_bus_send(nullptr, made, nullptr);
}

// The answer to a read of a value we keep ourselves, from the offset asked for.
int replyStored(sd_bus_message* call, const Bytes& value, uint16_t offset) {
  // An offset equal to the size is allowed and gives an empty reply, which is how a client reading
  // in pieces learns that it has everything. For a 5-byte value, offset 3 returns 2 bytes, offset
  // 5 returns none and offset 6 is an error.
  if (offset > value.size()) {
    return sd_bus_reply_method_errorf(call, bluez::kErrorInvalidOffset.data(), "%s",
                                      "offset beyond the value");
  }
  return replyBytes(call, value.span().subspan(offset));
}

// Picks the most readable text there is: the error's message, else its name, else a fixed text. An
// empty message counts as none, so the delegate does not get a blank description because of it.
std::string errorText(const sd_bus_error* error) {
  if (error == nullptr)
    return str(text::kNoReplyText);
  if (error->message != nullptr && *error->message != '\0')
    return error->message;
  if (error->name != nullptr)
    return error->name;
  return str(text::kNoReplyText);
}

// The other end of a notify socket, closed with it.
struct SocketEnd {
  int fd = -1;
  SocketEnd() = default;
  explicit SocketEnd(int descriptor) : fd(descriptor) {}
  // Not copyable, because two holders of one descriptor would close it twice, and the second close
  // could hit an unrelated file that had been given the same number.
  SocketEnd(const SocketEnd&) = delete;
  SocketEnd& operator=(const SocketEnd&) = delete;
  ~SocketEnd() {
    if (fd >= 0)
      close(fd);
  }
};

}  // namespace

// --- the objects we export

struct NotifyLink {
  // Declared before the watch on purpose: members are destroyed in reverse order, so the watch
  // ends before the descriptor it observes is closed and its number can be reused.
  SocketEnd socket;
  ReadinessWatch watch;
  // Remembered from the moment of subscribing, so that unsubscribe can name the central even when
  // devices_ no longer has an entry for it.
  Central central;
};

// sd-bus keeps a raw pointer to this node as the userdata of its object, so the node must not move
// while exported. It is therefore held by unique_ptr, and growing the vector moves only the
// pointers.
struct BluezPeripheralManager::DescriptorNode {
  BluezPeripheralManager* owner = nullptr;
  std::string path;
  std::string characteristicPath;
  std::string uuid;
  Bytes value;
  // Holds the object on the bus; releasing the slot takes it off. As the last member it is
  // destroyed first, so no call can reach the node once its strings are gone.
  BusSlotPtr object;
};

// One exported characteristic with its subscribers. It is the userdata of its bus object, so it
// needs a fixed address, and `owner` leads from there back to the manager. A device may appear in
// both subscriber maps; subscribes() and unsubscribe() treat the two as one subscription.
struct BluezPeripheralManager::CharacteristicNode {
  BluezPeripheralManager* owner = nullptr;
  std::string path;
  std::string servicePath;
  std::string uuid;
  CharacteristicRef characteristic;
  std::vector<std::string> flags;
  // True if either notify property is set. It decides whether the object offers AcquireNotify and
  // NotifyAcquired, in the exported table and in the object listing alike, and whether StartNotify
  // can record a subscriber.
  bool notifies = false;
  Bytes value;  // the last value sent through the value signal
  std::map<std::string, std::unique_ptr<NotifyLink>> sockets;  // by device path
  std::map<std::string, Central> valueSubscribers;             // by device path (StartNotify)
  std::vector<std::unique_ptr<DescriptorNode>> descriptors;
  BusSlotPtr object;
};

// One added service with everything exported for it. The service, characteristic and descriptor
// objects are registered with sd-bus, but the root path is not: GetManagedObjects on it is
// answered by refuseForeignCaller.
struct BluezPeripheralManager::Application {
  BluezPeripheralManager* owner = nullptr;
  std::string root;
  std::string servicePath;
  std::string uuid;
  // A copy, because the delegate is told about the service in calls prepared when this application
  // is about to be erased.
  GattService service;
  std::vector<std::unique_ptr<CharacteristicNode>> characteristics;
  BusSlotPtr object;
  BusSlotPtr call;  // the RegisterApplication call while unanswered
};

// sd-bus reaches us through plain functions; each forwards to the manager.
struct BluezPeripheralManager::Calls {
  using Manager = BluezPeripheralManager;
  using Node = CharacteristicNode;

  // Runs ahead of the object tables for incoming messages. Answering 1 ends the processing of a
  // message that has been replied to here; 0 lets sd-bus carry on with its matches and objects.
  static int filter(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<BluezPeripheralManager*>(userdata)->refuseForeignCaller(m) ? 1 : 0;
  }

  // --- GattService1
  static int serviceUuid(sd_bus_message* m, const Application& app) {
    return appendText(m, app.uuid);
  }
  static int servicePrimary(sd_bus_message* m, const Application& app) {
    return appendBool(m, app.service.primary);
  }

  // --- GattCharacteristic1
  static int characteristicUuid(sd_bus_message* m, const Node& node) {
    return appendText(m, node.uuid);
  }
  static int characteristicService(sd_bus_message* m, const Node& node) {
    return appendPath(m, node.servicePath);
  }
  static int characteristicFlags(sd_bus_message* m, const Node& node) {
    return appendTexts(m, node.flags);
  }
  static int characteristicValue(sd_bus_message* m, const Node& node) {
    return appendBytes(m, node.value.span());
  }
  // True as long as at least one device holds a notify socket for this characteristic; subscribers
  // through StartNotify do not count.
  static int notifyAcquired(sd_bus_message* m, const Node& node) {
    return appendBool(m, !node.sockets.empty());
  }
  // Turns a member function of the manager into the plain function pointer an sd-bus table needs.
  // The handler is a template argument, so each one yields its own function, and the userdata is
  // the node given when the object was exported.
  template <int (Manager::*Handle)(Node&, sd_bus_message*)>
  static int characteristicMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* node = static_cast<Node*>(userdata);
    return (node->owner->*Handle)(*node, m);
  }

  // --- GattDescriptor1
  static int descriptorUuid(sd_bus_message* m, const DescriptorNode& node) {
    return appendText(m, node.uuid);
  }
  static int descriptorCharacteristic(sd_bus_message* m, const DescriptorNode& node) {
    return appendPath(m, node.characteristicPath);
  }
  static int descriptorFlags(sd_bus_message* m, const DescriptorNode&) {
    // The namespace is spelled out because the bare name would find this static member instead of
    // the free function.
    return appendTexts(m, korvane::descriptorFlags());
  }
  // Answered from the stored value without asking who reads: unlike readValue on a characteristic,
  // it needs no known device and never involves the delegate.
  static int descriptorRead(sd_bus_message* m, void* userdata, sd_bus_error*) {
    RequestOptions options;
    if (const int r = readOptions(m, options); r < 0)
      return r;
    return replyStored(m, static_cast<DescriptorNode*>(userdata)->value, options.offset);
  }
  static int descriptorWrite(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_errorf(m, bluez::kErrorNotPermitted.data(), "%s", "read-only");
  }

  // --- LEAdvertisement1
  static int advertisementType(sd_bus_message* m, const BluezPeripheralManager&) {
    return appendText(m, kAdvertisementType);
  }
  static int advertisementUuids(sd_bus_message* m, const BluezPeripheralManager& self) {
    std::vector<std::string> uuids;
    // The getter may run before any advertisement data was given; the list is then empty. The name
    // getter below makes the same check.
    if (self.advertisement_) {
      for (const auto& u : self.advertisement_->serviceUuids)
        uuids.push_back(busUuid(u));
    }
    return appendTexts(m, uuids);
  }
  static int advertisementName(sd_bus_message* m, const BluezPeripheralManager& self) {
    return appendText(m, self.advertisement_ ? self.advertisement_->localName : "");
  }
  static int advertisementAppearance(sd_bus_message* m, const BluezPeripheralManager&) {
    return appendUint16(m, kKeyboardAppearance);
  }
  static int advertisementDiscoverable(sd_bus_message* m, const BluezPeripheralManager&) {
    return appendBool(m, true);
  }
  static int advertisementRelease(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezPeripheralManager*>(userdata);
    self->log(text::kLogAdvertisementReleased);
    // Cleared at once rather than in the posted step, so that pairing is refused from here on and
    // a new startAdvertising registers again instead of reporting the old registration.
    self->advertising_ = false;
    const int r = sd_bus_reply_method_return(m, "");
    // The object is taken off the bus after this handler has returned, not while sd-bus is still
    // dispatching a call to it. If a new registration was requested in between,
    // unexportAdvertisement sees the request and leaves the object in place. The weak pointer
    // covers a manager destroyed before the step runs.
    self->executor_.post([weak = self->weak_from_this()] {
      if (auto alive = weak.lock())
        alive->unexportAdvertisement();
    });
    return r;
  }

  // --- Agent1
  static int agentDone(sd_bus_message* m, void*, sd_bus_error*) {
    // Agent calls that only inform us get an empty success reply; nothing is displayed and no
    // state is kept for them.
    return sd_bus_reply_method_return(m, "");
  }
  static int agentReject(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_errorf(m, bluez::kErrorRejected.data(), "%s",
                                      text::kPairingRejected.data());
  }
  static int agentAuthorize(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<BluezPeripheralManager*>(userdata)->pairingRequest(m);
  }

  // Hands the message to the manager and answers sd-bus with `Answer`: 1 for replies to our
  // calls, 0 for signals (other matches may want them too).
  template <void (Manager::*Take)(sd_bus_message*), int Answer>
  static int toManager(sd_bus_message* m, void* userdata, sd_bus_error*) {
    (static_cast<Manager*>(userdata)->*Take)(m);
    return Answer;
  }

  // --- replies to our calls
  static int ownerReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezPeripheralManager*>(userdata);
    // The slot has done its work once the reply is here; the same is done first in the other reply
    // handlers.
    self->ownerCall_.reset();
    const char* owner = nullptr;
    // The bus answers with an error when nobody owns the name. That, like an unreadable reply, is
    // passed on as an empty owner, the same form in which NameOwnerChanged reports a name without
    // an owner.
    if (sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_read_basic(reply, 's', &owner) < 0 || owner == nullptr) {
      self->ownerChanged("");
    } else {
      self->ownerChanged(owner);
    }
    return 1;
  }
  static constexpr auto objectsReply = toManager<&Manager::objectsRead, 1>;
  static constexpr auto advertisementReply = toManager<&Manager::advertisementRegistered, 1>;
  static int registrationReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* application = static_cast<Application*>(userdata);
    application->owner->registered(*application, reply);
    return 1;
  }
  static int agentRegistered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezPeripheralManager*>(userdata);
    self->agentCall_.reset();
    if (sd_bus_message_is_method_error(reply, nullptr)) {
      // A refused agent is only logged. Services and advertising go on without it.
      self->log(str(text::kLogAgentFailed) + errorText(sd_bus_message_get_error(reply)));
      return 1;
    }
    const std::string path = agentPath();
    // Registering an agent does not yet make bluetoothd use it for pairings it starts itself,
    // hence this second call. It has to wait for the first to succeed, since only a registered
    // agent can become the default. Its reply is not looked at.
    sd_bus_call_method_async(self->bus(), nullptr, self->owner_.c_str(), "/org/bluez",
                             bluez::kAgentManager.data(), "RequestDefaultAgent", nullptr, nullptr,
                             "o", path.c_str());
    return 1;
  }

  // --- signals from the bus and from bluetoothd
  static int nameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezPeripheralManager*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    // Changes of ownership are believed only from the bus itself, whose sender name is this
    // well-known one and not a unique name like ":1.7".
    if (sender == nullptr || std::string_view(sender) != "org.freedesktop.DBus")
      return 0;
    const char* name = nullptr;
    const char* previous = nullptr;
    const char* next = nullptr;
    // The three strings are the name, its old owner and its new one. The new one is empty when the
    // name was given up, and ownerChanged takes that as bluetoothd being gone.
    if (sd_bus_message_read(m, "sss", &name, &previous, &next) < 0 || name == nullptr ||
        std::string_view(name) != bluez::kService) {
      return 0;
    }
    self->ownerChanged(next == nullptr ? "" : next);
    return 0;
  }
  static constexpr auto interfacesAdded = toManager<&Manager::interfacesAdded, 0>;
  static constexpr auto interfacesRemoved = toManager<&Manager::interfacesRemoved, 0>;
  static constexpr auto propertiesChanged = toManager<&Manager::propertiesChanged, 0>;

  // The members both characteristic tables share. Sharing them keeps a notifying characteristic
  // from drifting apart from a plain one.
  static constexpr std::array kCharacteristicMembers = {
      constProperty("UUID", "s", propertyGetter<characteristicUuid>),
      constProperty("Service", "o", propertyGetter<characteristicService>),
      constProperty("Flags", "as", propertyGetter<characteristicFlags>),
      changingProperty("Value", "ay", propertyGetter<characteristicValue>),
      method("ReadValue", "a{sv}", "ay", characteristicMethod<&Manager::readValue>),
      method("WriteValue", "aya{sv}", "", characteristicMethod<&Manager::writeValue>),
      method("StartNotify", "", "", characteristicMethod<&Manager::startNotify>),
      method("StopNotify", "", "", characteristicMethod<&Manager::stopNotify>),
  };

  static constexpr auto kService =
      vtable(constProperty("UUID", "s", propertyGetter<serviceUuid>),
             constProperty("Primary", "b", propertyGetter<servicePrimary>));
  static constexpr auto kCharacteristic = vtable(kCharacteristicMembers);
  // NotifyAcquired makes bluetoothd hand out a notify socket with the subscribing device's name.
  static constexpr auto kAcquirableCharacteristic =
      vtable(kCharacteristicMembers,
             changingProperty("NotifyAcquired", "b", propertyGetter<notifyAcquired>),
             method("AcquireNotify", "a{sv}", "hq", characteristicMethod<&Manager::acquireNotify>));
  // WriteValue is present only to answer with a clear refusal; descriptors are fixed when the
  // service is added.
  static constexpr auto kDescriptor =
      vtable(constProperty("UUID", "s", propertyGetter<descriptorUuid>),
             constProperty("Characteristic", "o", propertyGetter<descriptorCharacteristic>),
             constProperty("Flags", "as", propertyGetter<descriptorFlags>),
             method("ReadValue", "a{sv}", "ay", descriptorRead),
             method("WriteValue", "aya{sv}", "", descriptorWrite));
  // The getters read the manager's advertisement_ at the time bluetoothd asks, so the data must be
  // stored before the registration is sent.
  static constexpr auto kAdvertisement =
      vtable(constProperty("Type", "s", propertyGetter<advertisementType>),
             constProperty("ServiceUUIDs", "as", propertyGetter<advertisementUuids>),
             constProperty("LocalName", "s", propertyGetter<advertisementName>),
             constProperty("Appearance", "q", propertyGetter<advertisementAppearance>),
             constProperty("Discoverable", "b", propertyGetter<advertisementDiscoverable>),
             method("Release", "", "", advertisementRelease));
  // The manager itself is the userdata. Confirmation, authorization and service requests end up in
  // pairingRequest, which reads just the device path that all three begin with.
  static constexpr auto kAgent = vtable(method("Release", "", "", agentDone),
                                        method("Cancel", "", "", agentDone),
                                        method("DisplayPinCode", "os", "", agentDone),
                                        method("DisplayPasskey", "ouq", "", agentDone),
                                        // NoInputNoOutput: nothing to enter.
                                        method("RequestPinCode", "o", "s", agentReject),
                                        method("RequestPasskey", "o", "u", agentReject),
                                        method("RequestConfirmation", "ou", "", agentAuthorize),
                                        method("RequestAuthorization", "o", "", agentAuthorize),
                                        method("AuthorizeService", "os", "", agentAuthorize));
};

// --- BluezPeripheralManager

BluezPeripheralManager::BluezPeripheralManager(BluezPeripheralFactory& factory,
                                               std::weak_ptr<PeripheralManagerDelegate> delegate,
                                               Executor& executor)
    : factory_(factory), delegate_(std::move(delegate)), executor_(executor) {}

BluezPeripheralManager::~BluezPeripheralManager() {
  delegate_.reset();  // nothing is delivered from here on
  if (readyTimer_ != Executor::kNoTimer)
    executor_.cancel(readyTimer_);
  if (restartTimer_ != Executor::kNoTimer)
    executor_.cancel(restartTimer_);
  // Leaving the bus unregisters everything too; saying so first is quicker for bluetoothd.
  removeAllServices();
  // Both flags are cleared first because stopAdvertising would otherwise only note the stop and
  // wait for a reply that nobody will be there to receive. Cleared, it unregisters an
  // advertisement that is in force.
  stopRequested_ = false;
  advertisingRequested_ = false;
  stopAdvertising();
  pending_.clear();
  applications_.clear();
  // The slots are released while the connection whose bus they belong to still exists; the
  // connection goes last.
  advertisementObject_.reset();
  advertisementCall_.reset();
  agentObject_.reset();
  agentCall_.reset();
  ownerCall_.reset();
  objectsCall_.reset();
  matchSlots_.clear();
  filterSlot_.reset();
  connection_.reset();
}

// The calls passed in capture copies of the service, central or characteristic they report. None
// may point into an application or node, since these are often erased right next to the delivery.
template <class Call>
void BluezPeripheralManager::deliver(Call call) {
  deliverToDelegate(*this, executor_, delegate_, std::move(call));
}

void BluezPeripheralManager::log(std::string_view line) {
  factory_.log_.write(text::kLogCategory, LogLevel::defaultLevel, line);
}

// Null without a connection. Methods that may run in that condition check it, or are kept out by a
// state other than powered on.
sd_bus* BluezPeripheralManager::bus() const {
  return connection_ ? connection_->bus() : nullptr;
}

void BluezPeripheralManager::flush() {
  if (connection_)
    connection_->flushSoon();
}

// Separate from the constructor because weak_from_this works only once a shared_ptr owns the
// manager; create() calls this right after make_shared.
void BluezPeripheralManager::open() {
  connection_ = BusConnection::openSystem(executor_);
  if (!connection_) {
    log(text::kLogNoBus);
    // Without a bus there are no signals to wait for, so this observation alone settles the state,
    // and updateState reports it like any other change.
    seen_.busOpened = false;
    updateState();
    return;
  }
  connection_->onClosed = [weak = weak_from_this()] {
    if (auto self = weak.lock())
      self->busClosed();
  };
  // The filter comes before any object is exported, so calls to our paths pass through
  // refuseForeignCaller from the first one.
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_filter(bus(), &slot, Calls::filter, this) >= 0)
    filterSlot_.reset(slot);

  const std::string service = str(bluez::kService);
  const std::string matches[] = {
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
          service + "'",
      "type='signal',sender='" + service + "',path='/',interface='" + str(bluez::kObjectManager) +
          "',member='InterfacesAdded'",
      "type='signal',sender='" + service + "',path='/',interface='" + str(bluez::kObjectManager) +
          "',member='InterfacesRemoved'",
      "type='signal',sender='" + service + "',path_namespace='/org/bluez',interface='" +
          str(bluez::kProperties) + "',member='PropertiesChanged'",
  };
  // Paired with `matches` by index: the rule and its handler must stand at the same position in
  // both arrays.
  const sd_bus_message_handler_t handlers[] = {Calls::nameOwnerChanged, Calls::interfacesAdded,
                                               Calls::interfacesRemoved, Calls::propertiesChanged};
  for (std::size_t i = 0; i < std::size(matches); ++i) {
    slot = nullptr;
    if (sd_bus_add_match_async(bus(), &slot, matches[i].c_str(), handlers[i], nullptr, this) >= 0) {
      // Each slot keeps its match alive; clearing matchSlots_ ends the signals. A rule that could
      // not be added leaves no slot.
      matchSlots_.emplace_back(slot);
    }
  }
  slot = nullptr;
  // Asked after the match for NameOwnerChanged was sent, so an owner that changes around the time
  // of the reply is still noticed. If both report the same owner, ownerChanged ignores the second.
  if (sd_bus_call_method_async(bus(), &slot, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetNameOwner", Calls::ownerReply, this, "s",
                               service.c_str()) >= 0) {
    ownerCall_.reset(slot);
  }
  flush();
}

// --- org.bluez: owner, objects, state

bool BluezPeripheralManager::isBluez(sd_bus_message* message) const {
  // The sender is a connection's unique name, so it is compared with the owner's unique name, not
  // with org.bluez. An empty owner_ matches nothing, and a late message from a previous bluetoothd
  // no longer matches either.
  const char* sender = sd_bus_message_get_sender(message);
  return sender != nullptr && !owner_.empty() && owner_ == sender;
}

// Takes the owner from the first GetNameOwner reply and from each NameOwnerChanged. A replaced
// owner is handled as a loss followed by an arrival, also when both come in one signal: going from
// ":1.7" to ":1.9" drops the session and then reads the objects of ":1.9".
void BluezPeripheralManager::ownerChanged(const std::string& owner) {
  // The same owner may be reported by the reply and by a signal; a second teardown and
  // registration would be wrong. The presence check lets an empty owner through, so that the first
  // "nobody owns it" answer still reaches updateState.
  if (seen_.ownerPresent && owner == owner_)
    return;
  if (!owner_.empty()) {
    // Whatever was registered went with the old owner; there is nobody to unregister it with.
    owner_.clear();
    // With owner_ already empty, removeAllServices and stopAdvertising send nothing. They still
    // clear our side and tell the delegate about requests that will get no answer.
    dropSession();
    adapters_.clear();
    devices_.clear();
    // Cancels a listing still under way, so a reply from the old owner cannot fill the tables of
    // the new one.
    objectsCall_.reset();
    seen_.objectsKnown = false;
    // Both are dropped so that registerAgent exports and registers the agent afresh with the next
    // owner.
    agentObject_.reset();
    agentCall_.reset();
    // Marked before updateState runs below, so the loss is first judged as a restart and not as
    // Bluetooth being gone.
    restartBegan();
  }
  owner_ = owner;
  seen_.ownerPresent = !owner.empty();
  updateState();
  if (owner.empty())
    return;
  // owner_ must be set by now: both calls are addressed to it, and signals are checked against it.
  readObjects();
  registerAgent();
}

// Addressed to the unique name, so the answer can only describe the bluetoothd just seen, even if
// the name changes hands meanwhile. Until the reply is read, object signals are ignored.
void BluezPeripheralManager::readObjects() {
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_method_async(bus(), &slot, owner_.c_str(), "/", bluez::kObjectManager.data(),
                               "GetManagedObjects", Calls::objectsReply, this, "") >= 0) {
    objectsCall_.reset(slot);
  }
  flush();
}

void BluezPeripheralManager::objectsRead(sd_bus_message* reply) {
  objectsCall_.reset();
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    // A refusal by the bus policy is a matter of permission. It is recorded for this manager's
    // state and in the factory, whose authorization() reports it. Other errors are only logged and
    // leave the objects unknown.
    if (sd_bus_error_has_name(error, bluez::kErrorAccessDenied.data())) {
      seen_.accessDenied = true;
      factory_.denied_ = true;
      updateState();
    } else {
      log(str(text::kLogObjectsFailed) + errorText(error));
    }
    return;
  }
  // The reply is the complete list, so it replaces what is held instead of being merged into it.
  adapters_.clear();
  devices_.clear();
  if (sd_bus_message_enter_container(reply, 'a', "{oa{sa{sv}}}") < 0)
    return;
  // Entering answers 0 at the end of the array and a negative value on error; both end the loop.
  while (sd_bus_message_enter_container(reply, 'e', "oa{sa{sv}}") > 0) {
    const char* path = nullptr;
    if (sd_bus_message_read_basic(reply, 'o', &path) < 0 || path == nullptr)
      return;
    readInterfaces(path, reply);
    if (sd_bus_message_exit_container(reply) < 0)
      return;
  }
  // From here on the signal handlers accept changes, which apply on top of this list. The returns
  // above for an unreadable entry leave it unset, so a partly read list is not built upon.
  seen_.objectsKnown = true;
  updateState();
}

// Expects the message to stand at an a{sa{sv}}, as it does inside an entry of GetManagedObjects
// and after the path of InterfacesAdded.
void BluezPeripheralManager::readInterfaces(const std::string& path, sd_bus_message* m) {
  if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") < 0)
    return;
  while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
    const char* name = nullptr;
    if (sd_bus_message_read_basic(m, 's', &name) < 0 || name == nullptr)
      return;
    const std::string_view interface(name);
    if (interface == bluez::kAdapter) {
      // The entry is created if needed, since interfaces come in no fixed order: a manager
      // interface may be listed ahead of the adapter's own. Until its address is read, adapter()
      // passes over such an entry.
      readAdapter(m, adapters_[path]);
    } else if (interface == bluez::kDevice) {
      readDevice(m, devices_[path]);
    } else {
      // For the two manager interfaces only their presence matters: without them the adapter
      // cannot take an application or an advertisement.
      if (interface == bluez::kGattManager)
        adapters_[path].gattManager = true;
      if (interface == bluez::kAdvertisingManager)
        adapters_[path].advertisingManager = true;
      // The properties have to be consumed even when unused, because a container can be left only
      // at its end.
      sd_bus_message_skip(m, "a{sv}");
    }
    if (sd_bus_message_exit_container(m) < 0)
      return;
  }
  // Leaves the outer array too, so that objectsRead can close its own entry and go on to the next
  // object.
  sd_bus_message_exit_container(m);
}

// The properties we follow, from GetManagedObjects, InterfacesAdded and PropertiesChanged alike.
void BluezPeripheralManager::readAdapter(sd_bus_message* m, Adapter& adapter) {
  // Only keys found in the dictionary are written. A PropertiesChanged carrying just "Powered"
  // therefore updates that field and leaves address and roles as they were.
  readDictionary(m, [&](std::string_view key) {
    if (key == "Address")
      return keep(variantText(m, "s"), adapter.address);
    if (key == "Powered")
      return keep(variantBool(m), adapter.powered);
    if (key == "PowerState")
      return keep(variantText(m, "s"), adapter.powerState);
    if (key == "Roles")
      return keep(variantTexts(m), adapter.roles);
    return false;
  });
}

void BluezPeripheralManager::readDevice(sd_bus_message* m, Device& device) {
  readDictionary(m, [&](std::string_view key) {
    // The identity address replaces a private one once the phone has bonded.
    if (key == "Address")
      return keep(variantText(m, "s"), device.address);
    if (key == "AddressType")
      return keep(variantText(m, "s"), device.addressType);
    if (key == "Adapter")
      return keep(variantText(m, "o"), device.adapter);
    if (key == "Connected")
      return keep(variantBool(m), device.connected);
    return false;
  });
}

void BluezPeripheralManager::interfacesAdded(sd_bus_message* m) {
  // A signal that arrives before the listing can be dropped: messages from one sender keep their
  // order, so the listing that follows already contains the change.
  if (!isBluez(m) || !seen_.objectsKnown)
    return;
  const char* path = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &path) < 0 || path == nullptr)
    return;
  readInterfaces(path, m);
  updateState();
}

void BluezPeripheralManager::interfacesRemoved(sd_bus_message* m) {
  if (!isBluez(m) || !seen_.objectsKnown)
    return;
  const char* raw = nullptr;
  if (sd_bus_message_read_basic(m, 'o', &raw) < 0 || raw == nullptr)
    return;
  const std::string path(raw);
  // Read in full before anything is changed, so a malformed message alters nothing.
  const auto names = readTexts(m);
  if (!names)
    return;
  for (const auto& interface : *names) {
    if (interface == bluez::kDevice) {
      // Ends the device's subscriptions. The central reported to the delegate is the one stored
      // with each subscription.
      deviceGone(path);
      devices_.erase(path);
    } else if (auto it = adapters_.find(path); it != adapters_.end()) {
      // bluetoothd removes its adapters' managers, then the adapters, before it leaves the bus:
      // our adapter going is a restart until the allowance runs out.
      const bool ours = &it->second == adapter();
      // Whether the adapter was ours is settled before the erase; afterwards adapter() might pick
      // another entry. One signal may name both managers and the adapter: restartBegan then runs
      // three times, and each run only starts the ten seconds anew.
      if (interface == bluez::kAdapter) {
        adapters_.erase(it);
        if (ours)
          restartBegan();
      } else if (interface == bluez::kGattManager || interface == bluez::kAdvertisingManager) {
        (interface == bluez::kGattManager ? it->second.gattManager
                                          : it->second.advertisingManager) = false;
        if (ours)
          restartBegan();
      }
    }
  }
  // Once for the whole signal, so the state is not judged on a half-applied list of removals.
  updateState();
}

void BluezPeripheralManager::propertiesChanged(sd_bus_message* m) {
  if (!isBluez(m) || !seen_.objectsKnown)
    return;
  const char* raw = sd_bus_message_get_path(m);
  const char* name = nullptr;
  if (raw == nullptr || sd_bus_message_read_basic(m, 's', &name) < 0 || name == nullptr)
    return;
  const std::string path(raw);
  const std::string_view interface(name);
  if (interface == bluez::kAdapter) {
    auto it = adapters_.find(path);
    // A change to an object not in the table is ignored. Unlike readInterfaces, this creates no
    // entry, because a partial set of properties would make a misleading one.
    if (it == adapters_.end())
      return;
    readAdapter(m, it->second);
  } else if (interface == bluez::kDevice) {
    auto it = devices_.find(path);
    if (it == devices_.end())
      return;
    // Saved first because readDevice overwrites the field in place. Only the step from connected
    // to disconnected ends the subscriptions; the device itself stays listed, as a bonded phone
    // does.
    const bool wasConnected = it->second.connected;
    readDevice(m, it->second);
    if (wasConnected && !it->second.connected)
      deviceGone(path);
  }
  updateState();
}

// Finds the key of the entry adapter() chose by comparing addresses of the map's values. Empty
// when there is no usable adapter, which callers must check before using it as an object path.
std::string BluezPeripheralManager::adapterPath() const {
  const auto* ours = adapter();
  for (const auto& [path, candidate] : adapters_) {
    if (&candidate == ours)
      return path;
  }
  return {};
}

// The choice is made anew on each call, so it can change when an adapter earlier in path order
// gets its address. The pointer stays valid until that entry is erased; inserting others into a
// std::map does not move it.
const BluezPeripheralManager::Adapter* BluezPeripheralManager::adapter() const {
  // The first adapter bluetoothd lists (hci0 before hci1).
  for (const auto& [path, candidate] : adapters_) {
    if (!candidate.address.empty())
      return &candidate;
  }
  return nullptr;
}

// Absent when the device is not listed, its address is not known yet or there is no adapter. An
// empty path, left by a request without a "device" option, falls under the first case.
std::optional<Central> BluezPeripheralManager::centralOf(const std::string& devicePath) const {
  const auto* ours = adapter();
  auto it = devices_.find(devicePath);
  if (ours == nullptr || it == devices_.end() || it->second.address.empty())
    return std::nullopt;
  // The identifier is derived from the adapter's and the device's address together with the
  // address type, so the same phone seen by another adapter is another central.
  return Central{centralIdentifier(ours->address, it->second.address, it->second.addressType)};
}

// Connected, and through the adapter we publish on. Devices linked to a second adapter do not hold
// back notifications or confuse startNotify.
bool BluezPeripheralManager::connectedHere(const Device& device) const {
  const auto* ours = adapter();
  const auto it = adapters_.find(device.adapter);
  return device.connected && ours != nullptr && it != adapters_.end() && &it->second == ours;
}

// Only records the restart and sets the deadline; the caller runs updateState afterwards. A
// restart already under way gets the full allowance again, counted from the latest sign of it.
void BluezPeripheralManager::restartBegan() {
  seen_.restarting = true;
  if (restartTimer_ != Executor::kNoTimer)
    executor_.cancel(restartTimer_);
  restartTimer_ = executor_.schedule(kRestartAllowance, 0, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      // The timer has fired, so its id is forgotten before updateState, which would otherwise try
      // to cancel it.
      self->restartTimer_ = Executor::kNoTimer;
      self->seen_.restarting = false;
      self->updateState();
    }
  });
}

// The one place where state_ changes. It must run after each change to seen_ or adapters_, and it
// returns early when the derived state is the same.
void BluezPeripheralManager::updateState() {
  if (const auto* ours = adapter()) {
    // Copies only the base part, which is what adapterState judges by; the address stays behind in
    // the table.
    seen_.adapter = static_cast<const BluezObservation::Adapter&>(*ours);
  } else {
    seen_.adapter.reset();
  }
  if (seen_.restarting) {
    // Back once the adapter is up again; anything less waits for the allowance to run out.
    BluezObservation settled = seen_;
    settled.restarting = false;
    // Tried on a copy with the restart flag taken away. If that would be powered on, the restart
    // is over and the timer is cancelled; otherwise the flag stays, so intermediate stages such as
    // an adapter without its managers are not reported.
    if (adapterState(settled) == PeripheralState::poweredOn) {
      seen_.restarting = false;
      if (restartTimer_ != Executor::kNoTimer)
        executor_.cancel(restartTimer_);
      restartTimer_ = Executor::kNoTimer;
    }
  }
  const auto next = adapterState(seen_);
  if (next == state_)
    return;
  // Remembered before state_ is overwritten. dropSession then runs with the new state in place, so
  // a service added or an advertisement started from then on is refused.
  const bool wasOn = state_ == PeripheralState::poweredOn;
  state_ = next;
  if (wasOn)
    dropSession();
  // The delegate reads state() when the call arrives: a state already left by then is not worth
  // a call of its own (nor is a second call for the same state).
  if (delegate_.expired())
    return;
  // Reported in a later turn of the executor, with the manager kept alive until then. If two
  // changes are queued before either call runs, the first reports the later state and stores it in
  // reported_, and the second finds nothing new.
  executor_.post([self = shared_from_this(), delegate = delegate_] {
    if (self->state_ == self->reported_)
      return;
    self->reported_ = self->state_;
    if (auto target = delegate.lock())
      target->didUpdateState(*self);
  });
}

void BluezPeripheralManager::busClosed() {
  log(text::kLogBusClosed);
  // Runs first, while connection_ still exists, and tells the delegate about requests that will
  // now stay unanswered.
  dropSession();
  connection_.reset();
  filterSlot_.reset();
  matchSlots_.clear();
  // With no owner, isBluez accepts no message and no further calls are addressed to bluetoothd.
  owner_.clear();
  adapters_.clear();
  devices_.clear();
  seen_.busOpened = false;
  updateState();
}

// Ends everything that depends on being powered on: services, advertising, waiting requests and
// the promise of a ready call. The adapter and device tables are left to the caller.
void BluezPeripheralManager::dropSession() {
  removeAllServices();
  if (advertisingRequested_) {
    // Releasing the slot cancels the reply, so advertisementRegistered will not run and the
    // failure has to be reported here. The flag must be cleared before the two calls below,
    // because both hold back while a request is open.
    advertisementCall_.reset();
    advertisingRequested_ = false;
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, PeripheralError{str(text::kNotPoweredOn)});
    });
  }
  stopAdvertising();
  unexportAdvertisement();
  // The delegate may still answer these requests; respond() finds no entry for their ids and
  // ignores it.
  pending_.clear();
  readyOwed_ = false;
  if (readyTimer_ != Executor::kNoTimer)
    executor_.cancel(readyTimer_);
  readyTimer_ = Executor::kNoTimer;
  socketRoom_.reset();
}

// Goes through every characteristic, since a device may subscribe to several; unsubscribe does
// nothing for the others. A ready call still owed goes out now unless a timer or a socket watch is
// set, as either of those will lead to readyNow itself.
void BluezPeripheralManager::deviceGone(const std::string& path) {
  for (auto& application : applications_) {
    for (auto& node : application->characteristics)
      unsubscribe(*node, path);
  }
  // A notification withheld for this central's sake may go now.
  if (readyOwed_ && readyTimer_ == Executor::kNoTimer && !socketRoom_)
    readyNow();
}

void BluezPeripheralManager::registerAgent() {
  // The object has to be on the bus before bluetoothd hears its path. If it cannot be exported, no
  // registration is attempted.
  if (!agentObject_) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus(), &slot, agentPath().c_str(), bluez::kAgent.data(),
                                 Calls::kAgent.data(), this) < 0) {
      return;
    }
    agentObject_.reset(slot);
  }
  sd_bus_slot* slot = nullptr;
  const std::string path = agentPath();
  if (sd_bus_call_method_async(bus(), &slot, owner_.c_str(), "/org/bluez",
                               bluez::kAgentManager.data(), "RegisterAgent", Calls::agentRegistered,
                               this, "os", path.c_str(), kAgentCapability) >= 0) {
    agentCall_.reset(slot);
  }
  flush();
}

int BluezPeripheralManager::pairingRequest(sd_bus_message* call) {
  const char* device = nullptr;
  // Only the leading device path is read. The passkey of RequestConfirmation and the UUID of
  // AuthorizeService are left alone, as the decision does not depend on them.
  if (const int r = sd_bus_message_read_basic(call, 'o', &device); r < 0)
    return r;
  const std::string path = device == nullptr ? "" : device;
  // Bonding is for the moment the user is waiting for a phone, not for anyone in range later.
  if (!advertising_) {
    // This also covers services of a device that wants authorization after advertising has
    // stopped, as AuthorizeService comes through here too.
    log(str(text::kLogPairingRefused) + path);
    return sd_bus_reply_method_errorf(call, bluez::kErrorRejected.data(), "%s",
                                      text::kPairingRejected.data());
  }
  log(str(text::kLogPairingAccepted) + path);
  return sd_bus_reply_method_return(call, "");
}

// --- our objects

bool BluezPeripheralManager::refuseForeignCaller(sd_bus_message* m) {
  // The filter sees signals and replies as well. Only method calls to paths below kObjectRoot are
  // examined; everything else goes on unchanged.
  uint8_t type = 0;
  if (sd_bus_message_get_type(m, &type) < 0 || type != SD_BUS_MESSAGE_METHOD_CALL)
    return false;
  const char* path = sd_bus_message_get_path(m);
  if (path == nullptr || !startsWith(path, bluez::kObjectRoot))
    return false;
  if (isBluez(m)) {
    // sd-bus's own object manager lists children last-registered first, and bluetoothd hands
    // out handles in the order it is given: the table order is ours to keep.
    if (!sd_bus_message_is_method_call(m, bluez::kObjectManager.data(), "GetManagedObjects")) {
      return false;
    }
    // The root path names the application. A root not found here is left to sd-bus to answer.
    for (const auto& application : applications_) {
      if (application->root != path)
        continue;
      (void)managedObjects(*application, m);
      return true;
    }
    return false;
  }
  const char* sender = sd_bus_message_get_sender(m);
  // Any other process on the system bus can call our objects, so the refusal covers all members,
  // including reads of properties. The caller gets an access error and the log gets its unique
  // name.
  log(str(text::kLogRefusedCaller) + (sender == nullptr ? "?" : sender) + str(text::kLogPath) +
      path);
  sd_bus_reply_method_errorf(m, bluez::kErrorAccessDenied.data(), "%s",
                             text::kRefusedCallerReply.data());
  return true;
}

// Builds the object tree of one service, exports it and asks bluetoothd to register it. The result
// always goes to the delegate, never to the caller: at once if the call cannot be made, otherwise
// from registered() when the reply comes.
void BluezPeripheralManager::addService(const GattService& service) {
  const auto* ours = adapter();
  if (state_ != PeripheralState::poweredOn || ours == nullptr || !bus()) {
    deliver([service](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didAddService(from, service, PeripheralError{str(text::kNotPoweredOn)});
    });
    return;
  }
  auto application = std::make_unique<Application>();
  // Stays valid after the unique_ptr is moved into applications_, since only the pointer moves and
  // not the object.
  auto& app = *application;
  app.owner = this;
  // The counter gives each registration its own root, so removing an earlier application cannot
  // touch a later one. With the counter at 3, the first descriptor of the second characteristic
  // gets the path root + "/app3/service0/char1/desc0".
  app.root = str(bluez::kObjectRoot) + "/app" + std::to_string(nextApplication_++);
  app.servicePath = app.root + "/service0";
  app.uuid = busUuid(service.uuid);
  app.service = service;
  std::size_t index = 0;
  for (const auto& characteristic : service.characteristics) {
    auto node = std::make_unique<CharacteristicNode>();
    node->owner = this;
    node->path = app.servicePath + "/char" + std::to_string(index++);
    node->servicePath = app.servicePath;
    node->uuid = busUuid(characteristic->uuid);
    node->characteristic = characteristic;
    node->flags = characteristicFlags(characteristic->properties, characteristic->permissions);
    node->notifies = (characteristic->properties &
                      (GattProperty::notify | GattProperty::notifyEncryptionRequired)) != 0;
    std::size_t d = 0;
    for (const auto& descriptor : characteristic->descriptors) {
      auto made = std::make_unique<DescriptorNode>();
      made->owner = this;
      made->path = node->path + "/desc" + std::to_string(d++);
      made->characteristicPath = node->path;
      made->uuid = busUuid(descriptor.uuid);
      made->value = descriptor.value;
      node->descriptors.push_back(std::move(made));
    }
    app.characteristics.push_back(std::move(node));
  }
  // Exported before the registration is sent, because bluetoothd comes back for the objects before
  // it answers.
  exportApplication(app);

  sd_bus_slot* slot = nullptr;
  // The closing 0 is the length of the options dictionary: none are given. The application is the
  // userdata of the reply, so it has to exist for as long as the call is open.
  const int r = sd_bus_call_method_async(
      bus(), &slot, owner_.c_str(), adapterPath().c_str(), bluez::kGattManager.data(),
      "RegisterApplication", Calls::registrationReply, &app, "oa{sv}", app.root.c_str(), 0);
  // The application is not yet in applications_, so returning destroys it and takes its objects
  // off the bus again.
  if (r < 0) {
    deliver([service](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didAddService(from, service, PeripheralError{str(text::kNoReplyText)});
    });
    return;
  }
  // Kept inside the application it refers to: erasing the application also cancels the reply,
  // which would otherwise arrive with a dangling pointer.
  app.call.reset(slot);
  // Must be listed before bluetoothd asks for the root's objects, as the filter looks it up here.
  // The bus is not processed before this method returns, so the order holds.
  applications_.push_back(std::move(application));
  flush();
}

// Lists the service, then each characteristic directly followed by its descriptors, in the order
// they were added. The getters are the ones behind the exported properties, so the listing and a
// single property read cannot disagree.
int BluezPeripheralManager::managedObjects(const Application& app, sd_bus_message* call) {
  sd_bus_message* made = nullptr;
  int r = sd_bus_message_new_method_return(call, &made);
  if (r < 0)
    return r;
  BusMessagePtr reply(made);
  r = sd_bus_message_open_container(made, 'a', "{oa{sa{sv}}}");
  if (r >= 0) {
    r = appendObject(made, app.servicePath, bluez::kGattService, [&](sd_bus_message* m) {
      int q = appendProperty(m, "UUID", "s", app, Calls::serviceUuid);
      if (q >= 0)
        q = appendProperty(m, "Primary", "b", app, Calls::servicePrimary);
      return q;
    });
  }
  for (const auto& node : app.characteristics) {
    // A failed append leaves the message unusable, so the rest is skipped and the error reply
    // below is sent in its place.
    if (r < 0)
      break;
    r = appendObject(made, node->path, bluez::kGattCharacteristic, [&](sd_bus_message* m) {
      int q = appendProperty(m, "UUID", "s", *node, Calls::characteristicUuid);
      if (q >= 0)
        q = appendProperty(m, "Service", "o", *node, Calls::characteristicService);
      if (q >= 0)
        q = appendProperty(m, "Flags", "as", *node, Calls::characteristicFlags);
      // Offered under the same condition by which exportApplication picks the table that has
      // AcquireNotify; its presence is what makes bluetoothd use that method.
      if (q >= 0 && node->notifies)
        q = appendProperty(m, "NotifyAcquired", "b", *node, Calls::notifyAcquired);
      return q;
    });
    for (const auto& descriptor : node->descriptors) {
      if (r < 0)
        break;
      r = appendObject(made, descriptor->path, bluez::kGattDescriptor, [&](sd_bus_message* m) {
        int q = appendProperty(m, "UUID", "s", *descriptor, Calls::descriptorUuid);
        if (q >= 0) {
          q = appendProperty(m, "Characteristic", "o", *descriptor,
                             Calls::descriptorCharacteristic);
        }
        if (q >= 0)
          q = appendProperty(m, "Flags", "as", *descriptor, Calls::descriptorFlags);
        return q;
      });
    }
  }
  if (r >= 0)
    r = sd_bus_message_close_container(made);
  if (r < 0) {
    return sd_bus_reply_method_errorf(call, bluez::kErrorFailed.data(), "%s",
                                      "cannot list objects");
  }
  return sd_bus_send(nullptr, made, nullptr);
}

// Registers each object separately, so that calls on a path arrive with their own node as
// userdata. The nodes have to be complete by now and must stay at their addresses until the slots
// are released.
void BluezPeripheralManager::exportApplication(Application& app) {
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(bus(), &slot, app.servicePath.c_str(), bluez::kGattService.data(),
                               Calls::kService.data(), &app) >= 0) {
    app.object.reset(slot);
  }
  for (auto& node : app.characteristics) {
    slot = nullptr;
    if (sd_bus_add_object_vtable(bus(), &slot, node->path.c_str(),
                                 bluez::kGattCharacteristic.data(),
                                 node->notifies ? Calls::kAcquirableCharacteristic.data()
                                                : Calls::kCharacteristic.data(),
                                 node.get()) >= 0) {
      node->object.reset(slot);
    }
    for (auto& descriptor : node->descriptors) {
      slot = nullptr;
      if (sd_bus_add_object_vtable(bus(), &slot, descriptor->path.c_str(),
                                   bluez::kGattDescriptor.data(), Calls::kDescriptor.data(),
                                   descriptor.get()) >= 0) {
        descriptor->object.reset(slot);
      }
    }
  }
}

void BluezPeripheralManager::registered(Application& app, sd_bus_message* reply) {
  // An empty slot marks the registration as answered, so removeAllServices later reports no
  // failure for it.
  app.call.reset();
  // Copied before the erase below, which destroys `app`; after that the reference must not be
  // used.
  const GattService service = app.service;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const std::string description = errorText(sd_bus_message_get_error(reply));
    applications_.erase(std::remove_if(applications_.begin(), applications_.end(),
                                       [&](const auto& a) { return a.get() == &app; }),
                        applications_.end());
    deliver([service, description](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didAddService(from, service, PeripheralError{description});
    });
    return;
  }
  deliver([service](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didAddService(from, service, std::nullopt);
  });
}

void BluezPeripheralManager::removeAllServices() {
  // Empty once the adapter is gone. Then, as without an owner or a bus, nothing is sent and only
  // our side is cleared.
  const std::string path = adapterPath();
  for (const auto& application : applications_) {
    // An unanswered registration is unregistered too: bluetoothd may finish it after we forgot it.
    if (!path.empty() && bus() != nullptr && !owner_.empty()) {
      sd_bus_call_method_async(bus(), nullptr, owner_.c_str(), path.c_str(),
                               bluez::kGattManager.data(), "UnregisterApplication", nullptr,
                               nullptr, "o", application->root.c_str());
    }
    // The slot is about to go together with the application, so registered() will never run. The
    // delegate hears of the failure here, so that each addService gets an answer.
    if (application->call) {
      deliver([service = application->service](PeripheralManagerDelegate& delegate,
                                               PeripheralManager& from) {
        delegate.didAddService(from, service, PeripheralError{str(text::kRemovedBeforeRegistered)});
      });
    }
  }
  // Takes the objects off the bus and closes the notify sockets. Subscribers vanish with their
  // characteristics, without a didUnsubscribe for each.
  applications_.clear();
  flush();
}

void BluezPeripheralManager::startAdvertising(const AdvertisementData& data) {
  const auto* ours = adapter();
  // Only one RegisterAdvertisement may be open at a time, so a second start before the first is
  // answered fails too and leaves the stored data alone.
  if (state_ != PeripheralState::poweredOn || ours == nullptr || advertisingRequested_) {
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, PeripheralError{str(text::kNotPoweredOn)});
    });
    return;
  }
  advertisement_ = data;
  // A stop noted during an earlier request is not cleared when its reply comes. Left standing, it
  // would end the new advertisement as soon as it was registered.
  stopRequested_ = false;
  if (advertising_) {
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, std::nullopt);
    });
    return;
  }
  const std::string path = advertisementPath();
  // The object may still be exported from before, for instance while the step posted by
  // advertisementRelease is waiting; it is then used again.
  if (!advertisementObject_) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus(), &slot, path.c_str(), bluez::kAdvertisement.data(),
                                 Calls::kAdvertisement.data(), this) >= 0) {
      advertisementObject_.reset(slot);
    }
  }
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_method_async(bus(), &slot, owner_.c_str(), adapterPath().c_str(),
                               bluez::kAdvertisingManager.data(), "RegisterAdvertisement",
                               Calls::advertisementReply, this, "oa{sv}", path.c_str(), 0) < 0) {
    deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, PeripheralError{str(text::kNoReplyText)});
    });
    return;
  }
  advertisementCall_.reset(slot);
  // Set only when the call was really queued. While it is set, the object stays exported and a
  // stop is merely noted.
  advertisingRequested_ = true;
  flush();
}

void BluezPeripheralManager::advertisementRegistered(sd_bus_message* reply) {
  // Both are cleared first, since unexportAdvertisement and stopAdvertising do their work only
  // when no request is open.
  advertisementCall_.reset();
  advertisingRequested_ = false;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const std::string description = errorText(sd_bus_message_get_error(reply));
    unexportAdvertisement();
    deliver([description](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
      delegate.didStartAdvertising(from, PeripheralError{description});
    });
    return;
  }
  advertising_ = true;
  // A stop that came while the request was open is carried out now. advertising_ had to be set
  // before it, or stopAdvertising would see nothing to stop. The start is still reported as
  // successful, because it was.
  if (stopRequested_)
    stopAdvertising();
  deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didStartAdvertising(from, std::nullopt);
  });
}

void BluezPeripheralManager::stopAdvertising() {
  // An advertisement that is still being registered cannot be unregistered yet;
  // advertisementRegistered picks the stop up from the flag.
  if (advertisingRequested_) {
    stopRequested_ = true;
    return;
  }
  if (!advertising_)
    return;
  // From here pairing requests are refused, even before bluetoothd has handled the call below.
  advertising_ = false;
  if (const std::string adapter = adapterPath();
      bus() != nullptr && !owner_.empty() && !adapter.empty()) {
    const std::string path = advertisementPath();
    sd_bus_call_method_async(bus(), nullptr, owner_.c_str(), adapter.c_str(),
                             bluez::kAdvertisingManager.data(), "UnregisterAdvertisement", nullptr,
                             nullptr, "o", path.c_str());
  }
  unexportAdvertisement();
  flush();
}

// Does nothing while a registration is open, because bluetoothd may be reading the advertisement's
// properties at that moment.
void BluezPeripheralManager::unexportAdvertisement() {
  if (!advertisingRequested_)
    advertisementObject_.reset();
}

// Null for a characteristic whose service was never added, was refused or went with the session.
// The pointer holds until its application is erased.
BluezPeripheralManager::CharacteristicNode* BluezPeripheralManager::nodeOf(
    const CharacteristicRef& characteristic) const {
  for (const auto& application : applications_) {
    for (const auto& node : application->characteristics) {
      if (node->characteristic == characteristic)
        return node.get();
    }
  }
  return nullptr;
}

// The answer for a device centralOf cannot name: without a central there is nobody to attribute
// the request to, so the delegate never sees it.
int BluezPeripheralManager::refuseUnknownDevice(sd_bus_message* call, const std::string& device) {
  log(str(text::kLogUnknownDevice) + device);
  return sd_bus_reply_method_errorf(call, bluez::kErrorNotPermitted.data(), "%s", "unknown device");
}

// Answers a fixed value at once; for any other it parks the call in pending_ and asks the
// delegate, whose respond() sends the reply.
int BluezPeripheralManager::readValue(CharacteristicNode& node, sd_bus_message* call) {
  RequestOptions options;
  if (const int r = readOptions(call, options); r < 0)
    return r;
  // A stored value is ours to answer; the transport never sees these reads.
  if (const auto& stored = node.characteristic->value)
    return replyStored(call, *stored, options.offset);
  auto central = centralOf(options.device);
  if (!central)
    return refuseUnknownDevice(call, options.device);
  // Ids only count upwards, so a late or repeated answer cannot hit a newer request.
  const uint64_t id = ++nextRequest_;
  // The extra reference keeps the call alive after this handler returns, since the reply is built
  // from it. The flag marks a read, which is answered with bytes where a write gets an empty
  // reply.
  pending_[id] = Pending{BusMessagePtr(sd_bus_message_ref(call)), true};
  AttRequest request{id, *central, node.characteristic, options.offset, {}};
  deliver([request = std::move(request)](PeripheralManagerDelegate& delegate,
                                         PeripheralManager& from) mutable {
    delegate.didReceiveRead(from, std::move(request));
  });
  // Tells sd-bus that the call is taken care of although no reply has been sent yet.
  return 1;
}

int BluezPeripheralManager::writeValue(CharacteristicNode& node, sd_bus_message* call) {
  // Filled with a pointer into the message, not a copy, so it must not be kept beyond the call.
  // The array has to be read before the options, following the order of the arguments.
  const void* data = nullptr;
  std::size_t size = 0;
  if (const int r = sd_bus_message_read_array(call, 'y', &data, &size); r < 0)
    return r;
  RequestOptions options;
  if (const int r = readOptions(call, options); r < 0)
    return r;
  // A characteristic with a stored value is read-only whatever its properties say, because
  // readValue would go on answering with the stored value.
  const auto properties = node.characteristic->properties;
  if (node.characteristic->value ||
      (properties & (GattProperty::write | GattProperty::writeWithoutResponse)) == 0) {
    return sd_bus_reply_method_errorf(call, bluez::kErrorNotPermitted.data(), "%s", "read-only");
  }
  auto central = centralOf(options.device);
  if (!central)
    return refuseUnknownDevice(call, options.device);
  const uint64_t id = ++nextRequest_;
  pending_[id] = Pending{BusMessagePtr(sd_bus_message_ref(call)), false};
  // The delegate takes a list, but each D-Bus call carries one write, so the list has exactly one
  // element. The offset is passed on for the delegate to apply.
  std::vector<AttRequest> batch;
  const auto* bytes = static_cast<const uint8_t*>(data);
  batch.push_back(AttRequest{id, *central, node.characteristic, options.offset,
                             Bytes(std::span<const uint8_t>(bytes, size))});
  deliver([batch = std::move(batch)](PeripheralManagerDelegate& delegate,
                                     PeripheralManager& from) mutable {
    delegate.didReceiveWrites(from, std::move(batch));
  });
  return 1;
}

void BluezPeripheralManager::respond(const AttRequest& request, AttResult result) {
  // No entry means the request was answered before or was dropped with the session; the answer is
  // then ignored.
  auto it = pending_.find(request.id);
  if (it == pending_.end())
    return;
  Pending pending = std::move(it->second);
  // Removed before replying, so that one call can get one reply at most.
  pending_.erase(it);
  sd_bus_message* call = pending.call.get();
  if (result != AttResult::success) {
    // The D-Bus error name is chosen to fit the ATT result, and the code itself goes into the
    // text: a raw value of 14 reads "ATT 0x0E".
    const std::string name(bluezErrorName(result));
    sd_bus_reply_method_errorf(call, name.c_str(), "ATT 0x%02X", rawValue(result));
  } else if (pending.read) {
    (void)replyBytes(call, request.value.span());
  } else {
    sd_bus_reply_method_return(call, "");
  }
  flush();
}

// Makes a socket pair for one subscribing device: bluetoothd gets one end with the reply, we keep
// the other and send notifications into it. When bluetoothd closes its end, that is the
// unsubscription.
int BluezPeripheralManager::acquireNotify(CharacteristicNode& node, sd_bus_message* call) {
  RequestOptions options;
  if (const int r = readOptions(call, options); r < 0)
    return r;
  auto central = centralOf(options.device);
  if (!central)
    return refuseUnknownDevice(call, options.device);
  int fds[2] = {-1, -1};
  // One packet per notification, as bluetoothd reads them.
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) < 0) {
    return sd_bus_reply_method_errorf(call, bluez::kErrorFailed.data(), "%s", "no socket");
  }
  // Closed when this method returns. The reply carries a duplicate of the descriptor, and holding
  // a copy here would keep us from ever seeing the hang-up.
  SocketEnd theirs(fds[1]);
  auto link = std::make_unique<NotifyLink>();
  link->socket.fd = fds[0];
  link->central = *central;
  const std::string device = options.device;
  // The raw pointers are good for as long as the watch: it belongs to the link, the link to the
  // node and the node to the manager.
  link->watch = executor_.watchReadable(
      fds[0], [this, node = &node, device] { notifySocketReadable(*node, device); });
  const uint16_t mtu = options.mtu != 0 ? options.mtu : kDefaultMtu;
  // If the reply fails, both ends are closed on return and no subscription is recorded.
  if (const int r = sd_bus_reply_method_return(call, "hq", theirs.fd, mtu); r < 0)
    return r;
  // Must be asked before the link is stored, or the answer would be yes each time and the delegate
  // would never hear of a new subscriber.
  const bool known = subscribes(node, device);
  // A device that acquires again replaces its link, which closes the older socket. It was known
  // already, so no second didSubscribe follows.
  node.sockets[device] = std::move(link);
  subscribed(node, *central, known);
  return 1;
}

void BluezPeripheralManager::notifySocketReadable(CharacteristicNode& node,
                                                  const std::string& device) {
  auto it = node.sockets.find(device);
  if (it == node.sockets.end())
    return;
  uint8_t scratch[64];
  // Readable can mean data or a hang-up, and only a read tells which. A packet longer than the
  // buffer is cut off, which does not matter as the content is not used.
  const ssize_t n = recv(it->second->socket.fd, scratch, sizeof scratch, MSG_DONTWAIT);
  if (n > 0)
    return;  // newer bluetoothd confirms indications this way; nothing to do for notify
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
    return;
  // bluetoothd closed it: the central unsubscribed or went away.
  unsubscribe(node, device);
}

int BluezPeripheralManager::startNotify(CharacteristicNode& node, sd_bus_message* call) {
  // StartNotify names no device: it can only be the one connected central.
  std::vector<std::string> connected;
  for (const auto& [path, device] : devices_) {
    if (connectedHere(device))
      connected.push_back(path);
  }
  // With no connected central, or with two or more, the subscriber cannot be told. The call still
  // succeeds, but nobody is recorded, so updateValue has nothing to send for it.
  auto central = connected.size() == 1 ? centralOf(connected.front()) : std::nullopt;
  if (!central || !node.notifies) {
    log(text::kLogUnattributedNotify);
    return sd_bus_reply_method_return(call, "");
  }
  const std::string& device = connected.front();
  const bool known = subscribes(node, device);
  node.valueSubscribers[device] = *central;
  subscribed(node, *central, known);
  return sd_bus_reply_method_return(call, "");
}

// By socket or by StartNotify; to the delegate both are the same subscription.
bool BluezPeripheralManager::subscribes(const CharacteristicNode& node, const std::string& device) {
  return node.sockets.contains(device) || node.valueSubscribers.contains(device);
}

void BluezPeripheralManager::subscribed(CharacteristicNode& node,
                                        const Central& central,
                                        bool known) {
  // The pacer belongs to the central, not to the characteristic. An existing one is left as it is,
  // so subscribing to a second characteristic or again does not refill the link's room.
  links_.try_emplace(central.identifier, factory_.link_, factory_.clock_.uptime());
  if (known)
    return;
  deliver([central, characteristic = node.characteristic](PeripheralManagerDelegate& delegate,
                                                          PeripheralManager& from) {
    delegate.didSubscribe(from, central, characteristic);
  });
}

int BluezPeripheralManager::stopNotify(CharacteristicNode& node, sd_bus_message* call) {
  // bluetoothd stops only when the last subscriber left.
  std::vector<std::string> devices;
  // The paths are copied first because unsubscribe erases from the very map being walked.
  for (const auto& [device, central] : node.valueSubscribers)
    devices.push_back(device);
  for (const auto& device : devices)
    unsubscribe(node, device);
  return sd_bus_reply_method_return(call, "");
}

// Removes the device from both maps but reports at most one didUnsubscribe. A device that was not
// subscribed changes nothing, so repeated calls, as after a hang-up followed by a disconnect, are
// harmless.
void BluezPeripheralManager::unsubscribe(CharacteristicNode& node, const std::string& device) {
  std::optional<Central> central;
  if (auto it = node.sockets.find(device); it != node.sockets.end()) {
    central = it->second->central;
    node.sockets.erase(it);
  }
  if (auto it = node.valueSubscribers.find(device); it != node.valueSubscribers.end()) {
    central = it->second;
    node.valueSubscribers.erase(it);
  }
  if (!central)
    return;
  deliver([central = *central, characteristic = node.characteristic](
              PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.didUnsubscribe(from, central, characteristic);
  });
}

// True means done with: sent, or there was nobody to send to. False means not sent; while powered
// on it also promises an isReadyToUpdateSubscribers call, after which the caller should try again.
// The checks run from subscription to other listeners, then the link's pace, then the socket's
// room.
bool BluezPeripheralManager::updateValue(std::span<const uint8_t> value,
                                         const CharacteristicRef& characteristic,
                                         const Central& central) {
  if (state_ != PeripheralState::poweredOn)
    return false;
  auto* node = nodeOf(characteristic);
  if (node == nullptr)
    return true;  // not in the database: nobody to send it to
  std::string device;
  NotifyLink* link = nullptr;
  // A socket is preferred over the value signal, as it leads to this one device's subscription;
  // the signal path is looked at only when there is none.
  for (auto& [path, candidate] : node->sockets) {
    if (candidate->central == central) {
      device = path;
      link = candidate.get();
    }
  }
  if (link == nullptr) {
    for (const auto& [path, subscriber] : node->valueSubscribers) {
      if (subscriber == central)
        device = path;
    }
    if (device.empty())
      return true;  // not subscribed: nothing to send
  }

  // bluetoothd 5.66 sends a characteristic's notifications to every subscribed device, whichever
  // path they take, and tells us only of the first subscriber: any other connected central could
  // be reading along.
  for (const auto& [path, other] : devices_) {
    if (path == device || !connectedHere(other))
      continue;
    // Logged once per stretch of refusals: the flag is cleared by the next notification that goes
    // out, so a caller that keeps trying does not fill the log.
    if (!withheldLogged_)
      log(text::kLogWithheld);
    withheldLogged_ = true;
    // No timer is set here, because only the other central leaving can change this; deviceGone
    // then sends the ready call.
    refused();
    return false;
  }

  const double now = factory_.clock_.uptime();
  auto& pacer = links_.try_emplace(central.identifier, factory_.link_, now).first->second;
  if (!pacer.hasRoom(now)) {
    refused();
    // The pacer knows when the next connection interval gives room again, so the ready call is
    // timed for that moment.
    readyAt(pacer.nextInterval(now));
    return false;
  }
  if (link != nullptr) {
    // Never blocks the executor, and MSG_NOSIGNAL keeps a socket closed by bluetoothd from raising
    // SIGPIPE, which would end the process.
    const ssize_t sent =
        send(link->socket.fd, value.data(), value.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A full socket means bluetoothd has not caught up. The first such refusal sets a watch for
    // room; later ones rely on the same watch.
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      refused();
      if (!socketRoom_) {
        socketRoom_ = executor_.watchWritable(link->socket.fd, [this] { readyNow(); });
      }
      return false;
    }
    // Any other failure is a socket bluetoothd closed; the hang-up unsubscribes the central.
  } else {
    // Stored before the signal is emitted, because sd-bus fetches the new value through the
    // property getter, which reads this field.
    node->value = Bytes(value);
    sd_bus_emit_properties_changed(bus(), node->path.c_str(), bluez::kGattCharacteristic.data(),
                                   "Value", nullptr);
    flush();
  }
  // Counted only here, so a notification refused above uses up none of the link's room.
  pacer.take(now);
  withheldLogged_ = false;
  return true;
}

// Each refusal goes through here, so that a ready call follows it. Several refusals before that
// call share one; the factory's counter still counts each of them.
void BluezPeripheralManager::refused() {
  readyOwed_ = true;
  ++factory_.refusals_;
}

void BluezPeripheralManager::readyAt(double due) {
  if (readyTimer_ != Executor::kNoTimer) {
    if (readyDue_ <= due)
      return;
    executor_.cancel(readyTimer_);
  }
  readyDue_ = due;
  // A due time that has already passed would give a negative delay; it becomes 0 and fires as soon
  // as possible.
  const double delay = std::max(0.0, due - factory_.clock_.uptime());
  readyTimer_ = executor_.schedule(delay, 0, [weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      // Forgotten before readyNow, which would otherwise cancel a timer that has already fired.
      self->readyTimer_ = Executor::kNoTimer;
      self->readyNow();
    }
  });
}

// Reached from the timer, from the socket's watch and from deviceGone. Whichever comes first
// clears the other waits, so one round of refusals leads to a single ready call.
void BluezPeripheralManager::readyNow() {
  if (readyTimer_ != Executor::kNoTimer)
    executor_.cancel(readyTimer_);
  readyTimer_ = Executor::kNoTimer;
  socketRoom_.reset();
  if (!readyOwed_)
    return;
  // Cleared before delivering, so that a refusal met while the delegate sends again counts as a
  // new one and earns its own ready call.
  readyOwed_ = false;
  deliver([](PeripheralManagerDelegate& delegate, PeripheralManager& from) {
    delegate.isReadyToUpdateSubscribers(from);
  });
}

// The wish is dropped: nothing is sent to bluetoothd, and the pacing of notifications stays with
// the factory's link model.
void BluezPeripheralManager::setDesiredConnectionLatency(ConnectionLatency, const Central&) {}

// --- BluezPeripheralFactory

BluezPeripheralFactory::BluezPeripheralFactory(SystemLog& log, const Clock& clock, LinkModel link)
    : log_(log), clock_(clock), link_(link) {}

std::shared_ptr<PeripheralManager> BluezPeripheralFactory::create(
    std::weak_ptr<PeripheralManagerDelegate> delegate,
    Executor& executor,
    bool showPowerAlert) {
  // Nothing on Linux asks the user to switch Bluetooth on; the status text does.
  (void)showPowerAlert;
  // The manager uses this factory's log, clock and link model and writes refusals and a denial
  // back to it, so the factory has to outlive it. open() follows separately since it needs the
  // shared_ptr to exist.
  auto manager = std::make_shared<BluezPeripheralManager>(*this, std::move(delegate), executor);
  manager->open();
  return manager;
}

// Denied once the bus has refused a manager bluetoothd's objects. Before that the answer is
// allowed, also when nothing has been asked yet, because there is no permission to query
// beforehand.
BluetoothAuthorization BluezPeripheralFactory::authorization() const {
  return denied_ ? BluetoothAuthorization::denied : BluetoothAuthorization::allowedAlways;
}

}  // namespace korvane
