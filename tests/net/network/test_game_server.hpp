#pragma once
// A game server for the connection worker's tests, made of the same QUIC layer and codec as the
// client: it runs on its own thread and runtime, bound to UDP port 4455 of a loopback address of
// its own (127.a.b.c), so tests running side by side never share a socket. It takes one
// connection and its control stream, records what the client sends, and does what the test asks.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "platform/quic/quic.hpp"
#include "net/protocol/messages.hpp"
#include "support/wait_until.hpp"

namespace kestrove::network::testing {

// A free loopback address with port 4455: "127.a.b.c:4455".
quic::SocketAddress pick_loopback_address();

class TestGameServer {
 public:
  // Binds `address` (a fresh loopback address when none) with the certificate chain and key.
  TestGameServer(const std::string& cert_pem_path, const std::string& key_pem_path,
                 std::optional<quic::SocketAddress> address = std::nullopt,
                 quic::TransportSettings transport = {});
  ~TestGameServer();
  TestGameServer(const TestGameServer&) = delete;
  TestGameServer& operator=(const TestGameServer&) = delete;

  bool started() const { return started_; }
  const std::string& start_error() const { return start_error_; }
  quic::SocketAddress address() const { return address_; }
  std::string address_text() const { return address_.to_string(); }

  // Carried out in order on the server's thread, once the client's control stream is there.
  void send_control(const protocol::ServerControlMessage& message);
  void send_stream_bytes(quic::Bytes bytes);
  void send_datagram(quic::Bytes bytes);
  void finish_stream();
  void close_connection(std::uint64_t code, std::string reason);

  // What the client sent next, waiting up to `deadline`.
  std::optional<protocol::ClientControlMessage> next_control(std::chrono::steady_clock::duration deadline = test::kWaitDeadline);
  std::optional<protocol::ClientDatagram> next_datagram(std::chrono::steady_clock::duration deadline = test::kWaitDeadline);
  // How the connection ended as the server saw it (the client's close, say), waiting up to
  // `deadline`.
  std::optional<quic::CloseReason> connection_end(std::chrono::steady_clock::duration deadline = test::kWaitDeadline);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  bool started_ = false;
  std::string start_error_;
  quic::SocketAddress address_;
};

// A UDP socket on port 4455 of a fresh loopback address that reads nothing and answers nothing.
class SilentServer {
 public:
  SilentServer();
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  bool started() const { return fd_ >= 0; }
  std::string address_text() const { return address_.to_string(); }

 private:
  int fd_ = -1;
  quic::SocketAddress address_;
};

}  // namespace kestrove::network::testing
