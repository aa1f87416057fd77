/*
 * Publishes an LE advertisement as a D-Bus object and registers it with bluetoothd, which reads
 * the properties from the data kept by start(). Registration is asynchronous: start() and renew()
 * send the call and set registering_, and registered() takes the answer and settles advertising_.
 * A stop() that comes in between is only noted, and carried out once the answer is in. unexport()
 * leaves the object in place while a registration is in flight, as bluetoothd may still have to
 * read it.
 */
#include "platform/linux/bluez/bluez_advertisement.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_texts.h"
#include "platform/linux/dbus/bus_object.h"
#include "platform/linux/dbus/bus_variant.h"

namespace korvane {

namespace text = bluez_text;

namespace {

constexpr uint16_t kKeyboardAppearance = 0x03C1;
constexpr const char* kAdvertisementType = "peripheral";

}  // namespace

// sd-bus reaches us through plain functions.
struct BluezAdvertisement::Calls {
  static int type(sd_bus_message* m, const BluezAdvertisement&) {
    return appendText(m, kAdvertisementType);
  }
  static int uuids(sd_bus_message* m, const BluezAdvertisement& self) {
    std::vector<std::string> uuids;
    // data_ is empty until the first start(); the list is then empty too, which is not an error.
    if (self.data_) {
      for (const auto& u : self.data_->serviceUuids)
        uuids.push_back(busUuid(u));
    }
    return appendTexts(m, uuids);
  }
  static int name(sd_bus_message* m, const BluezAdvertisement& self) {
    return appendText(m, self.data_ ? self.data_->localName : "");
  }
  static int appearance(sd_bus_message* m, const BluezAdvertisement&) {
    return appendUint16(m, kKeyboardAppearance);
  }
  static int discoverable(sd_bus_message* m, const BluezAdvertisement&) {
    return appendBool(m, true);
  }
  static int release(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BluezAdvertisement*>(userdata);
    self->bus_.log(text::kLogAdvertisementReleased);
    // Cleared so that a later stop() sends no UnregisterAdvertisement for a registration
    // bluetoothd has already given up.
    self->advertising_ = false;
    const int r = sd_bus_reply_method_return(m, "");
    self->released();
    return r;
  }
  static int registrationReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<BluezAdvertisement*>(userdata)->registered(reply);
    return 1;
  }

  // sd-bus keeps a pointer to this table instead of copying it, so it needs static storage.
  static constexpr auto kVtable =
      vtable(constProperty("Type", "s", propertyGetter<type>),
             constProperty("ServiceUUIDs", "as", propertyGetter<uuids>),
             constProperty("LocalName", "s", propertyGetter<name>),
             constProperty("Appearance", "q", propertyGetter<appearance>),
             constProperty("Discoverable", "b", propertyGetter<discoverable>),
             method("Release", "", "", release));
};

BluezAdvertisement::BluezAdvertisement(BluezBus& bus, const BluezDaemon& daemon, std::string path)
    : bus_(bus), daemon_(daemon), path_(std::move(path)) {}

BluezAdvertisement::~BluezAdvertisement() = default;

void BluezAdvertisement::start(const AdvertisementData& data) {
  data_ = data;
  stopRequested_ = false;
  // Nothing is sent when already advertising; success is reported before start() returns.
  if (advertising_) {
    if (onStarted)
      onStarted(std::nullopt);
    return;
  }
  const std::string& path = path_;
  // Exported before the registration call, because bluetoothd reads the object's properties while
  // handling that call. An object still there from an earlier start() is used again.
  if (!object_) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus_.bus(), &slot, path.c_str(), bluez::kAdvertisement.data(),
                                 Calls::kVtable.data(), this) >= 0) {
      object_.reset(slot);
    }
  }
  sd_bus_slot* slot = nullptr;
  // The final 0 is the entry count of a{sv}: no options are passed. A negative result means the
  // call was not queued, so no reply will come and the failure is reported here.
  if (sd_bus_call_method_async(bus_.bus(), &slot, daemon_.owner().c_str(),
                               daemon_.adapterPath().c_str(), bluez::kAdvertisingManager.data(),
                               "RegisterAdvertisement", Calls::registrationReply, this, "oa{sv}",
                               path.c_str(), 0) < 0) {
    if (onStarted)
      onStarted(PeripheralError{std::string(text::kNoReplyText)});
    return;
  }
  call_.reset(slot);
  registering_ = true;
  bus_.flush();
}

