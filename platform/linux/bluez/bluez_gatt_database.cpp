/*
 * Publishes GATT services to bluetoothd as D-Bus object trees and carries reads and writes between
 * it and the transport. add() builds one application per service, exports its objects and sends
 * RegisterApplication; bluetoothd then lists the tree through listObjects(), and registered()
 * reports the outcome. Reads of stored values are answered on the spot. Other accepted reads and
 * writes wait in pending_ under a request id until respond() answers them or dropRequests()
 * forgets them. The exported objects hold raw pointers to the nodes, so a node must stay at its
 * address for as long as its slot exists.
 */
#include "platform/linux/bluez/bluez_gatt_database.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <utility>

#include "platform/linux/bluez/att_error_names.h"
#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_request_options.h"
#include "platform/linux/bluez/bluez_texts.h"
#include "platform/linux/bluez/gatt_flags.h"
#include "platform/linux/dbus/bus_object.h"
#include "platform/linux/dbus/bus_variant.h"

namespace korvane {

namespace text = bluez_text;

namespace {

// One entry of GetManagedObjects: an object with one interface and its properties.
template <class Properties>
int appendObject(sd_bus_message* m,
                 const std::string& path,
                 std::string_view interface,
                 Properties properties) {
  // Copied because sd-bus needs a null-terminated name, which a string_view does not promise.
  const std::string name(interface);
  // Four containers are opened in turn: the object's entry, its list of interfaces, the entry of
  // the one interface, and that interface's properties. The first failure stays in r and skips the
  // remaining steps.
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
  // Closes the four containers from the innermost outwards. All of them must be closed before the
  // caller can append the next object.
  for (int i = 0; i < 4 && r >= 0; ++i)
    r = sd_bus_message_close_container(m);
  return r;
}

// A method return carrying bytes.
int replyBytes(sd_bus_message* call, std::span<const uint8_t> bytes) {
  sd_bus_message* made = nullptr;
  if (const int r = sd_bus_message_new_method_return(call, &made); r < 0)
    return r;
  // Owns the new message from here on, so the early return below releases it.
  BusMessagePtr reply(made);
  if (const int r = appendBytes(made, bytes); r < 0)
    return r;
  // With a null bus, sd-bus sends the message on the bus it was created for.
  return sd_bus_send(nullptr, made, nullptr);
}

// The answer to a read of a value we keep ourselves, from the offset asked for.
int replyStored(sd_bus_message* call, const Bytes& value, uint16_t offset) {
  // An offset equal to the size is valid and gives an empty reply, which is how a long read finds
  // the end. For a 5-byte value, offset 3 returns 2 bytes, offset 5 returns none and offset 6 is
  // an error. The check also keeps subspan() within its range.
  if (offset > value.size()) {
    return sd_bus_reply_method_errorf(call, bluez::kErrorInvalidOffset.data(), "%s",
                                      "offset beyond the value");
  }
  return replyBytes(call, value.span().subspan(offset));
}

}  // namespace

// A descriptor with a fixed value, answered without the transport. The slot is declared last and
// so destroyed first: sd-bus lets go of the node before its data disappears. The two structs below
// keep the same order.
struct BluezGattDatabase::DescriptorNode {
  std::string path;
  std::string characteristicPath;
  std::string uuid;
  Bytes value;
  BusSlotPtr object;
};

struct BluezGattDatabase::CharacteristicNode {
  // Leads from the node, which is all that sd-bus hands to a callback, back to the database.
  BluezGattDatabase* owner = nullptr;
  std::string servicePath;
  std::string uuid;
  std::vector<std::string> flags;
  NotifyTarget target;  // the object path, the characteristic and its subscribers
  std::vector<std::unique_ptr<DescriptorNode>> descriptors;
  BusSlotPtr object;
};

// One add() call: a service with its own object tree and its own registration. It lives on the
// heap because sd-bus holds its address both for the service object and for the pending reply.
struct BluezGattDatabase::Application {
  BluezGattDatabase* owner = nullptr;
  // The path that RegisterApplication and UnregisterApplication name, and under which
  // listObjects() finds the tree.
  std::string root;
  std::string servicePath;
  std::string uuid;
  GattService service;
  // Given to add() and handed back unchanged through onAdded.
  uint64_t tag = 0;
  std::vector<std::unique_ptr<CharacteristicNode>> characteristics;
  BusSlotPtr object;
  BusSlotPtr call;  // the RegisterApplication call while unanswered
};

// sd-bus reaches us through plain functions; each forwards to the database.
struct BluezGattDatabase::Calls {
  using Node = CharacteristicNode;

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
    return appendBytes(m, node.target.value.span());
  }
  static int notifyAcquired(sd_bus_message* m, const Node& node) {
    // True while at least one notify socket is held for the characteristic.
    return appendBool(m, !node.target.sockets.empty());
  }
  // The handler is a template argument, so each vtable entry gets a plain function of its own. The
  // userdata must be the CharacteristicNode that was given when the object was exported.
  template <int (BluezGattDatabase::*Handle)(Node&, sd_bus_message*)>
  static int characteristicMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* node = static_cast<Node*>(userdata);
    return (node->owner->*Handle)(*node, m);
  }
  // The notify methods go to the database's handler for them, with the characteristic's target.
  template <NotifyCall BluezGattDatabase::*Handler>
  static int notifyMethod(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* node = static_cast<Node*>(userdata);
    const NotifyCall& handler = node->owner->*Handler;
    // The handlers are set from outside; while one is unset, the call gets an error reply and not
    // a call to an empty function.
    if (!handler)
      return sd_bus_reply_method_errorf(m, bluez::kErrorNotSupported.data(), "%s", "no notify");
    return handler(node->target, m);
  }

  // --- GattDescriptor1
  static int descriptorUuid(sd_bus_message* m, const DescriptorNode& node) {
    return appendText(m, node.uuid);
  }
  static int descriptorCharacteristic(sd_bus_message* m, const DescriptorNode& node) {
    return appendPath(m, node.characteristicPath);
  }
  static int descriptorFlags(sd_bus_message* m, const DescriptorNode&) {
    // Qualified because the member function of the same name hides the one in the namespace.
    return appendTexts(m, korvane::descriptorFlags());
  }
  static int descriptorRead(sd_bus_message* m, void* userdata, sd_bus_error*) {
    BluezRequestOptions options;
    if (const int r = readRequestOptions(m, options); r < 0)
      return r;
    // The descriptor's value is complete in the node, so the reply goes out at once and no pending
    // request is made.
    return replyStored(m, static_cast<DescriptorNode*>(userdata)->value, options.offset);
  }
  static int descriptorWrite(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_errorf(m, bluez::kErrorNotPermitted.data(), "%s", "read-only");
  }

  static int registrationReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* application = static_cast<Application*>(userdata);
    // registered() destroys the application when the registration failed, so nothing may use the
    // pointer after this call.
    application->owner->registered(*application, reply);
    return 1;
  }

  // Shared by both characteristic tables below, so that they differ only in what acquiring a
  // notify socket needs.
  static constexpr std::array kCharacteristicMembers = {
      constProperty("UUID", "s", propertyGetter<characteristicUuid>),
      constProperty("Service", "o", propertyGetter<characteristicService>),
      constProperty("Flags", "as", propertyGetter<characteristicFlags>),
      changingProperty("Value", "ay", propertyGetter<characteristicValue>),
      method("ReadValue", "a{sv}", "ay", characteristicMethod<&BluezGattDatabase::readValue>),
      method("WriteValue", "aya{sv}", "", characteristicMethod<&BluezGattDatabase::writeValue>),
      method("StartNotify", "", "", notifyMethod<&BluezGattDatabase::onStartNotify>),
      method("StopNotify", "", "", notifyMethod<&BluezGattDatabase::onStopNotify>),
  };

  static constexpr auto kService =
      vtable(constProperty("UUID", "s", propertyGetter<serviceUuid>),
             constProperty("Primary", "b", propertyGetter<servicePrimary>));
  static constexpr auto kCharacteristic = vtable(kCharacteristicMembers);
  // NotifyAcquired makes bluetoothd hand out a notify socket with the subscribing device's name.
  static constexpr auto kAcquirableCharacteristic = vtable(
      kCharacteristicMembers,
      changingProperty("NotifyAcquired", "b", propertyGetter<notifyAcquired>),
      method("AcquireNotify", "a{sv}", "hq", notifyMethod<&BluezGattDatabase::onAcquireNotify>));
  // WriteValue is present but answers each call with an error: descriptors are read-only here.
  static constexpr auto kDescriptor =
      vtable(constProperty("UUID", "s", propertyGetter<descriptorUuid>),
             constProperty("Characteristic", "o", propertyGetter<descriptorCharacteristic>),
             constProperty("Flags", "as", propertyGetter<descriptorFlags>),
             method("ReadValue", "a{sv}", "ay", descriptorRead),
             method("WriteValue", "aya{sv}", "", descriptorWrite));
};

