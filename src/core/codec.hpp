#pragma once
// The compact binary encoding shared by wire messages, zone edits and the environment block.
//
//   shape            bytes
//   ---------------  ----------------------------------------------------------------
//   bool             1: 0 or 1
//   u8 / i8          1
//   u16 / i16        2, little-endian
//   u32 / i32        4, little-endian, two's complement for signed
//   u64 / i64        8, little-endian
//   f32 / f64        4 / 8: the IEEE-754 bit pattern, little-endian (NaN bits pass unchanged)
//   string           u64 byte count, then the UTF-8 bytes
//   sequence of T    u64 element count, then the elements
//   array of N T     the N elements, no count
//   optional T       u8 0 (absent) | u8 1, then T
//   enum             u32 ordinal
//   tagged union     u32 variant index, then the variant's fields
//   record           its fields in declaration order, nothing between
//   UUID             u64 count 16, then the 16 bytes
//
// Encoding is two walks over the value: a size pass against a byte budget that allocates
// nothing, one exact allocation, then a write pass that cannot fail. Values whose wire form is
// their memory image (numbers, float records such as the environment, tile lists) are copied in
// one piece, alone or as whole sequences. Decoding reads in place with
// a cursor; a claimed length never reserves more than the input (strings) or 1 MiB (sequences)
// before the elements are actually there.

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"

namespace kestrove::codec {

// A sequence never reserves more than this up front, whatever count it claims: a forged count
// must not make the decoder allocate before the input backs it.
inline constexpr std::size_t kMaxReservationBytes = std::size_t{1} << 20;

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Size pass: counts bytes against a budget.
class Counter {
 public:
  explicit Counter(std::size_t budget) : remaining_(budget) {}
  bool raw(const void*, std::size_t n) {
    if (n > remaining_) return false;
    remaining_ -= n;
    total_ += n;
    return true;
  }
  std::size_t total() const { return total_; }

 private:
  std::size_t remaining_;
  std::size_t total_ = 0;
};

// Write pass: fills a buffer of exactly the size the size pass counted (the two passes walk
// the value identically, so the write pass never runs out of room).
class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> out) : cur_(out.data()), end_(out.data() + out.size()) {}
  bool raw(const void* data, std::size_t n) {
    assert(static_cast<std::size_t>(end_ - cur_) >= n);
    if (n != 0) std::memcpy(cur_, data, n);
    cur_ += n;
    return true;
  }
  bool full() const { return cur_ == end_; }

 private:
  std::uint8_t* cur_;
  std::uint8_t* end_;
};

// Decoding cursor over a byte view. The decoder records its first failure here and unwinds with
// `false`, so the common path carries no error value from field to field.
class Reader {
 public:
  explicit Reader(ByteView input) : data_(input.data()), size_(input.size()) {}
  std::size_t remaining() const { return size_ - pos_; }
  std::size_t position() const { return pos_; }
  // Takes n bytes that the caller has checked are there.
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }

  // Fast interface of the decoder: N bytes into `out`, or false with the end-of-input error.
  template <std::size_t N>
  bool read_fixed(void* out) {
    if (remaining() < N) return fail_end_of_input();
    std::memcpy(out, data_ + pos_, N);
    pos_ += N;
    return true;
  }
  // Records a failure; always returns false.
  bool set_error(Error e) {
    error_ = std::move(e);
    return false;
  }
  bool fail_end_of_input();
  Error take_error() { return std::move(error_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  Error error_;
};

// Error texts of the decoder, shared by every layer that decodes.
Error end_of_input_error();
Error bad_bool_error(std::uint8_t found);
Error bad_option_tag_error(std::uint8_t found);
Error bad_variant_error(std::uint64_t found, std::size_t variants);
Error size_limit_error();
Error trailing_bytes_error();

// Specialise to give a type its own binary form:
//   template <class Sink> static bool encode(Sink&, const T&);
//   static Status decode(Reader&, T&);
template <class T>
struct Custom;

template <class T>
concept HasCustom = requires { Custom<T>::decode; };

namespace detail {
using describe::is_optional;
using describe::is_std_array;
using describe::is_vector;
// A std::variant, or a class derived from one (message types inherit from their variant so that
// their alternatives can be named as members: ClientControlMessage::Hello).
template <class... A>
std::variant<A...> variant_base_of(const std::variant<A...>*);
void variant_base_of(...);
template <class T>
using variant_base_t = decltype(variant_base_of(static_cast<const T*>(nullptr)));
template <class T>
struct is_variant : std::bool_constant<!std::is_void_v<variant_base_t<T>>> {};

// A sequence of 8-bit integers: a byte payload, copied in one piece.
template <class T>
struct is_byte_vector_impl : std::false_type {};
template <class E, class A>
struct is_byte_vector_impl<std::vector<E, A>>
    : std::bool_constant<sizeof(E) == 1 && std::is_integral_v<E> && !std::is_same_v<E, bool>> {};
template <class T>
constexpr bool is_byte_vector = is_byte_vector_impl<T>::value;

template <class T>
T to_little(T v) {
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    std::array<std::uint8_t, sizeof(T)> b;
    std::memcpy(b.data(), &v, sizeof(T));
    std::reverse(b.begin(), b.end());
    std::memcpy(&v, b.data(), sizeof(T));
  }
  return v;
}
}  // namespace detail

