#include "server/session/connection.hpp"

#include "core/log.hpp"

namespace kestrove::server {

namespace {
constexpr std::string_view kTarget = "kestrove_online::server";
}  // namespace

runtime::Task<Status> handle_connection(simulation::WorldSimulation simulation, quic::Connection incoming) {
  (void)simulation;
  Status shaken = co_await incoming.handshake();
  if (!shaken) co_return fail(std::move(shaken.error()).context("complete QUIC handshake"));
  const std::string peer = incoming.peer_address().to_string();
  log::info(kTarget, "QUIC client connected", {{"peer", peer}});
  incoming.close(0, kNotAdmittingReason);
  co_return ok();
}

runtime::Task<void> connection_task(simulation::WorldSimulation simulation, quic::Connection incoming) {
  Status ended = co_await handle_connection(std::move(simulation), std::move(incoming));
  if (!ended) log::warn(kTarget, "QUIC client connection ended", {{"error", ended.error().chain()}});
}

}  // namespace kestrove::server
