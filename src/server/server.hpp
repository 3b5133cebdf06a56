#pragma once
// The game server's entry and start-up.
//
// server::run() reads the settings, builds a single-threaded runtime and runs run_server() on it
// until that returns. run_server() brings the server up strictly in this order, each step only
// when the one before succeeded, the first failure ending start-up with its error:
//   1. the TLS configuration from the certificate chain and key files,
//   2. the zone file (read and validated before the database is touched),
//   3. the database pool and the schema migrations,
//   4. zone recovery: a stored resize record of the zone takes the place of the file's definition,
//   5. the game content for the zone,
//   6. the world simulation with its position writer and tick tasks,
//   7. the QUIC endpoint on UDP 0.0.0.0:4455, then the log line "Kestrove QUIC server listening
//      over UDP" (field `port`), then the accept loop, one task per connection.
// Nothing is logged for a failed start: the error travels out to the caller.
//
// A clean stop (server::run: the first SIGINT or SIGTERM) admits nobody from then on, closes every
// connection with "server shutting down" once its player has left the world as on any leave (its
// position stored through the writer), waits for those leaves and for the closes to go out, and
// returns success. A second signal meanwhile ends the process at once; positions already stored
// stay, as after a kill.

#include <chrono>
#include <functional>

#include "core/error.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/task.hpp"
#include "net/protocol/messages.hpp"
#include "config/runtime_config/server_settings.hpp"
#include "server/database/game_database.hpp"
#include "server/session/session.hpp"
#include "server/simulation/world_simulation.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::server {

using protocol::GAME_SERVER_PORT;
using runtime_config::ServerRuntimeSettings;

// What tests may change of the start-up; the server itself always runs with the defaults.
struct ServerOptions {
  quic::SocketAddress bind = quic::SocketAddress::ipv4_any(GAME_SERVER_PORT);
  simulation::SimulationOptions simulation;
  SessionOptions session;
  // The QUIC transport settings in place of the shipped ones (shorter timeouts, no path MTU
  // discovery).
  std::optional<quic::TransportSettings> transport;
  // Called with the endpoint's address once it listens.
  std::function<void(const quic::SocketAddress&)> on_listening;
  // Called with the running world once it has started, before the endpoint is bound.
  std::function<void(const simulation::WorldSimulation&)> on_started;
  // Completes when the server is to stop cleanly; none: only when the endpoint yields no more
  // connections.
  std::function<runtime::Task<void>()> stop_requested;
};

// Longest a clean stop waits for the players' leaves (each stores a position through the writer,
// which retries a failed write for about a second); then connections still open are closed from
// the endpoint, and the same wait follows once more.
inline constexpr std::chrono::seconds kStopLeaveWait{10};
// Longest a clean stop keeps the endpoint for the closes to reach the clients: a close waits up to
// one second for the data written before it, then the connection's closing period follows.
inline constexpr std::chrono::seconds kStopCloseWait{3};

// Blocks until the server stops: success after a clean stop on SIGINT or SIGTERM, else its error
// chain. `options` as run_server takes them (the program passes none).
Status run(ServerOptions options = {});

// The QUIC server configuration from the PEM files: every certificate of `quic_cert` in file
// order as the chain, the first private key (PKCS#8, PKCS#1 or SEC1) of `quic_key`.
Result<quic::ServerConfig> load_server_config(const ServerRuntimeSettings& settings);

// The definition to run: the zone file's, or the resized one the database kept for it.
runtime::Task<Result<zone::ZoneDefinition>> recover_zone(const database::GameDatabase& database,
                                                         zone::ZoneDefinition loaded);

// The accept loop: a connection task for every incoming connection, until the endpoint yields
// no more or the simulation is stopping.
runtime::Task<void> accept_connections(quic::ServerEndpoint endpoint, simulation::WorldSimulation simulation,
                                       SessionOptions options);

// The clean stop, once accept_connections has returned for it: raises the simulation's stop (if
// nobody has yet), refuses new connections, waits for every connection task to end (its player's
// leave stored) and for the endpoint's closes to go out.
runtime::Task<void> stop_cleanly(quic::ServerEndpoint endpoint, simulation::WorldSimulation simulation);

// Start-up, then the accept loop; success only once the endpoint yields no more connections.
runtime::Task<Status> run_server(ServerRuntimeSettings settings, ServerOptions options = {});

}  // namespace kestrove::server
