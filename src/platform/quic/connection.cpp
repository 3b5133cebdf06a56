// One QUIC connection over ngtcp2: packets in, packets out, timers, streams and datagrams.

#include <algorithm>

#include "platform/quic/internal.hpp"

namespace kestrove::quic {

namespace {

// Slices of unsent stream data handed to one writev_stream call.
constexpr std::size_t kMaxSendSlices = 16;
// Packets one flush writes at most before yielding to other connections (the pacing timer
// brings the connection back for the rest).
constexpr std::size_t kMaxPacketsPerFlush = 64;
// Longest reason phrase put into a CONNECTION_CLOSE frame.
constexpr std::size_t kMaxReasonBytes = 512;
// Buffer for one outgoing packet: above any UDP payload size the settings allow.
constexpr std::size_t kTxBufferBytes = detail::EndpointImpl::kTxSlotBytes;
// Datagram buffers a connection keeps for reuse.
constexpr std::size_t kSparePayloads = 8;
// Packets with application data (datagrams, stream data) received while holding the
// acknowledgement that end the hold: as often as a receiver acknowledges without a hold (RFC 9000
// 13.2.2: after at least two ack-eliciting packets). A packet with only acknowledgements in it
// asks for no answer and never counts: otherwise each end's lone acknowledgement would end the
// other's hold and draw one back, two packets more each way for every one it meant to save.
constexpr std::uint32_t kAckHoldPackets = 2;
// The NEW_TOKEN frame's token (see ConnImpl::keep_probe_timer_armed): opaque to the client, and
// this server takes any token that is not one of its Retry tokens for none at all, so it is the
// same for everyone and tells nothing about the connection.
constexpr std::uint8_t kProbeToken[] = {'k', 's', 't', 'v'};
// What a packet that carries one datagram adds to its payload: the short header with our
// longest connection ID and packet number, the AEAD tag and the frame's type and length.
constexpr std::size_t kDatagramPacketOverhead = 1 + kConnectionIdLength + 4 + 16 + 1 + 2;
// Longest a connection the application closed keeps delivering the stream data written before
// the close (until the peer acknowledges it), so a last message such as a refusal arrives.
constexpr auto kCloseLinger = std::chrono::seconds(1);

std::size_t varint_len(std::uint64_t v) { return v < 64 ? 1 : v < 16384 ? 2 : v < (1ull << 30) ? 4 : 8; }

std::string transport_code_name(std::uint64_t code) {
  static constexpr const char* kNames[] = {
      "NO_ERROR",           "INTERNAL_ERROR",         "CONNECTION_REFUSED",        "FLOW_CONTROL_ERROR",
      "STREAM_LIMIT_ERROR", "STREAM_STATE_ERROR",     "FINAL_SIZE_ERROR",          "FRAME_ENCODING_ERROR",
      "TRANSPORT_PARAMETER_ERROR", "CONNECTION_ID_LIMIT_ERROR", "PROTOCOL_VIOLATION", "INVALID_TOKEN",
      "APPLICATION_ERROR",  "CRYPTO_BUFFER_EXCEEDED", "KEY_UPDATE_ERROR",          "AEAD_LIMIT_REACHED",
      "NO_VIABLE_PATH"};
  if (code < std::size(kNames)) return kNames[code];
  if (code >= NGTCP2_CRYPTO_ERROR && code <= NGTCP2_CRYPTO_ERROR + 0xff) {
    auto alert = static_cast<unsigned>(code - NGTCP2_CRYPTO_ERROR);
    const char* name = gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert));
    return fmt::format("TLS alert {} ({})", alert, name ? name : "unknown");
  }
  return fmt::format("transport error 0x{:x}", code);
}

Error lost_error(const detail::ConnImpl& c) {
  const auto& r = c.close_reason();
  return Error(fmt::format("QUIC connection lost: {}", r ? r->to_string() : std::string("connection closed")));
}

}  // namespace

std::string CloseReason::to_string() const {
  auto with_reason = [&](std::string head) {
    if (!reason.empty()) head += ": " + reason;
    return head;
  };
  switch (kind) {
    case Kind::LocallyClosed:
      if (application) return with_reason("closed locally") + fmt::format(" (code {})", code);
      return with_reason("closed locally with " + transport_code_name(code));
    case Kind::ClosedByPeer:
      if (application) return with_reason("closed by peer") + fmt::format(" (code {})", code);
      return with_reason("closed by peer with " + transport_code_name(code));
    case Kind::IdleTimeout:
      return "idle timeout";
    case Kind::PeerLost:
      return with_reason("peer lost");
    case Kind::HandshakeTimeout:
      return "handshake timed out";
    case Kind::TlsFailure:
      return with_reason("TLS handshake failed");
    case Kind::TransportError:
      return with_reason("transport error");
    case Kind::EndpointClosed:
      return with_reason("endpoint closed");
    case Kind::StatelessReset:
      return "stateless reset by the peer";
  }
  return "closed";
}

namespace detail {

// ---- buffers ----

void SendBuffer::append(const std::uint8_t* data, std::size_t n) {
  while (n > 0) {
    std::uint64_t capacity_end = base_ + blocks_.size() * kBlockBytes;
    if (end_ == capacity_end) {
      blocks_.push_back();
      capacity_end += kBlockBytes;
    }
    std::size_t index = static_cast<std::size_t>((end_ - base_) / kBlockBytes);
    std::size_t offset = static_cast<std::size_t>((end_ - base_) % kBlockBytes);
    std::size_t k = std::min<std::size_t>(n, static_cast<std::size_t>(capacity_end - end_));
    std::memcpy(blocks_[index] + offset, data, k);
    end_ += k;
    data += k;
    n -= k;
  }
}

std::size_t SendBuffer::unsent(ngtcp2_vec* out, std::size_t max) const {
  std::size_t count = 0;
  std::uint64_t pos = sent_;
  while (pos < end_ && count < max) {
    std::size_t index = static_cast<std::size_t>((pos - base_) / kBlockBytes);
    std::size_t offset = static_cast<std::size_t>((pos - base_) % kBlockBytes);
    std::size_t len = std::min<std::uint64_t>(kBlockBytes - offset, end_ - pos);
    out[count].base = blocks_[index] + offset;
    out[count].len = len;
    ++count;
    pos += len;
  }
  return count;
}

void SendBuffer::acknowledge(std::uint64_t up_to) {
  if (up_to > sent_) up_to = sent_;
  if (up_to > acked_) acked_ = up_to;
  while (blocks_.size() > 0 && base_ + kBlockBytes <= acked_) {
    blocks_.pop_front();
    base_ += kBlockBytes;
  }
}

void SendBuffer::clear() {
  blocks_.clear();
  base_ = acked_ = sent_ = end_;
}

void RecvBuffer::append(const std::uint8_t* data, std::size_t n) {
  constexpr std::size_t B = BlockList::kBlockBytes;
  while (n > 0) {
    if (end_ == blocks_.size() * B) blocks_.push_back();
    std::size_t offset = static_cast<std::size_t>(end_ % B);
    std::size_t k = std::min(n, B - offset);
    std::memcpy(blocks_[static_cast<std::size_t>(end_ / B)] + offset, data, k);
    end_ += k;
    data += k;
    n -= k;
  }
}

std::size_t RecvBuffer::take(std::uint8_t* out, std::size_t n) {
  // head_ always lies in the first block: a block read to its end goes back to the spares.
  constexpr std::size_t B = BlockList::kBlockBytes;
  std::size_t done = 0;
  while (done < n && head_ < end_) {
    std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>({n - done, B - head_, end_ - head_}));
    std::memcpy(out + done, blocks_[0] + head_, k);
    head_ += k;
    done += k;
    if (head_ == B) {
      blocks_.pop_front();
      head_ = 0;
      end_ -= B;
    }
  }
  if (head_ == end_) head_ = end_ = 0;  // drained: the first block is reused from its start
  return done;
}

// ---- ngtcp2 callbacks ----

struct Callbacks {
  static ConnImpl* self(void* ud) { return static_cast<ConnImpl*>(ud); }

