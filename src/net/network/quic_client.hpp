#pragma once
// The application's handle on one game connection, run by the worker thread
// "kestrove-quic-client" on its own single-threaded runtime.
//
//   auto client = network::QuicClient::from_settings(settings, std::move(ticket));
//   if (!client) { /* show client.error() */ }
//   client->send_control(ClientControlMessage::ActionRequest{...});   // queued, never waits
//   while (auto event = client->try_recv()) { ... }                   // once per loop iteration
//   if (auto snapshot = client->take_latest_snapshot()) { ... }
//
// No method waits on the network. Dropping the handle ends the control queue, fires the
// shutdown signal and joins the worker; it returns promptly whatever the server does. The worker
// closes the connection as it ends: with application code 0 and no reason when the player leaves
// (so the server reads the drop as a leave), with a code of its own and the error's phrase when
// it gives up (client_worker.hpp).
//
// Events: at most one Connected (the handshake succeeded) and at most one Disconnected (the
// worker stopped on an error; the text is the outermost phrase of that error, beside the server's
// reason phrase when the server closed the connection). A worker that stops because the handle is
// being dropped posts nothing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"
#include "net/network/server_address.hpp"
#include "platform/quic/quic.hpp"
#include "net/protocol/game_ticket.hpp"
#include "net/protocol/messages.hpp"
#include "config/runtime_config/client_settings.hpp"

namespace kestrove::network {

// Time between two input datagrams.
inline constexpr std::chrono::milliseconds INPUT_TICK_INTERVAL{50};
// Largest input datagram sent: QUIC's minimum datagram-carrying packet size.
inline constexpr std::size_t MAX_INPUT_DATAGRAM_BYTES = 1200;
// The worker thread's name. Linux keeps at most 15 characters of a thread name, so the system
// sees kWorkerThreadOsName; logs and messages use the full name.
inline constexpr std::string_view kWorkerThreadName = "kestrove-quic-client";
inline constexpr std::size_t kMaxOsThreadNameLength = 15;
inline constexpr std::string_view kWorkerThreadOsName = kWorkerThreadName.substr(0, kMaxOsThreadNameLength);

namespace network_event {
// The QUIC handshake with the server at this address succeeded.
struct Connected {
  quic::SocketAddress server;
};
// One control message from the server, in the order the server wrote them.
struct Message {
  protocol::ServerControlMessage message;
};
// The worker stopped on an error; the text is that error's outermost phrase. When the server
// closed the connection with a reason phrase of its own ("session superseded": the account signed
// in on another connection), that phrase too, whichever of the connection's ends the worker met
// first (its control stream, its datagrams or the close itself).
struct Disconnected {
  std::string error;
  std::optional<std::string> server_reason = std::nullopt;
};
}  // namespace network_event

struct NetworkEvent : std::variant<network_event::Connected, network_event::Message, network_event::Disconnected> {
  using variant::variant;
  using Connected = network_event::Connected;
  using Message = network_event::Message;
  using Disconnected = network_event::Disconnected;
};

class QuicClient {
 public:
  // Resolves `server_addr` (an IPv4 address preferred; port 4455 only), builds the QUIC trust
  // configuration from trust::load_root_certificates(`quic_ca`) and starts the worker, which
  // connects to it under `quic_server_name` and sends Hello with the ticket. Fails with an error
  // chain and no thread left running; the ticket is discarded either way.
  static Result<QuicClient> from_settings(const runtime_config::ClientRuntimeSettings& settings,
                                          protocol::GameTicket ticket);

  QuicClient(QuicClient&&) noexcept;
  QuicClient& operator=(QuicClient&&) noexcept;
  // Stops the worker and waits for its thread to end.
  ~QuicClient();

  // Queues one control message; success means queued, not sent. Fails with "QUIC client is
  // shutting down" on a handle that has been moved from, or "QUIC client is disconnected" once
  // the worker has stopped; the message is then discarded.
  Status send_control(protocol::ClientControlMessage message);

  // Replaces the input the worker sends at every tick (all zero until then). Same failures as
  // send_control.
  Status set_player_input(const protocol::PlayerInput& input);

  // The newest world snapshot if one arrived since the last take; none once the worker has
  // stopped.
  std::optional<protocol::ServerDatagram> take_latest_snapshot();

  // The next event without waiting; none when the queue is empty.
  std::optional<NetworkEvent> try_recv();

  struct State;

 private:
  explicit QuicClient(std::unique_ptr<State> state);
  void stop() noexcept;
  std::unique_ptr<State> state_;
};

}  // namespace kestrove::network
