// QUIC endpoints: one UDP socket, connection-ID routing, accepting, and the send path.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/quic/internal.hpp"

namespace kestrove::quic {

namespace {

// Datagrams one recvmmsg call takes at most.
constexpr unsigned kRecvBatch = 32;
// Receive slot per datagram: larger than any UDP payload we accept, so a longer one shows as
// truncated (MSG_TRUNC) and is dropped.
constexpr std::size_t kRecvSlotBytes = 2048;
// Datagrams read in one readiness callback before the loop lets other work run.
constexpr std::size_t kMaxPacketsPerWakeup = 4096;
// Initial destination connection ID a client picks (RFC 9000 asks for at least 8 bytes).
constexpr std::size_t kClientInitialDcidLength = 18;
// Kernel socket buffers asked for (the kernel may cap them): room for bursts of a busy server.
constexpr int kSocketBufferBytes = 4 * 1024 * 1024;

std::string errno_text(int e) { return std::generic_category().message(e); }

}  // namespace

namespace detail {

struct RecvBatch {
  std::array<mmsghdr, kRecvBatch> msgs{};
  std::array<iovec, kRecvBatch> iov{};
  std::array<sockaddr_storage, kRecvBatch> from{};
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kRecvBatch * kRecvSlotBytes);
};

EndpointImpl::EndpointImpl(runtime::Runtime& rt, bool server, TransportSettings transport)
    : rt_(rt), server_(server), transport_(transport) {
  flush_waiter_.ep = this;
  flush_waiter_.runtime = &rt;
  gnutls_rnd(GNUTLS_RND_KEY, reset_secret_.data(), reset_secret_.size());
  std::uint64_t key = 0;
  gnutls_rnd(GNUTLS_RND_NONCE, &key, sizeof key);
  routes_ = decltype(routes_)(16, CidHash{key});
  loss_rng_.seed(key ^ 0x9e3779b97f4a7c15ull);
}

EndpointImpl::~EndpointImpl() {
  destroying_ = true;
  for (auto& [p, c] : conns_) c->abandon({CloseReason::Kind::EndpointClosed, false, 0, {}});
  for (auto& c : accept_queue) c->abandon({CloseReason::Kind::EndpointClosed, false, 0, {}});
  accept_queue.clear();
  conns_.clear();
  graveyard_.clear();
  watcher_.reset();
  if (fd_ >= 0) ::close(fd_);
}

Status EndpointImpl::open(const SocketAddress& local) {
  sockaddr_storage addr{};
  socklen_t len = static_cast<socklen_t>(local.to_sockaddr(&addr));
  fd_ = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail(Error(errno_text(errno)).context("create UDP socket"));
  int size = kSocketBufferBytes;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int e = errno;
    return fail(Error(errno_text(e)).context(fmt::format("bind UDP socket to {}", local.to_string())));
  }
  local_len_ = sizeof local_;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &local_len_);
  watcher_ = std::make_unique<runtime::detail::FdWatcher>(rt_, fd_, &EndpointImpl::on_readable,
                                                          &EndpointImpl::on_readable, this);
  watcher_->want_read();
  return ok();
}

SocketAddress EndpointImpl::local_address() const {
  auto a = SocketAddress::from_sockaddr(&local_, local_len_);
  return a ? *a : SocketAddress();
}

void EndpointImpl::add_route(const CidKey& k, ConnImpl* c) { routes_[k] = c; }

void EndpointImpl::remove_route(const CidKey& k) { routes_.erase(k); }

void EndpointImpl::forget(ConnImpl* c) {
  for (const auto& k : c->routes) {
    auto it = routes_.find(k);
    if (it != routes_.end() && it->second == c) routes_.erase(it);
  }
  c->routes.clear();
  auto it = conns_.find(c);
  if (it == conns_.end()) return;
  // Destroyed later, outside whatever call of the connection led here.
  graveyard_.push_back(std::move(it->second));
  conns_.erase(it);
  if (!destroying_) schedule_flush();
}

void EndpointImpl::mark_dirty(ConnImpl* c) {
  if (c->dirty) return;
  c->dirty = true;
  dirty_.push_back(c);
  schedule_flush();
}

void EndpointImpl::schedule_flush() {
  if (!destroying_) flush_waiter_.wake();
}

void EndpointImpl::FlushWaiter::on_wake() noexcept {
  pending.store(false, std::memory_order_release);
  ep->flush_dirty();
}

void EndpointImpl::flush_dirty() {
  // Connections may be marked again while flushing; they go in the next round.
  std::vector<ConnImpl*> batch;
  batch.swap(dirty_);
  for (ConnImpl* c : batch) {
    if (conns_.count(c)) c->flush();
    else c->dirty = false;
  }
  graveyard_.clear();
  if (dirty_.capacity() < batch.capacity()) dirty_.reserve(batch.capacity());
}

bool EndpointImpl::drop_for_test() {
  if (test_loss <= 0.0) return false;
  return std::uniform_real_distribution<double>(0.0, 1.0)(loss_rng_) < test_loss;
}

