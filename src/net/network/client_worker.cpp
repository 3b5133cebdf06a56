#include "net/network/client_worker.hpp"

#include <exception>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "net/protocol/control_stream.hpp"
#include "net/protocol/wire.hpp"
#include "platform/runtime/runtime.hpp"

namespace kestrove::network {

namespace {

constexpr std::string_view kLogTarget = "kestrove_online::network";

// How the connection task ended: its result, and the application error code of the close the
// server is sent for it (client_worker.hpp draws the codes).
struct Ending {
  Status status;
  std::uint64_t close_code = kCloseLeft;
};

Ending left() { return Ending{ok(), kCloseLeft}; }
Ending gave_up(std::uint64_t code, Status status) { return Ending{std::move(status), code}; }

// The reason phrase sent with a close: none for a leave, else the outermost phrase of the error,
// cut to kMaxCloseReasonBytes.
std::string close_reason(const Ending& ending) {
  if (ending.status) return {};
  std::string phrase = ending.status.error().display();
  if (phrase.size() > kMaxCloseReasonBytes) phrase.resize(kMaxCloseReasonBytes);
  return phrase;
}

// Closes the connection as the connection task ends, before the control stream's halves are
// released. Released first, the send half would finish the stream, and the close would follow in
// a later packet, only as the worker's runtime went: the server could read the stream's end on
// its own, as a broken stream rather than the player leaving. The task closes with its ending's
// code; a task that ends any other way (an exception) leaves with code 0.
class CloseBeforeTheStream {
 public:
  explicit CloseBeforeTheStream(quic::Connection& conn) : conn_(conn) {}
  ~CloseBeforeTheStream() { conn_.close(kCloseLeft, {}); }
  CloseBeforeTheStream(const CloseBeforeTheStream&) = delete;
  CloseBeforeTheStream& operator=(const CloseBeforeTheStream&) = delete;

  // The close for this ending (a connection already closed stays as it is), then its result.
  Status close_for(Ending ending) {
    conn_.close(ending.close_code, close_reason(ending));
    return std::move(ending.status);
  }

 private:
  quic::Connection& conn_;
};

// The control stream's send half as protocol::write_control sees it. Every write also ends when
// the shutdown signal fires (or its sender is gone), so a write the server holds up never keeps
// the worker, and with it the application's drop of the handle, from finishing.
class ControlSendHalf {
 public:
  ControlSendHalf(quic::SendStream& stream, runtime::OneshotReceiver<ShutdownSignal>& shutdown)
      : stream_(&stream), shutdown_(&shutdown) {}

  runtime::Task<Status> write_all(codec::ByteView bytes) {
    auto ready = co_await runtime::select(stream_->write_all(bytes), shutdown_->recv());
    if (ready.index() == 1) {
      shutdown_seen_ = true;
      co_return fail("the QUIC client is shutting down");
    }
    co_return std::move(std::get<0>(ready));
  }

  // True when a write ended because of the shutdown signal rather than the stream.
  bool shutdown_seen() const noexcept { return shutdown_seen_; }

 private:
  quic::SendStream* stream_;
  runtime::OneshotReceiver<ShutdownSignal>* shutdown_;
  bool shutdown_seen_ = false;
};

// The control stream's receive half as protocol::read_control sees it.
class ControlRecvHalf {
 public:
  explicit ControlRecvHalf(quic::RecvStream stream) : stream_(std::move(stream)) {}
  runtime::Task<Status> read_exact(std::span<std::uint8_t> out) { co_return co_await stream_.read_exact(out); }

