// Drives the transport on the simulated stack with whatever three phones and the program might do
// (subscriptions, reads, write batches, adapter states, link faults, reports, host choices) and
// checks after every step that nothing reaches a phone it must not reach (nor input a phone the
// program did not choose), that the queues stay bounded, and at the end that a released, flowing
// link leaves nothing pressed on any phone.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "bluetooth/bluetooth_transport.h"
#include "bluetooth/pairing_diagnostics.h"
#include "core/absolute_pointer_report.h"
#include "core/keyboard_report.h"
#include "core/pointer_report.h"
#include "platform/sim/silent_system_log.h"
#include "platform/sim/sim_peripheral.h"
#include "runtime/virtual_executor.h"
#include "runtime/wall_clock.h"

namespace korvane {
namespace {

// Turns the fuzzer's bytes into choices. Past the end it yields zeros, so a step that runs out of
// input midway still completes; more() is what ends the run.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  [[nodiscard]] bool more() const { return at_ < size_; }
  uint8_t byte() { return more() ? data_[at_++] : 0; }
  // Every read is its own statement: the order of operands and arguments is unspecified.
  int16_t word() {
    const uint8_t low = byte();
    const uint8_t high = byte();
    return static_cast<int16_t>(low | (high << 8));
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// Names the broken invariant by its line before aborting.
void checkAt(bool ok, int line) {
  if (ok)
    return;
  std::fprintf(stderr, "invariant broken at central_requests.cpp:%d\n", line);
  std::abort();
}
// A macro, so that __LINE__ is the line of the failed check and not one inside checkAt.
#define check(ok) checkAt((ok), __LINE__)

enum class Kind { keyboard, pointer, absolute, other };

// What an input report characteristic carries, from its own UUID and Report Reference, so that
// notifications on the handles of an earlier database are judged too.
Kind kind(const GattCharacteristic& characteristic) {
  if (characteristic.uuid == gattUuid(0x2A22))
    return Kind::keyboard;
  if (characteristic.uuid != gattUuid(0x2A4D))
    return Kind::other;
  // The value is the report ID followed by the report type, where 1 means input. An output report
  // such as {1, 2} matches none of these and ends as other.
  for (const auto& d : characteristic.descriptors) {
    if (d.value == Bytes{1, 1})
      return Kind::keyboard;
    if (d.value == Bytes{2, 1})
      return Kind::pointer;
    if (d.value == Bytes{3, 1})
      return Kind::absolute;
  }
  return Kind::other;
}

// Tells whether a report leaves nothing pressed. For an absolute report only the button byte
// counts, since a position is not something held; the size is compared first so that report[0]
// exists.
bool neutral(const Bytes& report, Kind of) {
  switch (of) {
    case Kind::keyboard:
      return report == KeyboardReport::released();
    case Kind::pointer:
      return report == PointerReport::released();
    case Kind::absolute:
      return report.size() == AbsolutePointerReport::kSize && report[0] == 0;
    case Kind::other:
      break;
  }
  return false;
}

class Harness {
 public:
  Harness() : stack_(timeline_) {
    auto diagnostics = std::make_unique<PairingDiagnostics>(
        log_, timeline_.makeExecutor("diagnostics"), std::nullopt, wallClock_);
    transport_ = BluetoothTransport::make(stack_, *queue_, timeline_, std::move(diagnostics));
    for (char letter : {'A', 'B', 'C'}) {
      std::array<uint8_t, 16> bytes{};
      bytes.fill(static_cast<uint8_t>(letter));
      phones_.push_back(&stack_.central(Uuid(bytes)));
    }
    transport_->start();
    settle();
  }
  // The harness lets go of the transport while the queue it was given still runs, and stops the
  // queue only afterwards.
  ~Harness() {
    transport_.reset();
    queue_->stop();
  }

  // Takes the snapshot, performs one action picked by the first byte, settles and then checks. The
  // snapshot has to come before the action, because checkStep judges the new notifications against
  // the state on both sides of it.
  void step(Reader& in) {
    before_ = snapshot();
    switch (in.byte() % 15) {
      case 0: {
        auto& p = phone(in.byte());
        subscribe(p, characteristic(in.byte()));
        break;
      }
      case 1: {
        auto& p = phone(in.byte());
        p.unsubscribe(characteristic(in.byte()));
        break;
      }
      case 2: {
        auto& p = phone(in.byte());
        const auto c = characteristic(in.byte());
        p.read(c, in.byte() % 16);
        break;
      }
      case 3: {
        auto& p = phone(in.byte());
        // One to three writes. The low three bits of shape, when zero, give a wrong offset of 1,
        // and the next two bits give the length: 0x18 means offset 1 and three bytes, each from 0
        // to 3.
        std::vector<SimWrite> batch(1 + in.byte() % 3);
        for (auto& w : batch) {
          w.characteristic = characteristic(in.byte());
          const uint8_t shape = in.byte();
          w.offset = shape % 8 == 0 ? 1 : 0;
          for (int i = 0; i < (shape >> 3) % 4; ++i)
            w.value.push_back(in.byte() % 4);
        }
        p.write(batch);
        break;
      }
      case 4:
        stack_.setState(static_cast<PeripheralState>(in.byte() % 6));
        break;
      case 5: {
        auto& p = phone(in.byte());
        const double seconds = in.byte() * 0.01;
        p.blockLink(seconds);
        // Faults may overlap, so the latest end is kept: a fault until 3.5 s is not shortened by a
        // later one that ends at 1.6 s.
        faultEnd_ = std::max(faultEnd_, timeline_.uptime() + seconds);
        break;
      }
      case 6: {
        // Braced initializers are evaluated left to right, so these two reads keep their order
        // even within one statement.
        Bytes report{in.byte(), 0, static_cast<uint8_t>(in.byte() % 8), 0, 0, 0, 0, 0};
        transport_->send(report);
        break;
      }
      case 7: {
        const uint8_t buttons = in.byte();
        // Widened before multiplying: 32767 * 8 = 262136 no longer fits in 16 bits, so dx can
        // exceed what one 16-bit field holds, while dy stays within it.
        const int64_t dx = int64_t{in.word()} * 8;
        const int16_t dy = in.word();
        const auto wheel = static_cast<int8_t>(in.byte());
        transport_->sendPointer(PointerReport(buttons, dx, dy, wheel, 0));
        break;
      }
      case 8: {
        const double x = in.byte() / 255.0;
        const double y = in.byte() / 255.0;
        if (auto report = AbsolutePointerReport::data(x, y, in.byte())) {
          transport_->sendAbsolute(*report, in.byte() % 2 == 1, std::nullopt);
        }
        break;
      }
      case 9:
        transport_->releaseInput();
        break;
      case 10: {
        const uint8_t which = in.byte();
        // A remainder of 3 by four means no host; otherwise phone() takes the remainder by three.
        // So 7 selects none and 4 selects the second phone.
        const auto id = which % 4 == 3 ? std::nullopt : std::optional<Uuid>(phone(which).id());
        // A phone that is not allowed is still requested below, but it does not become the
        // expected choice; chosen_ then keeps its former value.
        if (!id || transport_->allowedHosts().contains(*id))
          chosen_ = id;
        transport_->selectHost(id);
        break;
      }
      case 11: {
        // The low three bits stand for the three phones: 5 allows the first and the third, and 0
        // allows none.
        const uint8_t mask = in.byte();
        std::set<Uuid> ids;
        for (std::size_t i = 0; i < phones_.size(); ++i) {
          if (mask & (1u << i))
            ids.insert(phones_[i]->id());
        }
        // Disallowing the host clears the program's choice with it.
        if (const auto& selected = transport_->peers().selectedID();
            selected && !ids.contains(*selected)) {
          chosen_.reset();
        }
        transport_->setAllowedHosts(ids);
        break;
      }
      case 12:
        timeline_.advance(in.byte() * 0.001);
        break;
      case 13:
        phone(in.byte()).disconnect();
        break;
      case 14:
        // Stays set for the rest of the run, and from here on checkStep no longer demands that
        // each request was answered.
        restarted_ = true;
        transport_->stop();
        transport_->start();
        break;
    }
    settle();
    checkStep();
  }

  // Forwarding ends; once every fault is over, no phone is left holding anything.
  void finish() {
    transport_->releaseInput();
    // Waits out the longest fault and two seconds more. With uptime 1.0 and a fault until 3.5 this
    // advances 4.5 s; if the faults are already over, the max keeps the difference from going
    // negative.
    timeline_.advance(std::max(0.0, faultEnd_ - timeline_.uptime()) + 2.0);
    checkStep();
    const auto& c = transport_->characteristics();
    for (auto* p : phones_) {
      const bool report = transport_->protocolModeOf(p->id()) == 1;
      for (const auto& on : {c.input, c.bootInput, c.pointerInput, c.absoluteInput}) {
        if (!on || !p->isSubscribed(on))
          continue;
        // Outside protocol mode 1 a phone gets no pointer or absolute reports, so its last one may
        // date from before the mode changed and says nothing about the release.
        if (!report && (on == c.pointerInput || on == c.absoluteInput))
          continue;
        const auto last = lastSince(*p, on);
        if (last)
          check(neutral(*last, kind(*on)));
      }
    }
  }

 private:
  struct State {
    std::set<Uuid> allowed;
    std::map<Uuid, uint8_t> modes;
    std::optional<Uuid> selected;
    std::optional<Uuid> chosen;  // the program's last choice of host, if it made one
  };

  State snapshot() const {
    State s{transport_->allowedHosts(), {}, transport_->peers().selectedID(), chosen_};
    for (auto* p : phones_)
      s.modes[p->id()] = transport_->protocolModeOf(p->id());
    return s;
  }

  SimCentral& phone(uint8_t which) { return *phones_[which % phones_.size()]; }

  // Any characteristic of the current database, or none (a stale or absent handle).
  CharacteristicRef characteristic(uint8_t which) const {
    const auto all = stack_.characteristics();
    if (all.empty() || which % 16 >= all.size())
      return nullptr;
    return all[which % 16];
  }

  // Remembers how many notifications existed when the subscription was accepted, so that lastSince
  // ignores what the phone received under an earlier one.
  void subscribe(SimCentral& p, const CharacteristicRef& c) {
    if (p.subscribe(c))
      since_[{p.id(), c.get()}] = stack_.notifications().size();
  }

  std::optional<Bytes> lastSince(const SimCentral& p, const CharacteristicRef& on) const {
    auto it = since_.find({p.id(), on.get()});
    const std::size_t from = it == since_.end() ? 0 : it->second;
    const auto& all = stack_.notifications();
    // Searches from the newest back. Counting i one above the index lets the unsigned loop stop at
    // zero without wrapping.
    for (std::size_t i = all.size(); i > from; --i) {
      if (all[i - 1].central == p.id() && all[i - 1].characteristic == on)
        return all[i - 1].value;
    }
    return std::nullopt;
  }

  void settle() { timeline_.runReady(); }

  void checkStep() {
    const State after = snapshot();
    check(stack_.strays().empty());
    check(stack_.badResponses() == 0);
    if (!restarted_)
      check(stack_.unanswered() == 0);
    check(transport_->outbox().pending().size() <=
          static_cast<std::size_t>(BluetoothTransport::kKeyboardCapacity));
    check(transport_->pointerOutbox().pending().size() <=
          static_cast<std::size_t>(BluetoothTransport::kPointerCapacity));
    check(transport_->absolutePending().pending().size() <= 64);

    const auto& all = stack_.notifications();
    // Starts where the last check stopped, so each notification is judged once, against the
    // snapshots around the step that produced it.
    for (std::size_t i = checked_; i < all.size(); ++i) {
      const auto& n = all[i];
      const Kind of = kind(*n.characteristic);
      check(of != Kind::other);  // only input reports are ever notified
      // Allowed on both sides of the step: a phone just added or just removed may receive nothing
      // but neutral reports during it.
      const bool allowed = before_.allowed.contains(n.central) && after.allowed.contains(n.central);
      if (!allowed)
        check(neutral(n.value, of));
      // Input itself goes to the host only.
      if (!neutral(n.value, of)) {
        // A step can change the selection, and reports may go out before or after the change, so
        // either host is accepted.
        check(before_.selected == n.central || after.selected == n.central);
        // Once the program chose a phone, no other one gets input meant for it.
        if (before_.chosen && before_.chosen == after.chosen)
          check(*before_.chosen == n.central);
      }
      if (of == Kind::pointer || of == Kind::absolute) {
        check(before_.modes.at(n.central) == 1 || after.modes.at(n.central) == 1);
      }
    }
    checked_ = all.size();
  }

  // The order of the members matters: the timeline comes first because the queue and the stack are
  // built from it, and the transport comes after the objects it was given, so it is never outlived
  // by a shorter-lived one.
  VirtualTimeline timeline_;
  std::unique_ptr<VirtualExecutor> queue_ = timeline_.makeExecutor("bluetooth");
  SilentSystemLog log_;
  SystemWallClock wallClock_;
  SimPeripheralStack stack_;
  std::shared_ptr<BluetoothTransport> transport_;
  std::vector<SimCentral*> phones_;
  std::map<std::pair<Uuid, const GattCharacteristic*>, std::size_t> since_;
  State before_;
  std::size_t checked_ = 0;
  double faultEnd_ = 0;
  bool restarted_ = false;
  std::optional<Uuid> chosen_;
};

}  // namespace
}  // namespace korvane

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  korvane::Reader in(data, size);
  korvane::Harness harness;
  // The cap bounds the time one input can take, however long it is. The harness is local, so no
  // state passes from one input to the next.
  for (int steps = 0; in.more() && steps < 400; ++steps)
    harness.step(in);
  harness.finish();
  return 0;
}