void EndpointImpl::send_to(const sockaddr* to, socklen_t to_len, const std::uint8_t* data, std::size_t len) {
  if (fd_ < 0) return;
  if (drop_for_test()) {
    ++stats.packets_sent;
    return;
  }
  for (;;) {
    ssize_t r = ::sendto(fd_, data, len, MSG_DONTWAIT, to, to_len);
    if (r >= 0) {
      ++stats.packets_sent;
      return;
    }
    if (errno == EINTR) continue;
    // A full socket buffer loses the packet like the network would; QUIC recovers.
    ++stats.send_errors;
    return;
  }
}

void EndpointImpl::on_readable(void* self) noexcept { static_cast<EndpointImpl*>(self)->read_packets(); }

void EndpointImpl::read_packets() {
  if (!batch_) batch_ = std::make_unique<RecvBatch>();
  RecvBatch& b = *batch_;
  std::size_t total = 0;
  bool more = false;
  for (;;) {
    for (unsigned i = 0; i < kRecvBatch; ++i) {
      b.iov[i].iov_base = b.buf.data() + i * kRecvSlotBytes;
      b.iov[i].iov_len = kRecvSlotBytes;
      b.msgs[i].msg_hdr = {};
      b.msgs[i].msg_hdr.msg_name = &b.from[i];
      b.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
      b.msgs[i].msg_hdr.msg_iov = &b.iov[i];
      b.msgs[i].msg_hdr.msg_iovlen = 1;
    }
    int n = ::recvmmsg(fd_, b.msgs.data(), kRecvBatch, MSG_DONTWAIT, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // EAGAIN: drained (other errors, e.g. ICMP-reported ones, end this round too)
    }
    ngtcp2_tstamp ts = now_ts();
    for (int i = 0; i < n; ++i) {
      ++stats.packets_received;
      if (b.msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
        ++stats.packets_dropped;
        continue;
      }
      if (drop_for_test()) continue;
      PathAddrs path;
      path.local = local_;
      path.local_len = local_len_;
      path.remote = b.from[i];
      path.remote_len = b.msgs[i].msg_hdr.msg_namelen;
      handle_packet(path, b.buf.data() + static_cast<std::size_t>(i) * kRecvSlotBytes, b.msgs[i].msg_len, ts);
    }
    total += static_cast<std::size_t>(n);
    if (static_cast<unsigned>(n) < kRecvBatch) break;
    if (total >= kMaxPacketsPerWakeup) {
      more = true;
      break;
    }
  }
  flush_dirty();
  if (fd_ < 0 || !watcher_) return;
  if (more) {
    // Let timers and tasks run, then come back for the rest.
    read_again_.ep = this;
    read_again_.runtime = &rt_;
    read_again_.wake();
  } else {
    watcher_->want_read();
  }
}

void EndpointImpl::ReadAgain::on_wake() noexcept {
  pending.store(false, std::memory_order_release);
  ep->read_packets();
}

void EndpointImpl::handle_packet(PathAddrs& path, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp ts) {
  ngtcp2_version_cid vc;
  if (len == 0 || ngtcp2_pkt_decode_version_cid(&vc, data, len, kConnectionIdLength) != 0) {
    // Not QUIC, or a version we do not speak.
    ++stats.packets_dropped;
    return;
  }
  auto it = routes_.find(CidKey::of(vc.dcid, vc.dcidlen));
  if (it != routes_.end()) {
    it->second->on_packet(path, data, len, ts);
    return;
  }
  if (server_ && (data[0] & 0x80)) {
    accept_initial(path, data, len, ts);
    return;
  }
  ++stats.packets_dropped;
}

void EndpointImpl::accept_initial(PathAddrs& path, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp ts) {
  if (!accepting || !server_tls || conns_.size() >= transport_.max_connections ||
      accept_queue.size() >= transport_.max_pending_accepts) {
    ++stats.packets_dropped;
    return;
  }
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0 || hd.type != NGTCP2_PKT_INITIAL || !ngtcp2_is_supported_version(hd.version)) {
    ++stats.packets_dropped;
    return;
  }
  ngtcp2_cid scid;
  scid.datalen = kConnectionIdLength;
  gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
  auto conn = std::make_shared<ConnImpl>(*this, true);
  if (!conn->init_server(hd, scid, path, *server_tls)) {
    ++stats.packets_dropped;
    return;
  }
  ConnImpl* c = conn.get();
  conns_[c] = conn;
  for (const CidKey& k : {CidKey::of(scid), CidKey::of(hd.dcid)}) {
    c->routes.push_back(k);
    add_route(k, c);
  }
  c->on_packet(path, data, len, ts);
  if (c->ended()) {
    // Not a usable first packet (it did not decrypt, for one): nothing reaches the accept loop.
    ++stats.packets_dropped;
    return;
  }
  c->in_accept_queue = true;
  accept_queue.push_back(std::move(conn));
  accept_waiters.wake_all();
}

