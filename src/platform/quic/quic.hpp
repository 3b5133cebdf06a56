#pragma once
// QUIC with TLS 1.3 for the game connection: client and server endpoints on UDP sockets, one
// bidirectional stream per connection and unreliable datagrams both ways.
//
//   auto roots = quic::RootStore();  roots.add_der(der);           // trusted roots
//   auto cfg = quic::ClientConfig::create(roots);
//   auto ep = quic::ClientEndpoint::bind(rt, *cfg);                  // UDP 0.0.0.0:0
//   auto conn = ep->connect(server, "game.example");
//   KS_CO_CHECK(co_await conn->handshake());
//   auto stream = conn->open_bidi_stream();                          // {send, recv}
//   KS_CO_CHECK(co_await stream->send.write_all(bytes));
//   KS_CO_CHECK(co_await stream->recv.read_exact(buffer));
//
//   auto srv = quic::ServerEndpoint::bind(rt, server_cfg, quic::SocketAddress::ipv4_any(4455));
//   while (auto incoming = co_await srv->accept()) spawn(handle(std::move(*incoming)));
//
// Everything of an endpoint runs on the runtime it was bound on and must be used from that
// runtime's thread. Waiting operations are runtime branches: they can be awaited alone or raced
// with runtime::select. Handles are cheap to copy and share one connection; when the last handle
// of an open connection (its streams included) goes, the connection is closed with code 0.
// Endpoints and connections must be released before their runtime.
//
// ngtcp2, GnuTLS and the socket calls stay in this module's .cpp files.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/quic/transport_settings.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/wait.hpp"

namespace kestrove::quic {

using Bytes = std::vector<std::uint8_t>;

namespace detail {
class EndpointImpl;
class ConnImpl;
struct StreamState;
struct ConnHandle;
struct EndpointHandle;
struct TlsClientContext;
struct TlsServerContext;
}  // namespace detail

// An IPv4 or IPv6 address with a port.
class SocketAddress {
 public:
  SocketAddress() = default;  // 0.0.0.0:0
  static SocketAddress ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
  static SocketAddress ipv4_any(std::uint16_t port) { return ipv4(0, 0, 0, 0, port); }
  static SocketAddress ipv4_loopback(std::uint16_t port) { return ipv4(127, 0, 0, 1, port); }
  // "192.0.2.1:4455" or "[2001:db8::1]:4455" (numeric only; name resolution lives elsewhere).
  static Result<SocketAddress> parse(std::string_view text);
  // From a struct sockaddr (sockaddr_in or sockaddr_in6) of `len` bytes; none for other families.
  static std::optional<SocketAddress> from_sockaddr(const void* sa, std::size_t len);
  // Writes a sockaddr_in / sockaddr_in6 into `storage` (a sockaddr_storage); returns its length.
  std::size_t to_sockaddr(void* storage) const;

  bool is_ipv6() const noexcept { return v6_; }
  std::uint16_t port() const noexcept { return port_; }
  // "127.0.0.1:4455", "[::1]:4455"
  std::string to_string() const;
  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

 private:
  bool v6_ = false;
  std::array<std::uint8_t, 16> addr_{};
  std::uint16_t port_ = 0;
  std::uint32_t scope_id_ = 0;
};

// The roots a client trusts: DER certificates, added one by one.
class RootStore {
 public:
  // Refuses bytes that are not one X.509 certificate.
  Status add_der(std::span<const std::uint8_t> der);
  // Adds every CERTIFICATE block of a PEM text; returns how many (none is an error).
  Result<std::size_t> add_pem(std::string_view pem);
  std::size_t size() const noexcept { return certs_.size(); }
  bool empty() const noexcept { return certs_.empty(); }
  const std::vector<Bytes>& certificates() const noexcept { return certs_; }

