#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <cstddef>

// What an object on the bus is made of, for ours and for the tests' fake bluetoothd alike: vtable
// entries, property getters, and the {sv} entries of property dictionaries.
namespace korvane {

// Vtable entries, exactly as sd-bus's own macros make them (which need these warnings off).
// Methods are unprivileged, so sd-bus checks no caller itself: who may call is decided by the
// owner's filter (ours takes calls from org.bluez only).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

constexpr sd_bus_vtable vtableStart() {
  return SD_BUS_VTABLE_START(0);
}

constexpr sd_bus_vtable vtableEnd() {
  return SD_BUS_VTABLE_END;
}

// A property whose value never changes.
constexpr sd_bus_vtable constProperty(const char* name,
                                      const char* signature,
                                      sd_bus_property_get_t get) {
  return SD_BUS_PROPERTY(name, signature, get, 0, SD_BUS_VTABLE_PROPERTY_CONST);
}

// A property whose changes are signalled with the new value.
constexpr sd_bus_vtable changingProperty(const char* name,
                                         const char* signature,
                                         sd_bus_property_get_t get) {
  return SD_BUS_PROPERTY(name, signature, get, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE);
}

constexpr sd_bus_vtable method(const char* name,
                               const char* signature,
                               const char* result,
                               sd_bus_message_handler_t handler) {
  return SD_BUS_METHOD(name, signature, result, handler, SD_BUS_VTABLE_UNPRIVILEGED);
}

#pragma GCC diagnostic pop

namespace bus_object_detail {
template <class Part>
inline constexpr std::size_t kEntries = 1;
template <std::size_t N>
inline constexpr std::size_t kEntries<std::array<sd_bus_vtable, N>> = N;

template <std::size_t M>
constexpr void put(std::array<sd_bus_vtable, M>& out, std::size_t& at, const sd_bus_vtable& entry) {
  out[at++] = entry;
}
template <std::size_t M, std::size_t N>
constexpr void put(std::array<sd_bus_vtable, M>& out,
                   std::size_t& at,
                   const std::array<sd_bus_vtable, N>& entries) {
  for (const auto& entry : entries)
    out[at++] = entry;
}

template <class Append>
struct AppendedFrom;
template <class Object>
struct AppendedFrom<int (*)(sd_bus_message*, const Object&)> {
  using type = Object;
};
}  // namespace bus_object_detail

// A whole vtable: these entries (or arrays of entries shared by several vtables), in this order,
// between the start and the end. Pass .data() to sd_bus_add_object_vtable.
template <class... Parts>
constexpr auto vtable(const Parts&... parts) {
  std::array<sd_bus_vtable, (bus_object_detail::kEntries<Parts> + ... + 2)> out{};
  std::size_t at = 0;
  bus_object_detail::put(out, at, vtableStart());
  (bus_object_detail::put(out, at, parts), ...);
  bus_object_detail::put(out, at, vtableEnd());
  return out;
}

// The property getter over `Append(reply, object)`, `object` being the userdata the vtable was
// added with: a property states only what it appends.
template <auto Append>
int propertyGetter(sd_bus*,
                   const char*,
                   const char*,
                   const char*,
                   sd_bus_message* reply,
                   void* userdata,
                   sd_bus_error*) {
  using Object = typename bus_object_detail::AppendedFrom<decltype(Append)>::type;
  return Append(reply, *static_cast<const Object*>(userdata));
}

// One {sv} entry of a property dictionary; `append(m)` writes the value, of type `signature`.
template <class Append>
int appendProperty(sd_bus_message* m, const char* name, const char* signature, Append append) {
  int r = sd_bus_message_open_container(m, 'e', "sv");
  if (r >= 0)
    r = sd_bus_message_append_basic(m, 's', name);
  if (r >= 0)
    r = sd_bus_message_open_container(m, 'v', signature);
  if (r >= 0)
    r = append(m);
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  if (r >= 0)
    r = sd_bus_message_close_container(m);
  return r;
}

// The entry of a basic value, given as sd_bus_message_append_basic takes it.
inline int appendBasicProperty(sd_bus_message* m,
                               const char* name,
                               const char* type,
                               const void* value) {
  return appendProperty(m, name, type, [&](sd_bus_message* to) {
    return sd_bus_message_append_basic(to, type[0], value);
  });
}

// The entry with the value a property getter's `append` gives for `object`.
template <class Object>
int appendProperty(sd_bus_message* m,
                   const char* name,
                   const char* signature,
                   const Object& object,
                   int (*append)(sd_bus_message*, const Object&)) {
  return appendProperty(m, name, signature, [&](sd_bus_message* to) { return append(to, object); });
}

}  // namespace korvane
