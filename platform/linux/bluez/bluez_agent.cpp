/*
 * Exports a pairing agent on the bus, registers it with bluetoothd and then asks for it to be the
 * default agent. Calls that only display or end something get an empty reply, calls that ask for a
 * code are rejected, and calls that ask for consent go through pairingRequest() to
 * onPairingRequest. The object and the pending registration are held as slots, so reset() ends
 * both by releasing them, and registerAgent() can start again with the next owner.
 */
#include "platform/linux/bluez/bluez_agent.h"

#include "platform/linux/bluez/bluez_names.h"
#include "platform/linux/bluez/bluez_texts.h"
#include "platform/linux/dbus/bus_object.h"

namespace korvane {

namespace text = bluez_text;

namespace {

constexpr const char* kAgentCapability = "NoInputNoOutput";

// RegisterAgent and RequestDefaultAgent must name the same path, so both take it from here.
std::string agentPath() {
  return std::string(bluez::kObjectRoot) + "/agent";
}

}  // namespace

// sd-bus reaches us through plain functions.
struct BluezAgent::Calls {
  static int done(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
  }
  static int reject(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_errorf(m, bluez::kErrorRejected.data(), "%s",
                                      text::kPairingRejected.data());
  }
  static int authorize(sd_bus_message* m, void* userdata, sd_bus_error*) {
    return static_cast<BluezAgent*>(userdata)->pairingRequest(m);
  }
  static int registrationReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    static_cast<BluezAgent*>(userdata)->registered(reply);
    return 1;
  }

  static constexpr auto kVtable = vtable(method("Release", "", "", done),
                                         method("Cancel", "", "", done),
                                         method("DisplayPinCode", "os", "", done),
                                         method("DisplayPasskey", "ouq", "", done),
                                         // NoInputNoOutput: nothing to enter.
                                         method("RequestPinCode", "o", "s", reject),
                                         method("RequestPasskey", "o", "u", reject),
                                         method("RequestConfirmation", "ou", "", authorize),
                                         method("RequestAuthorization", "o", "", authorize),
                                         method("AuthorizeService", "os", "", authorize));
};

BluezAgent::BluezAgent(BluezBus& bus, const BluezObjects& daemon) : bus_(bus), daemon_(daemon) {}

void BluezAgent::registerAgent() {
  const std::string path = agentPath();
  // A repeated call keeps the exported object and only sends the registration again.
  if (!object_) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object_vtable(bus_.bus(), &slot, path.c_str(), bluez::kAgent.data(),
                                 Calls::kVtable.data(), this) < 0) {
      // Without the object bluetoothd would have nothing to call, so no registration is sent.
      return;
    }
    object_.reset(slot);
  }
  sd_bus_slot* slot = nullptr;
  if (sd_bus_call_method_async(bus_.bus(), &slot, daemon_.owner().c_str(), "/org/bluez",
                               bluez::kAgentManager.data(), "RegisterAgent",
                               Calls::registrationReply, this, "os", path.c_str(),
                               kAgentCapability) >= 0) {
    call_.reset(slot);
  }
  bus_.flush();
}

void BluezAgent::reset() {
  object_.reset();
  // Releasing the slot cancels the reply callback, so an answer from the old owner cannot reach
  // registered().
  call_.reset();
}

void BluezAgent::registered(sd_bus_message* reply) {
  call_.reset();
  if (sd_bus_message_is_method_error(reply, nullptr)) {
    bus_.log(std::string(text::kLogAgentFailed) + errorText(sd_bus_message_get_error(reply)));
    return;
  }
  const std::string path = agentPath();
  // Sent only after RegisterAgent has succeeded, since bluetoothd can only make a registered agent
  // the default one. The answer is not waited for.
  sd_bus_call_method_async(bus_.bus(), nullptr, daemon_.owner().c_str(), "/org/bluez",
                           bluez::kAgentManager.data(), "RequestDefaultAgent", nullptr, nullptr,
                           "o", path.c_str());
}

int BluezAgent::pairingRequest(sd_bus_message* call) {
  const char* device = nullptr;
  // The three methods routed here all begin with the device's object path, so one read serves
  // them; the passkey or service UUID that may follow stays unread. sd-bus turns a negative return
  // into an error reply.
  if (const int r = sd_bus_message_read_basic(call, 'o', &device); r < 0)
    return r;
  // The string read belongs to the message, so it is copied before being handed on.
  const std::string path = device == nullptr ? "" : device;
  // Bonding is for the moment the user is waiting for a phone, not for anyone in range later.
  if (!onPairingRequest || !onPairingRequest(path)) {
    bus_.log(std::string(text::kLogPairingRefused) + path);
    return sd_bus_reply_method_errorf(call, bluez::kErrorRejected.data(), "%s",
                                      text::kPairingRejected.data());
  }
  bus_.log(std::string(text::kLogPairingAccepted) + path);
  return sd_bus_reply_method_return(call, "");
}

}  // namespace korvane