 private:
  std::vector<Bytes> certs_;
};

// Client side: TLS 1.3 verifying the server's chain against the roots and its certificate against
// the server name given to connect(); no client certificate, no ALPN, no session resumption or
// early data.
class ClientConfig {
 public:
  static Result<ClientConfig> create(const RootStore& roots, TransportSettings transport = {});
  const TransportSettings& transport() const noexcept { return transport_; }
  void set_transport(const TransportSettings& t) { transport_ = t; }

 private:
  friend class ClientEndpoint;
  std::shared_ptr<detail::TlsClientContext> tls_;
  TransportSettings transport_;
};

// Server side: TLS 1.3 with a certificate chain (leaf first) and its private key; no client
// certificates, no ALPN, no session tickets or early data.
class ServerConfig {
 public:
  // The key in PKCS#8, PKCS#1 or SEC1 DER form.
  static Result<ServerConfig> from_der(std::span<const Bytes> chain, std::span<const std::uint8_t> key,
                                       TransportSettings transport = {});
  static Result<ServerConfig> from_pem(std::string_view chain_pem, std::string_view key_pem,
                                       TransportSettings transport = {});
  const TransportSettings& transport() const noexcept { return transport_; }
  void set_transport(const TransportSettings& t) { transport_ = t; }

 private:
  friend class ServerEndpoint;
  std::shared_ptr<detail::TlsServerContext> tls_;
  TransportSettings transport_;
};

// Why a connection ended.
struct CloseReason {
  enum class Kind {
    LocallyClosed,     // close() on this side (or the last handle went)
    ClosedByPeer,      // the peer sent CONNECTION_CLOSE
    IdleTimeout,       // nothing arrived for the idle timeout
    PeerLost,          // the peer was heard, but acknowledged nothing of ours for the idle timeout
    HandshakeTimeout,  // the handshake did not finish in time
    TlsFailure,        // certificate or TLS negotiation failure on this side
    TransportError,    // a protocol violation detected on this side
    EndpointClosed,    // the endpoint was closed or destroyed
    StatelessReset,    // the peer no longer knows the connection (it restarted, for one)
  };
  Kind kind = Kind::LocallyClosed;
  bool application = false;  // `code` is an application error code, else a transport error code
  std::uint64_t code = 0;
  std::string reason;  // the reason phrase sent or received, or this side's description
  // Text for logs and error messages, e.g. "closed by peer: session superseded (code 0)".
  std::string to_string() const;
};

enum class RecvState {
  Open,      // more data may come
  Finished,  // the peer ended the stream cleanly and everything was read
  Reset,     // the peer reset the stream (reset_code())
  Lost,      // the connection ended, or the stream was stopped on this side
};

class SendStream {
 public:
  SendStream() = default;
  // Hands all of `data` to the stream, waiting while kStreamSendBuffer bytes are outstanding.
  // `data` must stay valid until the wait ends. Bytes are kept until the peer acknowledges them.
  // It makes progress while it waits, so await it on its own, not in a select with other
  // branches (a select that picks another branch would lose the part already written).
  class WriteAll : public runtime::Branch<WriteAll> {
   public:
    using value_type = Status;
    WriteAll(detail::StreamState* s, std::span<const std::uint8_t> data) : s_(s), data_(data) {}
    std::optional<Status> try_take();
    bool subscribe(runtime::detail::WaitNode& n);
    void unsubscribe(runtime::detail::WaitNode& n);