BluezGattDatabase::BluezGattDatabase(BluezBus& bus,
                                     const BluezDaemon& daemon,
                                     std::string root,
                                     uint64_t& requestIds)
    : bus_(bus), daemon_(daemon), root_(std::move(root)), nextRequest_(requestIds) {}

BluezGattDatabase::~BluezGattDatabase() = default;

void BluezGattDatabase::add(const GattService& service, uint64_t tag) {
  auto application = std::make_unique<Application>();
  auto& app = *application;
  // The back pointer is needed by registrationReply(), which receives only the application.
  app.owner = this;
  app.tag = tag;
  // The number grows with each add(), so a new tree does not take the path of one just removed.
  // With the counter at 3, the service is root_ + "/app3/service0", its second characteristic ends
  // in "/char1", and the first descriptor of that one in "/char1/desc0".
  app.root = root_ + "/app" + std::to_string(nextApplication_++);
  app.servicePath = app.root + "/service0";
  app.uuid = busUuid(service.uuid);
  app.service = service;
  std::size_t index = 0;
  for (const auto& characteristic : service.characteristics) {
    auto node = std::make_unique<CharacteristicNode>();
    node->owner = this;
    node->target.path = app.servicePath + "/char" + std::to_string(index++);
    node->servicePath = app.servicePath;
    node->uuid = busUuid(characteristic->uuid);
    node->target.characteristic = characteristic;
    node->flags = characteristicFlags(characteristic->properties, characteristic->permissions);
    // Either notify property is enough. The result picks the vtable in exportApplication() and
    // decides whether managedObjects() lists NotifyAcquired; the two must agree.
    node->target.notifies = (characteristic->properties &
                             (GattProperty::notify | GattProperty::notifyEncryptionRequired)) != 0;
    std::size_t d = 0;
    for (const auto& descriptor : characteristic->descriptors) {
      auto made = std::make_unique<DescriptorNode>();
      made->path = node->target.path + "/desc" + std::to_string(d++);
      made->characteristicPath = node->target.path;
      made->uuid = busUuid(descriptor.uuid);
      made->value = descriptor.value;
      node->descriptors.push_back(std::move(made));
    }
    app.characteristics.push_back(std::move(node));
  }
  // The objects must exist before the registration is sent, because bluetoothd asks for the tree
  // while handling that call.
  exportApplication(app);

  sd_bus_slot* slot = nullptr;
  // The reply callback gets the application's address, which stays the same when the unique_ptr
  // moves into applications_ below.
  const int r = sd_bus_call_method_async(bus_.bus(), &slot, daemon_.owner().c_str(),
                                         daemon_.adapterPath().c_str(), bluez::kGattManager.data(),
                                         "RegisterApplication", Calls::registrationReply, &app,
                                         "oa{sv}", app.root.c_str(), 0);
  // The call was not queued, so no reply will follow. onAdded runs inside add(), and returning
  // destroys the application together with its exported objects.
  if (r < 0) {
    if (onAdded)
      onAdded(tag, service, PeripheralError{std::string(text::kNoReplyText)});
    return;
  }
  app.call.reset(slot);
  // Listed while still unanswered, since listObjects() must find the tree before bluetoothd can
  // complete the registration.
  applications_.push_back(std::move(application));
  bus_.flush();
}