  static int recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                              std::size_t len, void* ud, void* sud) {
    ConnImpl* c = self(ud);
    c->packet_carried_data_ = true;
    auto s = c->stream_of(id, sud);
    if (!s) return 0;
    if (!s->recv_stopped && !s->reset_received) s->recv.append(data, len);
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s->fin_received = true;
    s->recv_waiters.wake_all();
    return 0;
  }

  static int stream_open(ngtcp2_conn*, std::int64_t id, void* ud) {
    ConnImpl* c = self(ud);
    if (!ngtcp2_is_bidi_stream(id)) return 0;
    auto s = std::make_shared<StreamState>();
    s->id = id;
    s->conn = c;
    c->streams_[id] = s;
    ngtcp2_conn_set_stream_user_data(c->conn_, id, s.get());
    c->incoming_streams.push_back(s);
    c->accept_waiters.wake_all();
    return 0;
  }

  static int stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* ud, void* sud) {
    ConnImpl* c = self(ud);
    auto s = c->stream_of(id, sud);
    if (!s) return 0;
    s->closed = true;
    if (!s->fin_received && !s->reset_received) {
      s->reset_received = true;
      s->reset_code = (flags & NGTCP2_STREAM_CLOSE_FLAG_APP_ERROR_CODE_SET) ? code : 0;
      s->recv.clear();
    }
    if (!s->fin_sent) s->send_stopped = true;
    s->send.clear();  // ngtcp2 refers to none of it any more
    s->send_waiters.wake_all();
    s->recv_waiters.wake_all();
    c->has_closed_streams_ = true;  // erased at the next flush, outside ngtcp2's calls
    return 0;
  }

  static int stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t, std::uint64_t code, void* ud, void* sud) {
    auto s = self(ud)->stream_of(id, sud);
    if (!s) return 0;
    s->reset_received = true;
    s->reset_code = code;
    s->recv.clear();
    s->recv_waiters.wake_all();
    return 0;
  }

  static int acked_stream_data_offset(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* ud,
                                      void* sud) {
    ConnImpl* c = self(ud);
    auto s = c->stream_of(id, sud);
    if (!s) return 0;
    s->send.acknowledge(offset + len);
    s->send_waiters.wake_all();
    if (c->phase_ == ConnPhase::Finishing) c->ep_.mark_dirty(c);  // maybe the close can go now
    return 0;
  }

  static int extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t, void* ud, void* sud) {
    ConnImpl* c = self(ud);
    auto s = c->stream_of(id, sud);
    if (s) s->send_blocked = false;
    c->ep_.mark_dirty(c);
    return 0;
  }

  static int handshake_completed(ngtcp2_conn*, void* ud) {
    ConnImpl* c = self(ud);
    c->handshake_done_ = true;
    if (c->phase_ == ConnPhase::Handshaking) c->phase_ = ConnPhase::Established;
    if (c->server_) c->ep_.handshake_settled(*c);
    c->handshake_waiters.wake_all();
    return 0;
  }

  static int recv_datagram(ngtcp2_conn*, std::uint32_t, const std::uint8_t* data, std::size_t len, void* ud) {
    ConnImpl* c = self(ud);
    c->packet_carried_data_ = true;
    ++c->stats_.datagrams_received;
    if (len == 0) {
      // Carries nothing for the application, and would cost a queue entry each.
      ++c->stats_.datagrams_dropped_incoming;
      return 0;
    }
    if (!c->spare_incoming.empty()) {
      c->datagrams_in.push_back(std::move(c->spare_incoming.back()));
      c->spare_incoming.pop_back();
      c->datagrams_in.back().assign(data, data + len);
    } else {
      c->datagrams_in.emplace_back(data, data + len);
    }
    c->datagrams_in_bytes += datagram_cost(c->datagrams_in.back());
    const TransportSettings& t = c->transport_;
    while ((c->datagrams_in_bytes > t.datagram_receive_buffer || c->datagrams_in.size() > t.max_queued_datagrams) &&
           c->datagrams_in.size() > 1) {
      c->datagrams_in_bytes -= datagram_cost(c->datagrams_in.front());
      c->datagrams_in.pop_front();
      ++c->stats_.datagrams_dropped_incoming;
    }
    c->datagram_waiters.wake_all();
    return 0;
  }

  static int recv_stateless_reset(ngtcp2_conn*, const ngtcp2_pkt_stateless_reset*, void* ud) {
    self(ud)->stateless_reset_ = true;  // ngtcp2 then reports draining
    return 0;
  }

  static void rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx*) {
    gnutls_rnd(GNUTLS_RND_NONCE, dest, len);
  }

  static int get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t cidlen, void* ud) {
    ConnImpl* c = self(ud);
    if (gnutls_rnd(GNUTLS_RND_NONCE, cid->data, cidlen) != 0) return NGTCP2_ERR_CALLBACK_FAILURE;
    cid->datalen = cidlen;
    if (ngtcp2_crypto_generate_stateless_reset_token(token, c->ep_.reset_secret(), c->ep_.reset_secret_len(), cid) != 0)
      return NGTCP2_ERR_CALLBACK_FAILURE;
    CidKey k = CidKey::of(*cid);
    c->routes.push_back(k);
    c->ep_.add_route(k, c);
    return 0;
  }

  static int remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* ud) {
    ConnImpl* c = self(ud);
    CidKey k = CidKey::of(*cid);
    c->ep_.remove_route(k);
    c->routes.erase(std::remove(c->routes.begin(), c->routes.end(), k), c->routes.end());
    return 0;
  }
};

// ---- ConnImpl ----

ConnImpl::ConnImpl(EndpointImpl& ep, bool server) : ep_(ep), server_(server), transport_(ep.transport()) {}

ConnImpl::~ConnImpl() {
  clear_deadline();
  for (auto& [id, s] : streams_) s->conn = nullptr;
  if (conn_) ngtcp2_conn_del(conn_);
  if (session_) gnutls_deinit(session_);
}

ngtcp2_conn* ConnImpl::get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<ConnImpl*>(ref->user_data)->conn_; }

void ConnImpl::fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p) const {
  using std::chrono::nanoseconds;
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ts();
  s.initial_rtt = static_cast<ngtcp2_duration>(nanoseconds(transport_.initial_rtt).count());
  s.handshake_timeout = static_cast<ngtcp2_duration>(nanoseconds(transport_.handshake_timeout).count());
  s.max_tx_udp_payload_size = std::min(transport_.max_tx_udp_payload_size, kTxBufferBytes);
  // Flow-control credit never grows past the windows below (ngtcp2's auto-tuning stays off), so
  // they bound what a peer can make us buffer.
  s.max_window = 0;
  s.max_stream_window = 0;
  s.no_pmtud = transport_.path_mtu_discovery ? 0 : 1;
  s.rand_ctx.native_handle = nullptr;

  ngtcp2_transport_params_default(&p);
  const std::uint64_t stream_window = transport_.stream_receive_window_for(server_);
  p.initial_max_stream_data_bidi_local = stream_window;
  p.initial_max_stream_data_bidi_remote = stream_window;
  p.initial_max_stream_data_uni = stream_window;
  p.initial_max_data = transport_.connection_receive_window_for(server_);
  p.initial_max_streams_bidi = transport_.max_bidi_streams;
  p.initial_max_streams_uni = transport_.max_uni_streams;
  p.max_idle_timeout = static_cast<ngtcp2_duration>(nanoseconds(transport_.idle_timeout).count());
  p.max_ack_delay = static_cast<ngtcp2_duration>(nanoseconds(transport_.max_ack_delay).count());
  p.max_datagram_frame_size = transport_.max_datagram_frame_size;
  p.max_udp_payload_size = transport_.max_rx_udp_payload_size;
}

void ConnImpl::fill_callbacks(ngtcp2_callbacks& cb) const {
  cb = {};
  if (server_) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.recv_stream_data = &Callbacks::recv_stream_data;
  cb.stream_open = &Callbacks::stream_open;
  cb.stream_close = &Callbacks::stream_close;
  cb.stream_reset = &Callbacks::stream_reset;
  cb.acked_stream_data_offset = &Callbacks::acked_stream_data_offset;
  cb.extend_max_stream_data = &Callbacks::extend_max_stream_data;
  cb.handshake_completed = &Callbacks::handshake_completed;
  cb.recv_datagram = &Callbacks::recv_datagram;
  cb.recv_stateless_reset = &Callbacks::recv_stateless_reset;
  cb.rand = &Callbacks::rand;
  cb.get_new_connection_id = &Callbacks::get_new_connection_id;
  cb.remove_connection_id = &Callbacks::remove_connection_id;
}

Status ConnImpl::finish_init(int rv, gnutls_session_t session) {
  if (rv != 0) {
    gnutls_deinit(session);
    return fail(ngtcp2_strerror(rv));
  }
  session_ = session;
  conn_ref_.get_conn = &ConnImpl::get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(session_, &conn_ref_);
  ngtcp2_conn_set_tls_native_handle(conn_, session_);
  return ok();
}

