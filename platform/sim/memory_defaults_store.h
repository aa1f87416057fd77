#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/defaults_store.h"

namespace korvane {

// Defaults kept in memory for tests and the virtual-phone mode. Set `writable` to false to make
// every write fail the way a full or read-only disk does.
class MemoryDefaultsStore final : public DefaultsStore {
 public:
  static constexpr std::string_view kNotWritable = "the defaults store is not writable";

  bool writable = true;

  [[nodiscard]] std::optional<Value> object(std::string_view key) const override {
    auto it = values_.find(key);
    if (it == values_.end())
      return std::nullopt;
    return it->second;
  }
  [[nodiscard]] bool set(std::string_view key, Value value) override {
    if (!checkWritable())
      return false;
    values_.insert_or_assign(std::string(key), std::move(value));
    return true;
  }
  [[nodiscard]] bool remove(std::string_view key) override {
    if (!checkWritable())
      return false;
    if (auto it = values_.find(key); it != values_.end())
      values_.erase(it);
    return true;
  }
  [[nodiscard]] std::string error() const override { return error_; }

  [[nodiscard]] const std::map<std::string, Value, std::less<>>& values() const { return values_; }

 private:
  bool checkWritable() {
    error_ = writable ? "" : std::string(kNotWritable);
    return writable;
  }

  std::map<std::string, Value, std::less<>> values_;
  std::string error_;
};

}  // namespace korvane
