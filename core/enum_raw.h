#pragma once

#include <optional>

namespace korvane {

namespace detail {
template <class E>
struct NoCasesDeclared;
}

// Every enumeration with raw values specialises this beside its declaration:
//   template <> inline constexpr std::array allCases<DeviceSide> = {DeviceSide::left, ...};
// and declares `rawValue(E)`.
template <class E>
inline constexpr detail::NoCasesDeclared<E>* allCases = nullptr;

// The case whose raw value is `raw`, if any.
template <class E, class Raw>
constexpr std::optional<E> fromRaw(const Raw& raw) {
  for (E e : allCases<E>) {
    if (rawValue(e) == raw)
      return e;
  }
  return std::nullopt;
}

}  // namespace korvane