Status ConnImpl::init_client(const ngtcp2_cid& dcid, const ngtcp2_cid& scid, PathAddrs path, TlsClientContext& tls,
                             const std::string& server_name) {
  initial_path_ = path;
  server_name_ = server_name;  // GnuTLS keeps a pointer to it for the session's verification
  auto session = new_client_session(tls, server_name_, verify_checks_);
  if (!session) return tl::unexpected(std::move(session.error()));
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  fill_settings(s, p);
  ngtcp2_callbacks cb;
  fill_callbacks(cb);
  ngtcp2_path np = initial_path_.path();
  int rv = ngtcp2_conn_client_new(&conn_, &dcid, &scid, &np, NGTCP2_PROTO_VER_V1, &cb, &s, &p, nullptr, this);
  return finish_init(rv, *session);
}

Status ConnImpl::init_server(const ngtcp2_pkt_hd& hd, const ngtcp2_cid& scid, PathAddrs path, TlsServerContext& tls,
                             const ngtcp2_cid* retry_odcid) {
  using std::chrono::nanoseconds;
  initial_path_ = path;
  auto session = new_server_session(tls);
  if (!session) return tl::unexpected(std::move(session.error()));
  ngtcp2_settings s;
  ngtcp2_transport_params p;
  fill_settings(s, p);
  if (retry_odcid) {
    // The client echoed our Retry: its address is proven, and both ends check the IDs of the
    // exchange through these parameters.
    p.original_dcid = *retry_odcid;
    p.retry_scid = hd.dcid;
    p.retry_scid_present = 1;
    s.token = hd.token;  // a validated token lifts the anti-amplification limit
  } else {
    p.original_dcid = hd.dcid;  // required of a server
    auto timeout = std::min(transport_.handshake_timeout, transport_.unvalidated_handshake_timeout);
    s.handshake_timeout = static_cast<ngtcp2_duration>(nanoseconds(timeout).count());
  }
  // The token a client compares a stateless reset with, for the connection ID it starts with.
  if (ngtcp2_crypto_generate_stateless_reset_token(p.stateless_reset_token, ep_.reset_secret(), ep_.reset_secret_len(),
                                                   &scid) != 0) {
    gnutls_deinit(*session);
    return fail("derive a stateless reset token");
  }
  p.stateless_reset_token_present = 1;
  ngtcp2_callbacks cb;
  fill_callbacks(cb);
  ngtcp2_path np = initial_path_.path();
  int rv = ngtcp2_conn_server_new(&conn_, &hd.scid, &scid, &np, hd.version, &cb, &s, &p, nullptr, this);
  return finish_init(rv, *session);
}

std::shared_ptr<StreamState> ConnImpl::stream_of(std::int64_t id, void*) {
  auto it = streams_.find(id);
  return it == streams_.end() ? nullptr : it->second;
}

void ConnImpl::on_packet(PathAddrs& path, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp ts) {
  ++stats_.packets_received;
  if (phase_ == ConnPhase::Closing) {
    // Answer a peer that keeps sending with our CONNECTION_CLOSE, less and less often.
    ++packets_while_closing_;
    if ((packets_while_closing_ & (packets_while_closing_ - 1)) == 0 && !close_packet_.empty()) {
      ngtcp2_path p = close_path_.path();
      send_packet(p, close_packet_.data(), close_packet_.size());
    }
    return;
  }
  if (phase_ == ConnPhase::Draining || phase_ == ConnPhase::Gone || !conn_) return;
  ngtcp2_path p = path.path();
  ngtcp2_pkt_info pi{};
  packet_carried_data_ = false;  // set by the callbacks for datagrams and stream data
  ngtcp2_conn_stat before;
  ngtcp2_conn_get_conn_stat(conn_, &before);
  int rv = ngtcp2_conn_read_pkt(conn_, &p, &pi, data, len, ts);
  if (rv != 0) {
    handle_error(rv);
    return;
  }
  // Nothing is sent while a packet is read: bytes in flight that went were acknowledged, or
  // found lost by the acknowledgement of a later packet. Either way the peer heard us.
  ngtcp2_conn_stat after;
  ngtcp2_conn_get_conn_stat(conn_, &after);
  if (after.bytes_in_flight < before.bytes_in_flight) note_answered(ts);
  last_heard_ = ts;
  window_probes_unheard_ = 0;
  const bool after_silence = peer_silent(ts);
  unanswered_since_ = 0;
  if (after_silence && probe_now()) {
    // The probe goes at once, not with the next write.
    update_keep_alive();
    ep_.mark_dirty(this);
    return;
  }
  update_keep_alive();
  if (!dirty && may_hold_answer()) {
    if (!packet_carried_data_) {
      // Acknowledgements (or a lone PING): nothing to answer with data. ngtcp2's own timers say
      // when anything it owes for them is due; a hold under way keeps its count.
      arm_timer();
      return;
    }
    // The acknowledgement (and whatever else is owed) goes with the next write, or alone when the
    // hold ends; a second packet with data ends it at once, as a sender that is waiting for
    // acknowledgements to send more would otherwise be held back with it.
    if (!hold_until_) {
      hold_until_ = from_ts(ts) + transport_.ack_hold;
      held_packets_ = 0;
    }
    if (++held_packets_ < kAckHoldPackets) {
      arm_timer();
      return;
    }
  }
  ep_.mark_dirty(this);
}

bool ConnImpl::may_hold_answer() const {
  if (transport_.ack_hold.count() == 0 || phase_ != ConnPhase::Established || !handshake_done_) return false;
  for (const auto& [id, s] : streams_) {
    if (s->send_stopped || s->closed) continue;
    if (s->send.outstanding() > 0 || s->fin_requested) return false;
  }
  return datagrams_out_.empty();
}

void ConnImpl::schedule_flush() {
  if (transport_open()) ep_.mark_dirty(this);
}

void ConnImpl::send_packet(const ngtcp2_path& path, const std::uint8_t* data, std::size_t len) {
  ++stats_.packets_sent;
  ep_.send_to(path, data, len);
}

void ConnImpl::drop_datagram_head(bool count_as_dropped) {
  OutDatagram& d = datagrams_out_.front();
  datagrams_out_bytes_ -= datagram_cost(d.payload);
  if (spare_payloads_.size() < kSparePayloads) spare_payloads_.push_back(std::move(d.payload));
  datagrams_out_.pop_front();
  if (count_as_dropped) ++stats_.datagrams_dropped_outgoing;
}

ngtcp2_ssize ConnImpl::write_one(ngtcp2_path_storage& ps, ngtcp2_pkt_info& pi, std::uint8_t* buf, std::size_t buflen,
                                 ngtcp2_tstamp ts, std::size_t datagram_limit, bool& control_only) {
  // Datagrams first: they are the latency-sensitive traffic. While the peer is silent they wait
  // (see peer_silent).
  while (!datagrams_out_.empty() && datagram_limit > 0) {
    OutDatagram& d = datagrams_out_.front();
    if (d.payload.size() > datagram_limit) {
      // It no longer fits (the path changed): ngtcp2 would return 0 for it for ever and so stall
      // all output, streams included.
      drop_datagram_head(true);
      continue;
    }
    // The last kProbeRoomBytes of the congestion window stay free for PINGs and probe frames; the
    // datagram waits (a newer one may replace it) and the rest is written meanwhile.
    if (ngtcp2_conn_get_cwnd_left(conn_) < transport_.probe_room_bytes + d.payload.size() + kDatagramPacketOverhead) {
      window_blocked_ = true;
      break;
    }
    ngtcp2_vec v{d.payload.data(), d.payload.size()};
    int accepted = 0;
    // ngtcp2 asserts on an empty slice: an empty datagram (only ever the test hook's) has none.
    ngtcp2_ssize n = ngtcp2_conn_writev_datagram(conn_, &ps.path, &pi, buf, buflen, &accepted,
                                                 NGTCP2_WRITE_DATAGRAM_FLAG_NONE, next_datagram_id_, &v,
                                                 d.payload.empty() ? 0 : 1, ts);
    if (n == NGTCP2_ERR_INVALID_STATE || n == NGTCP2_ERR_INVALID_ARGUMENT) {
      drop_datagram_head(true);
      continue;
    }
    if (n < 0) return n;
    if (accepted) {
      ++next_datagram_id_;
      drop_datagram_head(false);
    } else if (n > 0) {
      control_only = true;  // other frames first; the datagram follows in the next packet
    } else {
      window_blocked_ = true;
    }
    // 0: congestion or pacing limited (the size check above guarantees it fits a packet);
    // >0: a packet, with the datagram or with other frames first.
    return n;
  }
  // Stream data.
  for (auto& [id, s] : streams_) {
    if (s->send_stopped || s->send_blocked || s->fin_sent) continue;
    bool has_data = s->send.unsent_bytes() > 0;
    if (!has_data && !s->fin_requested) continue;
    // New stream data, too, leaves the room kept for probes (retransmissions, which ngtcp2 sends
    // first, do not).
    const std::size_t window_left = ngtcp2_conn_get_cwnd_left(conn_);
    if (has_data && window_left <= transport_.probe_room_bytes) {
      window_blocked_ = true;
      continue;
    }
    ngtcp2_vec vecs[kMaxSendSlices];
    std::size_t nvec = s->send.unsent(vecs, kMaxSendSlices);
    std::uint64_t total = 0;
    const std::uint64_t allowed = has_data ? window_left - transport_.probe_room_bytes : 0;
    for (std::size_t i = 0; i < nvec; ++i) {
      if (total + vecs[i].len > allowed) {
        vecs[i].len = static_cast<std::size_t>(allowed - total);
        nvec = vecs[i].len > 0 ? i + 1 : i;
        total = allowed;
        break;
      }
      total += vecs[i].len;
    }
    bool fin = s->fin_requested && total == s->send.unsent_bytes();
    ngtcp2_ssize written = -1;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, buflen, &written,
                                               fin ? NGTCP2_WRITE_STREAM_FLAG_FIN : NGTCP2_WRITE_STREAM_FLAG_NONE, id,
                                               vecs, nvec, ts);
    if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED) {
      s->send_blocked = true;
      continue;
    }
    if (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND) {
      s->send_stopped = true;
      s->send_waiters.wake_all();
      continue;
    }
    if (n < 0) return n;
    if (written >= 0) {
      s->send.mark_sent(static_cast<std::uint64_t>(written));
      if (fin && static_cast<std::uint64_t>(written) == total) s->fin_sent = true;
    }
    if (n == 0 && has_data) window_blocked_ = true;
    return n;
  }
  // Acknowledgements, handshake data, retransmissions, flow-control updates.
  control_only = true;
  return ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, buflen, nullptr, NGTCP2_WRITE_STREAM_FLAG_NONE, -1,
                                   nullptr, 0, ts);
}

