#pragma once
// Records are described once: a record lists its fields in declaration order, and every codec
// (the strict JSON reader and writer, the compact binary codec, the TOML layer, debug printing)
// walks that list. Per-record rules are options on the description, not code in each codec.
//
//   template <> struct describe::Record<TilePosition> {
//     static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip, .array_form = true};
//     static constexpr auto fields = std::tuple{
//         field("tile_x", &TilePosition::tile_x).required(),
//         field("tile_y", &TilePosition::tile_y).required(),
//     };
//   };
//
// Enums whose values are 0..N-1 are described by their names, in ordinal order:
//
//   template <> struct describe::Enum<EdgeSide> {
//     static constexpr std::array<std::string_view, 4> names{"north", "east", "south", "west"};
//   };
//
// A field that is not required takes its value from the record's default-constructed value when
// its key is missing, so the defaults live in the record's member initialisers.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace kestrove::describe {

enum class UnknownKeys : std::uint8_t {
  Refuse,  // an unlisted key fails the read
  Skip,    // an unlisted key is read over together with its value
};

struct RecordOptions {
  UnknownKeys unknown_keys = UnknownKeys::Refuse;
  // The record may also be given as an array of its field values in declaration order.
  bool array_form = false;
  // The record's type name in messages ("expected struct RenderingSettings"); empty: unnamed.
  std::string_view name{};
};

template <class Owner, class T>
struct Field {
  using owner_type = Owner;
  using value_type = T;

  std::string_view name;
  T Owner::*member;
  bool is_required = false;
  // The value is a secret (it holds a password): error texts and logs never show it.
  bool is_secret = false;
  // When set, the writer emits the key only if this returns true.
  bool (*write_if)(const Owner&) = nullptr;
  // A list value whose lists (the value and every list nested in it) hold at most `max_items`
  // elements: a reader refuses the first element past it with `too_many`, before reading it.
  // 0: no bound.
  std::size_t max_items = 0;
  std::string_view too_many{};

  constexpr Field required() const {
    Field f = *this;
    f.is_required = true;
    return f;
  }
  constexpr Field secret() const {
    Field f = *this;
    f.is_secret = true;
    return f;
  }
  constexpr Field written_if(bool (*predicate)(const Owner&)) const {
    Field f = *this;
    f.write_if = predicate;
    return f;
  }
  constexpr Field at_most(std::size_t items, std::string_view refusal) const {
    Field f = *this;
    f.max_items = items;
    f.too_many = refusal;
    return f;
  }
  const T& get(const Owner& o) const { return o.*member; }
  T& get(Owner& o) const { return o.*member; }
  bool should_write(const Owner& o) const { return write_if == nullptr || write_if(o); }
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member) {
  return Field<Owner, T>{name, member};
}

// Specialised by every described record.
template <class T>
struct Record;

template <class T>
concept Described = requires {
  Record<T>::fields;
  Record<T>::options;
};

// Specialised by every described enum; values are the ordinals 0..N-1.
template <class E>
struct Enum;

template <class E>
concept DescribedEnum = std::is_enum_v<E> && requires { Enum<E>::names; };

// Optional flag of an enum description: also accept {"name": null} for the value `name` in JSON.
template <class E>
constexpr bool enum_unit_object_form() {
  if constexpr (requires { Enum<E>::unit_object_form; }) {
    return Enum<E>::unit_object_form;
  } else {
    return false;
  }
}

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(Record<T>::fields)>>;

// Calls f(field, index) for every field in declaration order; stops early when f returns false
// (when f returns bool) and reports whether all calls went on.
template <class T, class F>
constexpr bool for_each_field(F&& f) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    bool go_on = true;
    (
        [&] {
          if (!go_on) return;
          using R = decltype(f(std::get<I>(Record<T>::fields), std::integral_constant<std::size_t, I>{}));
          if constexpr (std::is_same_v<R, bool>) {
            go_on = f(std::get<I>(Record<T>::fields), std::integral_constant<std::size_t, I>{});
          } else {
            f(std::get<I>(Record<T>::fields), std::integral_constant<std::size_t, I>{});
          }
        }(),
        ...);
    return go_on;
  }(std::make_index_sequence<field_count<T>>{});
}

// Value shapes every codec distinguishes.
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class E>
constexpr std::size_t enum_count = Enum<E>::names.size();

template <DescribedEnum E>
constexpr std::string_view enum_name(E value) {
  auto i = static_cast<std::size_t>(value);
  return i < enum_count<E> ? Enum<E>::names[i] : std::string_view{};
}

}  // namespace kestrove::describe