 private:
  quic::RecvStream stream_;
};

// The reader task: decodes the server's control messages into the reader queue until reading
// fails (its outermost phrase goes into the queue) or the connection task stops listening.
runtime::Task<void> read_server_control(quic::RecvStream stream, runtime::UnboundedSender<ReaderItem> out) {
  ControlRecvHalf half(std::move(stream));
  for (;;) {
    Result<protocol::ServerControlMessage> message = co_await protocol::read_control<protocol::ServerControlMessage>(half);
    if (!message) {
      (void)out.send(ReaderItem(std::in_place_index<1>, message.error().display()));
      co_return;
    }
    if (!out.send(ReaderItem(std::in_place_index<0>, std::move(*message)))) co_return;
  }
}

// The input tick: one datagram with the next sequence and client tick. Only an encoder failure
// ends the connection; a datagram that cannot go out now is dropped and never retried.
Status send_input(quic::Connection& conn, runtime::WatchReceiver<protocol::PlayerInput>& input,
                  std::uint32_t& sequence, std::uint64_t& client_tick) {
  ++sequence;  // wraps
  ++client_tick;
  protocol::ClientDatagram datagram = protocol::ClientDatagram::PlayerInput{sequence, client_tick, input.get_and_mark_seen()};
  codec::Bytes bytes = KS_TRY(protocol::encode(datagram));
  if (bytes.size() > MAX_INPUT_DATAGRAM_BYTES) {
    log::warn(kLogTarget, "dropping oversized client input datagram", {{"size", bytes.size()}});
    return ok();
  }
  if (!conn.peer_supports_datagrams() || conn.max_datagram_size() < bytes.size()) {
    log::debug(kLogTarget, "QUIC peer does not currently support this datagram size", {{"size", bytes.size()}});
    return ok();
  }
  // The newest input replaces one still waiting: the server keeps only the latest, and a queue of
  // stale ones would fill the window again once a network that was gone comes back.
  if (Status sent = conn.send_latest_datagram(bytes); !sent) {
    log::debug(kLogTarget, "dropping client input datagram", {{"error", sent.error().display()}});
  }
  return ok();
}

// Hello, then the six-way loop, on an open control stream.
runtime::Task<Ending> serve(quic::Connection& conn, quic::BidiStream& stream, protocol::GameTicket ticket,
                            ClientChannels& channels) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  // Hello is always the first frame, ahead of anything the application queued earlier.
  ControlSendHalf send(stream.send, channels.shutdown_receiver);
  {
    const protocol::ClientControlMessage hello =
        protocol::ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, std::move(ticket)};
    Status written = co_await protocol::write_control(send, hello);
    if (!written) co_return send.shutdown_seen() ? left() : gave_up(kCloseClientFault, std::move(written));
  }

  auto [reader_tx, reader_rx] = runtime::unbounded_channel<ReaderItem>();
  rt.spawn(read_server_control(std::move(stream.recv), std::move(reader_tx)));

  runtime::Interval input_tick(rt, INPUT_TICK_INTERVAL);
  std::uint32_t sequence = 0;
  std::uint64_t client_tick = 0;

  for (;;) {
    auto ready = co_await runtime::select(reader_rx.recv(), conn.recv_datagram(), channels.control_receiver.recv(),
                                          input_tick.tick(), channels.shutdown_receiver.recv(), conn.closed());
    switch (ready.index()) {
      case 0: {  // the reader queue
        std::optional<ReaderItem>& item = std::get<0>(ready);
        if (!item) co_return gave_up(kCloseServerFault, fail("server control stream closed"));
        if (item->index() == 1)
          co_return gave_up(kCloseServerFault, failf("receive server control message: {}", std::get<1>(*item)));
        NetworkEvent event = NetworkEvent::Message{std::move(std::get<0>(*item))};
        if (!channels.event_sender.send(std::move(event))) co_return left();
        break;
      }
      case 1: {  // a datagram
        Result<quic::Bytes>& datagram = std::get<1>(ready);
        if (!datagram)
          co_return gave_up(kCloseServerFault, fail(std::move(datagram.error()).context("receive server QUIC datagram")));
        Result<protocol::ServerDatagram> snapshot = protocol::decode<protocol::ServerDatagram>(*datagram);
        if (!snapshot) co_return gave_up(kCloseServerFault, fail(std::move(snapshot.error())));
        channels.snapshot_writer.send_replace(std::make_shared<const protocol::ServerDatagram>(std::move(*snapshot)));
        break;
      }
      case 2: {  // the control queue
        std::optional<protocol::ClientControlMessage>& message = std::get<2>(ready);
        if (!message) co_return left();
        Status written = co_await protocol::write_control(send, *message);
        if (!written) co_return send.shutdown_seen() ? left() : gave_up(kCloseClientFault, std::move(written));
        break;
      }
      case 3: {  // the input tick
        Status sent = send_input(conn, channels.input_reader, sequence, client_tick);
        if (!sent) co_return gave_up(kCloseClientFault, std::move(sent));
        break;
      }
      case 4:  // the shutdown signal
        co_return left();
      case 5:  // the connection's end: nothing more can be sent on it
        co_return gave_up(kCloseServerFault, failf("QUIC connection closed: {}", std::get<5>(ready).to_string()));
    }
  }
}