void BluezAdvertisement::renew() {
  const std::string adapter = daemon_.adapterPath();
  // advertising_ stays true throughout a renewal, so it is registering_ that keeps a second
  // renew() from starting another one.
  if (!advertising_ || registering_ || bus_.bus() == nullptr || daemon_.owner().empty() ||
      adapter.empty()) {
    return;
  }
  // bluetoothd answers in order: the old registration is gone before the new one is read.
  const std::string& path = path_;
  sd_bus_call_method_async(bus_.bus(), nullptr, daemon_.owner().c_str(), adapter.c_str(),
                           bluez::kAdvertisingManager.data(), "UnregisterAdvertisement", nullptr,
                           nullptr, "o", path.c_str());
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_method_async(bus_.bus(), &slot, daemon_.owner().c_str(), adapter.c_str(),
                               bluez::kAdvertisingManager.data(), "RegisterAdvertisement",
                               Calls::registrationReply, this, "oa{sv}", path.c_str(), 0) < 0) {
    // The unregistration went out first, so the advertisement counts as gone. registering_ is
    // still false here, which lets unexport() drop the object.
    advertising_ = false;
    bus_.log(std::string(text::kLogAdvertisementRenewFailed) + std::string(text::kNoReplyText));
    unexport();
    return;
  }
  call_.reset(slot);
  registering_ = true;
  renewing_ = true;
  bus_.flush();
}

void BluezAdvertisement::registered(sd_bus_message* reply) {
  call_.reset();
  // Must be false before unexport() and stop() below: the first would keep the object, and the
  // second would only set stopRequested_ again.
  registering_ = false;
  // Read and cleared in one step, so that the next registration is not taken for a renewal.
  const bool renewal = std::exchange(renewing_, false);
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    const std::string description = errorText(sd_bus_message_get_error(reply));
    advertising_ = false;
    unexport();
    if (renewal) {
      bus_.log(std::string(text::kLogAdvertisementRenewFailed) + description);
    } else if (onStarted) {
      onStarted(PeripheralError{description});
    }
    return;
  }
  advertising_ = true;
  if (renewal)
    bus_.log(text::kLogAdvertisementRenewed);
  // A stop() made while waiting takes effect now. After a start(), onStarted still reports
  // success, although isAdvertising() is already false by then.
  if (stopRequested_)
    stop();
  if (!renewal && onStarted)
    onStarted(std::nullopt);
}

void BluezAdvertisement::stop() {
  if (registering_) {
    stopRequested_ = true;
    return;
  }
  if (!advertising_)
    return;
  advertising_ = false;
  // With the bus, the daemon or the adapter gone there is nobody to tell, and only the local state
  // is cleaned up.
  if (const std::string adapter = daemon_.adapterPath();
      bus_.bus() != nullptr && !daemon_.owner().empty() && !adapter.empty()) {
    const std::string& path = path_;
    sd_bus_call_method_async(bus_.bus(), nullptr, daemon_.owner().c_str(), adapter.c_str(),
                             bluez::kAdvertisingManager.data(), "UnregisterAdvertisement", nullptr,
                             nullptr, "o", path.c_str());
  }
  unexport();
  bus_.flush();
}

void BluezAdvertisement::drop() {
  if (registering_) {
    // Letting go of the slot cancels the reply callback, so registered() cannot run for this call
    // later.
    call_.reset();
    registering_ = false;
    // An interrupted renewal fails without a callback, because its start() was answered long
    // before.
    if (!std::exchange(renewing_, false) && onStarted)
      onStarted(PeripheralError{std::string(text::kNotPoweredOn)});
  }
  stop();
  // stop() returns early when nothing was advertised, as after a first registration cut short
  // above; the object still has to go.
  unexport();
}

void BluezAdvertisement::withdraw() {
  // With registering_ cleared, stop() does not put the work off until an answer arrives.
  stopRequested_ = false;
  registering_ = false;
  renewing_ = false;
  stop();
}

void BluezAdvertisement::released() {
  // The object goes once the call on it has been answered.
  bus_.executor().post(lifetime_.wrap([this] { unexport(); }));
}

void BluezAdvertisement::unexport() {
  // A start() may come between a Release and the unexport() posted for it, and its registration
  // uses the same object.
  if (!registering_)
    object_.reset();
}

}  // namespace korvane
