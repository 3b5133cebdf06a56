/*
 * Pins the byte form that codec::encode writes and codec::decode reads, and the error text for
 * input that breaks it. The test types sit in unnamed namespaces, and the describe::Enum and
 * describe::Record specializations between those blocks tell the codec which fields to visit and
 * in what order. A specialization has to come before the first test that encodes or decodes its
 * type, because C++ does not allow one after the template has been instantiated for that type.
 */
#include "core/codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kestrove {
namespace {

enum class Kind : std::uint32_t { A, B, C };

struct Versioned {
  std::uint16_t version = 0;
  friend bool operator==(const Versioned&, const Versioned&) = default;
};
struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
struct Payload {
  bool flag = false;
  std::int32_t n = 0;
  double d = 0;
  std::string text;
  std::vector<std::uint8_t> bytes;
  std::optional<Kind> kind;
  std::array<float, 2> pair{};
  Uuid id;
  std::variant<Empty, Versioned> choice;
  // Floats are compared by their bytes because the round trip holds a NaN, which is unequal to
  // itself under ==, and a -0.0f, which == would accept as 0.0f. A defaulted comparison would fail
  // on the first and miss a lost sign on the second.
  friend bool operator==(const Payload& a, const Payload& b) {
    return a.flag == b.flag && a.n == b.n && std::memcmp(&a.d, &b.d, 8) == 0 && a.text == b.text &&
           a.bytes == b.bytes && a.kind == b.kind && std::memcmp(a.pair.data(), b.pair.data(), 8) == 0 &&
           a.id == b.id && a.choice == b.choice;
  }
};

}  // namespace

template <>
struct describe::Enum<Kind> {
  static constexpr std::array<std::string_view, 3> names{"a", "b", "c"};
};
template <>
struct describe::Record<Versioned> {
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{field("version", &Versioned::version)};
};
template <>
struct describe::Record<Empty> {
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{};
};
template <>
struct describe::Record<Payload> {
  static constexpr RecordOptions options{};
  // This order is the wire order, and DecodeErrors builds its inputs by it: flag (1 byte), n (4),
  // d (8), then text, bytes, kind, pair, id and choice. Moving an entry changes which field a
  // handmade input breaks.
  static constexpr auto fields = std::tuple{
      field("flag", &Payload::flag), field("n", &Payload::n),         field("d", &Payload::d),
      field("text", &Payload::text), field("bytes", &Payload::bytes), field("kind", &Payload::kind),
      field("pair", &Payload::pair), field("id", &Payload::id),       field("choice", &Payload::choice),
  };
};

namespace {

using codec::Bytes;

TEST(Codec, VariantWithFieldsEncodesIndexThenFields) {
  std::variant<Empty, Versioned> v = Versioned{17};
  auto bytes = codec::encode(v, 65536);
  ASSERT_TRUE(bytes);
  // Four little-endian bytes give the alternative's index, 1 for Versioned, and its 16-bit field
  // follows: 17 is 0x11 0x00.
  EXPECT_EQ(*bytes, (Bytes{0x01, 0x00, 0x00, 0x00, 0x11, 0x00}));
}

TEST(Codec, RoundTripKeepsBitPatterns) {
  Payload p;
  p.flag = true;
  p.n = -2;
  p.d = std::nan("7");
  p.text = "h\xC3\xA9";
  p.bytes = {1, 2, 3};
  p.kind = Kind::C;
  p.pair = {-0.0f, std::numeric_limits<float>::infinity()};
  p.id.bytes[15] = 9;
  p.choice = Versioned{3};
  auto bytes = codec::encode(p, 65536);
  ASSERT_TRUE(bytes);
  // Text and bytes each put an 8-byte count before 3 bytes, the optional a 1-byte tag before a
  // 4-byte index, the Uuid an 8-byte count before 16 bytes, and the variant a 4-byte index before
  // the 2-byte version: 78 in total.
  EXPECT_EQ(bytes->size(), 1u + 4 + 8 + (8 + 3) + (8 + 3) + (1 + 4) + 8 + 24 + 6);
  auto back = codec::decode<Payload>(*bytes);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_EQ(*back, p);
}

TEST(Codec, SizeLimitCountsEveryByte) {
  // The 8-byte count is charged to the limit too: 8 + 65524 = 65532 just fits, and a limit one
  // lower must fail.
  std::string text(65524, 'x');
  EXPECT_EQ(codec::encode(text, 65532)->size(), 65532u);
  auto over = codec::encode(text, 65531);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "the size limit has been reached");
}

