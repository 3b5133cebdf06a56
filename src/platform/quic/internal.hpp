#pragma once
// Private to the QUIC module's .cpp files: the endpoint and connection state over ngtcp2 and
// GnuTLS. Nothing outside src/platform/quic includes this header.

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <sys/socket.h>

#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/quic/cid_table.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/runtime.hpp"

namespace kestrove::quic::detail {

using runtime::detail::WaitList;
using runtime::detail::WaitNode;

inline ngtcp2_tstamp to_ts(runtime::TimePoint t) {
  return static_cast<ngtcp2_tstamp>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}
inline runtime::TimePoint from_ts(ngtcp2_tstamp ts) {
  return runtime::TimePoint(std::chrono::duration_cast<runtime::Duration>(std::chrono::nanoseconds(ts)));
}
inline ngtcp2_tstamp now_ts() { return to_ts(runtime::Clock::now()); }

// ---- TLS ----

// GnuTLS priorities: TLS 1.3 only (QUIC requires it), the AEADs QUIC defines, and no middlebox
// compatibility mode (QUIC forbids it).
inline constexpr const char* kTlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:+AES-128-CCM:"
    "%DISABLE_TLS13_COMPAT_MODE";

struct TlsClientContext {
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_priority_t priority = nullptr;
  ~TlsClientContext();
};

// Length of the server's stateless secrets (an HMAC-SHA256 output each).
inline constexpr std::size_t kServerSecretBytes = 32;

struct TlsServerContext {
  gnutls_certificate_credentials_t cred = nullptr;
  gnutls_priority_t priority = nullptr;
  // Derived from the private key, so they survive a restart: the key of the stateless reset
  // tokens handed to clients, and the key of the Retry tokens.
  std::array<std::uint8_t, kServerSecretBytes> reset_secret{};
  std::array<std::uint8_t, kServerSecretBytes> token_secret{};
  ~TlsServerContext();
};

// A client session verifying `server_name` (a DNS name or an IP address literal) and the
// server-authentication purpose. GnuTLS keeps pointers to both `server_name` and `checks`: they
// must outlive the session.
Result<gnutls_session_t> new_client_session(TlsClientContext& ctx, const std::string& server_name,
                                            std::array<gnutls_typed_vdata_st, 2>& checks);
Result<gnutls_session_t> new_server_session(TlsServerContext& ctx);
// Why certificate verification failed, in GnuTLS's words; empty when it did not.
std::string verify_failure_text(gnutls_session_t session);
// Whether `name` may be used as a TLS server name (DNS name or IP literal).
bool is_usable_server_name(std::string_view name);
bool is_ip_literal(std::string_view name);

// ---- addresses and connection IDs ----

struct PathAddrs {
  sockaddr_storage local{};
  socklen_t local_len = 0;
  sockaddr_storage remote{};
  socklen_t remote_len = 0;
  ngtcp2_path path() {
    ngtcp2_path p{};
    p.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(&local);
    p.local.addrlen = local_len;
    p.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(&remote);
    p.remote.addrlen = remote_len;
    return p;
  }
};

// Where a handshake comes from, for the per-source limit: an IPv4 address, or the /64 prefix of an
// IPv6 address (one host commonly holds a whole /64). IPv4-mapped IPv6 addresses count as IPv4.
struct SourceKey {
  std::uint64_t bits = 0;
  bool v6 = false;
  static SourceKey of(const sockaddr_storage& sa);
  friend bool operator==(const SourceKey&, const SourceKey&) = default;
};

struct SourceHash {
  std::uint64_t key = 0;
  std::size_t operator()(const SourceKey& k) const noexcept;
};

// ---- stream buffers ----

// Fixed-size blocks of stream bytes, with a few spare ones kept for reuse, so a steady stream
// neither allocates nor moves bytes.
class BlockList {
 public:
  static constexpr std::size_t kBlockBytes = 16 * 1024;  // one allocation holds ~11 packets of data
  static constexpr std::size_t kSpareBlocks = 4;          // kept for reuse once emptied
  using Block = std::unique_ptr<std::uint8_t[]>;
  void push_back() {
    if (!spare_.empty()) {
      blocks_.push_back(std::move(spare_.back()));
      spare_.pop_back();
    } else {
      blocks_.push_back(Block(new std::uint8_t[kBlockBytes]));  // not zero-filled
    }
  }
  void pop_front() {
    if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
  }
  void clear() {
    blocks_.clear();
    spare_.clear();
  }
  std::size_t size() const { return blocks_.size(); }
  std::uint8_t* operator[](std::size_t i) const { return blocks_[i].get(); }

