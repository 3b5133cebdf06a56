#pragma once
// TOML reading for described records, the settings layout writer, and layout-keeping edits.
//
// Reading: the text is parsed by toml++ into a document, then walked straight into the
// record's fields by its description (core/describe.hpp). Entries are visited in document order,
// so the first fault in the file is the one reported. Unlisted keys are refused or skipped as the
// record says; a record that allows its array form may be given as an array of its field values
// (missing trailing elements take their defaults, further elements are not read). Every error
// that has a place in the file reads
//
//   TOML parse error at line 2, column 1
//     |
//   2 | fog = 3
//     | ^^^
//   unknown field `fog`, expected `fog_march_steps` or `see_through_occluders`
//
// The quoted line is a window of some 120 characters around the place ("…" where it is cut), and
// it never shows a secret: the passwords of URLs are "[REDACTED]", and so is the value of an entry
// whose key the record marks secret (describe's `.secret()`). String values quoted in messages
// are bounded and redacted the same way.
//
// Writing: the settings layout. The record's plain entries come first, one `key = value` line
// each in declaration order; then each sub-table as a blank line, a `[path]` header line and its
// own entries. Absent optional values write nothing; arrays are written one element per line,
// indented by four blanks, each followed by a comma.
//
// Editing: a few plain entries of one top-level table are set in the text itself, so that every
// other byte of the file (comments, order, blank lines, unknown keys) stays as it was; toml++
// cannot write a document back without sorting its tables and dropping its comments.
//
// toml++ stays inside toml.cpp: Node and Document are small views over its objects.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/describe.hpp"
#include "core/error.hpp"

namespace kestrove::toml {

// A place in the text: line and column counted from 1, columns in characters. Line 0: no place.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};
struct Region {
  Position begin;
  Position end;  // just after the last character
};

enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Date, Time, DateTime, Array, Table };

struct Entry;

// A value of a parsed document; valid while its Document lives.
class Node {
 public:
  Kind kind() const;
  // Where the value stands; no place for the document's root table.
  Region region() const;
  std::string_view as_string() const;  // Kind::String
  std::int64_t as_integer() const;     // Kind::Integer
  bool as_boolean() const;             // Kind::Boolean
  // A table written as `{ ... }`.
  bool is_inline_table() const;
  // The entries of a table in the order they stand in the text.
  std::vector<Entry> entries() const;
  // The elements of an array.
  std::vector<Node> elements() const;
  // What stands here, as type errors name it: "string \"abc\"", "integer `5`", "table", ...
  std::string found() const;

 private:
  friend class Document;
  Node(const void* node, bool root) : node_(node), root_(root) {}
  const void* node_ = nullptr;
  bool root_ = false;
};

struct Entry {
  std::string_view key;
  Region key_region;
  Node value;
};

// One parsed TOML text, kept together with a copy of the text for error frames and edits.
class Document {
 public:
  // Parses UTF-8 text. A syntax error is "TOML parse error at line {}, column {}" with its frame.
  // Values of the `secret_keys` are never shown in frames.
  static Result<Document> parse(std::string_view text, std::span<const std::string_view> secret_keys = {});

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  Node root() const;
  std::string_view text() const;

  // The error for a place in the text: the header line, the frame with carets under the
  // place, then the message. Without a place, the message alone.
  Error error_at(Region where, std::string_view message) const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A value of any kind, read only for its presence: a field of type std::optional<AnyValue> tells
// whether its key was given.
struct AnyValue {
  friend bool operator==(const AnyValue&, const AnyValue&) { return true; }
};

// ---- Reading --------------------------------------------------------------------------------------

// Specialise to read a type in a form of its own: static Status read(const Document&, Node, T&).
template <class T>
struct Custom;

template <class T>
concept HasCustom = requires { &Custom<T>::read; };

namespace detail {
using describe::is_optional;
using describe::is_std_array;
using describe::is_vector;

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::string_view* names, std::size_t count);
Error type_error(const Document& doc, Node node, std::string_view expected);
Error integer_value_error(const Document& doc, Node node, std::string_view expected);
Error unknown_field(const Document& doc, const Entry& entry, const std::string_view* names, std::size_t count);
Error unknown_variant(const Document& doc, Region where, std::string_view value, const std::string_view* names,
                      std::size_t count);
std::string record_expected(std::string_view record_name);

template <class T>
constexpr std::string_view expected_integer() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "an integer from 0 to 255";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "an integer from 0 to 65535";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "an integer from 0 to 4294967295";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "an integer from 0 to 9223372036854775807";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "an integer from -128 to 127";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "an integer from -32768 to 32767";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "an integer from -2147483648 to 2147483647";
  else return "an integer";
}
}  // namespace detail