namespace detail {
// Wire bytes of a type whose wire form is exactly its memory image on a little-endian machine
// (integers other than bool, floats, fixed arrays and records made only of those, without
// padding), or 0. Such values are copied in one piece, alone or as a whole sequence.
template <class T>
constexpr std::size_t plain_wire_size() {
  if constexpr (HasCustom<T> || std::is_same_v<T, bool> || std::is_enum_v<T>) {
    return 0;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return sizeof(T);
  } else if constexpr (is_std_array<T>::value) {
    constexpr std::size_t e = plain_wire_size<typename T::value_type>();
    return e * std::tuple_size_v<T>;
  } else if constexpr (describe::Described<T>) {
    std::size_t total = 0;
    bool plain = true;
    describe::for_each_field<T>([&](const auto& f, auto) {
      using F = typename std::remove_cvref_t<decltype(f)>::value_type;
      constexpr std::size_t n = plain_wire_size<F>();
      if (n == 0) plain = false;
      total += n;
    });
    return plain && total == sizeof(T) ? total : 0;
  } else {
    return 0;
  }
}

// A record's description might list its fields in another order than the declaration; its
// memory image is then not its wire form. Checked once per type, on a real value.
template <class T>
bool plain_layout_matches(const T& value, const char* base, std::size_t& offset) {
  if constexpr (describe::Described<T>) {
    bool ok = true;
    describe::for_each_field<T>([&](const auto& f, auto) {
      ok = ok && plain_layout_matches(f.get(value), base, offset);
    });
    return ok;
  } else if constexpr (is_std_array<T>::value) {
    for (const auto& e : value) {
      if (!plain_layout_matches(e, base, offset)) return false;
    }
    return true;
  } else {
    const bool ok = reinterpret_cast<const char*>(&value) - base == static_cast<std::ptrdiff_t>(offset);
    offset += sizeof(T);
    return ok;
  }
}

template <class T>
constexpr bool is_plain = std::endian::native == std::endian::little && plain_wire_size<T>() != 0;

template <class T>
bool plain_copy_allowed() {
  if constexpr (!is_plain<T>) {
    return false;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return true;
  } else {
    static const bool ok = [] {
      const T value{};
      std::size_t offset = 0;
      return plain_layout_matches(value, reinterpret_cast<const char*>(&value), offset);
    }();
    return ok;
  }
}
}  // namespace detail

// ---- Encoding ----------------------------------------------------------------------------

template <class Sink, class T>
bool encode_value(Sink& s, const T& v);

template <class Sink, class T>
bool encode_number(Sink& s, T v) {
  v = detail::to_little(v);
  return s.raw(&v, sizeof(T));
}

template <class Sink>
bool encode_count(Sink& s, std::uint64_t n) {
  return encode_number(s, n);
}

