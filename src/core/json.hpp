#pragma once
// Strict JSON reading and writing for described records.
//
// The reader works in one pass over the input, straight into the record's fields, with no
// intermediate document tree. It refuses duplicate keys, refuses or skips unlisted keys as the
// record says, accepts a record's array form where the record allows it, accepts null only for
// optional values, limits nesting, and reports every fault with its line and column.
//
// The writer appends to one growing byte buffer in the compact layout (no white space) or the
// pretty layout (two-space indentation, every array element and object entry on its own line).

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/float_text.hpp"

namespace kestrove::json {

// Arrays and objects may nest at most this deep, the document's own brackets counting as the
// first level: deep enough for every record we have, shallow enough that hostile input cannot
// exhaust the stack.
inline constexpr int kMaxNestingDepth = 127;
// The bound of a list whose record sets none: as many elements as the input holds.
inline constexpr std::size_t kUnboundedList = std::numeric_limits<std::size_t>::max();

// A JSON number as it stood in the text.
struct Number {
  std::string_view text;
  bool negative = false;
  bool is_integer = true;  // no fraction and no exponent
};

// The first byte in [q, end) that a JSON string cannot hold as it is (a quotation mark, a
// reverse solidus or a control character) or, when `stop_at_non_ascii`, any byte above 0x7F;
// looked for eight bytes at a time.
template <bool stop_at_non_ascii>
inline const char* find_special(const char* q, const char* end) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  while (end - q >= 8) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    const std::uint64_t quote = w ^ (kOnes * '"');
    const std::uint64_t slash = w ^ (kOnes * '\\');
    std::uint64_t special = ((quote - kOnes) & ~quote) | ((slash - kOnes) & ~slash) | ((w - kOnes * 0x20) & ~w);
    if constexpr (stop_at_non_ascii) special |= w;
    special &= kHigh;
    if (special) return q + __builtin_ctzll(special) / 8;
    q += 8;
  }
  while (q < end) {
    const unsigned char c = static_cast<unsigned char>(*q);
    if (c == '"' || c == '\\' || c < 0x20 || (stop_at_non_ascii && c >= 0x80)) break;
    ++q;
  }
  return q;
}

class Reader {
 public:
  explicit Reader(std::string_view input) : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {}

  void skip_ws() { p_ = skip_ws_from(p_, end_); }
  // The first byte at or after `p` that is not JSON white space.
  static const char* skip_ws_from(const char* p, const char* end) {
    while (p < end) {
      const char c = *p;
      if (c == ' ') {
        // Indentation comes in runs of spaces: measure them eight bytes at a time.
        if (end - p >= 8) {
          std::uint64_t w;
          std::memcpy(&w, p, 8);
          const std::uint64_t other = w ^ 0x2020202020202020ull;
          p += other == 0 ? 8 : __builtin_ctzll(other) / 8;
        } else {
          ++p;
        }
      } else if (c == '\n' || c == '\t' || c == '\r') {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }
  // The next significant character, or '\0' at the end of the input.
  char peek() {
    skip_ws();
    return p_ < end_ ? *p_ : '\0';
  }

  Status begin_object();
  // Advances to the next key of the current object. Returns false when the object closed.
  // The key view stays valid until the next call (it may point into `scratch`).
  Result<bool> next_key(std::string_view& key);
  Status begin_array();
  // Advances to the next element of the current array. Returns false when the array closed.
  Result<bool> next_element() {
    skip_ws();
    if (p_ >= end_) [[unlikely]]
      return fail(end_error());
    bool& first = first_[static_cast<std::size_t>(depth_)];
    const char c = *p_;
    if (c == ']') {
      ++p_;
      leave();
      return false;
    }
    if (first) {
      first = false;
      return true;
    }
    if (c != ',') [[unlikely]]
      return fail(error("expected `,` or `]`"));
    ++p_;
    skip_ws();
    if (p_ >= end_) [[unlikely]]
      return fail(end_error());
    if (*p_ == ']') [[unlikely]]
      return fail(error("trailing comma"));
    return true;
  }

  // Reads a string value into `out`, replacing its contents.
  Status read_string(std::string& out) {
    if (peek() != '"') [[unlikely]]
      return fail(type_error("a string"));
    const char* q = scan_plain(p_ + 1);
    if (q < end_ && *q == '"') {
      out.assign(p_ + 1, q);
      p_ = q + 1;
      return ok();
    }
    ++p_;
    out.clear();
    return read_string_body(out);
  }

  // Reads an array of strings, appending to `out`: the grid rows of a zone are the bulk of a
  // zone file, so plain elements take a short path without per-element results. With `out`
  // holding `max_items` strings, a further element is refused with `too_many` before it is read.
  Status read_string_array(std::vector<std::string>& out, std::size_t max_items = kUnboundedList,
                           std::string_view too_many = {}) {
    KS_CHECK(begin_array());
    // The cursor lives in a local while plain elements are read: stores into the strings may
    // alias any byte, so a member cursor would be written back and reloaded for every element.
    const char* p = skip_ws_from(p_, end_);
    const char* const end = end_;
    if (p < end && *p == ']') {
      p_ = p + 1;
      leave();
      return ok();
    }
    for (;;) {
      if (out.size() >= max_items) [[unlikely]] {
        p_ = p;
        return fail(Error(std::string(too_many)));
      }
      const char* q = p < end && *p == '"' ? find_special<true>(p + 1, end) : nullptr;
      if (q && q < end && *q == '"') {
        out.emplace_back(p + 1, q);
        p = q + 1;
      } else {
        p_ = p;
        out.emplace_back();
        KS_CHECK(read_string(out.back()));
        p = p_;
      }
      p = skip_ws_from(p, end);
      if (p < end && *p == ',') {
        p = skip_ws_from(p + 1, end);
        if (p < end && *p == ']') [[unlikely]] {
          p_ = p;
          return fail(error("trailing comma"));
        }
        continue;
      }
      p_ = p;
      if (p < end && *p == ']') {
        ++p_;
        leave();
        return ok();
      }
      return fail(p >= end ? end_error() : error("expected `,` or `]`"));
    }
  }

  Result<Number> read_number();
  Result<bool> read_bool();
  Status read_null();
  Status skip_value();
  // After the document: only white space may follow.
  Status finish();

  // An error at the current position.
  Error error(std::string_view message) const;
  // "invalid type: {what stands here}, expected {expected}" at the current position.
  Error type_error(std::string_view expected);

 private:
  Status enter();
  void leave() { --depth_; }
  const char* scan_plain(const char* q) const { return find_special<true>(q, end_); }
  Result<std::string_view> read_key();
  Status read_string_body(std::string& out);
  Error end_error() const;

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  // Per-level "no element read yet" flags, for comma handling.
  std::array<bool, kMaxNestingDepth + 1> first_{};
  std::string key_scratch_;
};

enum class Layout { Compact, Pretty };

class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}
  // Writes into `reuse` after clearing it, keeping its capacity.
  Writer(Layout layout, std::string reuse) : layout_(layout), out_(std::move(reuse)) { out_.clear(); }