   private:
    detail::StreamState* s_;
    std::span<const std::uint8_t> data_;
  };
  WriteAll write_all(std::span<const std::uint8_t> data);
  // Ends the stream cleanly once the written data is sent.
  Status finish();
  // Abandons the stream with an application error code (RESET_STREAM).
  void reset(std::uint64_t code);
  // Bytes written and not yet acknowledged.
  std::size_t buffered() const;
  std::int64_t id() const;
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  friend class Connection;
  friend struct detail::ConnHandle;
  SendStream(std::shared_ptr<detail::ConnHandle> h, std::shared_ptr<detail::StreamState> s);
  struct Release;
  std::shared_ptr<Release> release_;  // finishes the stream when the last copy goes
  std::shared_ptr<detail::ConnHandle> h_;
  std::shared_ptr<detail::StreamState> s_;
};

class RecvStream {
 public:
  RecvStream() = default;
  // Fills `out` completely. Fails with "stream ended" after a clean end, "stream reset by the
  // peer (code N)" after a reset, or "QUIC connection lost: ..." once the connection has ended;
  // state() tells the three apart. Bytes read are credited back to the peer at once. Like
  // write_all, await it on its own: in a select, bytes taken by an abandoned wait are lost.
  class ReadExact : public runtime::Branch<ReadExact> {
   public:
    using value_type = Status;
    ReadExact(detail::StreamState* s, std::span<std::uint8_t> out) : s_(s), out_(out) {}
    std::optional<Status> try_take();
    bool subscribe(runtime::detail::WaitNode& n);
    void unsubscribe(runtime::detail::WaitNode& n);

   private:
    detail::StreamState* s_;
    std::span<std::uint8_t> out_;
    std::size_t done_ = 0;
  };
  ReadExact read_exact(std::span<std::uint8_t> out);
  // Reads what is there (at least one byte); 0 means the stream ended cleanly.
  class ReadSome : public runtime::Branch<ReadSome> {
   public:
    using value_type = Result<std::size_t>;
    ReadSome(detail::StreamState* s, std::span<std::uint8_t> out) : s_(s), out_(out) {}
    std::optional<Result<std::size_t>> try_take();
    bool subscribe(runtime::detail::WaitNode& n);
    void unsubscribe(runtime::detail::WaitNode& n);

   private:
    detail::StreamState* s_;
    std::span<std::uint8_t> out_;
  };
  ReadSome read_some(std::span<std::uint8_t> out);
  // Stops reading: the peer is asked to stop sending (STOP_SENDING) and buffered data is dropped.
  void stop(std::uint64_t code);
  RecvState state() const;
  std::uint64_t reset_code() const;
  // Received bytes not yet read.
  std::size_t buffered() const;
  std::int64_t id() const;
  bool valid() const noexcept { return static_cast<bool>(s_); }

 private:
  friend class Connection;
  friend struct detail::ConnHandle;
  RecvStream(std::shared_ptr<detail::ConnHandle> h, std::shared_ptr<detail::StreamState> s);
  struct Release;
  std::shared_ptr<Release> release_;  // stops the stream when the last copy goes unfinished
  std::shared_ptr<detail::ConnHandle> h_;
  std::shared_ptr<detail::StreamState> s_;
};

struct BidiStream {
  SendStream send;
  RecvStream recv;
};

struct ConnectionStats {
  std::uint64_t packets_sent = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t datagrams_received = 0;
  std::uint64_t datagrams_dropped_incoming = 0;  // receive buffer full
  std::uint64_t datagrams_dropped_outgoing = 0;  // send buffer full or no longer fitting the path
  // Server: frames sent only so that a loss-detection timer runs while datagrams fill the
  // congestion window (see the connection's flush).
  std::uint64_t probe_frames_sent = 0;
  // PINGs sent while data waited for the congestion window and acknowledgements did not come
  // (see kWindowProbeInterval).
  std::uint64_t window_probes_sent = 0;
  std::chrono::nanoseconds smoothed_rtt{0};
  std::size_t path_max_udp_payload = 0;
};

class Connection {
 public:
  Connection() = default;

  // Completes with success once the handshake is done, or with the reason it failed.
  class Handshake : public runtime::Branch<Handshake> {
   public:
    using value_type = Status;
    explicit Handshake(detail::ConnImpl* c) : c_(c) {}
    std::optional<Status> try_take();
    bool subscribe(runtime::detail::WaitNode& n);
    void unsubscribe(runtime::detail::WaitNode& n);

