#include "bluetooth/bluetooth_keyboard.h"

#include <utility>

namespace korvane {

BluetoothKeyboard::BluetoothKeyboard(Executor& main,
                                     std::unique_ptr<Executor> queue,
                                     PeripheralManagerFactory& factory,
                                     const Clock& clock,
                                     std::unique_ptr<PairingDiagnostics> diagnostics)
    : main_(main),
      clock_(clock),
      transport_(BluetoothTransport::make(factory, *queue, clock, std::move(diagnostics))),
      queue_(std::move(queue)) {
  transport_->onChange = [this] { transportChanged(); };
  transport_->onInterruption = [this](std::string_view text) { transportInterrupted(text); };
}

BluetoothKeyboard::~BluetoothKeyboard() {
  // The transport ends on its own executor, so nothing of it runs after this.
  auto end = [this] {
    if (transport_->running())
      transport_->stop();
    transport_->onChange = nullptr;
    transport_->onInterruption = nullptr;
    transport_.reset();
  };
  if (queue_->isCurrent() || !queue_->sync(end))
    end();
}

template <class Work>
void BluetoothKeyboard::submit(Work work) {
  queue_->post([transport = std::weak_ptr<BluetoothTransport>(transport_),
                work = std::move(work)]() mutable {
    if (auto target = transport.lock())
      work(*target);
  });
}

void BluetoothKeyboard::start() {
  submit([](BluetoothTransport& transport) { transport.start(); });
}

void BluetoothKeyboard::stop() {
  auto work = [this] { transport_->stop(); };
  if (queue_->isCurrent() || !queue_->sync(work))
    work();
}

void BluetoothKeyboard::allow(const std::set<Uuid>& ids) {
  submit([ids](BluetoothTransport& transport) { transport.setAllowedHosts(ids); });
}

void BluetoothKeyboard::activate(const Uuid& id) {
  submit([id](BluetoothTransport& transport) { transport.selectHost(id); });
}

void BluetoothKeyboard::send(const Bytes& report) {
  submit([report](BluetoothTransport& transport) { transport.send(report); });
}

void BluetoothKeyboard::sendPointer(const PointerReport& report, bool /*immediate*/) {
  submit([report](BluetoothTransport& transport) { transport.sendPointer(report); });
}

void BluetoothKeyboard::sendAbsolute(const Bytes& report, bool immediate) {
  const double submittedAt = clock_.uptime();  // queue waiting shows in the motion statistics
  submit([report, immediate, submittedAt](BluetoothTransport& transport) {
    transport.sendAbsolute(report, immediate, submittedAt);
  });
}

void BluetoothKeyboard::releaseInput() {
  submit([](BluetoothTransport& transport) { transport.releaseInput(); });
}

void BluetoothKeyboard::transportChanged() {
  BluetoothSnapshot snapshot = transport_->snapshot();
  if (snapshot == lastSnapshot_)
    return;
  lastSnapshot_ = snapshot;
  main_.post([this, alive = std::weak_ptr<int>(lifetime_), snapshot = std::move(snapshot)] {
    if (alive.lock() && onChange)
      onChange(snapshot);
  });
}

void BluetoothKeyboard::transportInterrupted(std::string_view text) {
  main_.post([this, alive = std::weak_ptr<int>(lifetime_), message = std::string(text)] {
    if (alive.lock() && onInterruption)
      onInterruption(message);
  });
}

}  // namespace korvane
