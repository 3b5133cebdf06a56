#pragma once
// A whole zone to one client: the chunk messages of protocol::zone_snapshot_messages, written one
// after the other on the control stream. Sent at sign-in, on request, after a refused zone edit or
// scene save, and when a session missed zone-edit broadcasts.

#include <cstdint>

#include "core/error.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/task.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::server {

// Builds every chunk first (a zone that does not validate, or whose JSON is over the 16 MiB
// transfer limit, writes nothing), then writes them in order; the first failed write ends the
// transfer with its error. No lock may be held while this runs.
runtime::Task<Status> write_zone_snapshot(quic::SendStream& stream, const zone::ZoneDefinition& zone,
                                          std::uint64_t revision);

}  // namespace kestrove::server