 private:
  std::deque<Block> blocks_;
  std::vector<Block> spare_;
};

// Bytes written to a stream, kept in fixed blocks (ngtcp2 refers to them until they are
// acknowledged, so they never move).
class SendBuffer {
 public:
  static constexpr std::size_t kBlockBytes = BlockList::kBlockBytes;
  void append(const std::uint8_t* data, std::size_t n);
  // Up to `max` slices of the unsent bytes.
  std::size_t unsent(ngtcp2_vec* out, std::size_t max) const;
  std::uint64_t unsent_bytes() const { return end_ - sent_; }
  void mark_sent(std::uint64_t n) { sent_ += n; }
  void acknowledge(std::uint64_t up_to);
  std::uint64_t outstanding() const { return end_ - acked_; }
  void clear();

 private:
  BlockList blocks_;
  std::uint64_t base_ = 0;   // stream offset of blocks_[0][0]
  std::uint64_t acked_ = 0;  // everything below is acknowledged
  std::uint64_t sent_ = 0;   // everything below was handed to ngtcp2
  std::uint64_t end_ = 0;    // everything below was written
};

// Bytes received on a stream and not yet read, in fixed blocks.
class RecvBuffer {
 public:
  void append(const std::uint8_t* data, std::size_t n);
  std::size_t size() const { return static_cast<std::size_t>(end_ - head_); }
  std::size_t take(std::uint8_t* out, std::size_t n);
  void clear() {
    blocks_.clear();
    head_ = end_ = 0;
  }

 private:
  BlockList blocks_;
  std::uint64_t head_ = 0;  // offset of the next byte to read, counted from blocks_[0][0]
  std::uint64_t end_ = 0;   // offset after the last byte received
};

class ConnImpl;

struct StreamState {
  std::int64_t id = -1;
  ConnImpl* conn = nullptr;  // null once the connection is gone
  // sending
  SendBuffer send;
  bool fin_requested = false;
  bool fin_sent = false;
  bool send_blocked = false;   // the peer's stream window is full
  bool send_stopped = false;   // reset here, stopped by the peer, or closed
  WaitList send_waiters;
  // receiving
  RecvBuffer recv;
  bool fin_received = false;
  bool reset_received = false;
  std::uint64_t reset_code = 0;
  bool recv_stopped = false;
  WaitList recv_waiters;
  bool closed = false;  // ngtcp2 has forgotten the stream
};

struct OutDatagram {
  Bytes payload;
};

// What a queued datagram costs: its allocated bytes plus the queue's bookkeeping for it.
inline std::size_t datagram_cost(const Bytes& b) { return b.capacity() + kDatagramEntryOverhead; }

// ---- connection ----

// Finishing: closed by the application, still delivering the stream data written before the
// close; the CONNECTION_CLOSE follows once that is acknowledged.
enum class ConnPhase { Handshaking, Established, Finishing, Closing, Draining, Gone };

class EndpointImpl;

class ConnImpl {
 public:
  ConnImpl(EndpointImpl& ep, bool server);
  ~ConnImpl();
  ConnImpl(const ConnImpl&) = delete;
  ConnImpl& operator=(const ConnImpl&) = delete;

  // Set-up: creates the ngtcp2 connection and the TLS session.
  Status init_client(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, PathAddrs path, TlsClientContext& tls,
                     const std::string& server_name);

  // Server: `retry_odcid` is the original destination connection ID recovered from a valid Retry
  // token (the client's address is then validated), or null.
  Status init_server(const ngtcp2_pkt_hd& hd, const ngtcp2_cid& scid, PathAddrs path, TlsServerContext& tls,
                     const ngtcp2_cid* retry_odcid);

  // One received UDP payload for this connection.
  void on_packet(PathAddrs& path, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp ts);
  // Whether a packet from `from` that routes nowhere ends with the stateless reset token of one of
  // the peer's connection IDs: then the peer no longer knows the connection.
  bool is_stateless_reset(const sockaddr_storage& from, socklen_t from_len, const std::uint8_t* data,
                          std::size_t len) const;
  // Ends the connection at once and quietly (nothing may be sent on it any more).
  void end_by_stateless_reset();
  // Writes whatever ngtcp2 has to send now, and sets the connection's next deadline.
  void flush();
  void schedule_flush();
  // The endpoint's timers reached this connection's deadline.
  void on_deadline();
  // Takes the connection out of the endpoint's deadlines.
  void clear_deadline();

