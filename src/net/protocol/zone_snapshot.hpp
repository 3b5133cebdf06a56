#pragma once
// A whole zone on the control stream: the zone's compact JSON cut into ZoneSnapshotChunk messages.
//
//   snapshot  = the zone file's JSON, no white space, at most 16 MiB
//   chunk i   = bytes [i * 49152, min((i + 1) * 49152, L)), i from 0 to chunk_count - 1
//   message   = ZoneSnapshotChunk { revision, chunk_index i, chunk_count ceil(L / 49152), payload }
//               at most 49180 encoded bytes, so every chunk fits one control frame
//
// The receiver gathers the chunks of one revision (ZoneSnapshotAssembly), joins the payloads in
// index order and decodes the result into a validated zone with its asset metadata resolved.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "net/protocol/messages.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::protocol {

// The largest snapshot sent or accepted; exactly this many bytes are allowed.
inline constexpr std::size_t MAX_ZONE_SNAPSHOT_BYTES = std::size_t{16} * 1024 * 1024;
// Payload bytes per chunk; the last chunk holds the rest (1 to 49152 bytes).
inline constexpr std::size_t ZONE_SNAPSHOT_CHUNK_BYTES = 49152;
// Chunks of a snapshot of MAX_ZONE_SNAPSHOT_BYTES; a larger chunk count is refused.
inline constexpr std::uint32_t MAX_ZONE_SNAPSHOT_CHUNKS = 342;
static_assert((MAX_ZONE_SNAPSHOT_BYTES + ZONE_SNAPSHOT_CHUNK_BYTES - 1) / ZONE_SNAPSHOT_CHUNK_BYTES ==
              MAX_ZONE_SNAPSHOT_CHUNKS);

// ceil(snapshot_bytes / 49152).
std::uint32_t zone_snapshot_chunk_count(std::size_t snapshot_bytes);

// Cuts snapshot bytes into chunk messages in index order. Fails with "zone snapshot exceeds the
// 16 MiB transfer limit" above MAX_ZONE_SNAPSHOT_BYTES.
Result<std::vector<ServerControlMessage>> zone_snapshot_chunk_messages(std::uint64_t revision, codec::ByteView snapshot);

// The chunk messages of one snapshot of `zone` at `revision`, in index order, ready to be written
// one after the other. Errors: the zone's own validation message (before any JSON is written), or
// the transfer-limit error. (Our JSON writer cannot fail, so there is no serialization error.)
Result<std::vector<ServerControlMessage>> zone_snapshot_messages(std::uint64_t revision,
                                                                 const zone::ZoneDefinition& zone);

// The joined payloads of one snapshot back to a validated zone with its asset metadata resolved.
// Errors: "zone snapshot exceeds the transfer size limit" above 16 MiB (nothing parsed), "parse
// authoritative zone snapshot" over the JSON reader's error, or the validation or metadata error
// unchanged.
Result<zone::ZoneDefinition> decode_zone_snapshot(codec::ByteView bytes);

// The joined payloads of one complete snapshot.
struct JoinedZoneSnapshot {
  std::uint64_t revision = 0;
  codec::Bytes bytes;
};

// The chunks of one zone snapshot being gathered.
class ZoneSnapshotAssembly {
 public:
  // Takes one chunk. A chunk with a count of 0 or over 342, an index not below its count, or a
  // payload empty or over 49152 bytes is refused with a single phrase and leaves the assembly as
  // it was. A chunk of another revision or count starts the assembly over; a repeated index keeps
  // the first payload. Gives the joined bytes once every index has arrived, and empties itself.
  Result<std::optional<JoinedZoneSnapshot>> gather(std::uint64_t revision, std::uint32_t chunk_index,
                                                   std::uint32_t chunk_count, std::vector<std::uint8_t> payload);

  // gather(), and the joined bytes decoded with decode_zone_snapshot.
  Result<std::optional<std::pair<std::uint64_t, zone::ZoneDefinition>>> push(std::uint64_t revision,
                                                                             std::uint32_t chunk_index,
                                                                             std::uint32_t chunk_count,
                                                                             std::vector<std::uint8_t> payload);

  void reset();
  std::optional<std::uint64_t> revision() const { return revision_; }
  std::size_t received() const { return received_; }
  std::size_t expected() const { return chunks_.size(); }

 private:
  std::optional<std::uint64_t> revision_;
  std::vector<std::optional<std::vector<std::uint8_t>>> chunks_;
  std::size_t received_ = 0;
};

}  // namespace kestrove::protocol