template <class T>
Status read_value(const Document& doc, Node node, T& out);

template <describe::DescribedEnum E>
Status read_enum(const Document& doc, Node node, E& out) {
  constexpr auto& names = describe::Enum<E>::names;
  auto index_of = [&](std::string_view s) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) return i;
    }
    return std::nullopt;
  };
  if (node.kind() == Kind::String) {
    auto i = index_of(node.as_string());
    if (!i) return fail(detail::unknown_variant(doc, node.region(), node.as_string(), names.data(), names.size()));
    out = static_cast<E>(*i);
    return ok();
  }
  if (node.kind() == Kind::Table) {
    // The tagged form: a table holding one key, the value name, over an empty table or array.
    auto entries = node.entries();
    if (entries.size() != 1) {
      return fail(doc.error_at(node.region(), fmt::format("expected a table holding one value name, found {} keys",
                                                          entries.size())));
    }
    const Entry& e = entries.front();
    auto i = index_of(e.key);
    if (!i) return fail(detail::unknown_variant(doc, e.key_region, e.key, names.data(), names.size()));
    const bool empty = (e.value.kind() == Kind::Table && e.value.entries().empty()) ||
                       (e.value.kind() == Kind::Array && e.value.elements().empty());
    if (!empty) return fail(detail::type_error(doc, e.value, "an empty table or an empty array"));
    out = static_cast<E>(*i);
    return ok();
  }
  return fail(detail::type_error(doc, node, "a value name string"));
}

template <describe::Described T>
Status read_record(const Document& doc, Node node, T& out) {
  using describe::Record;
  constexpr std::size_t n = describe::field_count<T>;
  static_assert(n <= 64, "records have at most 64 fields");
  if (node.kind() == Kind::Table) {
    std::uint64_t seen = 0;
    for (const Entry& entry : node.entries()) {
      bool matched = false;
      Status status = ok();
      describe::for_each_field<T>([&](const auto& f, auto index) -> bool {
        if (f.name != entry.key) return true;
        matched = true;
        seen |= std::uint64_t{1} << decltype(index)::value;
        status = read_value(doc, entry.value, f.get(out));
        return false;
      });
      KS_CHECK(std::move(status));
      if (!matched && Record<T>::options.unknown_keys == describe::UnknownKeys::Refuse) {
        constexpr auto names = [] {
          std::array<std::string_view, n> a{};
          describe::for_each_field<T>([&](const auto& f, auto index) { a[decltype(index)::value] = f.name; });
          return a;
        }();
        return fail(detail::unknown_field(doc, entry, names.data(), names.size()));
      }
    }
    Status missing = ok();
    describe::for_each_field<T>([&](const auto& f, auto index) -> bool {
      if (f.is_required && !(seen & (std::uint64_t{1} << decltype(index)::value))) {
        missing = fail(doc.error_at(node.region(), fmt::format("missing field `{}`", f.name)));
        return false;
      }
      return true;
    });
    return missing;
  }
  if constexpr (Record<T>::options.array_form) {
    if (node.kind() == Kind::Array) {
      const auto elements = node.elements();
      Status status = ok();
      describe::for_each_field<T>([&](const auto& f, auto index) -> bool {
        constexpr std::size_t i = decltype(index)::value;
        if (i < elements.size()) {
          status = read_value(doc, elements[i], f.get(out));
          return static_cast<bool>(status);
        }
        if (f.is_required) {
          status = fail(doc.error_at(node.region(), fmt::format("invalid length {}, expected field `{}` at position {}",
                                                                elements.size(), f.name, i)));
          return false;
        }
        return true;
      });
      return status;
    }
  }
  return fail(detail::type_error(doc, node, detail::record_expected(Record<T>::options.name)));
}