  void close_app(std::uint64_t code, std::string_view reason);
  void set_keep_alive(bool on);
  // The endpoint is going away: best-effort close, then forget ngtcp2.
  void abandon(CloseReason why);

  ConnPhase phase() const { return phase_; }
  // Ended for the application (no more writes, datagrams or streams).
  bool ended() const { return phase_ >= ConnPhase::Finishing; }
  // ngtcp2 still exchanges packets for it.
  bool transport_open() const { return conn_ && phase_ <= ConnPhase::Finishing; }
  const std::optional<CloseReason>& close_reason() const { return close_reason_; }
  bool handshake_done() const { return handshake_done_; }
  std::size_t max_datagram_payload() const;
  bool peer_supports_datagrams() const;
  // `replace`: the datagrams not yet sent are dropped first.
  Status queue_datagram(std::span<const std::uint8_t> payload, bool allow_empty = false, bool replace = false);
  Result<std::shared_ptr<StreamState>> open_bidi();
  void stream_written(StreamState& s) { (void)s; schedule_flush(); }
  void stream_consumed(StreamState& s, std::size_t n);
  void stream_finish(StreamState& s);
  void stream_reset(StreamState& s, std::uint64_t code);
  void stream_stop(StreamState& s, std::uint64_t code);
  ConnectionStats stats() const;
  SocketAddress peer_address() const;

  // Waiters and queues the public branches use.
  WaitList handshake_waiters;
  WaitList close_waiters;
  WaitList datagram_waiters;
  WaitList accept_waiters;
  std::deque<Bytes> datagrams_in;
  std::size_t datagrams_in_bytes = 0;  // as allocated: see datagram_cost()
  void take_datagram(Bytes& b);        // RecvDatagram's pop of the oldest
  void reuse_datagram_buffer(Bytes b);  // a received datagram's buffer, back for the next one
  std::vector<Bytes> spare_incoming;    // buffers handed back, taken by the next datagrams
  std::deque<std::shared_ptr<StreamState>> incoming_streams;
  std::optional<Error> handshake_error() const;

  // Called by the endpoint.
  std::vector<CidKey> routes;  // every CID the endpoint routes to us
  bool dirty = false;  // queued for the endpoint's next flush pass
  // Server: the handshake counts against its source (and, without a Retry token, against the
  // unvalidated handshakes) until it completes or the connection ends.
  std::optional<SourceKey> handshake_source;
  bool unvalidated = false;
  // The connection's next deadline and its place in the endpoint's deadline heap.
  runtime::TimePoint deadline{};
  static constexpr std::size_t kNotScheduled = static_cast<std::size_t>(-1);
  std::size_t deadline_slot = kNotScheduled;
  EndpointImpl& endpoint() { return ep_; }
  void on_app_released();