// The reason phrase of the server's own close of the connection, read once the connection task
// has ended: by then a connection the server closed has its close recorded, whichever of its ends
// (the control stream, the datagrams, the close) the loop met first.
std::optional<std::string> server_close_reason(const quic::Connection& conn) {
  const std::optional<quic::CloseReason> why = conn.close_reason();
  if (!why || why->kind != quic::CloseReason::Kind::ClosedByPeer || !why->application || why->reason.empty()) {
    return std::nullopt;
  }
  return why->reason;
}

}  // namespace

runtime::Task<ClientEnd> run_client(quic::SocketAddress server, std::string server_name, protocol::GameTicket ticket,
                                    quic::ClientConfig config, ClientChannels channels) {
  runtime::Runtime& rt = co_await runtime::current_runtime();

  Result<quic::ClientEndpoint> endpoint = quic::ClientEndpoint::bind(rt, config, quic::SocketAddress::ipv4_any(0));
  if (!endpoint) co_return ClientEnd{fail(std::move(endpoint.error()).context("create QUIC client endpoint")), {}};
  Result<quic::Connection> conn = endpoint->connect(server, server_name);
  if (!conn) co_return ClientEnd{fail(std::move(conn.error()).context("start QUIC connection")), {}};

  {
    auto ready = co_await runtime::select(conn->handshake(), channels.shutdown_receiver.recv());
    if (ready.index() == 1) co_return ClientEnd{ok(), {}};
    Status handshake = std::move(std::get<0>(ready));
    if (!handshake) co_return ClientEnd{fail(std::move(handshake.error()).context("connect to QUIC game server")), {}};
  }
  log::info(kLogTarget, "QUIC connection established", {{"server", server.to_string()}});
  (void)channels.event_sender.send(NetworkEvent(NetworkEvent::Connected{server}));

  Result<quic::BidiStream> stream = conn->open_bidi_stream();
  if (!stream) co_return ClientEnd{fail(std::move(stream.error()).context("open QUIC control stream")), {}};
  CloseBeforeTheStream close_first(*conn);
  Ending ending = co_await serve(*conn, *stream, std::move(ticket), channels);
  std::optional<std::string> reason = server_close_reason(*conn);
  co_return ClientEnd{close_first.close_for(std::move(ending)), std::move(reason)};
}

void run_worker(quic::SocketAddress server, std::string server_name, protocol::GameTicket ticket,
                quic::ClientConfig config, ClientChannels channels) {
  // The worker's own end of the event queue, for the report after run_client has released its
  // ends (so the application sees the other channels closed by the time it reads the report).
  runtime::UnboundedSender<NetworkEvent> events = channels.event_sender;

  Result<std::unique_ptr<runtime::Runtime>> rt = runtime::Runtime::create();
  if (!rt) {
    (void)events.send(NetworkEvent::Disconnected{rt.error().display()});
    return;
  }
  ClientEnd end;
  try {
    end = (*rt)->block_on(run_client(server, std::move(server_name), std::move(ticket), std::move(config),
                                     std::move(channels)));
  } catch (const std::exception& e) {
    end = ClientEnd{failf("QUIC client worker failed: {}", e.what()), {}};
  }
  if (!end.status) {
    const std::string& phrase = end.status.error().display();
    // `error` is the phrase the application shows; `cause` the whole chain under it (an idle
    // timeout, a handshake that timed out, a stateless reset from a restarted server).
    log::warn(kLogTarget, "QUIC client stopped", {{"error", phrase}, {"cause", end.status.error().chain()}});
    (void)events.send(NetworkEvent::Disconnected{phrase, std::move(end.server_reason)});
  }
  // The runtime goes with the thread, and with it the reader task, the connection and the endpoint.
}

}  // namespace kestrove::network
