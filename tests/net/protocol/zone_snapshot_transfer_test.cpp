#include <gtest/gtest.h>

#include "core/json.hpp"
#include "net/protocol/zone_snapshot.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::protocol {
namespace {

using codec::Bytes;
using Chunk = ServerControlMessage::ZoneSnapshotChunk;

Bytes compact(const zone::ZoneDefinition& z) {
  json::Writer w(json::Layout::Compact);
  z.serialize(w);
  const std::string& s = w.buffer();
  return Bytes(s.begin(), s.end());
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(ZoneSnapshotTransfer, ZoneTravelsAndComesBack) {
  const zone::ZoneDefinition zone = test::sample_zone(40, 30);
  auto messages = zone_snapshot_messages(12, zone);
  ASSERT_TRUE(messages) << messages.error().chain();
  ASSERT_EQ(messages->size(), 1u);
  EXPECT_EQ(std::get<Chunk>(messages->front()).payload, compact(zone));

  ZoneSnapshotAssembly assembly;
  auto& chunk = std::get<Chunk>(messages->front());
  auto done = assembly.push(chunk.revision, chunk.chunk_index, chunk.chunk_count, chunk.payload);
  ASSERT_TRUE(done) << done.error().chain();
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->first, 12u);
  EXPECT_EQ((*done)->second, zone);
}

TEST(ZoneSnapshotTransfer, ShippedZoneArrivesWithItsModelsResolved) {
  auto zone = zone::ZoneDefinition::load_by_id("mistwood_start");
  ASSERT_TRUE(zone) << zone.error().chain();
  ASSERT_FALSE(zone->assets.empty());
  auto messages = zone_snapshot_messages(3, *zone);
  ASSERT_TRUE(messages) << messages.error().chain();

  ZoneSnapshotAssembly assembly;
  std::optional<std::pair<std::uint64_t, zone::ZoneDefinition>> received;
  for (const auto& m : *messages) {
    const auto& chunk = std::get<Chunk>(m);
    auto r = assembly.push(chunk.revision, chunk.chunk_index, chunk.chunk_count, chunk.payload);
    ASSERT_TRUE(r) << r.error().chain();
    if (*r) received = std::move(**r);
  }
  ASSERT_TRUE(received);
  EXPECT_EQ(received->first, 3u);
  // Equal placements include the solidity and ground points read from the model files.
  EXPECT_EQ(received->second, *zone);
}

TEST(ZoneSnapshotTransfer, SenderRefusesInvalidAndOversizedZones) {
  zone::ZoneDefinition empty = test::sample_zone();
  empty.tiles.clear();
  auto invalid = zone_snapshot_messages(1, empty);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().chain(), "zone has no tile rows");

  // 256 x 256 cells naming a 300-character tile type: about 20 MB of JSON.
  const zone::ZoneDefinition huge = test::sample_zone(256, 256, std::string(300, 't'));
  auto over = zone_snapshot_messages(1, huge);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "zone snapshot exceeds the 16 MiB transfer limit");
}

TEST(ZoneSnapshotTransfer, ReceiverRefusals) {
  const Bytes good = compact(test::sample_zone());
  Bytes spaced = good;
  for (char c : std::string(" \t\r\n")) spaced.push_back(static_cast<std::uint8_t>(c));
  EXPECT_TRUE(decode_zone_snapshot(spaced)) << "white space may follow the document";

  Bytes trailing = good;
  trailing.push_back('x');
  auto r = decode_zone_snapshot(trailing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "parse authoritative zone snapshot");
  EXPECT_GT(r.error().depth(), 1u);

  zone::ZoneDefinition bad_spawn = test::sample_zone();
  bad_spawn.spawn = {.tile_x = 9, .tile_y = 0};
  r = decode_zone_snapshot(compact(bad_spawn));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "zone spawn tile (9, 0) is outside the zone");

  // Too long: refused before parsing, whatever the bytes are.
  r = decode_zone_snapshot(Bytes(MAX_ZONE_SNAPSHOT_BYTES + 1, ' '));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "zone snapshot exceeds the transfer size limit");

  r = decode_zone_snapshot(text_bytes("[\"meadow\""));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "parse authoritative zone snapshot");
}

// A snapshot of one row of about 4.19 million tiles, within the 16 MiB limit, is refused with the
// same error as a grid that validation refuses; its row stops being read at the 257th cell, so the
// cells after it are never held (a reader that kept them would have reached the unfinished end).
TEST(ZoneSnapshotTransfer, ReceiverRefusesAGridTooLargeBeforeReadingItWhole) {
  const std::string head = R"({"id":"meadow","tile_size":2.0,"spawn":{"tile_x":0,"tile_y":0},)"
                           R"("player_asset":"models/p.glb","tile_types":{"g":{"color":[0,0,0,1]}},"tiles":[[)";
  std::string text = head;
  text.reserve(MAX_ZONE_SNAPSHOT_BYTES);
  while (text.size() + 4 <= MAX_ZONE_SNAPSHOT_BYTES) text += "\"g\",";
  text.pop_back();  // the document breaks off after its last cell
  const std::size_t tiles = (text.size() - head.size() + 1) / 4;
  ASSERT_GT(tiles, 4'190'000u);
  auto r = decode_zone_snapshot(text_bytes(text));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "zone dimensions exceed the supported limit of 256 tiles");

  // A grid one row too tall that is otherwise whole reads to the same error as before.
  zone::ZoneDefinition tall = test::sample_zone(4, 4);
  tall.tiles.resize(257, tall.tiles.front());
  r = decode_zone_snapshot(compact(tall));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "zone dimensions exceed the supported limit of 256 tiles");
}

}  // namespace
}  // namespace kestrove::protocol
