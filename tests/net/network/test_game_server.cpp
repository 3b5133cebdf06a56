/*
 * Runs a one-connection QUIC server on a background thread and links it to the test thread through
 * channels. Calls on the test side become queued commands that serve carries out in one loop,
 * while read_client and the datagram branch push decoded client messages back for the test to
 * poll. The constructor blocks until the endpoint is bound or has failed, and the destructor
 * signals stop before it joins the thread. SilentServer stands apart: it only holds a bound UDP
 * socket, so a client gets no answer.
 */
#include "net/network/test_game_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <random>
#include <span>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/runtime.hpp"
#include "net/protocol/control_stream.hpp"
#include "net/protocol/wire.hpp"
#include "net/trust/test_support.hpp"

namespace kestrove::network::testing {

namespace rt = kestrove::runtime;

namespace {

// Written to the control stream as they are, with no length prefix added, so a test can send
// broken or partial frames.
struct SendStreamBytes {
  quic::Bytes bytes;
};
struct SendDatagram {
  quic::Bytes bytes;
};
struct FinishStream {};
struct CloseConnection {
  std::uint64_t code;
  std::string reason;
};
using Command = std::variant<protocol::ServerControlMessage, SendStreamBytes, SendDatagram, FinishStream, CloseConnection>;

// Gives write_control the write_all it calls. It borrows the stream because serve also writes raw
// bytes and finishes through the same object, so it must not outlive the stream in serve.
struct SendHalf {
  quic::SendStream* s;
  rt::Task<Status> write_all(codec::ByteView b) { co_return co_await s->write_all(b); }
};
// Owns its half of the stream, since read_client is spawned and runs independently of serve's own
// loop.
struct RecvHalf {
  quic::RecvStream s;
  rt::Task<Status> read_exact(std::span<std::uint8_t> b) { co_return co_await s.read_exact(b); }
};

// Takes both arguments by value so that they live in the coroutine's frame after the spawning call
// returns. It ends quietly on the first failed read, a refused frame included; a test notices this
// only as next_control coming back empty.
rt::Task<void> read_client(quic::RecvStream stream, rt::UnboundedSender<protocol::ClientControlMessage> out) {
  RecvHalf half{std::move(stream)};
  for (;;) {
    auto m = co_await protocol::read_control<protocol::ClientControlMessage>(half);
    if (!m || !out.send(std::move(*m))) co_return;
  }
}

template <class T>
std::optional<T> wait_for(std::string_view what, rt::Receiver<T>& rx, std::chrono::steady_clock::duration deadline) {
  // The predicate stores what it receives, so v alone tells success from timeout and the result of
  // wait_until can be dropped. The message is taken off the queue.
  std::optional<T> v;
  (void)test::wait_until(what, [&] { return (v = rx.try_recv()).has_value(); }, deadline, std::chrono::milliseconds(2));
  return v;
}

}  // namespace

// The test thread's ends of the five channels; ServerEnds holds the opposite ends and moves to the
// server thread.
struct TestGameServer::Shared {
  rt::UnboundedSender<Command> commands;
  rt::Receiver<protocol::ClientControlMessage> controls;
  rt::Receiver<protocol::ClientDatagram> datagrams;
  rt::Receiver<quic::CloseReason> closes;
  // Optional because a oneshot is used once: the destructor sends on it and then empties it.
  std::optional<rt::OneshotSender<std::monostate>> stop;
};

namespace {

struct ServerEnds {
  rt::Receiver<Command> commands;
  rt::UnboundedSender<protocol::ClientControlMessage> controls;
  rt::UnboundedSender<protocol::ClientDatagram> datagrams;
  rt::UnboundedSender<quic::CloseReason> closes;
  rt::OneshotReceiver<std::monostate> stop;
};

// Goes through accept, handshake and control stream, racing each wait against stop so that the
// destructor can end it at any of these stages. Index 1 of each select is stop; a falsy result at
// index 0 is a failed step and ends the server too.
rt::Task<void> serve(quic::ServerEndpoint endpoint, ServerEnds ends) {
  rt::Runtime& runtime = co_await rt::current_runtime();
  auto incoming = co_await rt::select(endpoint.accept(), ends.stop.recv());
  if (incoming.index() == 1 || !std::get<0>(incoming)) co_return;
  quic::Connection conn = std::move(*std::get<0>(incoming));
  auto handshake = co_await rt::select(conn.handshake(), ends.stop.recv());
  if (handshake.index() == 1 || !std::get<0>(handshake)) co_return;
  auto accepted = co_await rt::select(conn.accept_bidi_stream(), ends.stop.recv());
  if (accepted.index() == 1 || !std::get<0>(accepted)) co_return;
  quic::BidiStream stream = std::move(*std::get<0>(accepted));
  // Reading gets its own coroutine so that waiting for a client frame does not hold up the
  // commands. Only the receiving half moves away; the sending half stays in this frame.
  runtime.spawn(read_client(std::move(stream.recv), std::move(ends.controls)));
  SendHalf send{&stream.send};
  for (;;) {
    // The argument order fixes the indexes tested below: 0 is a command, 1 a datagram, 2 stop.
    auto ready = co_await rt::select(ends.commands.recv(), conn.recv_datagram(), ends.stop.recv());
    if (ready.index() == 2) co_return;
    if (ready.index() == 1) {
      auto& d = std::get<1>(ready);
      if (!d) {
        // The connection is gone; wait for the test to stop us.
        if (auto why = conn.close_reason()) (void)ends.closes.send(std::move(*why));
        // Returning at once would end block_on and take the runtime down with it. Commands queued
        // from here on are not carried out.
        co_await ends.stop.recv();
        co_return;
      }
      // A datagram that does not decode is dropped without a trace, so next_datagram skips over
      // it.
      if (auto decoded = protocol::decode<protocol::ClientDatagram>(*d)) (void)ends.datagrams.send(std::move(*decoded));
      continue;
    }
    auto& command = std::get<0>(ready);
    if (!command) co_return;
    if (auto* m = std::get_if<protocol::ServerControlMessage>(&*command)) {
      (void)co_await protocol::write_control(send, *m);
    } else if (auto* b = std::get_if<SendStreamBytes>(&*command)) {
      (void)co_await stream.send.write_all(b->bytes);
    } else if (auto* g = std::get_if<SendDatagram>(&*command)) {
      (void)conn.send_datagram(g->bytes);
    } else if (std::holds_alternative<FinishStream>(*command)) {
      (void)stream.send.finish();
    } else if (auto* c = std::get_if<CloseConnection>(&*command)) {
      // The loop keeps running after the close, so the datagram branch can still report the close
      // reason.
      conn.close(c->code, c->reason);
    }
  }
}

// Mixes the process id into the upper bits, so test processes running side by side get different
// seeds even if random_device gave them the same number.
std::mt19937 seeded_rng() {
  std::random_device rd;
  return std::mt19937((static_cast<unsigned>(::getpid()) << 16) ^ rd());
}

}  // namespace

// Draws the last three octets from 1 to 254 and does not check that the address is unused; callers
// bind it and draw again on failure. The generator is per thread, so no lock is needed.
quic::SocketAddress pick_loopback_address() {
  thread_local std::mt19937 rng = seeded_rng();
  std::uniform_int_distribution<int> part(1, 254);
  return quic::SocketAddress::ipv4(127, static_cast<std::uint8_t>(part(rng)), static_cast<std::uint8_t>(part(rng)),
                                   static_cast<std::uint8_t>(part(rng)), 4455);
}

TestGameServer::TestGameServer(const std::string& cert_pem_path, const std::string& key_pem_path,
                               std::optional<quic::SocketAddress> address, quic::TransportSettings transport) {
  // The channels are made before anything can fail, so shared_ is set even when started() is
  // false.
  shared_ = std::make_shared<Shared>();
  auto [command_tx, command_rx] = rt::unbounded_channel<Command>();
  auto [control_tx, control_rx] = rt::unbounded_channel<protocol::ClientControlMessage>();
  auto [datagram_tx, datagram_rx] = rt::unbounded_channel<protocol::ClientDatagram>();
  auto [close_tx, close_rx] = rt::unbounded_channel<quic::CloseReason>();
  auto [stop_tx, stop_rx] = rt::oneshot_channel<std::monostate>();
  shared_->commands = std::move(command_tx);
  shared_->closes = std::move(close_rx);
  shared_->controls = std::move(control_rx);
  shared_->datagrams = std::move(datagram_rx);
  shared_->stop.emplace(std::move(stop_tx));
  ServerEnds ends{std::move(command_rx), std::move(control_tx), std::move(datagram_tx), std::move(close_tx),
                  std::move(stop_rx)};

  auto config = quic::ServerConfig::from_pem(kestrove::testing::read_file(cert_pem_path),
                                             kestrove::testing::read_file(key_pem_path), transport);
  // No thread exists yet on this path, which is why the destructor tests joinable().
  if (!config) {
    start_error_ = config.error().chain();
    return;
  }
  // Carries the bind result back from the server thread; each path through the thread sets it
  // exactly once, or the constructor would wait on the future forever.
  std::promise<Result<quic::SocketAddress>> bound;
  auto bound_future = bound.get_future();
  thread_ = std::thread([config = *config, address, ends = std::move(ends), bound = std::move(bound)]() mutable {
    auto runtime = rt::Runtime::create();
    if (!runtime) {
      bound.set_value(tl::unexpected(runtime.error()));
      return;
    }
    Result<quic::ServerEndpoint> endpoint = fail("no address tried");
    // Only a random address is worth up to 20 tries. A given address gets one, because another try
    // would use the same address.
    for (int attempt = 0; attempt < 20; ++attempt) {
      quic::SocketAddress local = address ? *address : pick_loopback_address();
      endpoint = quic::ServerEndpoint::bind(**runtime, config, local);
      if (endpoint || address) break;
    }
    if (!endpoint) {
      bound.set_value(tl::unexpected(endpoint.error()));
      return;
    }
    // Must come before block_on, which returns only when serve is done; the constructor is waiting
    // for this value.
    bound.set_value(endpoint->local_address());
    (*runtime)->block_on(serve(std::move(*endpoint), std::move(ends)));
  });
  Result<quic::SocketAddress> local = bound_future.get();
  if (!local) {
    start_error_ = local.error().chain();
    return;
  }
  address_ = *local;
  started_ = true;
}

// Stop has to be sent before the join, because serve may be waiting for a client that never comes.
TestGameServer::~TestGameServer() {
  if (shared_ && shared_->stop) {
    (void)shared_->stop->send(std::monostate{});
    shared_->stop.reset();
  }
  if (thread_.joinable()) thread_.join();
}

void TestGameServer::send_control(const protocol::ServerControlMessage& message) {
  (void)shared_->commands.send(Command(message));
}
void TestGameServer::send_stream_bytes(quic::Bytes bytes) {
  (void)shared_->commands.send(Command(SendStreamBytes{std::move(bytes)}));
}
void TestGameServer::send_datagram(quic::Bytes bytes) {
  (void)shared_->commands.send(Command(SendDatagram{std::move(bytes)}));
}
void TestGameServer::finish_stream() { (void)shared_->commands.send(Command(FinishStream{})); }
void TestGameServer::close_connection(std::uint64_t code, std::string reason) {
  (void)shared_->commands.send(Command(CloseConnection{code, std::move(reason)}));
}

// Controls, datagrams and the close reason have separate queues, so the order between different
// kinds is not kept.
std::optional<protocol::ClientControlMessage> TestGameServer::next_control(std::chrono::steady_clock::duration deadline) {
  return wait_for("the client's next control message", shared_->controls, deadline);
}
std::optional<protocol::ClientDatagram> TestGameServer::next_datagram(std::chrono::steady_clock::duration deadline) {
  return wait_for("the client's next datagram", shared_->datagrams, deadline);
}
// Serve reports at most one reason, so a second call waits out the deadline and returns nothing.
std::optional<quic::CloseReason> TestGameServer::connection_end(std::chrono::steady_clock::duration deadline) {
  return wait_for("the connection's end", shared_->closes, deadline);
}

// Tries up to 20 addresses and leaves fd_ at -1 if none can be bound; a failure to create the
// socket gives up at once.
SilentServer::SilentServer() {
  for (int attempt = 0; attempt < 20 && fd_ < 0; ++attempt) {
    address_ = pick_loopback_address();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_storage storage{};
    std::size_t len = address_.to_sockaddr(&storage);
    // Being bound matters: for a port nobody holds, the kernel would answer with port unreachable,
    // and the client would see an error instead of silence.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), static_cast<socklen_t>(len)) == 0) {
      fd_ = fd;
    } else {
      ::close(fd);
    }
  }
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace kestrove::network::testing
