#pragma once
// One task per incoming QUIC connection, spawned by the accept loop with a copy of the simulation
// handle and never awaited.
//
// For now a connection is taken up to the end of its handshake, logged ("QUIC client connected",
// field `peer`) and closed with code 0: players are not admitted yet. The control stream, the
// session loop and the leave (which hands the final position to the writer) build on this task.

#include "core/error.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/task.hpp"
#include "server/simulation/world_simulation.hpp"

namespace kestrove::server {

// Reason sent with the close while players are not admitted.
inline constexpr std::string_view kNotAdmittingReason = "server is not admitting players yet";

// Completes the handshake ("complete QUIC handshake" on failure), logs the peer and ends the
// connection.
runtime::Task<Status> handle_connection(simulation::WorldSimulation simulation, quic::Connection incoming);

// The connection task: runs handle_connection and logs a failure as the warning "QUIC client
// connection ended" with field `error`.
runtime::Task<void> connection_task(simulation::WorldSimulation simulation, quic::Connection incoming);

}  // namespace kestrove::server