void ConnImpl::flush() {
  dirty = false;
  hold_until_.reset();  // whatever was held goes out now
  if (!transport_open()) return;
  if (phase_ == ConnPhase::Finishing && (all_sent_data_acked() || runtime::Clock::now() >= finish_deadline_)) {
    send_pending_close();
    return;
  }
  if (has_closed_streams_) {
    std::erase_if(streams_, [](const auto& kv) { return kv.second->closed; });
    has_closed_streams_ = false;
  }
  ngtcp2_tstamp ts = now_ts();
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::size_t path_max = std::max<std::size_t>(ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_), 1200);
  std::size_t quantum = ngtcp2_conn_get_send_quantum(conn_);
  std::size_t max_packets = std::clamp<std::size_t>(quantum / path_max, 1, kMaxPacketsPerFlush);
  // The path does not change within one flush. 0: no datagram goes in this flush.
  const std::size_t datagram_limit = datagrams_out_.empty() || peer_silent(ts) ? 0 : max_datagram_payload();
  if (!datagrams_out_.empty()) keep_probe_timer_armed();
  window_blocked_ = false;
  std::size_t sent = 0;
  while (sent < max_packets) {
    if (ep_.tx_blocked()) {
      // The socket is full: the rest waits until it drains (the endpoint flushes dirty
      // connections again then).
      ep_.mark_dirty(this);
      break;
    }
    // Written straight into the endpoint's send batch.
    std::uint8_t* buf = ep_.tx_slot();
    bool control_only = false;
    ngtcp2_ssize n = write_one(ps, pi, buf, EndpointImpl::kTxSlotBytes, ts, datagram_limit, control_only);
    if (n < 0) {
      handle_error(static_cast<int>(n));
      return;
    }
    if (n == 0) break;
    ++stats_.packets_sent;
    if (control_only) ++ep_.stats.control_packets_sent;
    ep_.tx_commit(buf, static_cast<std::size_t>(n), ps.path);
    ++sent;
  }
  if (const std::optional<ngtcp2_tstamp> probe_at = window_probe_at(ts); probe_at && *probe_at <= ts) {
    (void)send_window_probe(ps, pi, sent);
    if (!transport_open()) return;  // a fatal error on the way
  }
  // Pacing spaces out what is still waiting; once everything is out there is nothing to pace, and
  // a pacing timer would only wake the connection for nothing (once per game datagram).
  if (sent > 0 && (sent == max_packets || has_unsent_data())) ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  // A full send quantum may leave more to write: come back right after the other connections
  // (ngtcp2's pacing, if it applies, makes the next writes wait for their time).
  if (sent == max_packets) ep_.mark_dirty(this);
  if (sent > 0) note_sent(ts);
  update_keep_alive();
  arm_timer();
}

void ConnImpl::keep_probe_timer_armed() {
  // ngtcp2 (0.12) arms its probe timer only for packets with frames it would retransmit, and a
  // packet that carries only a datagram is not one. Once such packets fill the congestion window
  // unacknowledged (a burst of loss, a short outage), nothing may be sent any more, and nothing
  // ever declares them lost either: the peer has nothing new to acknowledge. Datagrams and the
  // control stream would stop for good while the connection stayed open on acknowledgements.
  // So before the window fills, a packet goes with a frame that is retransmitted (NEW_TOKEN, the
  // one a server may send at any time), which arms the probe timer; a probe then goes past the
  // window, and its acknowledgement shows which packets were lost. Only a server can send one;
  // a client's input datagrams are small, and its window holds many seconds of them.
  if (!server_ || !handshake_done_) return;
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_, &cs);
  if (cs.loss_detection_timer != UINT64_MAX || cs.bytes_in_flight * 2 < cs.cwnd) return;
  if (ngtcp2_conn_submit_new_token(conn_, kProbeToken, sizeof kProbeToken) == 0) ++stats_.probe_frames_sent;
}

bool ConnImpl::peer_silent(ngtcp2_tstamp ts) const {
  // Packets of ours have gone unanswered for a probe interval, where a peer in play answers
  // within a round trip: the path is down, and datagrams sent now would be lost. Held back, they
  // leave the congestion window to the PINGs and probes that find out when it is back (each
  // datagram waiting is replaced by a newer one, so one waits at most). With a window already
  // full when the silence began, the room kept by kProbeRoomBytes still holds those. Measured
  // from our first unanswered packet, not from the peer's last one: a connection on which
  // nothing went either way for a while is idle, and what it is asked to send then goes at once.
  if (!handshake_done_ || unanswered_since_ == 0 || transport_.max_probe_interval.count() == 0) return false;
  return ts - unanswered_since_ >=
         static_cast<ngtcp2_tstamp>(std::chrono::nanoseconds(transport_.max_probe_interval).count());
}

void ConnImpl::note_sent(ngtcp2_tstamp ts) {
  if ((unanswered_since_ != 0 && unacked_since_ != 0) || !handshake_done_) return;
  // ngtcp2 stamps the application space with the time of each ack-eliciting packet it writes;
  // every packet of one flush is written at `ts`.
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_, &cs);
  if (cs.last_tx_pkt_ts[NGTCP2_PKTNS_ID_APPLICATION] != ts) return;
  if (unanswered_since_ == 0) unanswered_since_ = ts;
  if (unacked_since_ == 0) unacked_since_ = ts;
}

void ConnImpl::note_answered(ngtcp2_tstamp ts) {
  last_answered_ = ts;
  // What is still in flight waits from now on.
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_, &cs);
  unacked_since_ = cs.bytes_in_flight > 0 ? ts : 0;
}

std::chrono::nanoseconds ConnImpl::idle_timeout_in_force() const {
  std::chrono::nanoseconds idle = transport_.idle_timeout;
  if (const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_); p && p->max_idle_timeout > 0) {
    const std::chrono::nanoseconds theirs(p->max_idle_timeout);
    if (idle.count() == 0 || theirs < idle) idle = theirs;
  }
  if (idle.count() == 0) return idle;
  return std::max(idle, std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
}

std::optional<ngtcp2_tstamp> ConnImpl::peer_lost_at() const {
  if (!conn_ || !handshake_done_ || unacked_since_ == 0) return std::nullopt;
  const auto idle = static_cast<ngtcp2_tstamp>(idle_timeout_in_force().count());
  // Heard in the second half of the wait: still sending, not gone quiet too (an end that hears
  // nothing either is the idle timeout's, due about as soon).
  if (idle == 0 || last_heard_ < unacked_since_ + idle / 2) return std::nullopt;
  return unacked_since_ + idle;
}

