#include "net/protocol/zone_snapshot.hpp"

#include <gtest/gtest.h>

#include "net/protocol/wire.hpp"

namespace kestrove::protocol {
namespace {

using codec::Bytes;
using Chunk = ServerControlMessage::ZoneSnapshotChunk;

Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 49152);
  return b;
}

TEST(ZoneSnapshotChunks, CutIntoPiecesOf49152Bytes) {
  struct Case {
    std::size_t length;
    std::uint32_t chunks;
    std::size_t last;
  };
  const Case cases[] = {
      {1, 1, 1},
      {49152, 1, 49152},
      {49153, 2, 1},
      {3 * 49152, 3, 49152},
      {MAX_ZONE_SNAPSHOT_BYTES, 342, 16384},
  };
  for (const auto& c : cases) {
    const Bytes snapshot = pattern(c.length);
    auto messages = zone_snapshot_chunk_messages(77, snapshot);
    ASSERT_TRUE(messages) << c.length;
    ASSERT_EQ(messages->size(), c.chunks) << c.length;
    Bytes joined;
    for (std::uint32_t i = 0; i < c.chunks; ++i) {
      const auto& chunk = std::get<Chunk>((*messages)[i]);
      EXPECT_EQ(chunk.revision, 77u);
      EXPECT_EQ(chunk.chunk_index, i);
      EXPECT_EQ(chunk.chunk_count, c.chunks);
      EXPECT_EQ(chunk.payload.size(), i + 1 == c.chunks ? c.last : ZONE_SNAPSHOT_CHUNK_BYTES);
      joined.insert(joined.end(), chunk.payload.begin(), chunk.payload.end());
    }
    EXPECT_EQ(joined, snapshot) << c.length;
    // Every chunk fits one control frame: at most 49180 encoded bytes.
    EXPECT_LE(encode((*messages)[0]).value().size(), 49180u);
  }

  auto over = zone_snapshot_chunk_messages(1, pattern(MAX_ZONE_SNAPSHOT_BYTES + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().chain(), "zone snapshot exceeds the 16 MiB transfer limit");
}

TEST(ZoneSnapshotAssembly, RefusesBadChunksAndKeepsWhatItHas) {
  ZoneSnapshotAssembly a;
  ASSERT_TRUE(a.gather(5, 1, 3, {'b'}));
  struct Case {
    std::uint32_t index, count;
    Bytes payload;
    const char* error;
  };
  const Case cases[] = {
      {0, 0, {'x'}, "zone snapshot has no chunks"},
      {0, 343, {'x'}, "zone snapshot has too many chunks"},
      {3, 3, {'x'}, "zone snapshot chunk index is out of bounds"},
      {0, 3, {}, "zone snapshot chunk has an invalid size"},
      {0, 3, Bytes(49153, 'x'), "zone snapshot chunk has an invalid size"},
  };
  for (const auto& c : cases) {
    auto r = a.gather(5, c.index, c.count, c.payload);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().chain(), c.error);
    EXPECT_EQ(a.received(), 1u);
    EXPECT_EQ(a.revision(), 5u);
  }
  // The largest chunk count and payload are accepted, and a repeated index keeps its first copy.
  ZoneSnapshotAssembly big;
  EXPECT_TRUE(big.gather(1, 341, 342, Bytes(49152, 'x')));
  EXPECT_EQ(big.expected(), 342u);

  ASSERT_TRUE(a.gather(5, 1, 3, {'B'}));
  EXPECT_EQ(a.received(), 1u);
  ASSERT_FALSE(a.gather(5, 2, 3, {'c'})->has_value());
  auto done = a.gather(5, 0, 3, {'a'});
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->has_value());
  EXPECT_EQ((*done)->revision, 5u);
  EXPECT_EQ((*done)->bytes, (Bytes{'a', 'b', 'c'}));
  EXPECT_FALSE(a.revision());
  EXPECT_EQ(a.received(), 0u);
  EXPECT_EQ(a.expected(), 0u);
}

TEST(ZoneSnapshotAssembly, AnotherRevisionOrCountStartsOver) {
  ZoneSnapshotAssembly a;
  ASSERT_FALSE(a.gather(1, 0, 2, {'a'})->has_value());
  ASSERT_FALSE(a.gather(2, 0, 2, {'x'})->has_value());  // new revision: the first chunk is given up
  EXPECT_EQ(a.received(), 1u);
  ASSERT_FALSE(a.gather(2, 0, 3, {'p'})->has_value());  // same revision, other count
  ASSERT_FALSE(a.gather(2, 2, 3, {'r'})->has_value());
  auto done = a.gather(2, 1, 3, {'q'});
  ASSERT_TRUE(done && done->has_value());
  EXPECT_EQ((*done)->bytes, (Bytes{'p', 'q', 'r'}));

  // One chunk is a whole snapshot.
  auto single = a.gather(9, 0, 1, {'z'});
  ASSERT_TRUE(single && single->has_value());
  EXPECT_EQ((*single)->revision, 9u);
}

}  // namespace
}  // namespace kestrove::protocol