template <class Sink, class T>
bool encode_value(Sink& s, const T& v) {
  if constexpr (HasCustom<T>) {
    return Custom<T>::encode(s, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    std::uint8_t b = v ? 1 : 0;
    return s.raw(&b, 1);
  } else if constexpr (std::is_arithmetic_v<T>) {
    return encode_number(s, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return encode_count(s, v.size()) && s.raw(v.data(), v.size());
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return encode_count(s, 16) && s.raw(v.bytes.data(), 16);
  } else if constexpr (describe::DescribedEnum<T>) {
    return encode_number(s, static_cast<std::uint32_t>(v));
  } else if constexpr (detail::is_optional<T>::value) {
    std::uint8_t tag = v ? 1 : 0;
    if (!s.raw(&tag, 1)) return false;
    return !v || encode_value(s, *v);
  } else if constexpr (detail::is_plain<T> && !std::is_arithmetic_v<T>) {
    if (detail::plain_copy_allowed<T>()) return s.raw(&v, sizeof(T));
    if constexpr (detail::is_std_array<T>::value) {
      for (const auto& e : v) {
        if (!encode_value(s, e)) return false;
      }
      return true;
    } else {
      return describe::for_each_field<T>([&](const auto& f, auto) -> bool { return encode_value(s, f.get(v)); });
    }
  } else if constexpr (detail::is_std_array<T>::value) {
    for (const auto& e : v) {
      if (!encode_value(s, e)) return false;
    }
    return true;
  } else if constexpr (detail::is_vector<T>::value) {
    if (!encode_count(s, v.size())) return false;
    if constexpr (detail::is_byte_vector<T>) {
      return s.raw(v.data(), v.size());
    } else {
      using E = typename T::value_type;
      if constexpr (detail::is_plain<E>) {
        if (detail::plain_copy_allowed<E>()) return s.raw(v.data(), v.size() * sizeof(E));
      }
      for (const auto& e : v) {
        if (!encode_value(s, e)) return false;
      }
      return true;
    }
  } else if constexpr (detail::is_variant<T>::value) {
    const detail::variant_base_t<T>& base = v;
    if (!encode_number(s, static_cast<std::uint32_t>(base.index()))) return false;
    return std::visit([&](const auto& alt) { return encode_value(s, alt); }, base);
  } else if constexpr (describe::Described<T>) {
    return describe::for_each_field<T>([&](const auto& f, auto) -> bool { return encode_value(s, f.get(v)); });
  } else {
    static_assert(sizeof(T) == 0, "no binary form for this type");
  }
}

// Size pass, one allocation, write pass. Fails with the size-limit error when the encoding would
// exceed `budget` bytes.
template <class T>
Result<Bytes> encode(const T& v, std::size_t budget) {
  Counter counter(budget);
  if (!encode_value(counter, v)) return fail(size_limit_error());
  Bytes out(counter.total());
  Writer writer(out);
  encode_value(writer, v);
  assert(writer.full());
  return out;
}

// ---- Decoding ----------------------------------------------------------------------------

// Public form: decodes one value at the reader's position.
template <class T>
Status decode_value(Reader& r, T& out);

template <class T>
Status decode_number(Reader& r, T& out) {
  return decode_value(r, out);
}

Result<std::uint64_t> decode_count(Reader& r);
Status decode_string(Reader& r, std::string& out);
Status decode_uuid(Reader& r, Uuid& out);
Result<std::uint32_t> decode_variant_index(Reader& r, std::size_t variants);

namespace detail {

template <class T>
bool read_value(Reader& r, T& out);

template <class T>
bool read_number(Reader& r, T& out) {
  if (!r.read_fixed<sizeof(T)>(&out)) return false;
  out = to_little(out);
  return true;
}

bool read_string(Reader& r, std::string& out);
bool read_uuid(Reader& r, Uuid& out);
bool read_variant_index(Reader& r, std::size_t variants, std::uint32_t& index);

template <class Variant, std::size_t I = 0>
bool read_alternative(Reader& r, Variant& out, std::size_t index) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index == I) return read_value(r, out.template emplace<I>());
    return read_alternative<Variant, I + 1>(r, out, index);
  } else {
    return true;
  }
}

