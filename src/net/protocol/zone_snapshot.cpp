/*
 * Cuts a snapshot's bytes into numbered control messages and joins such chunks back into the same
 * bytes. Each chunk carries the revision and total count, so the receiver can start from whichever
 * arrives first and accept the rest in any order. The assembly keeps one slot per index and holds
 * a single revision at a time.
 */
#include "net/protocol/zone_snapshot.hpp"

#include <algorithm>

namespace kestrove::protocol {

std::uint32_t zone_snapshot_chunk_count(std::size_t snapshot_bytes) {
  // Adding one less than the divisor rounds up: 49152 bytes give 1, 49153 give 2, and 0 gives 0.
  return static_cast<std::uint32_t>((snapshot_bytes + ZONE_SNAPSHOT_CHUNK_BYTES - 1) / ZONE_SNAPSHOT_CHUNK_BYTES);
}

Result<std::vector<ServerControlMessage>> zone_snapshot_chunk_messages(std::uint64_t revision,
                                                                       codec::ByteView snapshot) {
  if (snapshot.size() > MAX_ZONE_SNAPSHOT_BYTES) {
    return failf("zone snapshot exceeds the {} MiB transfer limit", MAX_ZONE_SNAPSHOT_BYTES / (1024 * 1024));
  }
  const std::uint32_t count = zone_snapshot_chunk_count(snapshot.size());
  std::vector<ServerControlMessage> messages;
  messages.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t begin = std::size_t{i} * ZONE_SNAPSHOT_CHUNK_BYTES;
    // Only the last chunk can be short: 100000 bytes make 3 chunks, the last running from 98304 to
    // 100000.
    const std::size_t end = std::min(begin + ZONE_SNAPSHOT_CHUNK_BYTES, snapshot.size());
    messages.emplace_back(ServerControlMessage::ZoneSnapshotChunk{
        .revision = revision,
        .chunk_index = i,
        .chunk_count = count,
        .payload = std::vector<std::uint8_t>(snapshot.begin() + begin, snapshot.begin() + end),
    });
  }
  return messages;
}

Result<std::optional<JoinedZoneSnapshot>> ZoneSnapshotAssembly::gather(std::uint64_t revision,
                                                                       std::uint32_t chunk_index,
                                                                       std::uint32_t chunk_count,
                                                                       std::vector<std::uint8_t> payload) {
  // These checks come before any member changes, so a refused chunk can't disturb a gathering in
  // progress, and the count is bounded before it sizes the slots.
  if (chunk_count == 0) return fail("zone snapshot has no chunks");
  if (chunk_count > MAX_ZONE_SNAPSHOT_CHUNKS) return fail("zone snapshot has too many chunks");
  if (chunk_index >= chunk_count) return fail("zone snapshot chunk index is out of bounds");
  if (payload.empty() || payload.size() > ZONE_SNAPSHOT_CHUNK_BYTES) {
    return fail("zone snapshot chunk has an invalid size");
  }
  if (!revision_ || *revision_ != revision || chunks_.size() != chunk_count) {
    // A partly gathered snapshot of another revision or size is given up.
    revision_ = revision;
    chunks_.assign(chunk_count, std::nullopt);
    received_ = 0;
  }
  auto& entry = chunks_[chunk_index];
  // Counting only newly filled slots keeps duplicates from completing the snapshot early.
  if (!entry) {
    entry = std::move(payload);
    ++received_;
  }
  if (received_ < chunks_.size()) return std::optional<JoinedZoneSnapshot>{};

  JoinedZoneSnapshot joined{.revision = *revision_, .bytes = {}};
  std::size_t total = 0;
  // Every slot is filled by now, so each optional can be dereferenced.
  for (const auto& c : chunks_) total += c->size();
  joined.bytes.reserve(total);
  for (const auto& c : chunks_) joined.bytes.insert(joined.bytes.end(), c->begin(), c->end());
  reset();
  return std::optional<JoinedZoneSnapshot>(std::move(joined));
}

void ZoneSnapshotAssembly::reset() {
  revision_.reset();
  chunks_.clear();
  chunks_.shrink_to_fit();
  received_ = 0;
}

}  // namespace kestrove::protocol
