/*
 * Builds the log text of player-state rows. Each row type goes through one template that walks the
 * field list described in messages.hpp, so a field added to that list is printed without a change
 * here. Lists join the printed forms of their rows.
 */
#include "net/protocol/messages.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace kestrove::protocol {
namespace {

// Strings are quoted and escaped, integers printed in decimal; a field of another type, such as a
// double, stops the build at the assertion.
template <class V>
void append_value(std::string& out, const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    out += text::quote(v);
  } else {
    static_assert(std::is_integral_v<V>);
    out += fmt::to_string(v);
  }
}

// "Name { field: value, field: value }"
template <class T>
std::string record_string(std::string_view type_name, const T& row) {
  std::string out(type_name);
  out += " { ";
  describe::for_each_field<T>([&](const auto& f, auto index) {
    // The index is carried in the argument's type, so its value is read through decltype. Each
    // field but the first is preceded by a comma.
    if (decltype(index)::value > 0) out += ", ";
    out += f.name;
    out += ": ";
    append_value(out, f.get(row));
  });
  out += " }";
  return out;
}

template <class T>
std::string list_string(const std::vector<T>& rows) {
  std::string out = "[";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ", ";
    // Overload resolution picks the row type's own debug_string, declared in the header and
    // defined below.
    out += debug_string(rows[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::string debug_string(const PlayerStatSnapshot& r) { return record_string("PlayerStatSnapshot", r); }
std::string debug_string(const InventorySlotSnapshot& r) { return record_string("InventorySlotSnapshot", r); }
std::string debug_string(const EquipmentSlotSnapshot& r) { return record_string("EquipmentSlotSnapshot", r); }
std::string debug_string(const std::vector<PlayerStatSnapshot>& rows) { return list_string(rows); }
std::string debug_string(const std::vector<InventorySlotSnapshot>& rows) { return list_string(rows); }
std::string debug_string(const std::vector<EquipmentSlotSnapshot>& rows) { return list_string(rows); }

}  // namespace kestrove::protocol