// Each object is exported with the node its callbacks cast the userdata to: the application for
// the service, and its own node for each characteristic and descriptor. A mismatch would compile
// and fail only at run time.
void BluezGattDatabase::exportApplication(Application& app) {
  sd_bus* bus = bus_.bus();
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object_vtable(bus, &slot, app.servicePath.c_str(), bluez::kGattService.data(),
                               Calls::kService.data(), &app) >= 0) {
    app.object.reset(slot);
  }
  for (auto& node : app.characteristics) {
    slot = nullptr;
    // A characteristic that notifies gets the table with AcquireNotify; the others get the plain
    // one.
    if (sd_bus_add_object_vtable(bus, &slot, node->target.path.c_str(),
                                 bluez::kGattCharacteristic.data(),
                                 node->target.notifies ? Calls::kAcquirableCharacteristic.data()
                                                       : Calls::kCharacteristic.data(),
                                 node.get()) >= 0) {
      node->object.reset(slot);
    }
    for (auto& descriptor : node->descriptors) {
      slot = nullptr;
      if (sd_bus_add_object_vtable(bus, &slot, descriptor->path.c_str(),
                                   bluez::kGattDescriptor.data(), Calls::kDescriptor.data(),
                                   descriptor.get()) >= 0) {
        descriptor->object.reset(slot);
      }
    }
  }
}

