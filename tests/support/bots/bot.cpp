/*
 * Opens a QUIC connection for one bot and turns its traffic into awaitable calls with deadlines. A
 * background task reads the control stream and pushes each item into a channel, from which
 * next_item takes them; datagrams skip the channel and are read straight from the connection.
 * Sends go directly to the stream or the connection. A bot without a control stream keeps stream_
 * empty and items_ invalid, so its control sends fail and next_item returns none at once.
 */
#include "support/bots/bot.hpp"

#include "net/protocol/quic_control_stream.hpp"
#include "net/protocol/wire.hpp"

namespace kestrove::bots {

namespace {

// Owns its stream and sender by value, so it depends on nothing in the BotConnection. A read error
// is posted as the last item and ends the task.
runtime::Task<void> read_server_control(quic::RecvStream stream, runtime::UnboundedSender<ServerItem> out) {
  for (;;) {
    Result<protocol::ServerControlMessage> message =
        co_await protocol::read_control<protocol::ServerControlMessage>(stream);
    if (!message) {
      (void)out.send(ServerItem(std::in_place_index<1>, message.error().display()));
      co_return;
    }
    // A refused item means nobody takes them any more, so the reader ends too.
    if (!out.send(ServerItem(std::in_place_index<0>, std::move(*message)))) co_return;
  }
}

}  // namespace

runtime::Task<Result<std::unique_ptr<BotConnection>>> BotConnection::connect(quic::ClientEndpoint& endpoint,
                                                                             quic::SocketAddress server) {
  const ConnectOptions options;
  co_return co_await connect(endpoint, server, options);
}

runtime::Task<Result<std::unique_ptr<BotConnection>>> BotConnection::connect(quic::ClientEndpoint& endpoint,
                                                                             quic::SocketAddress server,
                                                                             ConnectOptions options) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  std::unique_ptr<BotConnection> bot(new BotConnection());
  auto conn = endpoint.connect(server, "localhost");
  if (!conn) co_return fail(std::move(conn.error()).context("start QUIC connection"));
  bot->conn_ = *conn;
  Status shaken = co_await bot->conn_.handshake();
  if (!shaken) co_return fail(std::move(shaken.error()).context("connect to QUIC game server"));
  // The handshake is done here, so a bot without a stream can still exchange datagrams.
  if (!options.open_stream) co_return bot;
  auto stream = bot->conn_.open_bidi_stream();
  if (!stream) co_return fail(std::move(stream.error()).context("open QUIC control stream"));
  auto [tx, rx] = runtime::unbounded_channel<ServerItem>();
  bot->items_ = std::move(rx);
  // With read_stream false no task takes tx, which dies with this coroutine, so no item reaches
  // items_.
  if (options.read_stream) rt.spawn(read_server_control(stream->recv, std::move(tx)));
  bot->stream_ = std::move(*stream);
  co_return bot;
}

BotConnection::~BotConnection() {
  // The check covers a bot destroyed before conn_ was assigned, as when the endpoint cannot start
  // a connection.
  if (conn_.valid()) conn_.close(0, "bot done");
}

// The coroutine keeps only the reference, so the caller's message must live until the task has
// finished.
runtime::Task<Status> BotConnection::send(const protocol::ClientControlMessage& message) {
  if (!stream_) co_return fail("the bot has no control stream");
  co_return co_await protocol::write_control(stream_->send, message);
}

runtime::Task<Status> BotConnection::send_bytes(codec::ByteView bytes) {
  if (!stream_) co_return fail("the bot has no control stream");
  co_return co_await stream_->send.write_all(bytes);
}

Status BotConnection::finish() {
  if (!stream_) return fail("the bot has no control stream");
  return stream_->send.finish();
}

Status BotConnection::send_input(std::uint32_t sequence) {
  const protocol::ClientDatagram input = protocol::ClientDatagram::PlayerInput{sequence, sequence, {}};
  codec::Bytes bytes = KS_TRY(protocol::encode(input));
  return conn_.send_datagram(bytes);
}

Status BotConnection::send_datagram(codec::ByteView bytes) { return conn_.send_datagram(bytes); }

// None can mean no control stream, the deadline or the end of the channel; callers cannot tell
// which.
runtime::Task<std::optional<ServerItem>> BotConnection::next_item(runtime::Duration timeout) {
  if (!items_.valid()) co_return std::nullopt;
  auto ready = co_await runtime::select(items_.recv(), runtime::sleep_for(timeout));
  if (ready.index() == 1) co_return std::nullopt;
  std::optional<ServerItem>& item = std::get<0>(ready);
  co_return std::move(item);
}

runtime::Task<std::optional<quic::Bytes>> BotConnection::next_datagram(runtime::Duration timeout) {
  auto ready = co_await runtime::select(conn_.recv_datagram(), runtime::sleep_for(timeout));
  if (ready.index() == 1) co_return std::nullopt;
  Result<quic::Bytes>& datagram = std::get<0>(ready);
  if (!datagram) co_return std::nullopt;
  co_return std::move(*datagram);
}

// Takes one datagram at most: one that does not decode is used up and ends the wait early with
// none.
runtime::Task<std::optional<protocol::ServerDatagram::WorldSnapshot>> BotConnection::next_snapshot(
    runtime::Duration timeout) {
  std::optional<quic::Bytes> bytes = co_await next_datagram(timeout);
  if (!bytes) co_return std::nullopt;
  auto decoded = protocol::decode<protocol::ServerDatagram>(*bytes);
  if (!decoded) co_return std::nullopt;
  co_return std::get<0>(std::move(*decoded));
}

runtime::Task<std::optional<quic::CloseReason>> BotConnection::closed(runtime::Duration timeout) {
  auto ready = co_await runtime::select(conn_.closed(), runtime::sleep_for(timeout));
  if (ready.index() == 1) co_return std::nullopt;
  co_return std::get<0>(ready);
}

}  // namespace kestrove::bots