  void begin_object();
  void key(std::string_view name);
  void end_object();
  void begin_array();
  void end_array();

  void string(std::string_view text);
  // An array of strings; the grid rows of a zone are the bulk of a zone file.
  void string_array(const std::vector<std::string>& items);
  // A finite float in its shortest round-trip form; a non-finite one as null.
  void f32(float x);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void boolean(bool b);
  void null();

  std::string& buffer() { return out_; }
  Layout layout() const { return layout_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(int level);
  void separator(int level, bool comma);

  Layout layout_;
  std::string out_;
  std::string scratch_;
  struct Level {
    bool empty = true;
  };
  std::array<Level, kMaxNestingDepth + 2> levels_{};
  int depth_ = 0;
  bool after_key_ = false;
};

// ---- Values ------------------------------------------------------------------------------

// Specialise to give a type its own JSON form: static Status read(Reader&, T&) and
// static void write(Writer&, const T&).
template <class T>
struct Custom;

template <class T>
concept HasCustom = requires { Custom<T>::read; };

using describe::is_optional;
using describe::is_std_array;
using describe::is_string_map;
using describe::is_vector;

namespace detail {
Status read_integer(Reader& r, std::int64_t min, std::uint64_t max, std::uint64_t& magnitude, bool& negative,
                    std::string_view expected);
Result<float> read_f32(Reader& r);
Error unknown_field(Reader& r, std::string_view key, const std::string_view* names, std::size_t count);
Error unknown_variant(Reader& r, std::string_view value, const std::string_view* names, std::size_t count);
}  // namespace detail

template <class T>
Status read_value(Reader& r, T& out);
template <class T>
void write_value(Writer& w, const T& v);

template <class T>
std::string_view expected_integer() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "an integer from 0 to 255";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "an integer from 0 to 65535";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "an integer from 0 to 4294967295";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "an integer from 0 to 18446744073709551615";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "an integer from -128 to 127";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "an integer from -32768 to 32767";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "an integer from -2147483648 to 2147483647";
  else return "an integer from -9223372036854775808 to 9223372036854775807";
}

template <describe::Described T>
Status read_record(Reader& r, T& out);
template <describe::Described T>
void write_record(Writer& w, const T& v);
// A JSON array into `out`, refusing with `too_many` an element past `max_items`, in `out` and in
// every list nested in it.
template <class E>
Status read_list(Reader& r, std::vector<E>& out, std::size_t max_items, std::string_view too_many);