 private:
  friend struct Callbacks;
  static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
  void fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p) const;
  void fill_callbacks(ngtcp2_callbacks& cb) const;
  Status finish_init(int rv, gnutls_session_t session);
  ngtcp2_ssize write_one(ngtcp2_path_storage& ps, ngtcp2_pkt_info& pi, std::uint8_t* buf, std::size_t buflen,
                         ngtcp2_tstamp ts, std::size_t datagram_limit, bool& control_only);
  // Datagrams queued or stream data (or a FIN) not yet handed to ngtcp2.
  bool has_unsent_data() const;
  // Makes sure a loss-detection timer runs while datagram packets fill the congestion window.
  void keep_probe_timer_armed();
  // Whether a packet of ours that the peer must answer has gone unanswered (nothing at all heard
  // from the peer since) for a probe interval (kMaxProbeInterval).
  bool peer_silent(ngtcp2_tstamp ts) const;
  // After a write at `ts`: starts the wait for the peer's answer if that write sent the first
  // ack-eliciting packet since the peer was last heard.
  void note_sent(ngtcp2_tstamp ts);
  // After a silence of the peer: queues a frame the peer acknowledges at once, when packets of
  // ours are unacknowledged. True when one was queued.
  bool probe_now();
  // A received packet acknowledged packets of ours (or showed them lost): the peer hears us.
  void note_answered(ngtcp2_tstamp ts);
  // The idle timeout in force: the smaller of the two ends' (0 from the peer: it has none), and
  // never below three probe timeouts, as ngtcp2 has it.
  std::chrono::nanoseconds idle_timeout_in_force() const;
  // When the peer counts as lost: the idle timeout after the first packet of ours it left
  // unacknowledged, once it was heard in the second half of that time; none while nothing waits,
  // or while it is not heard either (the idle timeout's own case).
  std::optional<ngtcp2_tstamp> peer_lost_at() const;
  // When the next window probe may go, while data waits for the congestion window (see
  // kWindowProbeInterval); none when none is due.
  std::optional<ngtcp2_tstamp> window_probe_at(ngtcp2_tstamp ts) const;
  // Sends a PING in a packet of its own (ngtcp2 writes one once its keep-alive has run out, and
  // a keep-alive of a nanosecond has run out at any moment after the last packet). True when it
  // went.
  bool send_window_probe(ngtcp2_path_storage& ps, ngtcp2_pkt_info& pi, std::size_t& sent);
  // Keeps ngtcp2's keep-alive timer at what the connection needs now (see set_keep_alive and
  // kMaxProbeInterval).
  void update_keep_alive();
  // Whether what a received packet calls for may wait for the next write (see kAckHold).
  bool may_hold_answer() const;
  void handle_error(int liberr);
  void enter_closing(const ngtcp2_connection_close_error& ccerr, CloseReason why);
  void send_pending_close();
  bool all_sent_data_acked() const;
  void enter_draining();
  void end_now(CloseReason why);  // forget the connection without sending anything
  void set_reason(CloseReason why);
  void fail_everything();
  void arm_timer();
  void set_deadline(runtime::TimePoint t);
  void send_packet(const ngtcp2_path& path, const std::uint8_t* data, std::size_t len);
  void drop_datagram_head(bool count_as_dropped);
  std::shared_ptr<StreamState> stream_of(std::int64_t id, void* stream_user_data);

  EndpointImpl& ep_;
  bool server_;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  ngtcp2_crypto_conn_ref conn_ref_{};
  ConnPhase phase_ = ConnPhase::Handshaking;
  bool handshake_done_ = false;
  bool stateless_reset_ = false;  // the peer's stateless reset ended the connection
  std::optional<CloseReason> close_reason_;
  PathAddrs initial_path_;
  std::map<std::int64_t, std::shared_ptr<StreamState>> streams_;
  bool has_closed_streams_ = false;
  std::deque<OutDatagram> datagrams_out_;
  std::vector<Bytes> spare_payloads_;  // recycled datagram buffers (no allocation per datagram)
  std::size_t datagrams_out_bytes_ = 0;
  std::uint64_t next_datagram_id_ = 0;
  std::uint64_t pending_close_code_ = 0;  // Finishing: the close to send
  std::string pending_close_reason_;
  runtime::TimePoint finish_deadline_{};
  // Set while what received packets call for waits to ride on the next write.
  std::optional<runtime::TimePoint> hold_until_;
  std::uint32_t held_packets_ = 0;  // with data, received during the hold
  bool packet_carried_data_ = false;  // the packet being read held a datagram or stream data
  // When the first ack-eliciting packet since the peer's last packet went; 0: none has gone since
  // (a connection idle both ways is not one whose peer is silent).
  ngtcp2_tstamp unanswered_since_ = 0;
  // When the first ack-eliciting packet since the peer last acknowledged one of ours went; 0: none
  // waits. Unlike unanswered_since_ it runs on while the peer is heard: a peer whose own packets
  // still arrive may hear nothing of ours (one way of the path failed).
  ngtcp2_tstamp unacked_since_ = 0;
  ngtcp2_tstamp last_heard_ = 0;     // the peer's last packet
  ngtcp2_tstamp last_answered_ = 0;  // the peer's last acknowledgement of a packet of ours
  // Window probes: whether data waited for the congestion window in the last flush, when the
  // last probe went, and how many went since the peer was last heard.
  bool window_blocked_ = false;
  ngtcp2_tstamp last_window_probe_ = 0;
  std::uint32_t window_probes_unheard_ = 0;
  Bytes close_packet_;  // our CONNECTION_CLOSE, resent while closing
  std::uint64_t packets_while_closing_ = 0;
  PathAddrs close_path_;
  ConnectionStats stats_;
  // The application's keep-alive (set_keep_alive), and the keep-alive timeout ngtcp2 has now.
  bool app_keep_alive_ = false;
  ngtcp2_duration keep_alive_set_ = 0;
  TransportSettings transport_;
  std::string server_name_;
  std::array<gnutls_typed_vdata_st, 2> verify_checks_{};
};