void BluezGattDatabase::registered(Application& app, sd_bus_message* reply) {
  // An empty call marks the registration as answered, so removeAll() will not report it a second
  // time.
  app.call.reset();
  // Copied because the erase below destroys the application, and onAdded may itself change the
  // list of applications.
  const GattService service = app.service;
  const uint64_t tag = app.tag;
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const std::string description = errorText(sd_bus_message_get_error(reply));
    // Destroys the application and with it the slots of its objects, so a refused service
    // disappears from the bus. The reference app is invalid from here on.
    applications_.erase(std::remove_if(applications_.begin(), applications_.end(),
                                       [&](const auto& a) { return a.get() == &app; }),
                        applications_.end());
    if (onAdded)
      onAdded(tag, service, PeripheralError{description});
    return;
  }
  if (onAdded)
    onAdded(tag, service, std::nullopt);
}

void BluezGattDatabase::removeAll() {
  const std::string adapter = daemon_.adapterPath();
  const std::string& owner = daemon_.owner();
  for (const auto& application : applications_) {
    // An unanswered registration is unregistered too: bluetoothd may finish it after we forgot it.
    if (!adapter.empty() && bus_.bus() != nullptr && !owner.empty()) {
      // Sent without a callback: the applications are forgotten whatever bluetoothd answers.
      sd_bus_call_method_async(bus_.bus(), nullptr, owner.c_str(), adapter.c_str(),
                               bluez::kGattManager.data(), "UnregisterApplication", nullptr,
                               nullptr, "o", application->root.c_str());
    }
  }
  // Answered after the list is cleared: the answer may add services again.
  auto removed = std::move(applications_);
  // A moved-from vector is valid but its content is unspecified; clearing makes it surely empty
  // before a callback adds to it.
  applications_.clear();
  for (const auto& application : removed) {
    // A call slot still held means that add() has had no answer yet. An application already
    // reported is dropped without another callback.
    if (application->call && onAdded) {
      onAdded(application->tag, application->service,
              PeripheralError{std::string(text::kRemovedBeforeRegistered)});
    }
  }
  bus_.flush();
}

// Answers GetManagedObjects for the application whose root is exactly `path`. True means that the
// path is one of ours, whether or not the reply could be sent; false means that the call is left
// unanswered.
bool BluezGattDatabase::listObjects(std::string_view path, sd_bus_message* call) const {
  for (const auto& application : applications_) {
    if (application->root != path)
      continue;
    (void)managedObjects(*application, call);
    return true;
  }
  return false;
}

