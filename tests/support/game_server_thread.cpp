/*
 * Runs a complete game server on a thread of its own, with its own runtime, for tests in the same
 * process. The constructor starts the thread and blocks until serve reports an address or an
 * error. After that, other threads reach the simulation by posting jobs, which serve spawns on the
 * server's runtime. Stopping sends a stop message, drops the job channel and joins the thread.
 */
#include "support/game_server_thread.hpp"

#include <random>

#include "platform/quic/test_certs.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/server.hpp"

namespace kestrove::test {

namespace {

namespace sim = server::simulation;

// Addresses tried before a bind is given up: each is a fresh 127.a.b.c, so a collision with
// another test's server is rare and the next try avoids it.
constexpr int kBindAttempts = 20;

// An empty error means the server is listening at address; the constructor decides by that alone.
struct Started {
  std::string error;
  quic::SocketAddress address;
};

// The promise lives on the constructor's stack, so each path sets it once and must not touch it
// afterwards: the constructor may already have returned.
runtime::Task<void> serve(GameServerSetup setup, std::promise<Started>* started,
                          runtime::Receiver<GameServerThread::Job> jobs, runtime::OneshotReceiver<std::monostate> stop,
                          std::shared_ptr<std::optional<quic::ServerEndpoint>> listening_out) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  auto database = co_await server::database::GameDatabase::connect(setup.database_url);
  if (!database) {
    started->set_value(Started{database.error().chain(), {}});
    co_return;
  }
  auto zone = std::make_shared<const zone::ZoneDefinition>(std::move(setup.zone));
  auto content = std::make_shared<const game_content::GameContent>(std::move(setup.content));
  auto simulation = co_await sim::WorldSimulation::start(*database, zone, content, setup.simulation);
  if (!simulation) {
    started->set_value(Started{simulation.error().chain(), {}});
    co_return;
  }
  const auto& certs = quic::testing::Certs::get();
  auto config = quic::ServerConfig::from_pem(certs.server_pem, certs.server_key_pem, setup.transport);
  if (!config) {
    started->set_value(Started{config.error().chain(), {}});
    co_return;
  }
  // Starting from an error makes the loop run, and after the last attempt the error of that bind
  // is the one reported.
  Result<quic::ServerEndpoint> endpoint = fail("no address tried");
  for (int i = 0; i < kBindAttempts && !endpoint; ++i) endpoint = quic::ServerEndpoint::bind(rt, *config, fresh_loopback_address());
  if (!endpoint) {
    started->set_value(Started{endpoint.error().chain(), {}});
    co_return;
  }
  // This copy stays behind so that serve can close the endpoint after the original has moved into
  // accept_connections.
  quic::ServerEndpoint listening = *endpoint;
  *listening_out = listening;
  started->set_value(Started{{}, endpoint->local_address()});
  rt.spawn(server::accept_connections(std::move(*endpoint), *simulation, std::move(setup.session)));

  for (;;) {
    auto next = co_await runtime::select(stop.recv(), jobs.recv());
    if (next.index() == 0) break;
    std::optional<GameServerThread::Job>& job = std::get<1>(next);
    // A closed job channel ends the server just as the stop message does.
    if (!job) break;
    // Spawned rather than awaited, so a slow job does not delay the next one or the stop.
    rt.spawn((*job)(*simulation));
  }
  listening.close(0, "server stopping");
  listening_out->reset();
}

// Blocks the thread it runs on (the server's) for `how_long`, then says when it let go.
runtime::Task<void> hold_thread(std::chrono::milliseconds how_long,
                                std::shared_ptr<std::promise<std::chrono::steady_clock::time_point>> resumed) {
  // A plain thread sleep, unlike the runtime's awaited one, keeps the event loop from turning, so
  // the server's other tasks on this thread stand still too.
  std::this_thread::sleep_for(how_long);
  resumed->set_value(std::chrono::steady_clock::now());
  co_return;
}

}  // namespace