// ---- endpoint ----

struct RecvBatch;
struct TxBatch;

class EndpointImpl : public std::enable_shared_from_this<EndpointImpl> {
 public:
  EndpointImpl(runtime::Runtime& rt, bool server, TransportSettings transport);
  ~EndpointImpl();
  EndpointImpl(const EndpointImpl&) = delete;
  EndpointImpl& operator=(const EndpointImpl&) = delete;

  Status open(const SocketAddress& local);
  runtime::Runtime& runtime() { return rt_; }
  bool is_server() const { return server_; }
  const TransportSettings& transport() const { return transport_; }

  // Routing.
  void add_route(const CidKey& k, ConnImpl* c);
  void remove_route(const CidKey& k);
  void forget(ConnImpl* c);  // removes the connection and its routes
  void mark_dirty(ConnImpl* c);
  void schedule_flush();

  // Outgoing packets are batched and leave in sendmmsg calls of up to a batch each, once per flush
  // round (or when a batch is full). tx_slot() is the buffer to write the next packet into;
  // tx_commit() queues it on `path` (from its local address when the socket is bound to a wildcard
  // address). When the socket's send buffer is full, the queued packets wait, in order, until it
  // drains, and connections are not asked for more until then.
  static constexpr std::size_t kTxSlotBytes = 1500;
  std::uint8_t* tx_slot();
  void tx_commit(const std::uint8_t* buf, std::size_t len, const ngtcp2_path& path);
  // Sends one UDP payload (a copy goes into the batch).
  void send_to(const ngtcp2_path& path, const std::uint8_t* data, std::size_t len);
  void tx_flush();
  bool tx_blocked() const { return tx_blocked_; }
  // Tests only: whether this packet is dropped, at the share given for its way.
  bool drop_for_test(double share);

  // Server: one handshake from this connection's source has completed or ended.
  void handshake_settled(ConnImpl& c);

  // Connection deadlines (loss detection, delayed acknowledgements, idle and closing periods):
  // every connection's next one in a heap, served by one runtime timer for the whole endpoint.
  // Moving a deadline costs a sift in the heap, not a timer of the event loop; the timer is armed
  // again only when the earliest deadline moves earlier, and it fires on whole milliseconds so
  // the deadlines falling into one are handled together.
  void schedule_deadline(ConnImpl& c, runtime::TimePoint t);
  void cancel_deadline(ConnImpl& c);

  Result<std::shared_ptr<ConnImpl>> connect(const SocketAddress& server, const std::string& name,
                                            std::shared_ptr<TlsClientContext> tls);
  void close_all(std::uint64_t code, std::string_view reason);
  // Accepts no more connections: waiting ones are closed with the code and reason, and new
  // handshakes are refused (CONNECTION_REFUSED).
  void stop_accepting(std::uint64_t code = 0, std::string_view reason = {});

  SocketAddress local_address() const;
  std::size_t connection_count() const { return conns_.size(); }
  const std::uint8_t* reset_secret() const { return reset_secret_.data(); }
  std::size_t reset_secret_len() const { return reset_secret_.size(); }
  // Server: takes the stateless secrets of the TLS configuration.
  void use_server_secrets(const TlsServerContext& tls);

  std::shared_ptr<TlsServerContext> server_tls;
  std::shared_ptr<TlsClientContext> client_tls;
  std::deque<std::shared_ptr<ConnImpl>> accept_queue;
  WaitList accept_waiters;
  bool accepting = true;
  EndpointStats stats;
  double test_loss_sent = 0.0;  // shares of the packets dropped, tests only
  double test_loss_received = 0.0;

