#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/bytes.h"

namespace korvane {

// The keys under which the program keeps its user defaults.
namespace defaults_key {
inline constexpr std::string_view kSharingPreferences = "sharingPreferences.v1";
inline constexpr std::string_view kMenuBarIntroduced = "menuBarIntroduced.v1";
// Written by earlier versions; read once when the preferences record is unusable, never deleted.
inline constexpr std::string_view kPreferredHostID = "preferredHostID";
inline constexpr std::string_view kHostAliases = "hostAliases";
inline constexpr std::string_view kPointerSpeed = "pointerSpeed";
inline constexpr std::string_view kScrollSpeed = "scrollSpeed";
inline constexpr std::string_view kReverseScroll = "reverseScroll";
}  // namespace defaults_key

// The user's defaults: a few small typed values by key, kept across launches.
//
// Lives on the main executor; every call comes from there and returns at once (writes reach the
// backing store before they return). Reads answer std::nullopt when the key is absent or holds a
// value of another type; they never fail otherwise. Writes answer false when the value was not
// stored; the store then holds what it held before and error() says why. Nothing is thrown.
class DefaultsStore {
 public:
  using StringMap = std::map<std::string, std::string>;
  // Data is kept byte for byte; strings are UTF-8.
  using Value = std::variant<Bytes, std::string, bool, double, int64_t, StringMap>;

  virtual ~DefaultsStore() = default;

  [[nodiscard]] virtual std::optional<Value> object(std::string_view key) const = 0;
  [[nodiscard]] virtual bool set(std::string_view key, Value value) = 0;
  // Removing an absent key succeeds.
  [[nodiscard]] virtual bool remove(std::string_view key) = 0;
  // Why the last write failed; empty after a successful one.
  [[nodiscard]] virtual std::string error() const = 0;

  [[nodiscard]] bool contains(std::string_view key) const { return object(key).has_value(); }
  [[nodiscard]] std::optional<Bytes> data(std::string_view key) const { return get<Bytes>(key); }
  [[nodiscard]] std::optional<std::string> string(std::string_view key) const {
    return get<std::string>(key);
  }
  [[nodiscard]] std::optional<bool> boolValue(std::string_view key) const { return get<bool>(key); }
  [[nodiscard]] std::optional<int64_t> integer(std::string_view key) const {
    return get<int64_t>(key);
  }
  [[nodiscard]] std::optional<StringMap> dictionary(std::string_view key) const {
    return get<StringMap>(key);
  }
  // An integer reads as a double too: a number written without a fraction is still a number.
  [[nodiscard]] std::optional<double> doubleValue(std::string_view key) const {
    auto value = object(key);
    if (!value)
      return std::nullopt;
    if (const auto* d = std::get_if<double>(&*value))
      return *d;
    if (const auto* i = std::get_if<int64_t>(&*value))
      return static_cast<double>(*i);
    return std::nullopt;
  }

 private:
  template <class T>
  std::optional<T> get(std::string_view key) const {
    auto value = object(key);
    if (!value)
      return std::nullopt;
    if (auto* typed = std::get_if<T>(&*value))
      return std::move(*typed);
    return std::nullopt;
  }
};

}  // namespace korvane