std::optional<ngtcp2_tstamp> ConnImpl::window_probe_at(ngtcp2_tstamp ts) const {
  if (!window_blocked_ || !handshake_done_ || phase_ != ConnPhase::Established ||
      transport_.window_probe_interval.count() == 0 || peer_silent(ts))
    return std::nullopt;
  // ngtcp2 sends a PING only while the window has room: beyond it, only QUIC's own probe goes.
  if (ngtcp2_conn_get_cwnd_left(conn_) == 0) return std::nullopt;
  const std::chrono::nanoseconds wait = transport_.window_probe_interval;
  const ngtcp2_tstamp next = std::max(last_answered_, last_window_probe_) + static_cast<ngtcp2_tstamp>(wait.count());
  if (window_probes_unheard_ < kWindowProbesUnheard) return next;
  // The peer not heard for a while: one only just before QUIC's own probe is due, which it puts
  // back (any packet that asks for an acknowledgement does), so that probe never goes.
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_, &cs);
  if (cs.loss_detection_timer == UINT64_MAX) return std::nullopt;
  const auto lead = static_cast<ngtcp2_tstamp>(std::chrono::nanoseconds(kProbeTimeoutLead).count());
  return std::max(next, cs.loss_detection_timer > lead ? cs.loss_detection_timer - lead : 0);
}

bool ConnImpl::send_window_probe(ngtcp2_path_storage& ps, ngtcp2_pkt_info& pi, std::size_t& sent) {
  ngtcp2_conn_set_keep_alive_timeout(conn_, 1);
  keep_alive_set_ = 1;  // update_keep_alive puts back the timeout the connection needs
  // ngtcp2 adds the PING only to a packet with nothing else in it: an acknowledgement it owes
  // now goes first, in a packet of its own.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (ep_.tx_blocked()) return false;
    const ngtcp2_tstamp t = now_ts();
    std::uint8_t* buf = ep_.tx_slot();
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, &ps.path, &pi, buf, EndpointImpl::kTxSlotBytes, nullptr,
                                               NGTCP2_WRITE_STREAM_FLAG_NONE, -1, nullptr, 0, t);
    if (n < 0) {
      handle_error(static_cast<int>(n));
      return false;
    }
    if (n == 0) {
      last_window_probe_ = t;  // pacing held it: tried again after the interval, not at once
      return false;
    }
    ++stats_.packets_sent;
    ++ep_.stats.control_packets_sent;
    ep_.tx_commit(buf, static_cast<std::size_t>(n), ps.path);
    ++sent;
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(conn_, &cs);
    if (cs.last_tx_pkt_ts[NGTCP2_PKTNS_ID_APPLICATION] == t) {
      last_window_probe_ = t;
      ++window_probes_unheard_;
      ++stats_.window_probes_sent;
      note_sent(t);
      return true;
    }
  }
  return false;
}

bool ConnImpl::probe_now() {
  // The peer is heard again after a silence (an outage that ended), and packets of ours are still
  // unacknowledged: those sent into the outage were lost, and until an acknowledgement of a later
  // packet shows it, their bytes fill the congestion window and nothing but probes may go, with
  // the next probe perhaps many seconds away. A packet with a frame that the peer acknowledges
  // at once, sent now into the room kept for it, brings that acknowledgement within a round trip.
  // The frame is NEW_TOKEN, which only a server sends (see keep_probe_timer_armed); a client's
  // packets are acknowledged by the server as they arrive, which shows the client its own losses.
  if (!server_ || !handshake_done_ || phase_ != ConnPhase::Established || transport_.max_probe_interval.count() == 0)
    return false;
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_, &cs);
  if (cs.bytes_in_flight == 0) return false;
  if (ngtcp2_conn_submit_new_token(conn_, kProbeToken, sizeof kProbeToken) != 0) return false;
  ++stats_.probe_frames_sent;
  return true;
}

void ConnImpl::set_deadline(runtime::TimePoint t) { ep_.schedule_deadline(*this, t); }

void ConnImpl::clear_deadline() {
  if (deadline_slot != kNotScheduled) ep_.cancel_deadline(*this);
}

void ConnImpl::arm_timer() {
  if (!conn_) return;
  // The next thing due: ngtcp2's earliest timer, and while finishing the end of the linger.
  runtime::TimePoint next = runtime::TimePoint::max();
  if (phase_ == ConnPhase::Finishing) next = finish_deadline_;
  ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry != UINT64_MAX) next = std::min(next, from_ts(expiry));
  if (const std::optional<ngtcp2_tstamp> lost = peer_lost_at()) next = std::min(next, from_ts(*lost));
  if (const std::optional<ngtcp2_tstamp> probe = window_probe_at(now_ts())) next = std::min(next, from_ts(*probe));
  // While holding, the hold's end is the next thing due: ngtcp2's own timers (its acknowledgement
  // delay among them) wait for it, and it sends what is owed even when nothing else comes.
  if (hold_until_) next = *hold_until_;
  if (next == runtime::TimePoint::max()) {
    clear_deadline();
    return;
  }
  set_deadline(next);
}

void ConnImpl::on_deadline() {
  switch (phase_) {
    case ConnPhase::Closing:
    case ConnPhase::Draining:
      end_now(*close_reason_);  // the closing period is over
      return;
    case ConnPhase::Gone:
      return;
    case ConnPhase::Finishing:
      if (runtime::Clock::now() >= finish_deadline_) {
        send_pending_close();
        return;
      }
      break;
    default:
      break;
  }
  if (!conn_) return;
  if (const std::optional<ngtcp2_tstamp> lost = peer_lost_at(); lost && *lost <= now_ts()) {
    // Heard, but not hearing us: one way of the path has failed, and the peer's packets would
    // keep the idle timeout away for ever. Closed as an idle connection is, without a word.
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(idle_timeout_in_force());
    end_now({CloseReason::Kind::PeerLost, false, 0,
             fmt::format("nothing acknowledged for {:.1f} s", static_cast<double>(idle.count()) / 1000.0)});
    return;
  }
  int rv = ngtcp2_conn_handle_expiry(conn_, now_ts());
  if (rv != 0) {
    handle_error(rv);
    return;
  }
  flush();
}

void ConnImpl::set_reason(CloseReason why) {
  if (!close_reason_) close_reason_ = std::move(why);
}

void ConnImpl::fail_everything() {
  handshake_waiters.wake_all();
  close_waiters.wake_all();
  datagram_waiters.wake_all();
  accept_waiters.wake_all();
  for (auto& [id, s] : streams_) {
    s->send_waiters.wake_all();
    s->recv_waiters.wake_all();
  }
  datagrams_out_.clear();
  datagrams_out_bytes_ = 0;
}

void ConnImpl::handle_error(int rv) {
  switch (rv) {
    case NGTCP2_ERR_DRAINING:
      enter_draining();
      return;
    case NGTCP2_ERR_IDLE_CLOSE:
      end_now({CloseReason::Kind::IdleTimeout, false, 0, {}});
      return;
    case NGTCP2_ERR_HANDSHAKE_TIMEOUT:
      end_now({CloseReason::Kind::HandshakeTimeout, false, 0, {}});
      return;
    case NGTCP2_ERR_DROP_CONN:
    case NGTCP2_ERR_RETRY:
      end_now({CloseReason::Kind::TransportError, false, 0, "connection dropped"});
      return;
    case NGTCP2_ERR_CRYPTO: {
      std::uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
      std::string detail = session_ ? verify_failure_text(session_) : std::string();
      if (detail.empty()) {
        const char* name = alert ? gnutls_alert_get_strname(static_cast<gnutls_alert_description_t>(alert)) : nullptr;
        detail = name ? name : ngtcp2_strerror(rv);
      }
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_default(&cc);
      ngtcp2_connection_close_error_set_transport_error_tls_alert(&cc, alert, nullptr, 0);
      enter_closing(cc, {CloseReason::Kind::TlsFailure, false, cc.error_code, detail});
      return;
    }
    default: {
      ngtcp2_connection_close_error cc;
      ngtcp2_connection_close_error_default(&cc);
      ngtcp2_connection_close_error_set_transport_error_liberr(&cc, rv, nullptr, 0);
      enter_closing(cc, {CloseReason::Kind::TransportError, false, cc.error_code, ngtcp2_strerror(rv)});
      return;
    }
  }
}

