#pragma once
// Game clients for tests and load runs, speaking the wire protocol over real QUIC: one
// BotConnection is one connection with its control stream, driven by the caller's coroutines on
// one runtime; a BotFleet (fleet.hpp) runs many of them on a few threads.
//
// Unlike the application's connection worker, a bot does only what it is told, so it can also
// misbehave: send any bytes on the control stream, any datagram, a Hello of another version, no
// Hello at all, or stop reading.
//
//   auto bot = co_await bots::BotConnection::connect(endpoint, server_address);
//   co_await bot->send(ClientControlMessage::Hello{PROTOCOL_VERSION, ticket});
//   auto welcome = co_await bot->expect<ServerControlMessage::Welcome>();
//   auto snapshot = co_await bot->next_snapshot();
//
// Each wait for what the server sends has a deadline, by default the tests' own (kWaitDeadline):
// what must come is awaited without naming one, and a shorter one says how long a test watches
// for something that must not come.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"
#include "net/protocol/messages.hpp"
#include "support/wait_until.hpp"

namespace kestrove::bots {

// One item from the bot's control-stream reader: a message, or the outermost phrase of the error
// that ended reading.
using ServerItem = std::variant<protocol::ServerControlMessage, std::string>;

struct ConnectOptions {
  bool open_stream = true;   // false: handshake only, no control stream
  bool read_stream = true;   // false: nothing ever reads what the server writes
};

class BotConnection {
 public:
  // Connects from `endpoint`, completes the handshake and (by default) opens the control stream
  // and starts its reader. Errors: "start QUIC connection", "connect to QUIC game server", "open
  // QUIC control stream".
  static runtime::Task<Result<std::unique_ptr<BotConnection>>> connect(quic::ClientEndpoint& endpoint,
                                                                       quic::SocketAddress server,
                                                                       ConnectOptions options);
  static runtime::Task<Result<std::unique_ptr<BotConnection>>> connect(quic::ClientEndpoint& endpoint,
                                                                       quic::SocketAddress server);
  ~BotConnection();

  // One framed control message.
  runtime::Task<Status> send(const protocol::ClientControlMessage& message);
  // Any bytes on the control stream, framed or not.
  runtime::Task<Status> send_bytes(codec::ByteView bytes);
  // Ends the control stream cleanly (a FIN after what was written); the connection stays open.
  Status finish();
  // One input datagram with this sequence, as the application's client sends every 50 ms.
  Status send_input(std::uint32_t sequence);
  // Any datagram.
  Status send_datagram(codec::ByteView bytes);

  // The next item of the reader, or none by the deadline.
  runtime::Task<std::optional<ServerItem>> next_item(runtime::Duration timeout = test::kWaitDeadline);
  // The next message of type M, skipping other messages; none when the reader failed or the
  // deadline passed.
  template <class M>
  runtime::Task<std::optional<M>> expect(runtime::Duration timeout = test::kWaitDeadline);
  // The next world snapshot datagram, decoded; none by the deadline or on a datagram that does not
  // decode.
  runtime::Task<std::optional<protocol::ServerDatagram::WorldSnapshot>> next_snapshot(
      runtime::Duration timeout = test::kWaitDeadline);
  // The next raw datagram; none by the deadline or once the connection has ended.
  runtime::Task<std::optional<quic::Bytes>> next_datagram(runtime::Duration timeout = test::kWaitDeadline);
  // How the connection ended, or none by the deadline.
  runtime::Task<std::optional<quic::CloseReason>> closed(runtime::Duration timeout = test::kWaitDeadline);

  quic::Connection& connection() { return conn_; }
  runtime::Receiver<ServerItem>& items() { return items_; }
  void close(std::string_view reason = "bye") { conn_.close(0, reason); }

 private:
  BotConnection() = default;
  quic::Connection conn_;
  std::optional<quic::BidiStream> stream_;
  runtime::Receiver<ServerItem> items_;
};

template <class M>
runtime::Task<std::optional<M>> BotConnection::expect(runtime::Duration timeout) {
  const runtime::TimePoint deadline = runtime::Clock::now() + timeout;
  for (;;) {
    const runtime::TimePoint now = runtime::Clock::now();
    if (now >= deadline) co_return std::nullopt;
    std::optional<ServerItem> item = co_await next_item(deadline - now);
    if (!item || item->index() != 0) co_return std::nullopt;
    if (auto* m = std::get_if<M>(&std::get<0>(*item))) co_return std::move(*m);
  }
}

}  // namespace kestrove::bots