template <class T>
Status read_value(const Document& doc, Node node, T& out) {
  if constexpr (HasCustom<T>) {
    return Custom<T>::read(doc, node, out);
  } else if constexpr (std::is_same_v<T, AnyValue>) {
    return ok();
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (node.kind() != Kind::String) return fail(detail::type_error(doc, node, "a string"));
    out.assign(node.as_string());
    return ok();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (node.kind() != Kind::Boolean) return fail(detail::type_error(doc, node, "a boolean"));
    out = node.as_boolean();
    return ok();
  } else if constexpr (std::is_integral_v<T>) {
    constexpr auto expected = detail::expected_integer<T>();
    if (node.kind() != Kind::Integer) return fail(detail::type_error(doc, node, expected));
    const std::int64_t v = node.as_integer();
    bool in_range = false;
    if constexpr (std::is_signed_v<T>) {
      in_range = v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
    } else {
      in_range = v >= 0 && static_cast<std::uint64_t>(v) <= std::numeric_limits<T>::max();
    }
    if (!in_range) return fail(detail::integer_value_error(doc, node, expected));
    out = static_cast<T>(v);
    return ok();
  } else if constexpr (describe::DescribedEnum<T>) {
    return read_enum(doc, node, out);
  } else if constexpr (detail::is_optional<T>::value) {
    // TOML has no null: a value that is there is present.
    typename T::value_type v{};
    KS_CHECK(read_value(doc, node, v));
    out = std::move(v);
    return ok();
  } else if constexpr (detail::is_std_array<T>::value) {
    // The first N elements are read; further elements are not.
    constexpr std::size_t n = std::tuple_size_v<T>;
    if (node.kind() != Kind::Array) return fail(detail::type_error(doc, node, "an array"));
    const auto elements = node.elements();
    if (elements.size() < n) {
      return fail(doc.error_at(node.region(), fmt::format("invalid length {}, expected an array of at least {} elements",
                                                          elements.size(), n)));
    }
    for (std::size_t i = 0; i < n; ++i) KS_CHECK(read_value(doc, elements[i], out[i]));
    return ok();
  } else if constexpr (detail::is_vector<T>::value) {
    if (node.kind() != Kind::Array) return fail(detail::type_error(doc, node, "an array"));
    out.clear();
    for (Node e : node.elements()) {
      out.emplace_back();
      KS_CHECK(read_value(doc, e, out.back()));
    }
    return ok();
  } else if constexpr (describe::Described<T>) {
    return read_record(doc, node, out);
  } else {
    static_assert(sizeof(T) == 0, "no TOML form for this type");
  }
}

// Reads a whole document into a record; keys the document lacks keep the values `out` holds.
template <describe::Described T>
Status read_document(const Document& doc, T& out) {
  return read_record(doc, doc.root(), out);
}

namespace detail {
// The keys of the fields marked secret in T and in the records it holds.
template <class T>
void collect_secret_keys(std::vector<std::string_view>& out) {
  if constexpr (is_optional<T>::value) {
    collect_secret_keys<typename T::value_type>(out);
  } else if constexpr (describe::Described<T>) {
    describe::for_each_field<T>([&](const auto& f, auto) {
      if (f.is_secret) out.push_back(f.name);
      collect_secret_keys<typename std::remove_cvref_t<decltype(f)>::value_type>(out);
    });
  }
}
}  // namespace detail

// Parses a text into a record, starting from the record's default value.
template <describe::Described T>
Result<T> parse(std::string_view text) {
  std::vector<std::string_view> secrets;
  detail::collect_secret_keys<T>(secrets);
  Document doc = KS_TRY(Document::parse(text, secrets));
  T value{};
  KS_CHECK(read_document(doc, value));
  return value;
}

// ---- Writing ------------------------------------------------------------------------------------