Result<std::shared_ptr<ConnImpl>> EndpointImpl::connect(const SocketAddress& server, const std::string& name,
                                                        std::shared_ptr<TlsClientContext> tls) {
  if (!is_usable_server_name(name)) return failf("invalid TLS server name \"{}\"", name);
  if (server.is_ipv6() != (local_.ss_family == AF_INET6))
    return failf("the {} socket cannot reach {}", local_.ss_family == AF_INET6 ? "IPv6" : "IPv4", server.to_string());
  PathAddrs path;
  path.local = local_;
  path.local_len = local_len_;
  path.remote_len = static_cast<socklen_t>(server.to_sockaddr(&path.remote));
  ngtcp2_cid dcid, scid;
  dcid.datalen = kClientInitialDcidLength;
  gnutls_rnd(GNUTLS_RND_NONCE, dcid.data, dcid.datalen);
  scid.datalen = kConnectionIdLength;
  gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
  auto conn = std::make_shared<ConnImpl>(*this, false);
  KS_CHECK(conn->init_client(dcid, scid, path, *tls, name));
  ConnImpl* c = conn.get();
  conns_[c] = conn;
  CidKey k = CidKey::of(scid);
  c->routes.push_back(k);
  add_route(k, c);
  c->schedule_flush();  // the first Initial
  return conn;
}

void EndpointImpl::stop_accepting() {
  accepting = false;
  for (auto& c : accept_queue) c->close_app(0, {});
  accept_queue.clear();
  accept_waiters.wake_all();
}

void EndpointImpl::close_all(std::uint64_t code, std::string_view reason) {
  stop_accepting();
  std::vector<ConnImpl*> all;
  for (auto& [p, c] : conns_) all.push_back(p);
  for (ConnImpl* c : all)
    if (conns_.count(c)) c->close_app(code, reason);
}

EndpointHandle::~EndpointHandle() {
  if (ep && ep->is_server()) ep->stop_accepting();
}

}  // namespace detail

// ---- ClientEndpoint ----

Result<ClientEndpoint> ClientEndpoint::bind(runtime::Runtime& rt, const ClientConfig& config, const SocketAddress& local) {
  auto ep = std::make_shared<detail::EndpointImpl>(rt, false, config.transport());
  KS_CHECK_CTX("open QUIC client endpoint", ep->open(local));
  ep->client_tls = config.tls_;
  ClientEndpoint e;
  e.h_ = std::make_shared<detail::EndpointHandle>(ep);
  return e;
}

Result<Connection> ClientEndpoint::connect(const SocketAddress& server, std::string_view server_name) {
  auto& ep = h_->ep;
  auto conn = KS_TRY(ep->connect(server, std::string(server_name), ep->client_tls));
  return Connection(std::make_shared<detail::ConnHandle>(ep, std::move(conn)));
}

SocketAddress ClientEndpoint::local_address() const { return h_->ep->local_address(); }

EndpointStats ClientEndpoint::stats() const {
  EndpointStats s = h_->ep->stats;
  s.connections = h_->ep->connection_count();
  return s;
}

void ClientEndpoint::set_test_packet_loss(double share) { h_->ep->test_loss = share; }

// ---- ServerEndpoint ----

Result<ServerEndpoint> ServerEndpoint::bind(runtime::Runtime& rt, const ServerConfig& config, const SocketAddress& local) {
  auto ep = std::make_shared<detail::EndpointImpl>(rt, true, config.transport());
  ep->server_tls = config.tls_;
  KS_CHECK(ep->open(local));
  ServerEndpoint e;
  e.h_ = std::make_shared<detail::EndpointHandle>(ep);
  return e;
}

ServerEndpoint::Accept ServerEndpoint::accept() const { return Accept(h_->ep.get()); }

std::optional<std::optional<Connection>> ServerEndpoint::Accept::try_take() {
  if (!e_->accept_queue.empty()) {
    auto conn = std::move(e_->accept_queue.front());
    e_->accept_queue.pop_front();
    conn->in_accept_queue = false;
    // The handle keeps the endpoint alive as long as the connection is used.
    auto ep = e_->shared_from_this();
    return std::optional<Connection>(Connection(std::make_shared<detail::ConnHandle>(ep, std::move(conn))));
  }
  if (!e_->accepting) return std::optional<Connection>();
  return std::nullopt;
}
bool ServerEndpoint::Accept::subscribe(runtime::detail::WaitNode& n) {
  if (!e_->accept_queue.empty() || !e_->accepting) return false;
  e_->accept_waiters.push_back(n);
  return true;
}
void ServerEndpoint::Accept::unsubscribe(runtime::detail::WaitNode& n) { e_->accept_waiters.remove(n); }

void ServerEndpoint::close(std::uint64_t code, std::string_view reason) { h_->ep->close_all(code, reason); }
SocketAddress ServerEndpoint::local_address() const { return h_->ep->local_address(); }
EndpointStats ServerEndpoint::stats() const {
  EndpointStats s = h_->ep->stats;
  s.connections = h_->ep->connection_count();
  return s;
}
void ServerEndpoint::set_test_packet_loss(double share) { h_->ep->test_loss = share; }

}  // namespace kestrove::quic
