// Encoding and decoding the wire's three heavy messages, each beside a plain memcpy of the same
// number of bytes measured in the same run:
//   (a) a world snapshot datagram of about 1,200 bytes (goal: decoding under 1 us per datagram),
//   (b) a zone snapshot chunk with a 49,152-byte payload (goal: decoding within 2x of memcpy),
//   (c) a PaintTiles zone edit of 4,096 cells.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "net/protocol/wire.hpp"
#include "world/zone/zone_edit.hpp"

namespace {

using namespace kestrove;
using protocol::ServerControlMessage;
using protocol::ServerDatagram;

// Twenty entities carry the datagram to about the size the benchmark is meant for. The names
// differ in length and the kinds repeat every four entities, so the codec meets varied entries
// instead of one repeated; changing the count or the names changes the byte count that the memcpy
// baseline uses too.
ServerDatagram world_snapshot() {
  ServerDatagram::WorldSnapshot s{.server_tick = 123456789, .day_night_cycle_tick = 23999, .acknowledged_input = 4242};
  const char* names[] = {"Ada", "Goblin scout", "Old oak", "Coins", "Brin the Bold", "Chest", "Rat", "Merchant Oly"};
  for (std::uint8_t i = 0; i < 20; ++i) {
    protocol::EntitySnapshot e;
    for (std::size_t k = 0; k < 16; ++k) e.entity_id.bytes[k] = static_cast<std::uint8_t>(i * 16 + k);
    e.kind = static_cast<protocol::WorldEntityKind>(i % 4);
    e.display_name = names[i % 8];
    e.tile_x = 100 + i;
    e.tile_y = 200 - i;
    e.quantity = i;
    e.opened = i % 5 == 0;
    s.entities.push_back(std::move(e));
  }
  return s;
}

ServerControlMessage zone_chunk() {
  ServerControlMessage::ZoneSnapshotChunk c{.revision = 17, .chunk_index = 3, .chunk_count = 12, .payload = {}};
  c.payload.resize(49152);
  // The literal has 12 characters before its terminating zero, so i % 12 stays within the text;
  // 49,152 bytes hold exactly 4,096 repeats of it.
  for (std::size_t i = 0; i < c.payload.size(); ++i) c.payload[i] = static_cast<std::uint8_t>("{\"tiles\":[]}"[i % 12]);
  return c;
}

zone::ZoneEdit paint_tiles() {
  zone::ZoneEdit::PaintTiles p;
  // 64 rows of 64 cells make the 4,096 tiles, x running from 1000 to 1063 and y from 2000 to 2063.
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) p.tiles.push_back({.tile_x = 1000 + x, .tile_y = 2000 + y});
  p.preset = zone::GroundTilePreset::StonePath;
  return p;
}

// Nanoseconds per memcpy of n bytes into a warm buffer, timed over enough copies to be steady.
double memcpy_ns(std::size_t n) {
  std::vector<std::uint8_t> src(n, 0x5A), dst(n);
  // Copies about 64 MiB in total but at least 1,000 times: 49,152 bytes give 1,365 runs, while
  // sizes above roughly 67 kB fall back to 1,000. n must not be zero, as it divides here.
  const int runs = static_cast<int>(std::max<std::size_t>(1000, (std::size_t{64} << 20) / n));
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) {
    benchmark::DoNotOptimize(src.data());
    std::memcpy(dst.data(), src.data(), n);
    benchmark::ClobberMemory();
  }
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() / runs;
}

// Times fn with its own clock next to the library's, because the ratio needs a per-call time as a
// plain number. The clock brackets the whole loop, so loop overhead is spread over the iterations.
template <class Fn>
void timed_loop(benchmark::State& state, std::size_t bytes, Fn&& fn) {
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) fn();
  const double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  // Runs after the state loop has ended, so the copies stay out of the time the library reports.
  const double copy = memcpy_ns(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["ns_per_op"] = ns;
  state.counters["memcpy_ns"] = copy;
  // 1 means as fast as copying the bytes; 3,000 ns against a 1,500 ns copy gives 2.
  state.counters["ratio_vs_memcpy"] = ns / copy;
}

template <class M>
void encode_bench(benchmark::State& state, const M& message) {
  // One encoding outside the timed loop finds the size for the baseline.
  const std::size_t size = protocol::encode(message).value().size();
  timed_loop(state, size, [&] {
    auto bytes = protocol::encode(message);
    benchmark::DoNotOptimize(bytes);
  });
}

// Encodes once up front, then decodes that same buffer on each iteration; building and destroying
// the decoded message both count in the time.
template <class M>
void decode_bench(benchmark::State& state, const M& message) {
  const codec::Bytes bytes = protocol::encode(message).value();
  timed_loop(state, bytes.size(), [&] {
    auto m = protocol::decode<M>(bytes);
    benchmark::DoNotOptimize(m);
  });
}

void BM_WorldSnapshotEncode(benchmark::State& state) { encode_bench(state, world_snapshot()); }

void BM_WorldSnapshotDecode(benchmark::State& state) {
  // Has to come before the goal counter, which copies the ns_per_op that timed_loop stores.
  decode_bench(state, world_snapshot());
  // Goal: under 1,000 ns per datagram.
  state.counters["goal_world_snapshot_decode_ns"] = state.counters["ns_per_op"];
}

void BM_ZoneChunkEncode(benchmark::State& state) { encode_bench(state, zone_chunk()); }

void BM_ZoneChunkDecode(benchmark::State& state) {
  decode_bench(state, zone_chunk());
  // Goal: at most 2.
  state.counters["goal_zone_chunk_decode_vs_memcpy"] = state.counters["ratio_vs_memcpy"];
}

// The edit is encoded on its own through codec, with the size limit passed explicitly, instead of
// inside a protocol message.
void BM_PaintTilesEncode(benchmark::State& state) {
  const zone::ZoneEdit edit = paint_tiles();
  const std::size_t size = codec::encode(edit, protocol::MAX_MESSAGE_BYTES).value().size();
  timed_loop(state, size, [&] {
    auto bytes = codec::encode(edit, protocol::MAX_MESSAGE_BYTES);
    benchmark::DoNotOptimize(bytes);
  });
}

void BM_PaintTilesDecode(benchmark::State& state) {
  const codec::Bytes bytes = codec::encode(paint_tiles(), protocol::MAX_MESSAGE_BYTES).value();
  timed_loop(state, bytes.size(), [&] {
    auto edit = codec::decode<zone::ZoneEdit>(bytes);
    benchmark::DoNotOptimize(edit);
  });
}

BENCHMARK(BM_WorldSnapshotEncode);
BENCHMARK(BM_WorldSnapshotDecode);
BENCHMARK(BM_ZoneChunkEncode);
BENCHMARK(BM_ZoneChunkDecode);
BENCHMARK(BM_PaintTilesEncode);
BENCHMARK(BM_PaintTilesDecode);

}  // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