 private:
  static void on_readable(void* self) noexcept;
  static void on_writable(void* self) noexcept;
  void read_packets();
  void handle_packet(PathAddrs& path, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp ts);
  void handle_unrouted_short(PathAddrs& path, const ngtcp2_version_cid& vc, const std::uint8_t* data,
                             std::size_t len);
  void accept_initial(PathAddrs& path, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp ts);
  bool take_stateless_budget();
  void send_retry(PathAddrs& path, const ngtcp2_pkt_hd& hd, ngtcp2_tstamp ts);
  // A CONNECTION_CLOSE with a transport error for a client we keep no state for.
  void send_stateless_close(PathAddrs& path, const ngtcp2_pkt_hd& hd, std::uint64_t error_code);
  void flush_dirty();

  static void on_flush(void* self) noexcept;
  static void on_read_again(void* self) noexcept;
  static void on_deadlines(void* self) noexcept;
  void run_deadlines();
  void arm_deadline_timer();
  void sift_up(std::size_t i);
  void sift_down(std::size_t i);
  void place(std::size_t i, ConnImpl* c);

  runtime::Runtime& rt_;
  bool server_;
  TransportSettings transport_;
  int fd_ = -1;
  std::unique_ptr<runtime::detail::FdWatcher> watcher_;
  sockaddr_storage local_{};
  socklen_t local_len_ = 0;
  // Server bound to a wildcard address: each packet's local address comes from IP_PKTINFO, and
  // replies leave from it.
  bool pktinfo_ = false;
  CidTable<ConnImpl> routes_;
  std::unordered_map<ConnImpl*, std::shared_ptr<ConnImpl>> conns_;
  std::vector<ConnImpl*> dirty_;
  std::vector<ConnImpl*> dirty_spare_;  // the other buffer of the double-buffered dirty list
  std::vector<std::shared_ptr<ConnImpl>> graveyard_;  // ended connections, destroyed at the next flush
  std::unique_ptr<RecvBatch> batch_;
  std::size_t accepts_this_wakeup_ = 0;
  std::deque<std::unique_ptr<TxBatch>> tx_queue_;  // the front leaves first; the back is filled
  std::vector<std::unique_ptr<TxBatch>> tx_spare_;
  std::unique_ptr<TxBatch> tx_scratch_;  // written into when the queue is full; never sent
  bool tx_blocked_ = false;              // waiting for the socket to take more
  // Server: handshakes in progress per source, and those of unvalidated addresses.
  std::unordered_map<SourceKey, std::uint32_t, SourceHash> handshakes_by_source_;
  std::size_t unvalidated_handshakes_ = 0;
  // Stateless replies (resets, token refusals): a token bucket.
  double stateless_budget_ = 0;
  runtime::TimePoint stateless_budget_at_{};
  std::array<std::uint8_t, kServerSecretBytes> token_secret_{};
  runtime::detail::Deferred flush_later_;
  runtime::detail::Deferred read_later_;
  std::vector<ConnImpl*> deadlines_;  // a binary heap, earliest deadline first
  std::vector<ConnImpl*> due_spare_;  // reused by run_deadlines
  runtime::detail::RawTimer deadline_timer_;
  runtime::TimePoint deadline_timer_at_ = runtime::TimePoint::max();  // when armed
  std::array<std::uint8_t, kServerSecretBytes> reset_secret_{};
  std::mt19937_64 loss_rng_;
  bool destroying_ = false;
};

// ---- handles ----

// The application's hold on an endpoint; when the last one goes a server stops accepting.
struct EndpointHandle {
  explicit EndpointHandle(std::shared_ptr<EndpointImpl> e) : ep(std::move(e)) {}
  EndpointHandle(const EndpointHandle&) = delete;
  EndpointHandle& operator=(const EndpointHandle&) = delete;
  ~EndpointHandle();
  std::shared_ptr<EndpointImpl> ep;
};

// The application's hold on a connection; when the last one goes an open connection is closed.
struct ConnHandle {
  ConnHandle(std::shared_ptr<EndpointImpl> e, std::shared_ptr<ConnImpl> c) : ep(std::move(e)), conn(std::move(c)) {}
  ConnHandle(const ConnHandle&) = delete;
  ConnHandle& operator=(const ConnHandle&) = delete;
  ~ConnHandle();
  std::shared_ptr<EndpointImpl> ep;
  std::shared_ptr<ConnImpl> conn;
};

// "1.2.3.4:5" for a sockaddr.
std::string sockaddr_text(const sockaddr* sa, socklen_t len);

}  // namespace kestrove::quic::detail
