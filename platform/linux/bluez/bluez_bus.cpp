/*
 * Holds the system-bus connection and the log behind one object. While there is no connection,
 * bus() gives null and flush() does nothing, so callers need no check before flushing.
 */
#include "platform/linux/bluez/bluez_bus.h"

#include <cctype>
#include <utility>

#include "platform/linux/bluez/bluez_texts.h"

namespace korvane {

BluezBus::BluezBus(Executor& executor, SystemLog& log) : executor_(executor), log_(log) {}

bool BluezBus::open(std::function<void()> onClosed) {
  connection_ = BusConnection::openSystem(executor_);
  if (!connection_)
    return false;
  connection_->onClosed = std::move(onClosed);
  return true;
}

void BluezBus::close() {
  connection_.reset();
}

sd_bus* BluezBus::bus() const {
  return connection_ ? connection_->bus() : nullptr;
}

void BluezBus::flush() {
  if (connection_)
    connection_->flushSoon();
}

void BluezBus::log(std::string_view line) const {
  log_.write(bluez_text::kLogCategory, LogLevel::defaultLevel, line);
}

std::string busUuid(const Uuid& uuid) {
  std::string out = uuid.uuidString();
  // The cast matters: tolower() is undefined for a negative char.
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string errorText(const sd_bus_error* error) {
  if (error == nullptr)
    return std::string(bluez_text::kNoReplyText);
  // The message is preferred, then the error name. An error with an empty message and the name
  // "org.bluez.Error.Failed" gives that name.
  if (error->message != nullptr && *error->message != '\0')
    return error->message;
  if (error->name != nullptr)
    return error->name;
  return std::string(bluez_text::kNoReplyText);
}

}  // namespace korvane