int BluezGattDatabase::managedObjects(const Application& app, sd_bus_message* call) {
  sd_bus_message* made = nullptr;
  int r = sd_bus_message_new_method_return(call, &made);
  if (r < 0)
    return r;
  // Frees the half-built reply on each way out; sending it takes a reference of its own.
  BusMessagePtr reply(made);
  r = sd_bus_message_open_container(made, 'a', "{oa{sa{sv}}}");
  if (r >= 0) {
    // The properties come from the same getters as the vtables, so the listing and a direct
    // property read give the same values.
    r = appendObject(made, app.servicePath, bluez::kGattService, [&](sd_bus_message* m) {
      int q = appendProperty(m, "UUID", "s", app, Calls::serviceUuid);
      if (q >= 0)
        q = appendProperty(m, "Primary", "b", app, Calls::servicePrimary);
      return q;
    });
  }
  for (const auto& node : app.characteristics) {
    if (r < 0)
      break;
    r = appendObject(made, node->target.path, bluez::kGattCharacteristic, [&](sd_bus_message* m) {
      int q = appendProperty(m, "UUID", "s", *node, Calls::characteristicUuid);
      if (q >= 0)
        q = appendProperty(m, "Service", "o", *node, Calls::characteristicService);
      if (q >= 0)
        q = appendProperty(m, "Flags", "as", *node, Calls::characteristicFlags);
      // Listed only where the exported table has the property. bluetoothd looks for it here to
      // decide whether it can acquire a socket. Value is left out of the listing.
      if (q >= 0 && node->target.notifies)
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
  // A failed append leaves the reply incomplete, so it is discarded and the caller gets an error
  // instead.
  if (r < 0) {
    return sd_bus_reply_method_errorf(call, bluez::kErrorFailed.data(), "%s",
                                      "cannot list objects");
  }
  return sd_bus_send(nullptr, made, nullptr);
}

// Takes one of three ways: a stored value is answered here, an unknown device is refused, and the
// rest is passed to onRead to be answered later by respond().
int BluezGattDatabase::readValue(CharacteristicNode& node, sd_bus_message* call) {
  BluezRequestOptions options;
  if (const int r = readRequestOptions(call, options); r < 0)
    return r;
  const auto& characteristic = node.target.characteristic;
  // A stored value is ours to answer; the transport never sees these reads.
  if (const auto& stored = characteristic->value)
    return replyStored(call, *stored, options.offset);
  auto central = daemon_.centralOf(options.device);
  if (!central)
    return refuseUnknownDevice(bus_, call, options.device);
  const uint64_t id = ++nextRequest_;
  // sd-bus drops its own reference when the handler returns, so one is taken to keep the call
  // until its answer. The entry is made before onRead runs, because the handler may call respond()
  // straight away.
  pending_[id] = Pending{BusMessagePtr(sd_bus_message_ref(call)), true};
  if (onRead)
    onRead(AttRequest{id, *central, characteristic, options.offset, {}});
  // A positive return tells sd-bus that the call is handled, so it sends no error of its own while
  // the answer is outstanding.
  return 1;
}

int BluezGattDatabase::writeValue(CharacteristicNode& node, sd_bus_message* call) {
  const void* data = nullptr;
  std::size_t size = 0;
  // Arguments must be read in the order of the signature "aya{sv}": first the bytes, then the
  // options. The pointer leads into the message and is valid only as long as the message is.
  if (const int r = sd_bus_message_read_array(call, 'y', &data, &size); r < 0)
    return r;
  BluezRequestOptions options;
  if (const int r = readRequestOptions(call, options); r < 0)
    return r;
  const auto& characteristic = node.target.characteristic;
  // A stored value is fixed, so it refuses writes even if the characteristic has a write property.
  if (characteristic->value || (characteristic->properties &
                                (GattProperty::write | GattProperty::writeWithoutResponse)) == 0) {
    return sd_bus_reply_method_errorf(call, bluez::kErrorNotPermitted.data(), "%s", "read-only");
  }
  auto central = daemon_.centralOf(options.device);
  if (!central)
    return refuseUnknownDevice(bus_, call, options.device);
  const uint64_t id = ++nextRequest_;
  // The false marks a write, whose successful answer carries no bytes.
  pending_[id] = Pending{BusMessagePtr(sd_bus_message_ref(call)), false};
  std::vector<AttRequest> batch;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // onWrites takes a batch, but each WriteValue call makes a batch of exactly one request with its
  // own id.
  batch.push_back(AttRequest{id, *central, characteristic, options.offset,
                             Bytes(std::span<const uint8_t>(bytes, size))});
  if (onWrites)
    onWrites(std::move(batch));
  return 1;
}

void BluezGattDatabase::respond(const AttRequest& request, AttResult result) {
  auto it = pending_.find(request.id);
  // An id that is not found was already answered or was dropped, so a late or repeated response is
  // ignored.
  if (it == pending_.end())
    return;
  Pending pending = std::move(it->second);
  // Removed before replying, so each call is answered at most once; the local copy keeps the
  // message alive until the end.
  pending_.erase(it);
  sd_bus_message* call = pending.call.get();
  if (result != AttResult::success) {
    const std::string name(bluezErrorName(result));
    // The error name carries the meaning for bluetoothd and the text shows the raw code: a result
    // of 0x05 reads "ATT 0x05".
    sd_bus_reply_method_errorf(call, name.c_str(), "ATT 0x%02X", rawValue(result));
  } else if (pending.read) {
    (void)replyBytes(call, request.value.span());
  } else {
    sd_bus_reply_method_return(call, "");
  }
  // The response may come long after the handler returned, so the queued reply is pushed out here.
  bus_.flush();
}

// Releases the held calls without answering them. A respond() that arrives later finds no entry
// and does nothing.
void BluezGattDatabase::dropRequests() {
  pending_.clear();
}

// Finds the target of a characteristic, or null when no application has it. The pointer leads into
// a node and becomes invalid when its application is removed or its registration fails, so it
// should not be kept.
NotifyTarget* BluezGattDatabase::targetOf(const CharacteristicRef& characteristic) const {
  for (const auto& application : applications_) {
    for (const auto& node : application->characteristics) {
      if (node->target.characteristic == characteristic)
        return &node->target;
    }
  }
  return nullptr;
}

// Collects the targets of all applications, including those whose registration is unanswered and
// characteristics that do not notify. The pointers have the same limited life as the one from
// targetOf().
std::vector<NotifyTarget*> BluezGattDatabase::targets() const {
  std::vector<NotifyTarget*> out;
  for (const auto& application : applications_) {
    for (const auto& node : application->characteristics)
      out.push_back(&node->target);
  }
  return out;
}

}  // namespace korvane
