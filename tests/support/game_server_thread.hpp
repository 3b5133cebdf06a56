#pragma once
// A whole game server on a thread and runtime of its own, for tests and load runs: the real
// database (with its migrations and seeding), the world simulation with its tick and writer, a
// QUIC endpoint with the test certificates, and the real accept loop and connection tasks.
//
//   test::GameServerThread server({.database_url = db.url()});
//   ASSERT_TRUE(server.started()) << server.error();
//   auto client = QuicClient::from_settings(server.client_settings(), ticket);
//   int players = server.call([](const WorldSimulation& sim) -> runtime::Task<int> { ... });
//
// It listens on port 4455 of a loopback address of its own (127.a.b.c), as a game server must for
// the connection worker, so tests running side by side never share a socket.

#include <pthread.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>

#include "content/game_content/game_content.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task.hpp"
#include "config/runtime_config/client_settings.hpp"
#include "server/session/session.hpp"
#include "server/simulation/world_simulation.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::test {

struct GameServerSetup {
  std::string database_url;
  zone::ZoneDefinition zone = sample_zone(16, 16);
  game_content::GameContent content;
  server::simulation::SimulationOptions simulation;
  server::SessionOptions session;
  quic::TransportSettings transport;
};

// Port 4455 of a loopback address picked at random (127.a.b.c): servers of tests running side by
// side rarely meet on one.
quic::SocketAddress fresh_loopback_address();

template <class T>
struct TaskValue;
template <class T>
struct TaskValue<runtime::Task<T>> {
  using type = T;
};
template <class F>
using JobResult = typename TaskValue<std::invoke_result_t<F, const server::simulation::WorldSimulation&>>::type;

class GameServerThread {
 public:
  using Job = std::function<runtime::Task<void>(const server::simulation::WorldSimulation&)>;

  explicit GameServerThread(GameServerSetup setup);
  ~GameServerThread();
  GameServerThread(const GameServerThread&) = delete;
  GameServerThread& operator=(const GameServerThread&) = delete;

  bool started() const { return started_; }
  const std::string& error() const { return error_; }
  quic::SocketAddress address() const { return address_; }
  pthread_t native_handle() { return thread_.native_handle(); }
  // Settings for network::QuicClient::from_settings against this server.
  runtime_config::ClientRuntimeSettings client_settings() const;
  // A client configuration trusting the test certificates.
  static quic::ClientConfig client_config(quic::TransportSettings transport = {});

  // Runs `body(simulation)` as a task on the server's runtime and waits for its result.
  template <class F>
  JobResult<F> call(F body);
  // The server endpoint's packet and connection counts, read on the server's thread.
  quic::EndpointStats endpoint_stats();
  // Holds the server's thread still for `how_long` from when it takes the job, as a stopped
  // process is held: nothing is read, sent or ticked, what clients send meanwhile waits in the
  // socket's buffer, and the server's clock has jumped when it runs again. Returns at once; the
  // future gives the time the thread ran again.
  std::shared_future<std::chrono::steady_clock::time_point> hold_still(std::chrono::milliseconds how_long);

  // Stops the server (also done on destruction): the endpoint closes, every task is dropped.
  void stop();

 private:
  void post(Job job);
  template <class F, class T>
  static runtime::Task<void> run_job(F body, std::promise<T>* done, const server::simulation::WorldSimulation& sim);

  std::optional<runtime::UnboundedSender<Job>> jobs_;
  std::optional<runtime::OneshotSender<std::monostate>> stop_;
  std::thread thread_;
  bool started_ = false;
  std::string error_;
  quic::SocketAddress address_;
  // The listening endpoint, set on the server's thread before the constructor returns; only
  // jobs on that thread touch it.
  std::shared_ptr<std::optional<quic::ServerEndpoint>> endpoint_ = std::make_shared<std::optional<quic::ServerEndpoint>>();
};

// ---- implementation of the templates --------------------------------------------------------

template <class F, class T>
runtime::Task<void> GameServerThread::run_job(F body, std::promise<T>* done,
                                              const server::simulation::WorldSimulation& sim) {
  if constexpr (std::is_void_v<T>) {
    co_await body(sim);
    done->set_value();
  } else {
    done->set_value(co_await body(sim));
  }
}

template <class F>
JobResult<F> GameServerThread::call(F body) {
  using T = JobResult<F>;
  std::promise<T> done;
  auto result = done.get_future();
  post([body, p = &done](const server::simulation::WorldSimulation& sim) { return run_job<F, T>(body, p, sim); });
  return result.get();
}

}  // namespace kestrove::test
