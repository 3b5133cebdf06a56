/*
 * Sends a zone as a series of control messages, awaiting each write before starting the next.
 */
#include "server/session/zone_transfer.hpp"

#include "net/protocol/quic_control_stream.hpp"
#include "net/protocol/zone_snapshot.hpp"

namespace kestrove::server {

// The stream and zone are held by reference across suspensions, so the caller must keep both alive
// until the task finishes.
runtime::Task<Status> write_zone_snapshot(quic::SendStream& stream, const zone::ZoneDefinition& zone,
                                          std::uint64_t revision) {
  KS_CO_LET(chunks, protocol::zone_snapshot_messages(revision, zone));
  for (const protocol::ServerControlMessage& chunk : chunks) {
    Status written = co_await protocol::write_control(stream, chunk);
    if (!written) co_return written;
  }
  co_return ok();
}

}  // namespace kestrove::server