template <describe::DescribedEnum E>
Status read_enum(Reader& r, E& out) {
  constexpr auto& names = describe::Enum<E>::names;
  auto match = [&](std::string_view s) -> Status {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == s) {
        out = static_cast<E>(i);
        return ok();
      }
    }
    return fail(detail::unknown_variant(r, s, names.data(), names.size()));
  };
  char c = r.peek();
  if (c == '"') {
    std::string s;
    KS_CHECK(r.read_string(s));
    return match(s);
  }
  if constexpr (describe::enum_unit_object_form<E>()) {
    if (c == '{') {
      // {"name": null}: a value named by the object's one key.
      KS_CHECK(r.begin_object());
      std::string_view key;
      if (!KS_TRY(r.next_key(key))) return fail(r.error("expected a value name, found an empty object"));
      std::string name(key);
      KS_CHECK(r.read_null());
      KS_CHECK(match(name));
      if (KS_TRY(r.next_key(key))) return fail(r.error("expected an object with a single value name"));
      return ok();
    }
  }
  return fail(r.type_error("a value name string"));
}

template <class T>
Status read_value(Reader& r, T& out) {
  if constexpr (HasCustom<T>) {
    return Custom<T>::read(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return r.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = KS_TRY(r.read_bool());
    return ok();
  } else if constexpr (std::is_same_v<T, float>) {
    out = KS_TRY(detail::read_f32(r));
    return ok();
  } else if constexpr (std::is_integral_v<T>) {
    std::uint64_t magnitude = 0;
    bool negative = false;
    KS_CHECK(detail::read_integer(r, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                                  static_cast<std::uint64_t>(std::numeric_limits<T>::max()), magnitude, negative,
                                  expected_integer<T>()));
    if constexpr (std::is_signed_v<T>) {
      out = negative ? static_cast<T>(-static_cast<std::int64_t>(magnitude - 1) - 1) : static_cast<T>(magnitude);
    } else {
      out = static_cast<T>(magnitude);
    }
    return ok();
  } else if constexpr (describe::DescribedEnum<T>) {
    return read_enum(r, out);
  } else if constexpr (is_optional<T>::value) {
    if (r.peek() == 'n') {
      KS_CHECK(r.read_null());
      out.reset();
      return ok();
    }
    typename T::value_type v{};
    KS_CHECK(read_value(r, v));
    out = std::move(v);
    return ok();
  } else if constexpr (is_std_array<T>::value) {
    constexpr std::size_t n = std::tuple_size_v<T>;
    if (r.peek() != '[') return fail(r.type_error("an array"));
    KS_CHECK(r.begin_array());
    std::size_t i = 0;
    while (KS_TRY(r.next_element())) {
      if (i == n) return fail(r.error(fmt::format("invalid length, expected an array of {} elements", n)));
      KS_CHECK(read_value(r, out[i]));
      ++i;
    }
    if (i != n) return fail(r.error(fmt::format("invalid length {}, expected an array of {} elements", i, n)));
    return ok();
  } else if constexpr (is_vector<T>::value) {
    return read_list(r, out, kUnboundedList, {});
  } else if constexpr (is_string_map<T>::value) {
    // A repeated key is not refused here: the later entry replaces the earlier one.
    if (r.peek() != '{') return fail(r.type_error("an object"));
    KS_CHECK(r.begin_object());
    out.clear();
    std::string_view key;
    while (KS_TRY(r.next_key(key))) {
      typename T::mapped_type v{};
      std::string k(key);
      KS_CHECK(read_value(r, v));
      out.insert_or_assign(std::move(k), std::move(v));
    }
    return ok();
  } else if constexpr (describe::Described<T>) {
    return read_record(r, out);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <class E>
Status read_list(Reader& r, std::vector<E>& out, std::size_t max_items, std::string_view too_many) {
  if (r.peek() != '[') return fail(r.type_error("an array"));
  out.clear();
  if constexpr (std::is_same_v<E, std::string>) {
    return r.read_string_array(out, max_items, too_many);
  } else {
    KS_CHECK(r.begin_array());
    // Rows of a grid are usually as long as the row before them: size each new row like its
    // predecessor so that reading a large grid does not keep regrowing rows.
    std::size_t row_hint = 0;
    while (KS_TRY(r.next_element())) {
      if (out.size() >= max_items) return fail(Error(std::string(too_many)));
      out.emplace_back();
      if constexpr (is_vector<E>::value) {
        out.back().reserve(row_hint);
        KS_CHECK(read_list(r, out.back(), max_items, too_many));
        row_hint = out.back().size();
      } else {
        KS_CHECK(read_value(r, out.back()));
      }
    }
    return ok();
  }
}

// One field's value, within the field's list bound when it has one.
template <class F, class Owner>
Status read_field(Reader& r, const F& f, Owner& out) {
  if constexpr (is_vector<typename F::value_type>::value) {
    if (f.max_items != 0) return read_list(r, f.get(out), f.max_items, f.too_many);
  }
  return read_value(r, f.get(out));
}

template <describe::Described T>
Status read_record(Reader& r, T& out) {
  using describe::Record;
  constexpr std::size_t n = describe::field_count<T>;
  static_assert(n <= 64, "records have at most 64 fields");
  // Missing keys take the defaults of the record's own type, not of the enclosing value.
  out = T{};
  const char c = r.peek();
  if (c == '{') {
    KS_CHECK(r.begin_object());
    std::uint64_t seen = 0;
    std::string_view key;
    while (KS_TRY(r.next_key(key))) {
      bool matched = false;
      Status status = ok();
      describe::for_each_field<T>([&](const auto& f, auto index) -> bool {
        if (f.name != key) return true;
        matched = true;
        constexpr std::uint64_t bit = std::uint64_t{1} << decltype(index)::value;
        if (seen & bit) {
          status = fail(r.error(fmt::format("duplicate field `{}`", f.name)));
          return false;
        }
        seen |= bit;
        status = read_field(r, f, out);
        return false;
      });
      KS_CHECK(std::move(status));
      if (!matched) {
        if constexpr (Record<T>::options.unknown_keys == describe::UnknownKeys::Refuse) {
          constexpr auto names = [] {
            std::array<std::string_view, n> a{};
            describe::for_each_field<T>([&](const auto& f, auto index) { a[decltype(index)::value] = f.name; });
            return a;
          }();
          return fail(detail::unknown_field(r, key, names.data(), names.size()));
        } else {
          KS_CHECK(r.skip_value());
        }
      }
    }
    Status missing = ok();
    describe::for_each_field<T>([&](const auto& f, auto index) -> bool {
      if (f.is_required && !(seen & (std::uint64_t{1} << decltype(index)::value))) {
        missing = fail(r.error(fmt::format("missing field `{}`", f.name)));
        return false;
      }
      return true;
    });
    return missing;
  }
  if constexpr (Record<T>::options.array_form) {
    if (c == '[') {
      KS_CHECK(r.begin_array());
      bool closed = false;
      Status status = ok();
      describe::for_each_field<T>([&](const auto& f, auto index) -> bool {
        if (!closed) {
          auto more = r.next_element();
          if (!more) {
            status = fail(std::move(more.error()));
            return false;
          }
          closed = !*more;
        }
        if (closed) {
          if (f.is_required) {
            status = fail(r.error(fmt::format("invalid length {}, expected field `{}` at position {}",
                                              decltype(index)::value, f.name, decltype(index)::value)));
            return false;
          }
          return true;
        }
        status = read_field(r, f, out);
        return static_cast<bool>(status);
      });
      KS_CHECK(std::move(status));
      if (!closed && KS_TRY(r.next_element())) {
        return fail(r.error(fmt::format("invalid length, expected at most {} elements", n)));
      }
      return ok();
    }
    return fail(r.type_error("an object or an array"));
  } else {
    return fail(r.type_error("an object"));
  }
}

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (HasCustom<T>) {
    Custom<T>::write(w, v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.integer(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.unsigned_integer(v);
  } else if constexpr (describe::DescribedEnum<T>) {
    w.string(describe::enum_name(v));
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    w.string_array(v);
  } else if constexpr (is_std_array<T>::value || is_vector<T>::value) {
    w.begin_array();
    for (const auto& e : v) write_value(w, e);
    w.end_array();
  } else if constexpr (is_string_map<T>::value) {
    w.begin_object();
    for (const auto& [k, e] : v) {
      w.key(k);
      write_value(w, e);
    }
    w.end_object();
  } else if constexpr (describe::Described<T>) {
    write_record(w, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <describe::Described T>
void write_record(Writer& w, const T& v) {
  w.begin_object();
  describe::for_each_field<T>([&](const auto& f, auto) {
    if (!f.should_write(v)) return;
    w.key(f.name);
    write_value(w, f.get(v));
  });
  w.end_object();
}

// Reads one whole document holding one value of T; only white space may follow it.
template <class T>
Result<T> parse(std::string_view bytes) {
  Reader r(bytes);
  T value{};
  KS_CHECK(read_value(r, value));
  KS_CHECK(r.finish());
  return value;
}

template <class T>
std::string to_string(const T& value, Layout layout) {
  Writer w(layout);
  write_value(w, value);
  return w.take();
}

}  // namespace kestrove::json
