// The zone side of the snapshot transfer, kept apart from the byte-level chunking so that users of
// the chunking alone do not pull in zone validation and model metadata reading.
#include "core/json.hpp"
#include "net/protocol/zone_snapshot.hpp"

namespace kestrove::protocol {

Result<std::vector<ServerControlMessage>> zone_snapshot_messages(std::uint64_t revision,
                                                                 const zone::ZoneDefinition& zone) {
  KS_CHECK(zone.validate());
  json::Writer writer(json::Layout::Compact);
  zone.serialize(writer);
  const std::string& json = writer.buffer();
  return zone_snapshot_chunk_messages(
      revision, codec::ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

Result<zone::ZoneDefinition> decode_zone_snapshot(codec::ByteView bytes) {
  if (bytes.size() > MAX_ZONE_SNAPSHOT_BYTES) return fail("zone snapshot exceeds the transfer size limit");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Result<zone::ZoneDefinition> parsed = zone::parse_zone_json(text);
  // A grid too large is refused as validation refuses it, only before it is read whole.
  if (!parsed && zone::is_zone_too_large(parsed.error())) return fail(std::move(parsed.error()));
  zone::ZoneDefinition zone = KS_TRY_CTX("parse authoritative zone snapshot", std::move(parsed));
  KS_CHECK(zone.validate());
  KS_CHECK(zone.resolve_asset_metadata());
  return zone;
}

Result<std::optional<std::pair<std::uint64_t, zone::ZoneDefinition>>> ZoneSnapshotAssembly::push(
    std::uint64_t revision, std::uint32_t chunk_index, std::uint32_t chunk_count, std::vector<std::uint8_t> payload) {
  std::optional<JoinedZoneSnapshot> joined = KS_TRY(gather(revision, chunk_index, chunk_count, std::move(payload)));
  if (!joined) return std::optional<std::pair<std::uint64_t, zone::ZoneDefinition>>{};
  zone::ZoneDefinition zone = KS_TRY(decode_zone_snapshot(joined->bytes));
  return std::optional(std::pair(joined->revision, std::move(zone)));
}

}  // namespace kestrove::protocol