void ConnImpl::enter_closing(const ngtcp2_connection_close_error& ccerr, CloseReason why) {
  set_reason(std::move(why));
  if (!transport_open()) return;
  ngtcp2_path_storage ps;
  ngtcp2_path_storage_zero(&ps);
  ngtcp2_pkt_info pi{};
  std::uint8_t buf[kTxBufferBytes];
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, &ps.path, &pi, buf, sizeof buf, &ccerr, now_ts());
  if (n <= 0) {
    end_now(*close_reason_);
    return;
  }
  close_packet_.assign(buf, buf + n);
  std::memcpy(&close_path_.remote, ps.path.remote.addr, ps.path.remote.addrlen);
  close_path_.remote_len = ps.path.remote.addrlen;
  std::memcpy(&close_path_.local, ps.path.local.addr, ps.path.local.addrlen);
  close_path_.local_len = ps.path.local.addrlen;
  ngtcp2_path p = close_path_.path();
  send_packet(p, close_packet_.data(), close_packet_.size());
  phase_ = ConnPhase::Closing;
  fail_everything();
  // Stay around for three probe timeouts to answer retransmissions with the close (RFC 9000 10.2).
  set_deadline(runtime::Clock::now() + std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
}

void ConnImpl::enter_draining() {
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  ngtcp2_conn_get_connection_close_error(conn_, &cc);
  CloseReason why;
  why.kind = CloseReason::Kind::ClosedByPeer;
  why.application = cc.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_APPLICATION;
  why.code = cc.error_code;
  if (cc.reason && cc.reasonlen) why.reason.assign(reinterpret_cast<const char*>(cc.reason), cc.reasonlen);
  if (stateless_reset_) why = {CloseReason::Kind::StatelessReset, false, 0, {}};
  set_reason(std::move(why));
  phase_ = ConnPhase::Draining;
  fail_everything();
  set_deadline(runtime::Clock::now() + std::chrono::nanoseconds(3 * ngtcp2_conn_get_pto(conn_)));
}

void ConnImpl::end_now(CloseReason why) {
  set_reason(std::move(why));
  phase_ = ConnPhase::Gone;
  clear_deadline();
  fail_everything();
  // ngtcp2's state goes now; this object lives on while the application holds handles.
  for (auto& [id, s] : streams_) s->send.clear();
  if (conn_) {
    ngtcp2_conn_del(conn_);
    conn_ = nullptr;
  }
  if (session_) {
    gnutls_deinit(session_);
    session_ = nullptr;
  }
  ep_.forget(this);
}

void ConnImpl::close_app(std::uint64_t code, std::string_view reason) {
  if (!conn_ || ended()) return;
  flush();  // what was written before the close goes out first
  if (!conn_ || ended()) return;
  pending_close_code_ = code;
  pending_close_reason_ = std::string(reason.substr(0, kMaxReasonBytes));
  set_reason({CloseReason::Kind::LocallyClosed, true, code, pending_close_reason_});
  if (all_sent_data_acked()) {
    send_pending_close();
    return;
  }
  // Written data is still on its way: keep the transport running until it is acknowledged.
  phase_ = ConnPhase::Finishing;
  finish_deadline_ = runtime::Clock::now() + kCloseLinger;
  fail_everything();
  arm_timer();
}

bool ConnImpl::has_unsent_data() const {
  if (!datagrams_out_.empty()) return true;
  for (const auto& [id, s] : streams_) {
    if (s->send_stopped || s->fin_sent) continue;
    if (s->send.unsent_bytes() > 0 || s->fin_requested) return true;
  }
  return false;
}

bool ConnImpl::all_sent_data_acked() const {
  for (const auto& [id, s] : streams_)
    if (!s->send_stopped && !s->closed && s->send.outstanding() > 0) return false;
  return true;
}

void ConnImpl::send_pending_close() {
  ngtcp2_connection_close_error cc;
  ngtcp2_connection_close_error_default(&cc);
  ngtcp2_connection_close_error_set_application_error(
      &cc, pending_close_code_, reinterpret_cast<const std::uint8_t*>(pending_close_reason_.data()),
      pending_close_reason_.size());
  enter_closing(cc, *close_reason_);
}

void ConnImpl::abandon(CloseReason why) {
  if (phase_ == ConnPhase::Finishing) {
    send_pending_close();  // the application's own close, without waiting any longer
  } else if (transport_open()) {
    ngtcp2_connection_close_error cc;
    ngtcp2_connection_close_error_default(&cc);
    ngtcp2_connection_close_error_set_application_error(&cc, 0, nullptr, 0);
    enter_closing(cc, why);
  }
  set_reason(std::move(why));
  phase_ = ConnPhase::Gone;
  clear_deadline();
  fail_everything();
}

void ConnImpl::set_keep_alive(bool on) {
  if (!transport_open()) return;
  app_keep_alive_ = on;
  update_keep_alive();
  arm_timer();
}

void ConnImpl::update_keep_alive() {
  // ngtcp2's keep-alive sends a PING once nothing was sent for its timeout. It runs at
  // kMaxProbeInterval while packets of ours are unacknowledged, so an end whose packets go
  // unanswered (every packet lost in an outage, its window full, its probe timeout doubled far)
  // still sends something every interval and hears its peer soon after the network returns. With
  // nothing in flight it is off, or at the application's own keep-alive: a peer that has gone
  // quiet is not kept alive by our PINGs, and one that vanished expires as before (a PING that
  // nobody answers does not restart the idle timeout).
  if (!conn_ || !handshake_done_) return;
  ngtcp2_duration every = 0;  // 0: no keep-alive
  if (app_keep_alive_) {
    // The idle timeout in force is the smaller of the two ends' (0 from the peer: it has none).
    std::chrono::nanoseconds idle = transport_.idle_timeout;
    if (const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_);
        p && p->max_idle_timeout > 0) {
      idle = std::min(idle, std::chrono::nanoseconds(p->max_idle_timeout));
    }
    every = static_cast<ngtcp2_duration>(std::max<std::int64_t>(idle.count() / kKeepAlivesPerIdleTimeout, 1));
  }
  ngtcp2_conn_stat cs;
  ngtcp2_conn_get_conn_stat(conn_, &cs);
  if (cs.bytes_in_flight > 0 && transport_.max_probe_interval.count() > 0) {
    const auto probe = static_cast<ngtcp2_duration>(std::chrono::nanoseconds(transport_.max_probe_interval).count());
    every = every == 0 ? probe : std::min(every, probe);
  }
  if (every == keep_alive_set_) return;
  keep_alive_set_ = every;
  ngtcp2_conn_set_keep_alive_timeout(conn_, every);
}

void ConnImpl::on_app_released() {
  close_app(0, {});
}

bool ConnImpl::peer_supports_datagrams() const {
  if (!conn_ || !handshake_done_) return false;
  const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_);
  return p && p->max_datagram_frame_size > 0;
}

std::size_t ConnImpl::max_datagram_payload() const {
  if (!peer_supports_datagrams()) return 0;
  const ngtcp2_transport_params* p = ngtcp2_conn_get_remote_transport_params(conn_);
  std::uint64_t frame = p->max_datagram_frame_size;
  std::uint64_t by_frame = frame > 1 + varint_len(frame) ? frame - 1 - varint_len(frame) : 0;
  std::size_t path = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  std::size_t dcid = ngtcp2_conn_get_dcid(conn_)->datalen;
  // Short header byte, DCID, longest packet number, AEAD tag, frame type and length.
  std::size_t overhead = 1 + dcid + 4 + 16 + 1 + varint_len(path);
  std::size_t by_path = path > overhead ? path - overhead : 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>(by_frame, by_path));
}

Status ConnImpl::queue_datagram(std::span<const std::uint8_t> payload, bool allow_empty, bool replace) {
  if (payload.empty() && !allow_empty) return fail("an empty QUIC datagram cannot be sent");
  if (!conn_ || ended()) return tl::unexpected(lost_error(*this));
  if (!handshake_done_) return fail("the QUIC handshake is not complete");
  if (!peer_supports_datagrams()) return fail("the peer does not accept QUIC datagrams");
  std::size_t limit = max_datagram_payload();
  if (payload.size() > limit)
    return failf("datagram of {} bytes exceeds the current limit of {} bytes", payload.size(), limit);
  Bytes b;
  if (!spare_payloads_.empty()) {
    b = std::move(spare_payloads_.back());
    spare_payloads_.pop_back();
  }
  b.assign(payload.begin(), payload.end());
  while (replace && !datagrams_out_.empty()) drop_datagram_head(true);
  datagrams_out_bytes_ += datagram_cost(b);
  datagrams_out_.push_back({std::move(b)});
  while ((datagrams_out_bytes_ > transport_.datagram_send_buffer ||
          datagrams_out_.size() > transport_.max_queued_datagrams) &&
         datagrams_out_.size() > 1)
    drop_datagram_head(true);
  schedule_flush();
  return ok();
}

