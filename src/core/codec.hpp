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
// nothing, one exact allocation, then a write pass that cannot fail. Decoding reads in place with
// a cursor; a claimed length never reserves more than the input (strings) or 1 MiB (sequences)
// before the elements are actually there.

#include <algorithm>
#include <array>
#include <bit>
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

// Write pass: appends into a buffer sized by the size pass.
class Writer {
 public:
  explicit Writer(Bytes& out) : out_(out) {}
  bool raw(const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
    return true;
  }

 private:
  Bytes& out_;
};

// Decoding cursor over a byte view.
class Reader {
 public:
  explicit Reader(ByteView input) : input_(input) {}
  std::size_t remaining() const { return input_.size() - pos_; }
  std::size_t position() const { return pos_; }
  // A fixed-width piece; fails with the end-of-input error.
  Status fixed(void* out, std::size_t n);
  // The content of a string or UUID whose count has been read.
  Result<ByteView> content(std::uint64_t n);
  // Takes n bytes that the caller has checked are there.
  const std::uint8_t* take(std::size_t n) {
    const std::uint8_t* p = input_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  ByteView input_;
  std::size_t pos_ = 0;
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
  Bytes out;
  out.reserve(counter.total());
  Writer writer(out);
  encode_value(writer, v);
  return out;
}

// ---- Decoding ----------------------------------------------------------------------------

template <class T>
Status decode_value(Reader& r, T& out);

template <class T>
Status decode_number(Reader& r, T& out) {
  KS_CHECK(r.fixed(&out, sizeof(T)));
  out = detail::to_little(out);
  return ok();
}

Result<std::uint64_t> decode_count(Reader& r);
Status decode_string(Reader& r, std::string& out);
Status decode_uuid(Reader& r, Uuid& out);
Result<std::uint32_t> decode_variant_index(Reader& r, std::size_t variants);

template <class Variant, std::size_t I = 0>
Status decode_alternative(Reader& r, Variant& out, std::size_t index) {
  if constexpr (I < std::variant_size_v<Variant>) {
    if (index == I) {
      std::variant_alternative_t<I, Variant> alt{};
      KS_CHECK(decode_value(r, alt));
      out.template emplace<I>(std::move(alt));
      return ok();
    }
    return decode_alternative<Variant, I + 1>(r, out, index);
  } else {
    return ok();
  }
}

template <class T>
Status decode_value(Reader& r, T& out) {
  if constexpr (HasCustom<T>) {
    return Custom<T>::decode(r, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    std::uint8_t b = 0;
    KS_CHECK(r.fixed(&b, 1));
    if (b > 1) return fail(bad_bool_error(b));
    out = b == 1;
    return ok();
  } else if constexpr (std::is_arithmetic_v<T>) {
    return decode_number(r, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return decode_string(r, out);
  } else if constexpr (std::is_same_v<T, Uuid>) {
    return decode_uuid(r, out);
  } else if constexpr (describe::DescribedEnum<T>) {
    auto index = KS_TRY(decode_variant_index(r, describe::enum_count<T>));
    out = static_cast<T>(index);
    return ok();
  } else if constexpr (detail::is_optional<T>::value) {
    std::uint8_t tag = 0;
    KS_CHECK(r.fixed(&tag, 1));
    if (tag > 1) return fail(bad_option_tag_error(tag));
    if (tag == 0) {
      out.reset();
      return ok();
    }
    typename T::value_type v{};
    KS_CHECK(decode_value(r, v));
    out = std::move(v);
    return ok();
  } else if constexpr (detail::is_std_array<T>::value) {
    for (auto& e : out) KS_CHECK(decode_value(r, e));
    return ok();
  } else if constexpr (detail::is_byte_vector<T>) {
    // Read byte by byte, a payload longer than the input fails with the end-of-input error once
    // the bytes run out; checking the count against the input first gives the same error without
    // reserving anything, and lets the bytes be copied in one piece.
    const std::uint64_t n = KS_TRY(decode_count(r));
    if (n > r.remaining()) return fail(end_of_input_error());
    const auto* p = reinterpret_cast<const typename T::value_type*>(r.take(static_cast<std::size_t>(n)));
    out.assign(p, p + n);
    return ok();
  } else if constexpr (detail::is_vector<T>::value) {
    using E = typename T::value_type;
    const std::uint64_t n = KS_TRY(decode_count(r));
    out.clear();
    constexpr std::size_t kReserveCap = std::max<std::size_t>(1, kMaxReservationBytes / sizeof(E));
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(n, kReserveCap)));
    for (std::uint64_t i = 0; i < n; ++i) {
      E e{};
      KS_CHECK(decode_value(r, e));
      out.push_back(std::move(e));
    }
    return ok();
  } else if constexpr (detail::is_variant<T>::value) {
    using Base = detail::variant_base_t<T>;
    auto index = KS_TRY(decode_variant_index(r, std::variant_size_v<Base>));
    return decode_alternative<Base>(r, out, index);
  } else if constexpr (describe::Described<T>) {
    Status status = ok();
    describe::for_each_field<T>([&](const auto& f, auto) -> bool {
      status = decode_value(r, f.get(out));
      return static_cast<bool>(status);
    });
    return status;
  } else {
    static_assert(sizeof(T) == 0, "no binary form for this type");
  }
}

// Decodes one whole value; bytes left after it are refused.
template <class T>
Result<T> decode(ByteView bytes) {
  Reader r(bytes);
  T value{};
  KS_CHECK(decode_value(r, value));
  if (r.remaining() != 0) return fail(trailing_bytes_error());
  return value;
}

}  // namespace kestrove::codec
