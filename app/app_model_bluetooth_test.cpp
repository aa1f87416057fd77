#include <gtest/gtest.h>

#include <memory>

#include "app/app_texts.h"
#include "bluetooth/bluetooth_keyboard.h"
#include "bluetooth/hid_database.h"
#include "bluetooth/pairing_diagnostics.h"
#include "platform/sim/sim_peripheral.h"
#include "tests/support/app_model_fixture.h"

namespace korvane {
namespace {

using namespace testing;  // NOLINT: the fixture's phones and screens

// The model over the real Bluetooth facade on the simulated stack: snapshots, allowed phones and
// stops travel through the facade's executor hops as in the application.
class ModelOverFacadeTest : public AppModelFixture {
 public:
  ModelOverFacadeTest() {
    makeBluetooth = [this] {
      auto keyboard = std::make_unique<BluetoothKeyboard>(
          *main, timeline.makeExecutor("bluetooth"), stack, timeline,
          std::make_unique<PairingDiagnostics>(bluetoothLog));
      return keyboard;
    };
  }

  // The model and its facade go before the stack they use.
  ~ModelOverFacadeTest() override { model.reset(); }

  // The phone subscribes to the keyboard, pointer and absolute pointer inputs.
  void subscribe(const Uuid& id) {
    auto& phone = stack.central(id);
    const Uuid report = gattUuid(0x2A4D);
    for (uint8_t reportId : std::initializer_list<uint8_t>{1, 2, 3}) {
      const auto input = stack.characteristic(report, Bytes{reportId, HidDatabase::kInputReport});
      ASSERT_TRUE(input);
      ASSERT_TRUE(phone.subscribe(input));
    }
    timeline.runReady();
  }

  RecordingSystemLog bluetoothLog;
  SimPeripheralStack stack{timeline};
};

TEST_F(ModelOverFacadeTest, SubscribedPhoneBecomesReadyAndEnterable) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())});
  start();
  EXPECT_TRUE(model->connection().running);
  subscribe(kPhoneA);
  EXPECT_EQ(model->connection().readyIDs(), (std::set<Uuid>{kPhoneA}));
  EXPECT_EQ(model->status(model->settings().devices[0]), app_text::kStatusReady);
  EXPECT_TRUE(crossBottomEdge(900));
}

// A restart drops every subscription; with automatic reconnection off the phone must still be
// let in when it subscribes again, since the restart itself was the user's action.
TEST_F(ModelOverFacadeTest, RestartLetsPhonesReconnectWithAutoReconnectOff) {
  storeDevices({RememberedDevice(kPhoneA, "A", true, underPrimary())}, true, false);
  start();
  subscribe(kPhoneA);
  ASSERT_EQ(model->connection().readyIDs(), (std::set<Uuid>{kPhoneA}));

  model->restartBluetooth();
  timeline.runReady();
  EXPECT_TRUE(model->connection().readyIDs().empty());
  subscribe(kPhoneA);
  EXPECT_EQ(model->status(model->settings().devices[0]), app_text::kStatusReady);
  EXPECT_TRUE(crossBottomEdge(900));
}

TEST_F(ModelOverFacadeTest, ShutdownStopsTheTransportBeforeReturning) {
  start();
  ASSERT_TRUE(stack.manager() && stack.manager()->isAdvertising());
  model->shutdown();
  EXPECT_FALSE(stack.manager() && stack.manager()->isAdvertising());
}

}  // namespace
}  // namespace korvane
