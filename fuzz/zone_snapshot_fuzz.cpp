// protocol::decode_zone_snapshot on arbitrary joined bytes: a validated zone or an error, never a
// crash. A zone that decodes is sent again: zone_snapshot_messages must accept it, its chunks must
// join and decode to a zone that serializes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/json.hpp"
#include "net/protocol/zone_snapshot.hpp"

namespace {

std::string compact(const kestrove::zone::ZoneDefinition& zone) {
  kestrove::json::Writer w(kestrove::json::Layout::Compact);
  zone.serialize(w);
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove;
  auto zone = protocol::decode_zone_snapshot(codec::ByteView(data, size));
  if (!zone) return 0;
  auto messages = protocol::zone_snapshot_messages(7, *zone);
  if (!messages) std::abort();
  protocol::ZoneSnapshotAssembly assembly;
  std::optional<protocol::JoinedZoneSnapshot> joined;
  for (auto& m : *messages) {
    auto& chunk = std::get<protocol::ServerControlMessage::ZoneSnapshotChunk>(m);
    auto r = assembly.gather(chunk.revision, chunk.chunk_index, chunk.chunk_count, std::move(chunk.payload));
    if (!r) std::abort();
    if (*r) joined = std::move(**r);
  }
  if (!joined || joined->revision != 7) std::abort();
  auto again = protocol::decode_zone_snapshot(joined->bytes);
  if (!again || compact(*again) != compact(*zone)) std::abort();
  return 0;
}