template <class T>
bool read_value(Reader& r, T& out) {
  if constexpr (HasCustom<T>) {
    Status s = Custom<T>::decode(r, out);
    return s ? true : r.set_error(std::move(s.error()));
  } else if constexpr (std::is_same_v<T, bool>) {
    std::uint8_t b = 0;
    if (!r.read_fixed<1>(&b)) return false;
    if (b > 1) return r.set_error(bad_bool_error(b));
    out = b == 1;
    return true;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return read_number(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return read_string(r, out);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return read_uuid(r, out);
  } else if constexpr (describe::DescribedEnum<T>) {
    std::uint32_t index = 0;
    if (!read_variant_index(r, describe::enum_count<T>, index)) return false;
    out = static_cast<T>(index);
    return true;
  } else if constexpr (is_optional<T>::value) {
    std::uint8_t tag = 0;
    if (!r.read_fixed<1>(&tag)) return false;
    if (tag > 1) return r.set_error(bad_option_tag_error(tag));
    if (tag == 0) {
      out.reset();
      return true;
    }
    return read_value(r, out.emplace());
  } else if constexpr (is_plain<T> && !std::is_arithmetic_v<T>) {
    if (plain_copy_allowed<T>()) return r.read_fixed<sizeof(T)>(&out);
    if constexpr (is_std_array<T>::value) {
      for (auto& e : out) {
        if (!read_value(r, e)) return false;
      }
      return true;
    } else {
      return describe::for_each_field<T>([&](const auto& f, auto) -> bool { return read_value(r, f.get(out)); });
    }
  } else if constexpr (is_std_array<T>::value) {
    for (auto& e : out) {
      if (!read_value(r, e)) return false;
    }
    return true;
  } else if constexpr (is_byte_vector<T>) {
    // Read byte by byte, a payload longer than the input fails with the end-of-input error once
    // the bytes run out; checking the count against the input first gives the same error without
    // reserving anything, and lets the bytes be copied in one piece.
    std::uint64_t n = 0;
    if (!read_number(r, n)) return false;
    if (n > r.remaining()) return r.fail_end_of_input();
    const auto* p = reinterpret_cast<const typename T::value_type*>(r.take(static_cast<std::size_t>(n)));
    out.assign(p, p + n);
    return true;
  } else if constexpr (is_vector<T>::value) {
    using E = typename T::value_type;
    std::uint64_t n = 0;
    if (!read_number(r, n)) return false;
    out.clear();
    if constexpr (is_plain<E>) {
      if (plain_copy_allowed<E>()) {
        // Elements that cannot fail but by running out of input: the same error, checked at once.
        if (n > r.remaining() / sizeof(E)) return r.fail_end_of_input();
        const auto count = static_cast<std::size_t>(n);
        out.resize(count);
        if (count != 0) std::memcpy(out.data(), r.take(count * sizeof(E)), count * sizeof(E));
        return true;
      }
    }
    // Reserve for the claimed count only as far as 1 MiB and the remaining input could back it
    // (an element takes at least one byte on the wire, except empty records, for which the
    // vector simply grows).
    constexpr std::size_t kReserveCap = std::max<std::size_t>(1, kMaxReservationBytes / sizeof(E));
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({n, kReserveCap, r.remaining()})));
    for (std::uint64_t i = 0; i < n; ++i) {
      if (!read_value(r, out.emplace_back())) return false;
    }
    return true;
  } else if constexpr (is_variant<T>::value) {
    using Base = variant_base_t<T>;
    std::uint32_t index = 0;
    if (!read_variant_index(r, std::variant_size_v<Base>, index)) return false;
    return read_alternative<Base>(r, out, index);
  } else if constexpr (describe::Described<T>) {
    return describe::for_each_field<T>([&](const auto& f, auto) -> bool { return read_value(r, f.get(out)); });
  } else {
    static_assert(sizeof(T) == 0, "no binary form for this type");
  }
}

}  // namespace detail

template <class T>
Status decode_value(Reader& r, T& out) {
  if (detail::read_value(r, out)) return ok();
  return fail(r.take_error());
}

// Decodes one whole value; bytes left after it are refused.
template <class T>
Result<T> decode(ByteView bytes) {
  Reader r(bytes);
  Result<T> value(tl::in_place);
  if (!detail::read_value(r, *value)) return fail(r.take_error());
  if (r.remaining() != 0) return fail(trailing_bytes_error());
  return value;
}

}  // namespace kestrove::codec
