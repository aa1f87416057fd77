#include "bluetooth/bluetooth_keyboard.h"

#include <algorithm>
#include <utility>

namespace korvane {

namespace {
// A report taken at the same instant is not one taken since.
constexpr double kSlotTolerance = 1e-6;
}  // namespace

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
    slot_.cancel();
    held_.clear();
    if (transport_->running())
      transport_->stop();
    transport_->onChange = nullptr;
    transport_->onInterruption = nullptr;
    transport_.reset();
  };
  if (queue_->isCurrent() || !queue_->sync(end))
    end();
}

void BluetoothKeyboard::submit(InputBatch::Entry entry) {
  bool urgent = false;
  const bool resting =
      inbox_.update([&](InputBatch& batch) { urgent = batch.add(std::move(entry), buttons_); });
  const bool now = urgent && !urgent_.exchange(true);
  if (!now && !resting)
    return;  // the Bluetooth executor is awake and takes it at its next slot, or a pull is posted
  // Work queued here after the facade has gone finds the transport gone and touches nothing.
  queue_->post([this, transport = std::weak_ptr<BluetoothTransport>(transport_), now] {
    if (!transport.lock())
      return;
    if (now)
      urgent_.store(false);
    pace(false);
  });
}

bool BluetoothKeyboard::pull(bool atSlot) {
  const bool took = inbox_.take([this](InputBatch& batch) {
    for (const auto& entry : batch.entries()) {
      if (InputBatch::isMove(entry)) {
        held_.hold(entry);
        continue;
      }
      if (entry.kind != InputBatch::Kind::keyboard)
        sendHeld();
      apply(entry);
    }
    batch.clear();
  });
  if (atSlot)
    sendHeld();
  return took;
}

void BluetoothKeyboard::sendHeld() {
  for (const auto& entry : held_.entries())
    apply(entry);
  held_.clear();
}

void BluetoothKeyboard::pace(bool atSlot) {
  // Woken from rest, a move goes at once: nothing has used the link for a slot.
  bool send = atSlot || !slot_.active();
  const double now = clock_.uptime();
  if (atSlot) {
    // One position a slot: one the transport sent by itself since the last slot (when the link
    // had room again after a refusal) has used this slot's share; another would crowd the event.
    const auto next = transport_->nextSendSlot();
    const auto& last = transport_->absolutePending().lastAccepted();
    if (next && last && *last > movedAt_ + kSlotTolerance &&
        *last > now - (*next - now) + kSlotTolerance) {
      send = false;
    }
  }
  const bool took = pull(send);
  if (send)
    movedAt_ = now;
  const auto at = transport_->nextSendSlot();
  if (!at)
    sendHeld();  // nothing paces this host: moves go as they come
  if (slot_.active())
    return;  // the next slot takes the rest
  if (at && (took || !held_.empty())) {
    // Motion is flowing: what comes next waits for the slot, merged, rather than waking us.
    slot_.start(*queue_, std::max(0.0, *at - clock_.uptime()), BluetoothTransport::kTimerLeeway,
                [this] { pace(true); });
    return;
  }
  if (!inbox_.rest()) {
    queue_->post([this, transport = std::weak_ptr<BluetoothTransport>(transport_)] {
      if (transport.lock())
        pace(false);
    });
  }
}

void BluetoothKeyboard::apply(const InputBatch::Entry& entry) {
  auto& transport = *transport_;
  switch (entry.kind) {
    case InputBatch::Kind::start:
      transport.start();
      break;
    case InputBatch::Kind::allow:
      transport.setAllowedHosts(entry.hosts);
      break;
    case InputBatch::Kind::activate:
      transport.selectHost(entry.host);
      break;
    case InputBatch::Kind::keyboard:
      transport.send(entry.report);
      break;
    case InputBatch::Kind::pointer:
      transport.sendPointer(entry.pointer);
      break;
    case InputBatch::Kind::absolute:
      transport.sendAbsolute(entry.report, entry.immediate, entry.submittedAt);
      break;
    case InputBatch::Kind::release:
      transport.releaseInput();
      break;
  }
}

void BluetoothKeyboard::start() {
  submit(InputBatch::start());
}

void BluetoothKeyboard::stop() {
  // What was submitted before the stop goes out before it.
  auto work = [this] {
    (void)pull(true);
    transport_->stop();
  };
  if (queue_->isCurrent() || !queue_->sync(work))
    work();
}

void BluetoothKeyboard::allow(const std::set<Uuid>& ids) {
  submit(InputBatch::allow(ids));
}

void BluetoothKeyboard::activate(const Uuid& id) {
  submit(InputBatch::activate(id));
}

void BluetoothKeyboard::send(const Bytes& report) {
  submit(InputBatch::keyboard(report));
}

void BluetoothKeyboard::sendPointer(const PointerReport& report, bool /*immediate*/) {
  submit(InputBatch::pointer(report));
}

void BluetoothKeyboard::sendAbsolute(const Bytes& report, bool immediate) {
  // Waiting in the batch shows in the motion statistics.
  submit(InputBatch::absolute(report, immediate, clock_.uptime()));
}

void BluetoothKeyboard::releaseInput() {
  submit(InputBatch::release());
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