quic::SocketAddress fresh_loopback_address() {
  // One generator per thread, so servers started from several threads share no random state. The
  // port is fixed, so only the address sets servers apart; parts from 1 to 254 give about 16
  // million.
  thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> part(1, 254);
  return quic::SocketAddress::ipv4(127, static_cast<std::uint8_t>(part(rng)), static_cast<std::uint8_t>(part(rng)),
                                   static_cast<std::uint8_t>(part(rng)), protocol::GAME_SERVER_PORT);
}

GameServerThread::GameServerThread(GameServerSetup setup) {
  auto [jobs_tx, jobs_rx] = runtime::unbounded_channel<Job>();
  auto [stop_tx, stop_rx] = runtime::oneshot_channel<std::monostate>();
  jobs_.emplace(std::move(jobs_tx));
  stop_.emplace(std::move(stop_tx));
  std::promise<Started> started;
  auto result = started.get_future();
  // Capturing started by reference relies on the constructor waiting for the result below before
  // it returns.
  thread_ = std::thread([setup = std::move(setup), &started, jobs_rx = std::move(jobs_rx),
                         stop_rx = std::move(stop_rx), listening = endpoint_]() mutable {
    auto rt = runtime::Runtime::create();
    if (!rt) {
      started.set_value(Started{rt.error().chain(), {}});
      return;
    }
    (*rt)->block_on(serve(std::move(setup), &started, std::move(jobs_rx), std::move(stop_rx), listening));
    // Every task still running (connections, the tick, the writer) goes with the runtime.
  });
  // Named for profiles and thread listings (at most 15 characters).
  (void)::pthread_setname_np(thread_.native_handle(), "game-server");
  Started s = result.get();
  error_ = s.error;
  address_ = s.address;
  started_ = error_.empty();
  // After a failed start the thread is already on its way out; joining here leaves nothing for
  // stop() to join.
  if (!started_) thread_.join();
}

GameServerThread::~GameServerThread() { stop(); }

void GameServerThread::stop() {
  // Safe to repeat: a second call finds stop_ and jobs_ empty and the thread no longer joinable.
  if (stop_) {
    (void)stop_->send(std::monostate{});
    stop_.reset();
  }
  jobs_.reset();
  if (thread_.joinable()) thread_.join();
}

quic::EndpointStats GameServerThread::endpoint_stats() {
  return call([listening = endpoint_](const server::simulation::WorldSimulation&) -> runtime::Task<quic::EndpointStats> {
    // Reads the slot on the server's thread, where serve also fills and clears it, so it needs no
    // lock. An empty slot gives default figures.
    co_return *listening ? (*listening)->stats() : quic::EndpointStats{};
  });
}

std::shared_future<std::chrono::steady_clock::time_point> GameServerThread::hold_still(std::chrono::milliseconds how_long) {
  auto resumed = std::make_shared<std::promise<std::chrono::steady_clock::time_point>>();
  std::shared_future<std::chrono::steady_clock::time_point> when = resumed->get_future().share();
  // If the job is dropped, as after stop(), the promise goes with it and get() on the future
  // throws broken_promise.
  post([how_long, resumed](const server::simulation::WorldSimulation&) { return hold_thread(how_long, resumed); });
  return when;
}

void GameServerThread::post(Job job) {
  if (jobs_) (void)jobs_->send(std::move(job));
}

runtime_config::ClientRuntimeSettings GameServerThread::client_settings() const {
  runtime_config::ClientRuntimeSettings s;
  s.server_addr = address_.to_string();
  // The address is a random loopback one, so the name expected of the server is given separately.
  s.quic_server_name = "localhost";
  s.quic_ca = (quic::testing::Certs::get().dir / "ca.pem").string();
  return s;
}

quic::ClientConfig GameServerThread::client_config(quic::TransportSettings transport) {
  quic::RootStore roots;
  (void)roots.add_pem(quic::testing::Certs::get().ca_pem);
  return *quic::ClientConfig::create(roots, transport);
}

}  // namespace kestrove::test