   private:
    detail::ConnImpl* c_;
  };
  Handshake handshake() const;

  // Completes with the reason once the connection has ended.
  class Closed : public runtime::Branch<Closed> {
   public:
    using value_type = CloseReason;
    explicit Closed(detail::ConnImpl* c) : c_(c) {}
    std::optional<CloseReason> try_take();
    bool subscribe(runtime::detail::WaitNode& n);
    void unsubscribe(runtime::detail::WaitNode& n);

   private:
    detail::ConnImpl* c_;
  };
  Closed closed() const;

  // The next received datagram; fails once the connection has ended and nothing is left.
  class RecvDatagram : public runtime::Branch<RecvDatagram> {
   public:
    using value_type = Result<Bytes>;
    explicit RecvDatagram(detail::ConnImpl* c) : c_(c) {}
    std::optional<Result<Bytes>> try_take();
    bool subscribe(runtime::detail::WaitNode& n);
    void unsubscribe(runtime::detail::WaitNode& n);

   private:
    detail::ConnImpl* c_;
  };
  RecvDatagram recv_datagram() const;
  // Hands a received datagram's buffer back once it has been read: the next datagram that comes
  // is copied into it, so a steady stream of them allocates nothing.
  void reuse_datagram_buffer(Bytes buffer) const;

  // The next bidirectional stream the peer opened; fails once the connection has ended.
  class AcceptStream : public runtime::Branch<AcceptStream> {
   public:
    using value_type = Result<BidiStream>;
    AcceptStream(detail::ConnImpl* c, std::shared_ptr<detail::ConnHandle> h) : c_(c), h_(std::move(h)) {}
    std::optional<Result<BidiStream>> try_take();
    bool subscribe(runtime::detail::WaitNode& n);
    void unsubscribe(runtime::detail::WaitNode& n);

   private:
    detail::ConnImpl* c_;
    std::shared_ptr<detail::ConnHandle> h_;
  };
  AcceptStream accept_bidi_stream() const;

  // Opens a bidirectional stream (after the handshake).
  Result<BidiStream> open_bidi_stream();

  // Queues one unreliable datagram. Fails when the payload is empty, when the peer takes no
  // datagrams, when the payload is larger than max_datagram_size(), or when the connection has
  // ended. (Empty datagrams that arrive are dropped.)
  Status send_datagram(std::span<const std::uint8_t> payload);
  // The same for a latest value (a world snapshot): the datagrams still waiting to be sent are
  // dropped (counted as dropped outgoing), so a peer that acknowledges nothing holds one at most.
  Status send_latest_datagram(std::span<const std::uint8_t> payload);
  bool peer_supports_datagrams() const;
  // Largest datagram payload that fits the peer's limit and the current path (grows as path MTU
  // discovery succeeds); 0 before the handshake or without datagram support.
  std::size_t max_datagram_size() const;

  // Closes with an application error code and a reason phrase for the peer. For the application
  // the connection has ended at once; stream data written before still reaches the peer first
  // (the CONNECTION_CLOSE waits until it is acknowledged, at most one second).
  void close(std::uint64_t code, std::string_view reason);
  // While on, this side sends a PING whenever the connection has been quiet for a third of the
  // idle timeout (kKeepAlivesPerIdleTimeout), so it does not expire while the application has
  // nothing to send yet (a sign-in waiting for the database, say). Off by default: a connection
  // whose peer goes quiet expires as usual.
  void set_keep_alive(bool on);
  bool is_closed() const;
  std::optional<CloseReason> close_reason() const;
  bool handshake_complete() const;
  SocketAddress peer_address() const;
  ConnectionStats stats() const;
  bool valid() const noexcept { return static_cast<bool>(h_); }
  // Tests only: queues an empty datagram, which send_datagram refuses but another QUIC stack may
  // well send.
  Status send_empty_datagram_for_test();