Result<std::shared_ptr<StreamState>> ConnImpl::open_bidi() {
  if (!conn_ || ended()) return tl::unexpected(lost_error(*this));
  if (!handshake_done_) return fail("the QUIC handshake is not complete");
  std::int64_t id = -1;
  int rv = ngtcp2_conn_open_bidi_stream(conn_, &id, nullptr);
  if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) return fail("the peer allows no more streams");
  if (rv != 0) return fail(ngtcp2_strerror(rv));
  auto s = std::make_shared<StreamState>();
  s->id = id;
  s->conn = this;
  streams_[id] = s;
  ngtcp2_conn_set_stream_user_data(conn_, id, s.get());
  return s;
}

void ConnImpl::stream_consumed(StreamState& s, std::size_t n) {
  if (!conn_ || ended()) return;
  if (!s.closed) ngtcp2_conn_extend_max_stream_offset(conn_, s.id, n);
  ngtcp2_conn_extend_max_offset(conn_, n);
  schedule_flush();
}

void ConnImpl::stream_finish(StreamState& s) {
  if (s.fin_requested || s.send_stopped) return;
  s.fin_requested = true;
  schedule_flush();
}

void ConnImpl::stream_reset(StreamState& s, std::uint64_t code) {
  if (s.send_stopped) return;
  s.send_stopped = true;
  if (conn_ && !ended() && !s.closed) ngtcp2_conn_shutdown_stream_write(conn_, s.id, code);
  s.send_waiters.wake_all();
  schedule_flush();
}

void ConnImpl::stream_stop(StreamState& s, std::uint64_t code) {
  if (s.recv_stopped) return;
  s.recv_stopped = true;
  s.recv.clear();
  if (conn_ && !ended() && !s.closed) ngtcp2_conn_shutdown_stream_read(conn_, s.id, code);
  s.recv_waiters.wake_all();
  schedule_flush();
}

ConnectionStats ConnImpl::stats() const {
  ConnectionStats st = stats_;
  if (conn_) {
    ngtcp2_conn_stat cs;
    ngtcp2_conn_get_conn_stat(conn_, &cs);
    st.smoothed_rtt = std::chrono::nanoseconds(cs.smoothed_rtt);
    st.path_max_udp_payload = ngtcp2_conn_get_path_max_tx_udp_payload_size(conn_);
  }
  return st;
}

SocketAddress ConnImpl::peer_address() const {
  if (conn_) {
    const ngtcp2_path* p = ngtcp2_conn_get_path(conn_);
    if (auto a = SocketAddress::from_sockaddr(p->remote.addr, p->remote.addrlen)) return *a;
  }
  auto a = SocketAddress::from_sockaddr(&initial_path_.remote, initial_path_.remote_len);
  return a ? *a : SocketAddress();
}

void ConnImpl::reuse_datagram_buffer(Bytes b) {
  // Only buffers small enough to be worth keeping: the receive buffer's count goes by capacity.
  if (spare_incoming.size() < kSparePayloads && b.capacity() <= kMaxTxUdpPayloadSize) {
    b.clear();
    spare_incoming.push_back(std::move(b));
  }
}

void ConnImpl::take_datagram(Bytes& b) {
  b = std::move(datagrams_in.front());
  datagrams_in.pop_front();
  datagrams_in_bytes -= datagram_cost(b);
}

bool ConnImpl::is_stateless_reset(const sockaddr_storage& from, socklen_t from_len, const std::uint8_t* data,
                                  std::size_t len) const {
  if (!conn_ || phase_ >= ConnPhase::Draining || len < NGTCP2_STATELESS_RESET_TOKENLEN) return false;
  const ngtcp2_path* p = ngtcp2_conn_get_path(conn_);
  auto peer = SocketAddress::from_sockaddr(p->remote.addr, p->remote.addrlen);
  if (!peer || peer != SocketAddress::from_sockaddr(&from, from_len)) return false;
  // A rare path (a packet that routes nowhere): the few IDs are fetched afresh.
  std::vector<ngtcp2_cid_token> ids(ngtcp2_conn_get_num_active_dcid(conn_));
  ids.resize(ngtcp2_conn_get_active_dcid(conn_, ids.data()));
  const std::uint8_t* token = data + len - NGTCP2_STATELESS_RESET_TOKENLEN;
  for (const ngtcp2_cid_token& id : ids) {
    if (!id.token_present) continue;
    // Compared in constant time: how far a guess matches must not show.
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < NGTCP2_STATELESS_RESET_TOKENLEN; ++i) diff |= id.token[i] ^ token[i];
    if (diff == 0) return true;
  }
  return false;
}

void ConnImpl::end_by_stateless_reset() {
  stateless_reset_ = true;
  end_now({CloseReason::Kind::StatelessReset, false, 0, {}});
}

std::optional<Error> ConnImpl::handshake_error() const {
  if (handshake_done_ || !ended()) return std::nullopt;
  return Error(close_reason_ ? close_reason_->to_string() : std::string("connection closed"));
}

// ---- handles ----

ConnHandle::~ConnHandle() {
  if (conn) conn->on_app_released();
}

}  // namespace detail

// ---- Connection ----

Connection::Connection(std::shared_ptr<detail::ConnHandle> h) : h_(std::move(h)) {}
detail::ConnImpl* Connection::impl() const { return h_->conn.get(); }

Connection::Handshake Connection::handshake() const { return Handshake(impl()); }
Connection::Closed Connection::closed() const { return Closed(impl()); }
Connection::RecvDatagram Connection::recv_datagram() const { return RecvDatagram(impl()); }
Connection::AcceptStream Connection::accept_bidi_stream() const { return AcceptStream(impl(), h_); }

std::optional<Status> Connection::Handshake::try_take() {
  if (c_->handshake_done()) return ok();
  if (auto e = c_->handshake_error()) return tl::unexpected(std::move(*e));
  return std::nullopt;
}
bool Connection::Handshake::subscribe(runtime::detail::WaitNode& n) {
  if (c_->handshake_done() || c_->ended()) return false;
  c_->handshake_waiters.push_back(n);
  return true;
}
void Connection::Handshake::unsubscribe(runtime::detail::WaitNode& n) { c_->handshake_waiters.remove(n); }

std::optional<CloseReason> Connection::Closed::try_take() {
  if (c_->ended() && c_->close_reason()) return *c_->close_reason();
  return std::nullopt;
}
bool Connection::Closed::subscribe(runtime::detail::WaitNode& n) {
  if (c_->ended()) return false;
  c_->close_waiters.push_back(n);
  return true;
}
void Connection::Closed::unsubscribe(runtime::detail::WaitNode& n) { c_->close_waiters.remove(n); }

std::optional<Result<Bytes>> Connection::RecvDatagram::try_take() {
  if (!c_->datagrams_in.empty()) {
    Bytes b;
    c_->take_datagram(b);
    return Result<Bytes>(std::move(b));
  }
  if (c_->ended()) return Result<Bytes>(tl::unexpected(lost_error(*c_)));
  return std::nullopt;
}
bool Connection::RecvDatagram::subscribe(runtime::detail::WaitNode& n) {
  if (!c_->datagrams_in.empty() || c_->ended()) return false;
  c_->datagram_waiters.push_back(n);
  return true;
}
void Connection::RecvDatagram::unsubscribe(runtime::detail::WaitNode& n) { c_->datagram_waiters.remove(n); }

std::optional<Result<BidiStream>> Connection::AcceptStream::try_take() {
  if (!c_->incoming_streams.empty()) {
    auto s = std::move(c_->incoming_streams.front());
    c_->incoming_streams.pop_front();
    return Result<BidiStream>(BidiStream{SendStream(h_, s), RecvStream(h_, s)});
  }
  if (c_->ended()) return Result<BidiStream>(tl::unexpected(lost_error(*c_)));
  return std::nullopt;
}
bool Connection::AcceptStream::subscribe(runtime::detail::WaitNode& n) {
  if (!c_->incoming_streams.empty() || c_->ended()) return false;
  c_->accept_waiters.push_back(n);
  return true;
}
void Connection::AcceptStream::unsubscribe(runtime::detail::WaitNode& n) { c_->accept_waiters.remove(n); }

Result<BidiStream> Connection::open_bidi_stream() {
  auto s = KS_TRY(impl()->open_bidi());
  return BidiStream{SendStream(h_, s), RecvStream(h_, s)};
}