TEST(Codec, DecodeErrors) {
  // Copies the host's bytes, so the counts match the wire form only on a little-endian machine.
  auto u64 = [](std::uint64_t n) {
    Bytes b(8);
    std::memcpy(b.data(), &n, 8);
    return b;
  };
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    Bytes bytes;
    const char* error;
  };
  const Bytes head = {1, 0, 0, 0, 0};  // flag, n
  const Bytes d(8, 0);
  // The rows go through Payload in wire order, with valid bytes before the fault. 0xC3 opens a
  // two-byte sequence, so 0x28 after it is invalid, while text that ends there is incomplete.
  // Further on come an optional's tag of 2, index 3 of a three-name enum, a Uuid count of 15 and
  // index 2 of two alternatives. The last row is a whole Payload plus one byte, which decode must
  // refuse rather than ignore.
  const Case cases[] = {
      {{}, "io error: unexpected end of file"},
      {{2}, "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {cat({head, d, u64(5), {'a'}}), "io error: "},
      {cat({head, d, u64(2), {0xC3, 0x28}}), "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {cat({head, d, u64(1), {0xC3}}), "string is not valid utf8: incomplete utf-8 byte sequence from index 0"},
      {cat({head, d, u64(0), u64(4000000000), {1, 2}}), "io error: unexpected end of file"},
      {cat({head, d, u64(0), u64(0), {2}}), "tag for enum is not valid, found 2"},
      {cat({head, d, u64(0), u64(0), {1, 3, 0, 0, 0}}), "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {cat({head, d, u64(0), u64(0), {0}, Bytes(8, 0), u64(15), Bytes(15, 0)}),
       "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
      {cat({head, d, u64(0), u64(0), {0}, Bytes(8, 0), u64(16), Bytes(16, 0), {2, 0, 0, 0}}),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {cat({head, d, u64(0), u64(0), {0}, Bytes(8, 0), u64(16), Bytes(16, 0), {0, 0, 0, 0}, {7}}),
       "Slice had bytes remaining after deserialization"},
  };
  for (const auto& c : cases) {
    auto r = codec::decode<Payload>(c.bytes);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().chain(), c.error);
  }
}

// Reserving the claimed count up front would ask for 2^40 x 4 bytes, which is 4 TiB, so the
// allocation cannot follow the count alone.
TEST(Codec, ForgedCountReservesBoundedMemory) {
  // A sequence claiming 2^40 elements with three behind it fails at the end of the input.
  Bytes b(8);
  std::uint64_t n = std::uint64_t{1} << 40;
  std::memcpy(b.data(), &n, 8);
  b.insert(b.end(), {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0});
  auto r = codec::decode<std::vector<std::uint32_t>>(b);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "io error: unexpected end of file");
}

}  // namespace
}  // namespace kestrove

namespace kestrove {
namespace {

// Inherits the constructors so that a Versioned converts to it directly. As a class of its own it
// does not match a template specialized for std::variant, so the codec has to recognise the base.
struct Choice : std::variant<Empty, Versioned> {
  using variant::variant;
};

TEST(Codec, ClassDerivedFromVariantIsATaggedUnion) {
  const Choice c = Versioned{17};
  auto bytes = codec::encode(c, 64);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, (Bytes{0x01, 0x00, 0x00, 0x00, 0x11, 0x00}));
  auto back = codec::decode<Choice>(*bytes);
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == c);
  auto bad = codec::decode<Choice>(Bytes{2, 0, 0, 0});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().chain(), "invalid value: integer `2`, expected variant index 0 <= i < 2");
}

TEST(Codec, BytePayloadIsCopiedWhole) {
  using B = std::vector<std::uint8_t>;
  auto back = codec::decode<B>(Bytes{3, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (B{7, 8, 9}));
  // A payload longer than the input runs out of bytes: the end-of-input error, nothing reserved.
  auto cut = codec::decode<B>(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 7});
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().chain(), "io error: unexpected end of file");
  auto signed_bytes = codec::decode<std::vector<std::int8_t>>(Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0xFF});
  ASSERT_TRUE(signed_bytes);
  EXPECT_EQ(signed_bytes->at(0), -1);
}

}  // namespace
}  // namespace kestrove

namespace kestrove {
namespace {

// Described in another order than declared: the memory image is not the wire form.
struct Swapped {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  friend bool operator==(const Swapped&, const Swapped&) = default;
};
struct Plain {
  std::uint32_t x = 0;
  std::array<float, 2> f{};
  friend bool operator==(const Plain&, const Plain&) = default;
};

}  // namespace

template <>
struct describe::Record<Swapped> {
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{field("second", &Swapped::second), field("first", &Swapped::first)};
};
template <>
struct describe::Record<Plain> {
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{field("x", &Plain::x), field("f", &Plain::f)};
};

namespace {

TEST(Codec, SequencesOfPlainRecordsFollowTheDescription) {
  const std::vector<Swapped> swapped{{1, 2}, {3, 4}};
  auto bytes = codec::encode(swapped, 1024);
  ASSERT_TRUE(bytes);
  // After the 8-byte count, {1, 2} goes out as 2 then 1, because the description lists `second`
  // first; copying the structs whole would give 1 then 2.
  EXPECT_EQ(*bytes, (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0}));
  EXPECT_EQ(codec::decode<std::vector<Swapped>>(*bytes).value(), swapped);

  const std::vector<Plain> plain{{7, {1.5f, -0.0f}}, {8, {2.0f, 3.0f}}};
  bytes = codec::encode(plain, 1024);
  ASSERT_TRUE(bytes);
  ASSERT_EQ(bytes->size(), 8u + 2 * 12);
  EXPECT_EQ((*bytes)[8], 7);
  EXPECT_EQ(codec::decode<std::vector<Plain>>(*bytes).value(), plain);
  // The budget counts the copied run like its pieces.
  EXPECT_FALSE(codec::encode(plain, 8 + 2 * 12 - 1));

  // A plain sequence cut short fails like one read element by element.
  Bytes cut = *bytes;
  cut.pop_back();
  auto r = codec::decode<std::vector<Plain>>(cut);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "io error: unexpected end of file");
  // The claimed count is 2^63 - 1. Times 12 bytes a record it no longer fits in 64 bits, so a
  // length check that multiplies first would wrap around.
  Bytes huge{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  r = codec::decode<std::vector<Plain>>(huge);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "io error: unexpected end of file");
}

}  // namespace
}  // namespace kestrove