 private:
  friend class ClientEndpoint;
  friend class ServerEndpoint;
  explicit Connection(std::shared_ptr<detail::ConnHandle> h);
  detail::ConnImpl* impl() const;
  std::shared_ptr<detail::ConnHandle> h_;
};

struct EndpointStats {
  std::size_t connections = 0;
  std::uint64_t packets_received = 0;
  std::uint64_t packets_dropped = 0;  // not QUIC, unknown connection, truncated, refused
  std::uint64_t packets_sent = 0;
  // Of them: packets that carried no datagram and no stream data (acknowledgements, probes,
  // handshake and flow-control frames alone).
  std::uint64_t control_packets_sent = 0;
  std::uint64_t send_errors = 0;         // packets the socket refused (too large for the path, ...)
  std::uint64_t send_waits = 0;          // times sending waited for the socket's buffer to drain
  std::uint64_t handshakes_refused = 0;  // Initials dropped: source or connection limit, bad token
  // The most handshakes one source had in progress at once since the endpoint began: how far a
  // flood from one host got, which its handshakes' later lapse does not lower.
  std::size_t most_handshakes_from_one_source = 0;
  std::uint64_t retries_sent = 0;
  std::uint64_t stateless_resets_sent = 0;
};

class ClientEndpoint {
 public:
  ClientEndpoint() = default;
  // A UDP socket bound to `local` (by default 0.0.0.0 with a port the system picks).
  static Result<ClientEndpoint> bind(runtime::Runtime& rt, const ClientConfig& config,
                                     const SocketAddress& local = SocketAddress::ipv4_any(0));
  // Starts a connection; fails at once for an unusable server name or an unreachable address
  // family. The handshake then runs in the background: await Connection::handshake().
  Result<Connection> connect(const SocketAddress& server, std::string_view server_name);
  SocketAddress local_address() const;
  EndpointStats stats() const;
  // Tests only: drops this share of the packets sent and received (0 to 1), or of each alone (a
  // path that fails one way).
  void set_test_packet_loss(double share);
  void set_test_packet_loss(double sent, double received);
  bool valid() const noexcept { return static_cast<bool>(h_); }

 private:
  std::shared_ptr<detail::EndpointHandle> h_;
};

class ServerEndpoint {
 public:
  ServerEndpoint() = default;
  // A UDP socket bound to `local` (no address reuse: a port in use fails). Bound to a wildcard
  // address (0.0.0.0 or ::), it answers each client from the address that client dialled.
  static Result<ServerEndpoint> bind(runtime::Runtime& rt, const ServerConfig& config, const SocketAddress& local);

  // The next incoming connection, as soon as its first packet was accepted (its handshake may
  // still be running); none once the endpoint was closed.
  class Accept : public runtime::Branch<Accept> {
   public:
    using value_type = std::optional<Connection>;
    explicit Accept(detail::EndpointImpl* e) : e_(e) {}
    std::optional<std::optional<Connection>> try_take();
    bool subscribe(runtime::detail::WaitNode& n);
    void unsubscribe(runtime::detail::WaitNode& n);

   private:
    detail::EndpointImpl* e_;
  };
  Accept accept() const;
  // Stops accepting while the connections made go on: those not yet taken by accept() are closed
  // with this code and reason, later handshakes are refused at once, and accept() yields none.
  void stop_accepting(std::uint64_t code, std::string_view reason);
  // Stops accepting and closes every connection with this code and reason.
  void close(std::uint64_t code, std::string_view reason);
  SocketAddress local_address() const;
  EndpointStats stats() const;
  void set_test_packet_loss(double share);  // as the client's
  void set_test_packet_loss(double sent, double received);
  bool valid() const noexcept { return static_cast<bool>(h_); }

 private:
  std::shared_ptr<detail::EndpointHandle> h_;
};

}  // namespace kestrove::quic
