#include "server/server.hpp"

#include <signal.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "content/game_content/game_content.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/stop_signals.hpp"
#include "server/session/connection.hpp"
#include "net/trust/pem.hpp"
#include "server/log_targets.hpp"
#include "world/building/house_budget.hpp"

namespace kestrove::server {

Result<quic::ServerConfig> load_server_config(const ServerRuntimeSettings& settings) {
  trust::PemScan certs = trust::scan_pem_file(settings.quic_cert);
  if (certs.file_error && certs.open_failed) {
    return fail(Error(*certs.file_error).context(fmt::format("open QUIC server certificate {}", settings.quic_cert)));
  }
  if (certs.file_error) return fail(*certs.file_error);
  if (!certs.item_errors.empty()) return fail(certs.item_errors.front());
  if (certs.certificates.empty()) {
    return failf("QUIC server certificate file {} contains no certificates", settings.quic_cert);
  }

  trust::PemScan keys = trust::scan_pem_file(settings.quic_key, trust::PemItems::CertificatesAndKeys);
  if (keys.file_error && keys.open_failed) {
    return fail(Error(*keys.file_error).context(fmt::format("open QUIC private key {}", settings.quic_key)));
  }
  if (keys.file_error) return fail(Error(*keys.file_error).context("parse QUIC server private key"));
  if (!keys.item_errors.empty()) return fail(Error(keys.item_errors.front()).context("parse QUIC server private key"));
  if (keys.private_keys.empty()) return failf("QUIC private key file {} contains no private key", settings.quic_key);

  // The transport keeps the QUIC layer's own settings.
  auto config = quic::ServerConfig::from_der(certs.certificates, keys.private_keys.front().der);
  if (!config) return fail(std::move(config.error()).context("configure QUIC server TLS certificate"));
  return config;
}

runtime::Task<Result<zone::ZoneDefinition>> recover_zone(const database::GameDatabase& database,
                                                         zone::ZoneDefinition loaded) {
  auto stored = co_await database.load_zone_resize_recovery(loaded.id);
  if (!stored) co_return fail(std::move(stored.error()));
  if (!*stored) co_return loaded;
  auto parsed = zone::parse_zone_json(**stored);
  if (!parsed) co_return fail(std::move(parsed.error()).context("parse recovered zone definition"));
  if (parsed->id != loaded.id) co_return fail("recovered zone ID does not match its key");
  auto valid = parsed->validate();
  if (!valid) co_return fail(std::move(valid.error()));
  // As when a zone file is loaded: placed models must block movement exactly as they do there.
  auto resolved = parsed->resolve_asset_metadata();
  if (!resolved) co_return fail(std::move(resolved.error()));
  auto weighed = building::check_house_budget(parsed->id, parsed->buildings);
  if (!weighed) co_return fail(std::move(weighed.error()).context("weigh the houses of the recovered zone definition"));
  co_return std::move(*parsed);
}

runtime::Task<Status> run_server(ServerRuntimeSettings settings, ServerOptions options) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  auto config = load_server_config(settings);
  if (!config) co_return fail(std::move(config.error()));
  auto loaded = zone::ZoneDefinition::load_by_id(settings.default_zone);
  if (!loaded) co_return fail(std::move(loaded.error()));
  // A zone whose houses no client could draw is refused here, before any player meets it.
  if (auto weighed = building::check_house_budget(loaded->id, loaded->buildings); !weighed) {
    co_return fail(std::move(weighed.error())
                       .context(fmt::format("weigh the houses of zone definition {}",
                                            zone::zone_file_path(settings.default_zone))));
  }
  auto database = co_await database::GameDatabase::connect(settings.database_url);
  if (!database) co_return fail(std::move(database.error()));
  auto recovered = co_await recover_zone(*database, std::move(*loaded));
  if (!recovered) co_return fail(std::move(recovered.error()));
  auto zone = std::make_shared<const zone::ZoneDefinition>(std::move(*recovered));
  auto content = game_content::GameContent::load_for_zone(*zone);
  if (!content) co_return fail(std::move(content.error()));
  auto simulation = co_await simulation::WorldSimulation::start(
      *database, zone, std::make_shared<const game_content::GameContent>(std::move(*content)), options.simulation);
  if (!simulation) co_return fail(std::move(simulation.error()));

  if (options.on_started) options.on_started(*simulation);

