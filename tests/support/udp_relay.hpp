#pragma once
// A UDP relay between one client and one server on loopback, for tests of a network that goes
// away or goes bad: it forwards every datagram both ways until cut(), drops every one until
// heal(), and counts both, with the time of the last datagram each way. One way alone can be cut
// (a player's uplink or downlink that failed), and each way can drop a share of its datagrams at
// random (a link under heavy loss). No privileges needed.
//
//   auto relay = test::UdpRelay::start(server.address());
//   ASSERT_TRUE(relay) << relay.error().chain();
//   settings.server_addr = relay->address().to_string();   // the client dials the relay
//   relay->cut();  ...  relay->heal();
//   relay->cut(test::UdpRelay::Way::ToClient);              // only the server's datagrams go
//   relay->set_loss(0.5, 0.5);                              // half of them each way
//
// It runs on a thread of its own; every method may be called from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "core/error.hpp"
#include "platform/quic/quic.hpp"

namespace kestrove::test {

class UdpRelay {
 public:
  using Clock = std::chrono::steady_clock;

  // One way through the relay.
  enum class Way { ToServer, ToClient };

  // What went through one way.
  struct Direction {
    std::uint64_t forwarded = 0;
    std::uint64_t dropped = 0;
    std::optional<Clock::time_point> last_seen;  // the newest datagram, forwarded or dropped
  };
  struct Counts {
    Direction to_server;
    Direction to_client;
  };

  // Listens on port 4455 of a loopback address of its own (a game server's port, so the client
  // worker takes it) and forwards to `server`.
  static Result<std::unique_ptr<UdpRelay>> start(quic::SocketAddress server);
  ~UdpRelay();
  UdpRelay(const UdpRelay&) = delete;
  UdpRelay& operator=(const UdpRelay&) = delete;

  quic::SocketAddress address() const { return listen_address_; }
  // From now on every datagram is dropped, both ways.
  void cut() {
    cut_to_server_.store(true);
    cut_to_client_.store(true);
  }
  // From now on every datagram that goes this way is dropped; the other way is left as it is.
  void cut(Way way) { (way == Way::ToServer ? cut_to_server_ : cut_to_client_).store(true); }
  // From now on every datagram is forwarded again (the random loss of set_loss stays).
  void heal() {
    cut_to_server_.store(false);
    cut_to_client_.store(false);
  }
  // From now on this share (0 to 1) of the datagrams going each way is dropped at random.
  void set_loss(double to_server, double to_client);
  Counts counts() const;

 private:
  UdpRelay() = default;
  void run();
  void pass(int from, int to, bool to_server);

  quic::SocketAddress listen_address_;
  int listen_fd_ = -1;    // the client's side
  int upstream_fd_ = -1;  // connected to the server
  int stop_fd_ = -1;      // an eventfd that ends the thread
  std::atomic<bool> cut_to_server_{false};
  std::atomic<bool> cut_to_client_{false};
  mutable std::mutex m_;
  // Under m_: the random loss each way and its generator.
  double loss_to_server_ = 0;
  double loss_to_client_ = 0;
  std::mt19937_64 loss_rng_{0x5eed};
  Counts counts_;
  // The client's address, learnt from its datagrams (only the relay's thread touches it).
  struct Peer;
  std::unique_ptr<Peer> client_;
  std::thread thread_;
};

}  // namespace kestrove::test