void Connection::reuse_datagram_buffer(Bytes buffer) const { impl()->reuse_datagram_buffer(std::move(buffer)); }
Status Connection::send_datagram(std::span<const std::uint8_t> payload) { return impl()->queue_datagram(payload); }
Status Connection::send_latest_datagram(std::span<const std::uint8_t> payload) {
  return impl()->queue_datagram(payload, false, true);
}
Status Connection::send_empty_datagram_for_test() { return impl()->queue_datagram({}, true); }
bool Connection::peer_supports_datagrams() const { return impl()->peer_supports_datagrams(); }
std::size_t Connection::max_datagram_size() const { return impl()->max_datagram_payload(); }
void Connection::close(std::uint64_t code, std::string_view reason) { impl()->close_app(code, reason); }
void Connection::set_keep_alive(bool on) { impl()->set_keep_alive(on); }
bool Connection::is_closed() const { return impl()->ended(); }
std::optional<CloseReason> Connection::close_reason() const {
  if (!impl()->ended()) return std::nullopt;
  return impl()->close_reason();
}
bool Connection::handshake_complete() const { return impl()->handshake_done(); }
SocketAddress Connection::peer_address() const { return impl()->peer_address(); }
ConnectionStats Connection::stats() const { return impl()->stats(); }

// ---- streams ----

struct SendStream::Release {
  Release(std::shared_ptr<detail::ConnHandle> handle, std::shared_ptr<detail::StreamState> state)
      : h(std::move(handle)), s(std::move(state)) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  std::shared_ptr<detail::ConnHandle> h;
  std::shared_ptr<detail::StreamState> s;
  ~Release() {
    // A stream whose writer went away without finishing it is finished (clean end).
    if (s->conn && !s->fin_requested && !s->send_stopped) s->conn->stream_finish(*s);
  }
};

struct RecvStream::Release {
  Release(std::shared_ptr<detail::ConnHandle> handle, std::shared_ptr<detail::StreamState> state)
      : h(std::move(handle)), s(std::move(state)) {}
  Release(const Release&) = delete;
  Release& operator=(const Release&) = delete;
  std::shared_ptr<detail::ConnHandle> h;
  std::shared_ptr<detail::StreamState> s;
  ~Release() {
    // A reader that goes before the end asks the peer to stop sending.
    if (s->conn && !s->fin_received && !s->reset_received && !s->recv_stopped && !s->closed)
      s->conn->stream_stop(*s, 0);
  }
};

SendStream::SendStream(std::shared_ptr<detail::ConnHandle> h, std::shared_ptr<detail::StreamState> s)
    : release_(std::make_shared<Release>(h, s)), h_(std::move(h)), s_(std::move(s)) {}

RecvStream::RecvStream(std::shared_ptr<detail::ConnHandle> h, std::shared_ptr<detail::StreamState> s)
    : release_(std::make_shared<Release>(h, s)), h_(std::move(h)), s_(std::move(s)) {}

SendStream::WriteAll SendStream::write_all(std::span<const std::uint8_t> data) { return WriteAll(s_.get(), data); }

namespace {
std::optional<Error> send_failure(const detail::StreamState& s) {
  if (!s.conn) return Error("QUIC connection lost: connection closed");
  if (s.conn->ended()) return lost_error(*s.conn);
  if (s.fin_requested) return Error("the stream was already finished");
  if (s.send_stopped) return Error(s.closed ? "the stream was closed" : "the stream was reset or stopped");
  return std::nullopt;
}
std::size_t send_room(const detail::StreamState& s) {
  std::size_t limit = s.conn ? s.conn->endpoint().transport().stream_send_buffer : 0;
  std::uint64_t out = s.send.outstanding();
  return out >= limit ? 0 : static_cast<std::size_t>(limit - out);
}
}  // namespace

std::optional<Status> SendStream::WriteAll::try_take() {
  if (data_.empty()) return ok();
  if (auto e = send_failure(*s_)) return tl::unexpected(std::move(*e));
  std::size_t k = std::min(send_room(*s_), data_.size());
  if (k > 0) {
    s_->send.append(data_.data(), k);
    data_ = data_.subspan(k);
    s_->conn->stream_written(*s_);
  }
  if (data_.empty()) return ok();
  return std::nullopt;
}
bool SendStream::WriteAll::subscribe(runtime::detail::WaitNode& n) {
  if (data_.empty() || send_failure(*s_) || send_room(*s_) > 0) return false;
  s_->send_waiters.push_back(n);
  return true;
}
void SendStream::WriteAll::unsubscribe(runtime::detail::WaitNode& n) { s_->send_waiters.remove(n); }

Status SendStream::finish() {
  if (auto e = send_failure(*s_)) return tl::unexpected(std::move(*e));
  s_->conn->stream_finish(*s_);
  return ok();
}
void SendStream::reset(std::uint64_t code) {
  if (s_->conn) s_->conn->stream_reset(*s_, code);
}
std::size_t SendStream::buffered() const { return static_cast<std::size_t>(s_->send.outstanding()); }
std::int64_t SendStream::id() const { return s_->id; }

RecvStream::ReadExact RecvStream::read_exact(std::span<std::uint8_t> out) { return ReadExact(s_.get(), out); }
RecvStream::ReadSome RecvStream::read_some(std::span<std::uint8_t> out) { return ReadSome(s_.get(), out); }

namespace {
// Why no more data can come, once the buffer is empty; none while the stream is open.
std::optional<Error> recv_end(const detail::StreamState& s) {
  if (s.reset_received) return Error(fmt::format("stream reset by the peer (code {})", s.reset_code));
  if (s.fin_received) return Error("stream ended");
  if (s.recv_stopped) return Error("the stream was stopped");
  if (!s.conn) return Error("QUIC connection lost: connection closed");
  if (s.conn->ended()) return lost_error(*s.conn);
  if (s.closed) return Error("the stream was closed");
  return std::nullopt;
}
std::size_t take_bytes(detail::StreamState& s, std::uint8_t* out, std::size_t n) {
  if (s.reset_received) return 0;
  std::size_t k = s.recv.take(out, n);
  if (k > 0 && s.conn) s.conn->stream_consumed(s, k);
  return k;
}
}  // namespace

std::optional<Status> RecvStream::ReadExact::try_take() {
  done_ += take_bytes(*s_, out_.data() + done_, out_.size() - done_);
  if (done_ == out_.size()) return ok();
  if (auto e = recv_end(*s_)) return tl::unexpected(std::move(*e));
  return std::nullopt;
}
bool RecvStream::ReadExact::subscribe(runtime::detail::WaitNode& n) {
  if (done_ == out_.size() || (s_->recv.size() > 0 && !s_->reset_received) || recv_end(*s_)) return false;
  s_->recv_waiters.push_back(n);
  return true;
}
void RecvStream::ReadExact::unsubscribe(runtime::detail::WaitNode& n) { s_->recv_waiters.remove(n); }

std::optional<Result<std::size_t>> RecvStream::ReadSome::try_take() {
  if (out_.empty()) return Result<std::size_t>(0);
  std::size_t k = take_bytes(*s_, out_.data(), out_.size());
  if (k > 0) return Result<std::size_t>(k);
  if (s_->fin_received && !s_->reset_received) return Result<std::size_t>(0);
  if (auto e = recv_end(*s_)) return Result<std::size_t>(tl::unexpected(std::move(*e)));
  return std::nullopt;
}
bool RecvStream::ReadSome::subscribe(runtime::detail::WaitNode& n) {
  if (out_.empty() || (s_->recv.size() > 0 && !s_->reset_received) || recv_end(*s_)) return false;
  s_->recv_waiters.push_back(n);
  return true;
}
void RecvStream::ReadSome::unsubscribe(runtime::detail::WaitNode& n) { s_->recv_waiters.remove(n); }

void RecvStream::stop(std::uint64_t code) {
  if (s_->conn) s_->conn->stream_stop(*s_, code);
}
RecvState RecvStream::state() const {
  if (s_->reset_received) return RecvState::Reset;
  if (s_->fin_received && s_->recv.size() == 0) return RecvState::Finished;
  if (s_->fin_received) return RecvState::Open;
  if (s_->recv_stopped || !s_->conn || s_->conn->ended() || s_->closed) return s_->recv.size() ? RecvState::Open : RecvState::Lost;
  return RecvState::Open;
}
std::uint64_t RecvStream::reset_code() const { return s_->reset_code; }
std::size_t RecvStream::buffered() const { return s_->recv.size(); }
std::int64_t RecvStream::id() const { return s_->id; }

}  // namespace kestrove::quic
