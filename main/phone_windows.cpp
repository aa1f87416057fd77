#include "main/phone_windows.h"

#include <QString>
#include <string>
#include <utility>

namespace korvane {

PhoneWindows::PhoneWindows(Executor& main, const Clock& clock, std::vector<Uuid> ids)
    : main_(main), ids_(std::move(ids)) {
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    const std::string title = std::string(phone_text::kWindowTitle) + std::to_string(i + 1);
    auto& window = *windows_.emplace_back(
        std::make_unique<VirtualPhoneWindow>(QString::fromStdString(title), clock));
    window.open(static_cast<int>(i));
  }
}

PhoneWindows::~PhoneWindows() = default;

void PhoneWindows::attach(std::size_t index, VirtualCentral& central, Executor& bluetooth) {
  if (index >= ids_.size())
    return;
  auto frames = std::make_shared<std::size_t>(0);  // the phone's gestures already handed over
  central.onReport = [this, index, frames, log = std::move(central.onReport),
                      alive = alive_](const VirtualPhone& phone) {
    if (log)
      log(phone);
    main_.post([this, index, alive, frame = PhoneFrame::of(phone, *frames)]() mutable {
      if (!alive.expired())
        windows_[index]->show(std::move(frame));
    });
  };
  central.onLink = [this, index, alive = alive_](const PhoneLink& link) {
    main_.post([this, index, alive, link] {
      if (!alive.expired())
        windows_[index]->setLink(link);
    });
  };
  // The window exists (made before the queue was asked to make the phones) and is only touched
  // on the main executor: its buttons are wired from there.
  main_.post([this, index, alive = alive_, &central, &bluetooth, link = central.linkState()] {
    if (alive.expired())
      return;
    auto& window = *windows_[index];
    window.setLink(link);
    window.onSuspend = [&central, &bluetooth](bool suspended) {
      bluetooth.post([&central, suspended] { (void)central.setSuspended(suspended); });
    };
    window.onBootMode = [&central, &bluetooth](bool boot) {
      bluetooth.post([&central, boot] { (void)central.setBootMode(boot); });
    };
  });
}

void PhoneWindows::update(const AppModel& model) {
  const auto text = [](std::string_view t) {
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
  };
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    auto& window = *windows_[i];
    const RememberedDevice* device = nullptr;
    for (const auto& d : model.settings().devices) {
      if (d.id == ids_[i])
        device = &d;
    }
    window.setTitle(device != nullptr
                        ? QString::fromStdString(device->name)
                        : text(std::string(phone_text::kWindowTitle) + std::to_string(i + 1)));
    // The add page names a candidate by the first characters of its id.
    const std::string added = std::string(phone_text::kAddHint) +
                              std::string(phone_text::kCandidateLabel) +
                              ids_[i].uuidString().substr(0, phone_text::kCandidateIdLength) +
                              std::string(phone_text::kAddHintEnd);
    window.setHint(model.activeID() == ids_[i] ? text(phone_text::kActiveHint)
                   : device != nullptr         ? text(phone_text::kCrossHint)
                                               : text(added));
  }
}

}  // namespace korvane
