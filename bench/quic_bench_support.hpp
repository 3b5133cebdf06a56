#pragma once
// What the QUIC benchmarks share: configurations from the test certificates, the full-scale switch,
// thread CPU time, and a server endpoint running on a thread of its own.

#include <pthread.h>
#include <time.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "platform/quic/quic.hpp"
#include "platform/quic/test_certs.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"

namespace kestrove::quic_bench {

namespace quic = kestrove::quic;
namespace rt = kestrove::runtime;
using namespace std::chrono_literals;

// KESTROVE_BENCH_FULL=1 runs the benchmarks at full scale; the default is a quick pass.
inline bool full_scale() {
  const char* v = std::getenv("KESTROVE_BENCH_FULL");
  return v && *v && *v != '0';
}

inline std::unique_ptr<rt::Runtime> make_runtime() { return std::move(*rt::Runtime::create()); }

inline quic::ServerConfig server_config(quic::TransportSettings t = {}) {
  const auto& c = quic::testing::Certs::get();
  return *quic::ServerConfig::from_pem(c.server_pem, c.server_key_pem, t);
}

inline quic::ClientConfig client_config(quic::TransportSettings t = {}) {
  quic::RootStore roots;
  (void)roots.add_pem(quic::testing::Certs::get().ca_pem);
  return *quic::ClientConfig::create(roots, t);
}

// The n-th client source address: 127.0.x.y with a port the system picks.
inline quic::SocketAddress client_source(std::size_t n) {
  return quic::SocketAddress::ipv4(127, 0, static_cast<std::uint8_t>(1 + n / 250), static_cast<std::uint8_t>(1 + n % 250), 0);
}

inline double thread_cpu_seconds(pthread_t t) {
  clockid_t id;
  if (pthread_getcpuclockid(t, &id) != 0) return 0;
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// ---- a server on a thread of its own ----

// Runs `serve` on a runtime in its own thread until stop() is called.
class ServerThread {
 public:
  using Serve = rt::Task<void> (*)(quic::ServerEndpoint, void* ctx);
  ServerThread(Serve serve, void* ctx, quic::TransportSettings t = {}) {
    auto [tx, rx] = rt::oneshot_channel<std::monostate>();
    stop_ = std::move(tx);
    std::promise<quic::SocketAddress> addr;
    auto addr_f = addr.get_future();
    thread_ = std::thread([this, serve, ctx, t, rx = std::move(rx), &addr]() mutable {
      auto runtime = make_runtime();
      auto server = quic::ServerEndpoint::bind(*runtime, server_config(t), quic::SocketAddress::ipv4_loopback(0));
      addr.set_value(server->local_address());
      runtime->spawn(serve(*server, ctx));
      runtime->block_on([](rt::OneshotReceiver<std::monostate>& stop) -> rt::Task<void> {
        (void)co_await stop.recv();
      }(rx));
      stats_ = server->stats();
      *server = {};
    });
    address_ = addr_f.get();
  }
  ~ServerThread() { stop(); }
  void stop() {
    if (!thread_.joinable()) return;
    (void)stop_.send({});
    thread_.join();
  }
  quic::SocketAddress address() const { return address_; }
  pthread_t handle() { return thread_.native_handle(); }
  // The endpoint's figures as it stopped (after stop()).
  const quic::EndpointStats& stats() const { return stats_; }

 private:
  quic::EndpointStats stats_;
  rt::OneshotSender<std::monostate> stop_;
  std::thread thread_;
  quic::SocketAddress address_;
};

}  // namespace kestrove::quic_bench