namespace detail {
void append_key(std::string& out, std::string_view key);
// A basic string in double quotes; fails on text that is not UTF-8.
Status append_string(std::string& out, std::string_view s);
void append_integer(std::string& out, std::int64_t v);
void append_unsigned(std::string& out, std::uint64_t v);

template <class T>
constexpr bool is_table_value() {
  if constexpr (is_optional<T>::value) {
    return describe::Described<typename T::value_type>;
  } else {
    return describe::Described<T>;
  }
}

template <class T>
Status append_inline(std::string& out, const T& v, int depth) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    return append_string(out, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    append_integer(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    append_unsigned(out, v);
  } else if constexpr (describe::DescribedEnum<T>) {
    return append_string(out, describe::enum_name(v));
  } else if constexpr (is_std_array<T>::value || is_vector<T>::value) {
    if (std::size(v) == 0) {
      out += "[]";
      return ok();
    }
    out += "[\n";
    for (const auto& e : v) {
      out.append(static_cast<std::size_t>(4 * (depth + 1)), ' ');
      KS_CHECK(append_inline(out, e, depth + 1));
      out += ",\n";
    }
    out.append(static_cast<std::size_t>(4 * depth), ' ');
    out += ']';
  } else {
    static_assert(sizeof(T) == 0, "no inline TOML form for this type");
  }
  return ok();
}

template <describe::Described T>
Status append_table(std::string& out, const T& v, const std::string& path) {
  Status status = ok();
  // Plain entries first.
  describe::for_each_field<T>([&](const auto& f, auto) -> bool {
    using F = typename std::remove_cvref_t<decltype(f)>::value_type;
    if constexpr (!is_table_value<F>()) {
      if (!f.should_write(v)) return true;
      const F& value = f.get(v);
      if constexpr (is_optional<F>::value) {
        if (!value) return true;
        append_key(out, f.name);
        out += " = ";
        status = append_inline(out, *value, 0);
      } else {
        append_key(out, f.name);
        out += " = ";
        status = append_inline(out, value, 0);
      }
      out += '\n';
    }
    return static_cast<bool>(status);
  });
  KS_CHECK(std::move(status));
  // Then the sub-tables, each under its header.
  describe::for_each_field<T>([&](const auto& f, auto) -> bool {
    using F = typename std::remove_cvref_t<decltype(f)>::value_type;
    if constexpr (is_table_value<F>()) {
      if (!f.should_write(v)) return true;
      const auto* table = [&] {
        if constexpr (is_optional<F>::value) {
          return f.get(v) ? &*f.get(v) : nullptr;
        } else {
          return &f.get(v);
        }
      }();
      if (!table) return true;
      std::string sub = path;
      append_key(sub, f.name);
      if (!out.empty()) out += '\n';
      out += '[';
      out += sub;
      out += "]\n";
      sub += '.';
      status = append_table(out, *table, sub);
    }
    return static_cast<bool>(status);
  });
  return status;
}
}  // namespace detail

// The record in the settings layout. Fails only on text that is not UTF-8.
template <describe::Described T>
Result<std::string> to_string(const T& value) {
  std::string out;
  KS_CHECK(detail::append_table(out, value, std::string{}));
  return out;
}

// ---- Layout-keeping edits -------------------------------------------------------------------------

// How a top-level entry is written.
enum class TableShape : std::uint8_t {
  Absent,    // no such entry
  Standard,  // a table with a header, with dotted keys, or only implied by sub-table headers
  Other,     // an inline table, an array (of tables, too) or a plain value
};
TableShape top_level_table_shape(const Document& doc, std::string_view name);

using PlainValue = std::variant<std::int64_t, bool, std::string>;
struct EntryUpdate {
  std::string_view key;
  PlainValue value;
};

// The document's text with the given plain entries set in the top-level table `table`, which must
// be Absent or Standard. An existing entry is replaced by a fresh `key = value` (a comment after
// the old value goes with it; the line's indentation stays); a missing entry is added on a line
// of its own after the table's last entry, or after its header; an absent table is appended at
// the end under its own header. Every other byte stays as it was. The new text is parsed again
// and must hold the new values, so an edit never produces a file that reads differently.
Result<std::string> set_table_entries(const Document& doc, std::string_view table, std::span<const EntryUpdate> updates);

}  // namespace kestrove::toml