  if (options.transport) config->set_transport(*options.transport);
  auto endpoint = quic::ServerEndpoint::bind(rt, *config, options.bind);
  if (!endpoint) {
    co_return fail(
        std::move(endpoint.error()).context(fmt::format("bind QUIC game server to UDP port {}", options.bind.port())));
  }
  const quic::SocketAddress local = endpoint->local_address();
  log::info(kTarget, "Kestrove QUIC server listening over UDP", {{"port", local.port()}});
  if (options.on_listening) options.on_listening(local);

  if (options.stop_requested) {
    rt.spawn([](std::function<runtime::Task<void>()> requested, simulation::WorldSimulation sim) -> runtime::Task<void> {
      co_await requested();
      sim.inner().stopping.raise();
    }(std::move(options.stop_requested), *simulation));
  }
  const quic::ServerEndpoint listening = *endpoint;
  co_await accept_connections(std::move(*endpoint), *simulation, std::move(options.session));
  if (simulation->inner().stopping.is_raised()) co_await stop_cleanly(listening, *simulation);
  co_return ok();
}

runtime::Task<void> accept_connections(quic::ServerEndpoint endpoint, simulation::WorldSimulation simulation,
                                       SessionOptions options) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  runtime::Flag& stopping = simulation.inner().stopping;
  const auto freed = std::make_shared<FreedSessions>();
  for (;;) {
    auto next = co_await runtime::select(endpoint.accept(), stopping.raised());
    if (next.index() == 1) break;
    std::optional<quic::Connection>& incoming = std::get<0>(next);
    if (!incoming) break;
    rt.spawn(connection_task(simulation, std::move(*incoming), options, freed));
  }
}

namespace {

// Waits until `done()` holds or the time is up; true when it holds.
template <class Done>
runtime::Task<bool> wait_until(Done done, runtime::Duration limit) {
  // A stop is rare and short: looking every few milliseconds costs nothing that matters.
  constexpr auto kLook = std::chrono::milliseconds(10);
  const runtime::TimePoint deadline = runtime::Clock::now() + limit;
  while (!done()) {
    if (runtime::Clock::now() >= deadline) co_return false;
    co_await runtime::sleep_for(kLook);
  }
  co_return true;
}

}  // namespace

runtime::Task<void> stop_cleanly(quic::ServerEndpoint endpoint, simulation::WorldSimulation simulation) {
  simulation::WorldSimulationInner& in = simulation.inner();
  std::size_t players = 0;
  {
    auto world = co_await in.world.lock();
    players = world->players.size();
  }
  log::info(kTarget, "Kestrove server stopping", {{"players", players}});
  in.stopping.raise();
  endpoint.stop_accepting(kSessionCloseCode, kShuttingDownReason);
  // Every session closes its connection at its next wait; its connection task then takes the
  // player out of the world and waits until the writer has stored the position.
  auto all_left = [&in] { return in.connection_tasks == 0; };
  // Each wait's answer is named before it is tested: g++ 12 miscompiles a co_await in a condition.
  const bool left_by_themselves = co_await wait_until(all_left, kStopLeaveWait);
  if (!left_by_themselves) {
    // A session that cannot finish a write (its peer reads nothing): closing the connection fails
    // the write, and the leave follows.
    log::warn(kTarget, "closing connections that did not end by themselves", {{"connections", in.connection_tasks}});
    endpoint.close(kSessionCloseCode, kShuttingDownReason);
    const bool left_after_close = co_await wait_until(all_left, kStopLeaveWait);
    if (!left_after_close) {
      log::warn(kTarget, "stopping with players whose leave did not finish", {{"connections", in.connection_tasks}});
    }
  }
  (void)co_await wait_until([&endpoint] { return endpoint.stats().connections == 0; }, kStopCloseWait);
  log::info(kTarget, "Kestrove server stopped", {{"players", players}});
}

Status run(ServerOptions options) {
  auto settings = ServerRuntimeSettings::load();
  if (!settings) return fail(std::move(settings.error()));
  auto rt = runtime::Runtime::create();
  if (!rt) return fail(std::move(rt.error()).context("create QUIC server runtime"));
  // Installed before anything starts: a signal during start-up stops the server as soon as it runs.
  auto signals = runtime::StopSignals::install(**rt);
  if (!signals) return fail(std::move(signals.error()).context("install the stop-signal handlers"));
  // Shared with the task that waits on it, which may outlive this frame until the runtime goes.
  std::shared_ptr<runtime::StopSignals> stop = std::move(*signals);
  options.stop_requested = [stop]() -> runtime::Task<void> {
    const int sig = co_await stop->requested();
    log::info(kTarget, "stop requested", {{"signal", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
  };
  return (*rt)->block_on(run_server(std::move(*settings), std::move(options)));
}

}  // namespace kestrove::server
