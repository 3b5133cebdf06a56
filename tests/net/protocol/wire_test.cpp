/*
 * Fixes the binary layout of the protocol messages, so that a change to the encoder or decoder
 * which would break peers shows up here. Known byte sequences and sizes pin the encoder, round
 * trips over the sample messages tie encoder and decoder together, and a table of malformed inputs
 * pins the decoder's error texts. Further tests cover the size limit, bit-exact floats, signed
 * coordinates and the debug text of the player state rows.
 */
#include "net/protocol/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "support/sample_messages.hpp"
#include "support/wire_bytes.hpp"

namespace kestrove::protocol {
namespace {

using codec::Bytes;
using test::ByteBuilder;
using test::sample_uuid;

// Reports a failed encode but returns empty bytes, so the rest of a table is still checked; the
// failed row then also shows up as a size of 0.
template <class M>
Bytes encoded(const M& m) {
  auto bytes = encode(m);
  EXPECT_TRUE(bytes) << bytes.error().chain();
  return bytes ? *bytes : Bytes{};
}

TEST(Wire, GoldenBytes) {
  struct Case {
    const char* name;
    Bytes actual;
    Bytes expected;
  };
  // Numbers are little-endian. A variant starts with a u32 index, texts and lists with a u64
  // count, and an optional value with a one-byte tag. So ChatSend "hi" is index 6, a count of 2 in
  // eight bytes, then 68 69. The first input datagram is 4 bytes of index, 4 of sequence, 8 of
  // tick and 4 of input, 20 in all. The stat value -1 becomes eight FF bytes.
  const Case cases[] = {
      {"ProtocolError 17", encoded(ServerControlMessage{ServerControlMessage::ProtocolError{17}}),
       {0x01, 0x00, 0x00, 0x00, 0x11, 0x00}},
      {"RequestZoneSnapshot", encoded(ClientControlMessage{ClientControlMessage::RequestZoneSnapshot{}}),
       {0x05, 0x00, 0x00, 0x00}},
      {"ChatSend hi", encoded(ClientControlMessage{ClientControlMessage::ChatSend{"hi"}}),
       {0x06, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0x68, 0x69}},
      {"first input datagram",
       encoded(ClientDatagram{ClientDatagram::PlayerInput{.sequence = 1, .client_tick = 1, .input = {}}}),
       {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"ConnectedPlayers empty", encoded(ServerControlMessage{ServerControlMessage::ConnectedPlayers{}}),
       {0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"WorldSnapshot without entities",
       encoded(ServerDatagram{ServerDatagram::WorldSnapshot{
           .server_tick = 0x0102030405060708, .day_night_cycle_tick = 47999, .acknowledged_input = 5}}),
       ByteBuilder().u32(0).u64(0x0102030405060708).u32(47999).u32(5).u64(0)},
      {"stat value -1",
       encoded(ServerControlMessage{ServerControlMessage::PlayerState{
           {.display_name = "A", .stats = {{.stat_id = "s", .display_name = "S", .value = -1}}}}}),
       ByteBuilder().u32(4).str("A").u16(0).u64(1).str("s").str("S").fill(8, 0xFF).u64(0).u64(0)},
      {"Hello",
       encoded(ClientControlMessage{ClientControlMessage::Hello{17, test::sample_ticket()}}),
       ByteBuilder().u32(0).u16(17).str(test::kSampleTicket)},
      {"ChatMessage with sender",
       encoded(ServerControlMessage{ServerControlMessage::ChatMessage{
           .channel = ChatChannel::Zone, .sender_id = sample_uuid(1), .sender_name = "B", .text = "t"}}),
       ByteBuilder().u32(11).u32(1).u8(1).uuid(sample_uuid(1)).str("B").str("t")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(Wire, EncodedSizesFollowTheLayouts) {
  using C = ClientControlMessage;
  using S = ServerControlMessage;
  using A = GameAction;
  // The two texts differ in length, so each one's share can be seen in a total, and swapping them
  // in a list still gives checkable sums.
  const std::string n5 = "abcde", m3 = "xyz";
  struct Case {
    const char* name;
    std::size_t actual;
    std::size_t expected;
  };
  // Goes through encoded(), so an encoding failure is reported as well.
  auto size = [](const auto& m) { return encoded(m).size(); };
  // The fixed parts follow from the fields. A UUID takes 24 bytes: a count of 8 and then 16. An
  // ActionRequest has a 4-byte index, an 8-byte number and a 4-byte action index, so 16 on its own
  // and 40 with a UUID. Hello is 4 + 2 + 8 + 43 = 57. One entity takes 24 + 4 + (8 + 3) + 4 + 4 +
  // 2 + 1 = 50, which with the 28 bytes of snapshot head gives 78.
  const Case cases[] = {
      {"Hello", size(C{C::Hello{17, test::sample_ticket()}}), 57},
      {"ActionRequest MoveTo", size(C{C::ActionRequest{1, A::MoveTo{}}}), 24},
      {"ActionRequest Interact", size(C{C::ActionRequest{1, A::Interact{}}}), 40},
      {"ActionRequest Examine", size(C{C::ActionRequest{1, A::Examine{}}}), 40},
      {"ActionRequest EquipBestAvailable", size(C{C::ActionRequest{1, A::EquipBestAvailable{}}}), 16},
      {"ActionRequest RequestPlayerState", size(C{C::ActionRequest{1, A::RequestPlayerState{}}}), 16},
      {"SaveSceneRequest", size(C{C::SaveSceneRequest{}}), 20},
      {"SetDayNightCyclePosition", size(C{C::SetDayNightCyclePosition{}}), 20},
      {"ChatSend", size(C{C::ChatSend{n5}}), 12 + 5},
      {"ActionResult", size(S{S::ActionResult{.message = n5}}), 21 + 5},
      {"ZoneEditResult", size(S{S::ZoneEditResult{.message = n5}}), 29 + 5},
      {"SaveSceneResult", size(S{S::SaveSceneResult{.message = n5}}), 29 + 5},
      {"DayNightCyclePositionResult", size(S{S::DayNightCyclePositionResult{.message = n5}}), 29 + 5},
      {"Welcome", size(S{S::Welcome{.zone_id = n5, .display_name = m3}}), 63 + 5 + 3},
      {"ChatMessage without sender", size(S{S::ChatMessage{.sender_name = n5, .text = m3}}), 25 + 5 + 3},
      {"ChatMessage with sender", size(S{S::ChatMessage{.sender_id = Uuid{}, .sender_name = n5, .text = m3}}),
       49 + 5 + 3},
      {"ConnectedPlayers", size(S{S::ConnectedPlayers{{{Uuid{}, n5}, {Uuid{}, m3}}}}), 12 + (32 + 5) + (32 + 3)},
      {"ZoneSnapshotChunk", size(S{S::ZoneSnapshotChunk{.payload = Bytes(49152)}}), 49180},
      {"WorldSnapshot one entity", size(ServerDatagram{ServerDatagram::WorldSnapshot{.entities = {{.display_name = m3}}}}),
       78},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
}

// decode(encode(x)) gives x back, and encoding it again gives the same bytes.
template <class M>
void expect_round_trips(const std::vector<M>& samples) {
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const Bytes bytes = encoded(samples[i]);
    auto back = decode<M>(bytes);
    // ASSERT leaves only this helper, so the remaining samples of the list are skipped while the
    // calling test goes on with its next list.
    ASSERT_TRUE(back) << "sample " << i << ": " << back.error().chain();
    EXPECT_EQ(encoded(*back), bytes) << "sample " << i;
    // A NaN inside makes a value unequal to itself; its bits are compared above.
    if (samples[i] == samples[i]) {
      EXPECT_TRUE(*back == samples[i]) << "sample " << i;
    }
  }
}

TEST(Wire, EveryVariantRoundTrips) {
  expect_round_trips(test::sample_client_control_messages());
  expect_round_trips(test::sample_server_control_messages());
  expect_round_trips(test::sample_client_datagrams());
  expect_round_trips(test::sample_server_datagrams());

  // Every variant index is covered by the samples.
  auto indexes = [](const auto& samples) {
    // Collects the distinct variant indexes, so several samples of one variant count once.
    std::set<std::size_t> seen;
    for (const auto& s : samples) seen.insert(s.index());
    return seen.size();
  };
  // The totals are written by hand: a new variant needs a sample and a higher number here, and the
  // "index 7" and "index 12" rows in MalformedInputs move with it. Datagrams have a single variant
  // each, so they are not counted.
  EXPECT_EQ(indexes(test::sample_client_control_messages()), 7u);
  EXPECT_EQ(indexes(test::sample_server_control_messages()), 12u);
}

TEST(Wire, FloatsTravelAsBitPatterns) {
  // Values that a conversion through text or arithmetic could change: NaNs, an infinity, negative
  // zero and the smallest subnormal.
  const double values[] = {std::nan("0x7ff"), -std::nan(""), std::numeric_limits<double>::infinity(), -0.0,
                           std::numeric_limits<double>::denorm_min()};
  for (double v : values) {
    const Bytes bytes = encoded(ClientControlMessage{ClientControlMessage::SetDayNightCyclePosition{1, v}});
    auto back = decode<ClientControlMessage>(bytes);
    ASSERT_TRUE(back);
    const double got = std::get<ClientControlMessage::SetDayNightCyclePosition>(*back).position_seconds;
    // Compares bits, because == would call equal NaNs different and would not tell -0.0 from 0.0.
    EXPECT_EQ(std::memcmp(&got, &v, sizeof v), 0);
  }
}

TEST(Wire, SignedTileCoordinates) {
  // The bytes are built by hand, so the decoder is tested without help from the encoder. After the
  // head and a count of 1 come the UUID, kind 2 (Object), the name and tile_x as FF FF FF FF,
  // which is -1 in two's complement; read as unsigned it would be 4294967295.
  const Bytes bytes = ByteBuilder()
                          .u32(0).u64(1).u32(2).u32(3).u64(1)
                          .uuid(sample_uuid(1)).u32(2).str("rock").raw("\xFF\xFF\xFF\xFF").i32(7).u16(1).u8(1);
  auto d = decode<ServerDatagram>(bytes);
  ASSERT_TRUE(d) << d.error().chain();
  // at() throws if the list came back empty, where an index would read past its end.
  const auto& e = std::get<ServerDatagram::WorldSnapshot>(*d).entities.at(0);
  EXPECT_EQ(e.tile_x, -1);
  EXPECT_EQ(e.tile_y, 7);
  EXPECT_EQ(e.kind, WorldEntityKind::Object);
  EXPECT_TRUE(e.opened);
}

TEST(Wire, MessageSizeLimitIsExact) {
  // 4 bytes of variant index, 8 of count, 65524 of text: exactly the limit.
  ClientControlMessage fits = ClientControlMessage::ChatSend{std::string(65524, 'x')};
  auto bytes = encode(fits);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->size(), MAX_MESSAGE_BYTES);
  auto back = decode<ClientControlMessage>(*bytes);
  ASSERT_TRUE(back) << back.error().chain();
  EXPECT_TRUE(*back == fits);

  // 4 + 8 + 65525 = 65537 bytes, one over the limit.
  auto over = encode(ClientControlMessage{ClientControlMessage::ChatSend{std::string(65525, 'x')}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "encode game protocol message: the size limit has been reached");

  // A longer input is refused before it is decoded, valid first bytes or not.
  Bytes long_input = ByteBuilder().u32(5);
  long_input.resize(MAX_MESSAGE_BYTES + 1);
  auto refused = decode<ClientControlMessage>(long_input);
  ASSERT_FALSE(refused);
  // There is no "decode game protocol message" in front, unlike in MalformedInputs, since decoding
  // never starts.
  EXPECT_EQ(refused.error().chain(), "game protocol message exceeds the size limit");
}

TEST(Wire, MalformedInputs) {
  using Decode = std::function<Result<std::string>(const Bytes&)>;
  // Turns a message type into a function with one common signature, so a single table can cover
  // all four types. The argument matters only for its type.
  auto as = [](auto tag) -> Decode {
    using M = decltype(tag);
    return [](const Bytes& b) -> Result<std::string> {
      auto r = decode<M>(b);
      if (!r) return fail(r.error());
      // The text is a placeholder for success; the table looks only at errors.
      return std::string("decoded");
    };
  };
  const Decode cc = as(ClientControlMessage{}), sc = as(ServerControlMessage{}), cd = as(ClientDatagram{}),
               sd = as(ServerDatagram{});
  // One character short of a ticket, but a well-formed string, so the failure comes from the
  // ticket check.
  const std::string ticket42(test::kSampleTicket.substr(0, 42));
  // A world snapshot up to and including its first entity's UUID; the rows using it add the kind
  // and what follows.
  const Bytes entity_head = ByteBuilder().u32(0).u64(1).u32(2).u32(3).u64(1).uuid(sample_uuid(1));
  struct Case {
    const char* name;
    // Refers to one of the four functions above, which live until the end of the test.
    const Decode& decode;
    Bytes bytes;
    const char* error;  // below "decode game protocol message: "
  };
  // Some rows depend on the order of checks. "ticket not UTF-8" must fail on its encoding before
  // its form is looked at, and "uuid of 15 bytes" has all its bytes, so only the length is wrong.
  // "four billion players" carries one row and must end at the missing data, whatever its count
  // claims, and "huge string count" uses the largest u64, where adding the count to a position
  // would wrap. E2 opens a three-byte character, hence the index 2 after "ab". The 21-byte
  // datagram is the valid 20 plus one.
  const Case cases[] = {
      {"empty input", cc, {}, "io error: unexpected end of file"},
      {"trailing byte", cc, {5, 0, 0, 0, 0}, "Slice had bytes remaining after deserialization"},
      {"client index 7", cc, ByteBuilder().u32(7), "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"server index 12", sc, ByteBuilder().u32(12),
       "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {"action index 5", cc, ByteBuilder().u32(1).u64(1).u32(5),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"chat channel 2", sc, ByteBuilder().u32(11).u32(2),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"sender tag 2", sc, ByteBuilder().u32(11).u32(0).u8(2), "tag for enum is not valid, found 2"},
      {"bool 2", sc, ByteBuilder().u32(3).u64(1).u8(2), "invalid u8 while decoding bool, expected 0 or 1, found 2"},
      {"cut inside a number", sc, ByteBuilder().u32(1).u8(17), "io error: unexpected end of file"},
      {"string past the end", cc, ByteBuilder().u32(6).u64(100).raw("abc"), "io error: "},
      {"huge string count", cc, ByteBuilder().u32(6).u64(~std::uint64_t{0}).raw("abc"), "io error: "},
      {"string not UTF-8", cc, ByteBuilder().u32(6).u64(2).raw("\xC3\x28"),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"string cut inside a character", cc, ByteBuilder().u32(6).u64(3).raw("ab\xE2"),
       "string is not valid utf8: incomplete utf-8 byte sequence from index 2"},
      {"payload past the end", sc, ByteBuilder().u32(5).u64(1).u32(0).u32(1).u64(10).raw("abc"),
       "io error: unexpected end of file"},
      {"four billion players", sc, ByteBuilder().u32(10).u64(4000000000u).uuid(sample_uuid(1)).str("a"),
       "io error: unexpected end of file"},
      {"uuid of 15 bytes", cc, ByteBuilder().u32(1).u64(1).u32(1).u64(15).fill(15, 0),
       "UUID parsing failed: invalid length: expected 16 bytes, found 15"},
      {"uuid cut short", cc, ByteBuilder().u32(1).u64(1).u32(2).u64(16).fill(15, 0), "io error: "},
      {"ticket of 42 characters", cc, ByteBuilder().u32(0).u16(17).str(ticket42), "game ticket has an invalid format"},
      {"ticket not UTF-8", cc, ByteBuilder().u32(0).u16(17).u64(1).raw("\xFF"),
       "string is not valid utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"zone edit index 16", cc, ByteBuilder().u32(2).u64(1).u64(2).u32(16),
       "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"paint preset 5", cc, ByteBuilder().u32(2).u64(1).u64(2).u32(0).u64(1).u32(3).u32(4).u32(5),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"applied edit cut short", sc, ByteBuilder().u32(7).u64(1).uuid(sample_uuid(1)).u64(2).u32(7).u32(1),
       "io error: unexpected end of file"},
      {"client datagram index 1", cd, ByteBuilder().u32(1), "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"server datagram index 1", sd, ByteBuilder().u32(1), "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"21-byte input datagram", cd, ByteBuilder().u32(0).u32(1).u64(1).u32(0).u8(0),
       "Slice had bytes remaining after deserialization"},
      {"entity kind 4", sd, ByteBuilder().raw(entity_head).u32(4),
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"entity opened 2", sd, ByteBuilder().raw(entity_head).u32(0).str("a").i32(0).i32(0).u16(0).u8(2),
       "invalid u8 while decoding bool, expected 0 or 1, found 2"},
  };
  for (const auto& c : cases) {
    auto r = c.decode(c.bytes);
    ASSERT_FALSE(r) << c.name;
    // The whole chain is compared, so rows ending in "io error: " expect nothing after the colon
    // and space.
    EXPECT_EQ(r.error().chain(), std::string("decode game protocol message: ") + c.error) << c.name;
    // The outermost message is the same for every row; only the cause differs.
    EXPECT_EQ(r.error().display(), "decode game protocol message") << c.name;
  }
}

TEST(Wire, PlayerStateRowsPrintWithQuotedTexts) {
  // Quotes and backslashes inside a text are escaped, so a text cannot look as if it had ended
  // early.
  EXPECT_EQ(debug_string(PlayerStatSnapshot{.stat_id = "hp", .display_name = "Hit \"points\"\\", .value = -1}),
            R"(PlayerStatSnapshot { stat_id: "hp", display_name: "Hit \"points\"\\", value: -1 })");
  EXPECT_EQ(debug_string(InventorySlotSnapshot{.slot = 3, .item_id = "a\nb", .display_name = "x\x01", .quantity = 65535}),
            R"(InventorySlotSnapshot { slot: 3, item_id: "a\nb", display_name: "x\u{1}", quantity: 65535 })");
  // Rows in a list are separated by a comma and a space, and an empty text still prints its
  // quotes.
  EXPECT_EQ(debug_string(std::vector<EquipmentSlotSnapshot>{{"weapon", "axe", "Axe"}, {"head", "", "\t"}}),
            R"([EquipmentSlotSnapshot { slot: "weapon", item_id: "axe", display_name: "Axe" }, )"
            R"(EquipmentSlotSnapshot { slot: "head", item_id: "", display_name: "\t" }])");
  // An empty list prints just the brackets, with no space between them.
  EXPECT_EQ(debug_string(std::vector<PlayerStatSnapshot>{}), "[]");
}

}  // namespace
}  // namespace kestrove::protocol
