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
// New connections set up in one readiness callback before the loop lets other work run: each
// costs about half a millisecond of TLS and connection set-up, so a burst of Initials delays a
// tick on the same runtime by no more than a few milliseconds.
constexpr std::size_t kMaxAcceptsPerWakeup = 4;
// Initial destination connection ID a client picks (RFC 9000 asks for at least 8 bytes).
constexpr std::size_t kClientInitialDcidLength = 18;
// Room for one IP_PKTINFO / IPV6_PKTINFO control message.
constexpr std::size_t kControlBytes = CMSG_SPACE(sizeof(in6_pktinfo));
// Stateless resets are never larger than this, about a short packet's size (RFC 9000 10.3), and
// always smaller than the packet that triggered them, so two endpoints cannot loop.
constexpr std::size_t kStatelessResetMaxBytes = 43;
// The smallest stateless reset: 5 random bytes (the first byte among them) and the 16-byte token.
constexpr std::size_t kStatelessResetMinBytes = 21;

std::string errno_text(int e) { return std::generic_category().message(e); }

bool is_wildcard(const sockaddr_storage& sa) {
  if (sa.ss_family == AF_INET) return reinterpret_cast<const sockaddr_in&>(sa).sin_addr.s_addr == htonl(INADDR_ANY);
  if (sa.ss_family == AF_INET6) return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr);
  return false;
}

Status set_option(int fd, int level, int name, int value, std::string_view what) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0)
    return fail(Error(errno_text(errno)).context(fmt::format("set {}", what)));
  return ok();
}

struct alignas(cmsghdr) ControlBuffer {
  std::array<std::uint8_t, kControlBytes> bytes{};
};

// Writes the control message that makes a packet leave from `local`; returns its length (0 for a
// wildcard address, which leaves the choice to the kernel).
std::size_t write_source(ControlBuffer& c, const ngtcp2_addr& local) {
  msghdr mh{};
  mh.msg_control = c.bytes.data();
  mh.msg_controllen = c.bytes.size();
  cmsghdr* cm = CMSG_FIRSTHDR(&mh);
  if (local.addr->sa_family == AF_INET) {
    const auto& sin = *reinterpret_cast<const sockaddr_in*>(local.addr);
    if (sin.sin_addr.s_addr == htonl(INADDR_ANY)) return 0;
    in_pktinfo pi{};
    pi.ipi_spec_dst = sin.sin_addr;
    cm->cmsg_level = IPPROTO_IP;
    cm->cmsg_type = IP_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof pi);
    std::memcpy(CMSG_DATA(cm), &pi, sizeof pi);
    return CMSG_SPACE(sizeof pi);
  }
  if (local.addr->sa_family == AF_INET6) {
    const auto& sin6 = *reinterpret_cast<const sockaddr_in6*>(local.addr);
    if (IN6_IS_ADDR_UNSPECIFIED(&sin6.sin6_addr)) return 0;
    in6_pktinfo pi{};
    pi.ipi6_addr = sin6.sin6_addr;
    cm->cmsg_level = IPPROTO_IPV6;
    cm->cmsg_type = IPV6_PKTINFO;
    cm->cmsg_len = CMSG_LEN(sizeof pi);
    std::memcpy(CMSG_DATA(cm), &pi, sizeof pi);
    return CMSG_SPACE(sizeof pi);
  }
  return 0;
}

// The address a received packet was sent to, from its IP_PKTINFO / IPV6_PKTINFO message, written
// into `local` (whose port, the socket's, stays). False when the message is missing.
bool read_destination(msghdr& mh, sockaddr_storage& local) {
  for (cmsghdr* cm = CMSG_FIRSTHDR(&mh); cm; cm = CMSG_NXTHDR(&mh, cm)) {
    if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO && local.ss_family == AF_INET) {
      in_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(cm), sizeof pi);
      reinterpret_cast<sockaddr_in&>(local).sin_addr = pi.ipi_addr;
      return true;
    }
    if (cm->cmsg_level == IPPROTO_IPV6 && cm->cmsg_type == IPV6_PKTINFO && local.ss_family == AF_INET6) {
      in6_pktinfo pi;
      std::memcpy(&pi, CMSG_DATA(cm), sizeof pi);
      reinterpret_cast<sockaddr_in6&>(local).sin6_addr = pi.ipi6_addr;
      return true;
    }
  }
  return false;
}

}  // namespace

namespace detail {

// Packets sent in one sendmmsg call at most.
constexpr unsigned kTxBatchPackets = 32;
// Batches waiting for a full socket at most (2,048 packets, about 3 MB); packets beyond are
// dropped. Connections stop writing while the socket is full, so only the packets of the flush
// that filled it and stateless replies arrive meanwhile.
constexpr std::size_t kMaxQueuedTxBatches = 64;
// Emptied batches kept for reuse.
constexpr std::size_t kSpareTxBatches = 4;

struct TxBatch {
  std::array<std::array<std::uint8_t, EndpointImpl::kTxSlotBytes>, kTxBatchPackets> bufs{};
  std::array<sockaddr_storage, kTxBatchPackets> to{};
  std::array<ControlBuffer, kTxBatchPackets> ctrl{};
  std::array<mmsghdr, kTxBatchPackets> msgs{};
  std::array<iovec, kTxBatchPackets> iov{};
  unsigned count = 0;  // packets queued
  unsigned sent = 0;   // of them, handed to the socket
};

struct RecvBatch {
  std::array<mmsghdr, kRecvBatch> msgs{};
  std::array<iovec, kRecvBatch> iov{};
  std::array<sockaddr_storage, kRecvBatch> from{};
  std::array<ControlBuffer, kRecvBatch> ctrl{};
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kRecvBatch * kRecvSlotBytes);
  unsigned count = 0;  // received by the last call
  unsigned next = 0;   // the next one to handle (a wakeup may stop part-way)
  ngtcp2_tstamp ts = 0;
};

EndpointImpl::EndpointImpl(runtime::Runtime& rt, bool server, TransportSettings transport)
    : rt_(rt), server_(server), transport_(transport), flush_later_(rt, &EndpointImpl::on_flush, this),
      read_later_(rt, &EndpointImpl::on_read_again, this), deadline_timer_(rt, &EndpointImpl::on_deadlines, this) {
  gnutls_rnd(GNUTLS_RND_KEY, reset_secret_.data(), reset_secret_.size());
  gnutls_rnd(GNUTLS_RND_KEY, token_secret_.data(), token_secret_.size());
  std::uint64_t key = 0;
  gnutls_rnd(GNUTLS_RND_NONCE, &key, sizeof key);
  routes_ = CidTable<ConnImpl>(CidHash{key});
  handshakes_by_source_ = decltype(handshakes_by_source_)(16, SourceHash{key ^ 0x5851f42d4c957f2dull});
  loss_rng_.seed(key ^ 0x9e3779b97f4a7c15ull);
  stateless_budget_ = static_cast<double>(transport_.stateless_reset_burst);
  stateless_budget_at_ = runtime::Clock::now();
}

EndpointImpl::~EndpointImpl() {
  destroying_ = true;
  for (auto& [p, c] : conns_) c->abandon({CloseReason::Kind::EndpointClosed, false, 0, {}});
  for (auto& c : accept_queue) c->abandon({CloseReason::Kind::EndpointClosed, false, 0, {}});
  tx_flush();  // the closes go out before the socket does (unless it is full)
  accept_queue.clear();
  conns_.clear();
  graveyard_.clear();
  watcher_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void EndpointImpl::use_server_secrets(const TlsServerContext& tls) {
  reset_secret_ = tls.reset_secret;
  token_secret_ = tls.token_secret;
}

Status EndpointImpl::open(const SocketAddress& local) {
  sockaddr_storage addr{};
  socklen_t len = static_cast<socklen_t>(local.to_sockaddr(&addr));
  fd_ = ::socket(addr.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return fail(Error(errno_text(errno)).context("create UDP socket"));
  // The kernel caps the sizes asked for; what it grants is good enough.
  auto as_int = [](std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT32_MAX / 2)); };
  (void)set_option(fd_, SOL_SOCKET, SO_RCVBUF, as_int(transport_.socket_receive_buffer), "SO_RCVBUF");
  (void)set_option(fd_, SOL_SOCKET, SO_SNDBUF, as_int(transport_.socket_send_buffer), "SO_SNDBUF");
  // Never fragment (RFC 9000 14): every packet carries the don't-fragment bit, and the kernel's
  // path MTU guess does not cap what we send, so path MTU discovery probes the real path itself.
  if (addr.ss_family == AF_INET) {
    KS_CHECK(set_option(fd_, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE, "IP_MTU_DISCOVER"));
  } else {
    KS_CHECK(set_option(fd_, IPPROTO_IPV6, IPV6_MTU_DISCOVER, IPV6_PMTUDISC_PROBE, "IPV6_MTU_DISCOVER"));
    (void)set_option(fd_, IPPROTO_IP, IP_MTU_DISCOVER, IP_PMTUDISC_PROBE, "IP_MTU_DISCOVER");  // IPv4-mapped peers
  }
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    int e = errno;
    return fail(Error(errno_text(e)).context(fmt::format("bind UDP socket to {}", local.to_string())));
  }
  local_len_ = sizeof local_;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local_), &local_len_);
  if (server_ && is_wildcard(local_)) {
    // Bound to every local address: learn which one each packet came to, and answer from it. A
    // reply from the address the kernel prefers would not reach a client that dialled another.
    pktinfo_ = true;
    if (addr.ss_family == AF_INET) {
      KS_CHECK(set_option(fd_, IPPROTO_IP, IP_PKTINFO, 1, "IP_PKTINFO"));
    } else {
      KS_CHECK(set_option(fd_, IPPROTO_IPV6, IPV6_RECVPKTINFO, 1, "IPV6_RECVPKTINFO"));
      (void)set_option(fd_, IPPROTO_IP, IP_PKTINFO, 1, "IP_PKTINFO");
    }
  }
  watcher_ = std::make_unique<runtime::detail::FdWatcher>(rt_, fd_, &EndpointImpl::on_readable,
                                                          &EndpointImpl::on_writable, this);
  watcher_->want_read();
  return ok();
}

SocketAddress EndpointImpl::local_address() const {
  auto a = SocketAddress::from_sockaddr(&local_, local_len_);
  return a ? *a : SocketAddress();
}

void EndpointImpl::add_route(const CidKey& k, ConnImpl* c) { routes_.set(k, c); }

void EndpointImpl::remove_route(const CidKey& k) { routes_.erase(k); }

void EndpointImpl::forget(ConnImpl* c) {
  c->clear_deadline();
  for (const auto& k : c->routes) routes_.erase(k, c);
  c->routes.clear();
  handshake_settled(*c);
  if (c->dirty) {
    c->dirty = false;
    dirty_.erase(std::remove(dirty_.begin(), dirty_.end(), c), dirty_.end());
  }
  auto it = conns_.find(c);
  if (it == conns_.end()) return;
  // Destroyed later, outside whatever call of the connection led here.
  graveyard_.push_back(std::move(it->second));
  conns_.erase(it);
  if (!destroying_) schedule_flush();
}

void EndpointImpl::handshake_settled(ConnImpl& c) {
  if (c.handshake_source) {
    auto it = handshakes_by_source_.find(*c.handshake_source);
    if (it != handshakes_by_source_.end() && --it->second == 0) handshakes_by_source_.erase(it);
    c.handshake_source.reset();
  }
  if (c.unvalidated) {
    c.unvalidated = false;
    --unvalidated_handshakes_;
  }
}

// ---- deadlines ----

void EndpointImpl::place(std::size_t i, ConnImpl* c) {
  deadlines_[i] = c;
  c->deadline_slot = i;
}

void EndpointImpl::sift_up(std::size_t i) {
  ConnImpl* c = deadlines_[i];
  while (i > 0) {
    const std::size_t parent = (i - 1) / 2;
    if (deadlines_[parent]->deadline <= c->deadline) break;
    place(i, deadlines_[parent]);
    i = parent;
  }
  place(i, c);
}

void EndpointImpl::sift_down(std::size_t i) {
  ConnImpl* c = deadlines_[i];
  const std::size_t n = deadlines_.size();
  for (;;) {
    std::size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && deadlines_[child + 1]->deadline < deadlines_[child]->deadline) ++child;
    if (c->deadline <= deadlines_[child]->deadline) break;
    place(i, deadlines_[child]);
    i = child;
  }
  place(i, c);
}

void EndpointImpl::schedule_deadline(ConnImpl& c, runtime::TimePoint t) {
  if (c.deadline_slot == ConnImpl::kNotScheduled) {
    c.deadline = t;
    deadlines_.push_back(&c);
    c.deadline_slot = deadlines_.size() - 1;
    sift_up(c.deadline_slot);
  } else if (t != c.deadline) {
    const bool earlier = t < c.deadline;
    c.deadline = t;
    if (earlier) {
      sift_up(c.deadline_slot);
    } else {
      sift_down(c.deadline_slot);
    }
  }
  arm_deadline_timer();
}

void EndpointImpl::cancel_deadline(ConnImpl& c) {
  const std::size_t i = c.deadline_slot;
  if (i == ConnImpl::kNotScheduled) return;
  c.deadline_slot = ConnImpl::kNotScheduled;
  ConnImpl* last = deadlines_.back();
  deadlines_.pop_back();
  if (last == &c) return;
  place(i, last);
  sift_down(i);
  sift_up(last->deadline_slot);
}

void EndpointImpl::arm_deadline_timer() {
  if (deadlines_.empty()) return;  // a timer armed for earlier fires once and finds nothing due
  // On the next whole millisecond: the deadlines of one millisecond are handled in one go.
  const auto due = deadlines_.front()->deadline;
  const auto rounded = runtime::TimePoint(
      std::chrono::ceil<std::chrono::milliseconds>(due.time_since_epoch()));
  if (deadline_timer_at_ <= rounded && deadline_timer_.armed()) return;
  deadline_timer_at_ = rounded;
  deadline_timer_.arm(rounded);
}

void EndpointImpl::on_deadlines(void* self) noexcept { static_cast<EndpointImpl*>(self)->run_deadlines(); }

void EndpointImpl::run_deadlines() {
  deadline_timer_at_ = runtime::TimePoint::max();
  const runtime::TimePoint now = runtime::Clock::now();
  // Everything due now, taken out first: what a connection schedules while it is handled waits
  // for the next round, even when it is due at once.
  std::vector<ConnImpl*> due;
  due.swap(due_spare_);
  due.clear();
  while (!deadlines_.empty() && deadlines_.front()->deadline <= now) {
    ConnImpl* c = deadlines_.front();
    cancel_deadline(*c);
    due.push_back(c);
  }
  for (ConnImpl* c : due) c->on_deadline();
  due.clear();
  due_spare_.swap(due);
  arm_deadline_timer();
}

void EndpointImpl::mark_dirty(ConnImpl* c) {
  if (c->dirty) return;
  c->dirty = true;
  dirty_.push_back(c);
  schedule_flush();
}

void EndpointImpl::schedule_flush() {
  if (!destroying_) flush_later_.schedule();
}

void EndpointImpl::on_flush(void* self) noexcept { static_cast<EndpointImpl*>(self)->flush_dirty(); }

void EndpointImpl::flush_dirty() {
  // A full socket: the dirty connections wait until it drains (on_writable comes back here).
  if (tx_blocked_) return;
  // Connections marked again while flushing go in the next round. Every pointer in the batch is
  // alive: an ended connection leaves the dirty list when it is forgotten, and forgotten ones
  // wait in the graveyard until the round is over.
  std::vector<ConnImpl*> batch;
  batch.swap(dirty_spare_);
  batch.clear();
  batch.swap(dirty_);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    batch[i]->flush();
    if (tx_blocked_) {
      // The socket filled up: the connections not yet flushed go first next time. One forgotten
      // meanwhile is no longer marked dirty and stays out.
      std::vector<ConnImpl*> rest;
      for (std::size_t j = i + 1; j < batch.size(); ++j)
        if (batch[j]->dirty) rest.push_back(batch[j]);
      rest.insert(rest.end(), dirty_.begin(), dirty_.end());
      dirty_.swap(rest);
      break;
    }
  }
  tx_flush();
  graveyard_.clear();
  batch.clear();
  dirty_spare_.swap(batch);
}

bool EndpointImpl::drop_for_test(double share) {
  if (share <= 0.0) return false;
  return std::uniform_real_distribution<double>(0.0, 1.0)(loss_rng_) < share;
}

std::uint8_t* EndpointImpl::tx_slot() {
  auto has_room = [this] { return !tx_queue_.empty() && tx_queue_.back()->count < kTxBatchPackets; };
  if (has_room()) return tx_queue_.back()->bufs[tx_queue_.back()->count].data();
  if (!tx_queue_.empty() && !tx_blocked_) tx_flush();  // a full batch leaves now
  if (has_room()) return tx_queue_.back()->bufs[tx_queue_.back()->count].data();
  if (tx_queue_.size() >= kMaxQueuedTxBatches) {
    // Waiting for the socket far too long already: this packet is lost, as on a congested link.
    if (!tx_scratch_) tx_scratch_ = std::make_unique<TxBatch>();
    return tx_scratch_->bufs[0].data();
  }
  if (!tx_spare_.empty()) {
    tx_queue_.push_back(std::move(tx_spare_.back()));
    tx_spare_.pop_back();
  } else {
    tx_queue_.push_back(std::make_unique<TxBatch>());
  }
  return tx_queue_.back()->bufs[0].data();
}

void EndpointImpl::tx_commit(const std::uint8_t* buf, std::size_t len, const ngtcp2_path& path) {
  ++stats.packets_sent;
  if (fd_ < 0 || drop_for_test(test_loss_sent)) return;
  if (tx_scratch_ && buf == tx_scratch_->bufs[0].data()) {
    ++stats.send_errors;
    return;
  }
  if (tx_queue_.empty() || tx_queue_.back()->count == kTxBatchPackets) {
    // Not written into the slot tx_slot() handed out (a copy, or the batch left meanwhile).
    std::uint8_t* slot = tx_slot();
    if (tx_scratch_ && slot == tx_scratch_->bufs[0].data()) {
      ++stats.send_errors;
      return;
    }
  }
  TxBatch& t = *tx_queue_.back();
  unsigned i = t.count++;
  if (buf != t.bufs[i].data()) std::memcpy(t.bufs[i].data(), buf, len);
  std::memcpy(&t.to[i], path.remote.addr, path.remote.addrlen);
  t.iov[i].iov_base = t.bufs[i].data();
  t.iov[i].iov_len = len;
  t.msgs[i].msg_hdr = {};
  t.msgs[i].msg_hdr.msg_name = &t.to[i];
  t.msgs[i].msg_hdr.msg_namelen = path.remote.addrlen;
  t.msgs[i].msg_hdr.msg_iov = &t.iov[i];
  t.msgs[i].msg_hdr.msg_iovlen = 1;
  if (pktinfo_) {
    if (std::size_t n = write_source(t.ctrl[i], path.local)) {
      t.msgs[i].msg_hdr.msg_control = t.ctrl[i].bytes.data();
      t.msgs[i].msg_hdr.msg_controllen = n;
    }
  }
  // Make sure the batch leaves even if no flush round is running.
  if (tx_queue_.size() == 1 && i == 0) schedule_flush();
}

void EndpointImpl::send_to(const ngtcp2_path& path, const std::uint8_t* data, std::size_t len) {
  if (len > kTxSlotBytes) return;
  std::uint8_t* slot = tx_slot();
  std::memcpy(slot, data, len);
  tx_commit(slot, len, path);
}

void EndpointImpl::tx_flush() {
  while (!tx_queue_.empty() && fd_ >= 0) {
    TxBatch& t = *tx_queue_.front();
    while (t.sent < t.count) {
      int r = ::sendmmsg(fd_, t.msgs.data() + t.sent, t.count - t.sent, MSG_DONTWAIT);
      if (r > 0) {
        t.sent += static_cast<unsigned>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The socket's buffer is full (a burst larger than the card drains at once): wait until
        // it takes more, keeping the order; dropping here would lose a whole tick's datagrams.
        if (!tx_blocked_) {
          tx_blocked_ = true;
          ++stats.send_waits;
          if (watcher_) watcher_->want_write();
        }
        return;
      }
      // An error about this one packet (a probe larger than the interface allows, say) loses it
      // like the network would; QUIC recovers. Go on with the rest.
      ++stats.send_errors;
      ++t.sent;
    }
    t.count = t.sent = 0;
    if (tx_spare_.size() < kSpareTxBatches) tx_spare_.push_back(std::move(tx_queue_.front()));
    tx_queue_.pop_front();
  }
}

void EndpointImpl::on_writable(void* self) noexcept {
  auto* ep = static_cast<EndpointImpl*>(self);
  ep->tx_blocked_ = false;
  ep->tx_flush();
  if (!ep->tx_blocked_) ep->flush_dirty();  // the connections that waited for the socket
}

void EndpointImpl::on_readable(void* self) noexcept { static_cast<EndpointImpl*>(self)->read_packets(); }

void EndpointImpl::read_packets() {
  if (!batch_) batch_ = std::make_unique<RecvBatch>();
  RecvBatch& b = *batch_;
  std::size_t total = 0;
  bool more = false;
  accepts_this_wakeup_ = 0;
  for (;;) {
    if (b.next == b.count) {
      // The last batch is handled: read the next one, unless it was the socket's last.
      if (b.count > 0 && b.count < kRecvBatch) {
        b.count = b.next = 0;
        break;
      }
      if (total >= kMaxPacketsPerWakeup) {
        b.count = b.next = 0;
        more = true;
        break;
      }
      for (unsigned i = 0; i < kRecvBatch; ++i) {
        b.iov[i].iov_base = b.buf.data() + i * kRecvSlotBytes;
        b.iov[i].iov_len = kRecvSlotBytes;
        b.msgs[i].msg_hdr = {};
        b.msgs[i].msg_hdr.msg_name = &b.from[i];
        b.msgs[i].msg_hdr.msg_namelen = sizeof(sockaddr_storage);
        b.msgs[i].msg_hdr.msg_iov = &b.iov[i];
        b.msgs[i].msg_hdr.msg_iovlen = 1;
        if (pktinfo_) {
          b.msgs[i].msg_hdr.msg_control = b.ctrl[i].bytes.data();
          b.msgs[i].msg_hdr.msg_controllen = b.ctrl[i].bytes.size();
        }
      }
      int n = ::recvmmsg(fd_, b.msgs.data(), kRecvBatch, MSG_DONTWAIT, nullptr);
      if (n < 0) {
        b.count = b.next = 0;
        if (errno == EINTR) continue;
        break;  // EAGAIN: drained (other errors, e.g. ICMP-reported ones, end this round too)
      }
      if (n == 0) {
        b.count = b.next = 0;
        break;
      }
      b.count = static_cast<unsigned>(n);
      b.next = 0;
      b.ts = now_ts();
      total += b.count;
    }
    unsigned i = b.next++;
    ++stats.packets_received;
    if (b.msgs[i].msg_hdr.msg_flags & MSG_TRUNC) {
      ++stats.packets_dropped;
      continue;
    }
    if (drop_for_test(test_loss_received)) continue;
    PathAddrs path;
    path.local = local_;
    path.local_len = local_len_;
    if (pktinfo_) read_destination(b.msgs[i].msg_hdr, path.local);
    path.remote = b.from[i];
    path.remote_len = b.msgs[i].msg_hdr.msg_namelen;
    handle_packet(path, b.buf.data() + static_cast<std::size_t>(i) * kRecvSlotBytes, b.msgs[i].msg_len, b.ts);
    if (accepts_this_wakeup_ >= kMaxAcceptsPerWakeup && b.next < b.count) {
      more = true;  // the rest of this batch is handled after other work had its turn
      break;
    }
  }
  flush_dirty();
  if (fd_ < 0 || !watcher_) return;
  if (more) {
    read_later_.schedule();  // let timers and tasks run, then come back for the rest
  } else {
    watcher_->want_read();
  }
}

void EndpointImpl::on_read_again(void* self) noexcept { static_cast<EndpointImpl*>(self)->read_packets(); }

void EndpointImpl::handle_packet(PathAddrs& path, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp ts) {
  ngtcp2_version_cid vc;
  if (len == 0 || ngtcp2_pkt_decode_version_cid(&vc, data, len, kConnectionIdLength) != 0) {
    // Not QUIC, or a version we do not speak.
    ++stats.packets_dropped;
    return;
  }
  if (ConnImpl* c = routes_.find(CidKey::of(vc.dcid, vc.dcidlen))) {
    c->on_packet(path, data, len, ts);
    return;
  }
  if (!(data[0] & 0x80)) {
    handle_unrouted_short(path, vc, data, len);
    return;
  }
  if (server_) {
    accept_initial(path, data, len, ts);
    return;
  }
  ++stats.packets_dropped;
}

void EndpointImpl::handle_unrouted_short(PathAddrs& path, const ngtcp2_version_cid& vc, const std::uint8_t* data,
                                         std::size_t len) {
  ++stats.packets_dropped;
  if (!server_) {
    // Perhaps a stateless reset: its connection ID is random, its last 16 bytes tell which
    // connection the server no longer knows.
    if (len < kStatelessResetMinBytes) return;
    ConnImpl* hit = nullptr;
    for (auto& [p, c] : conns_) {
      if (c->is_stateless_reset(path.remote, path.remote_len, data, len)) {
        hit = p;
        break;
      }
    }
    if (hit) hit->end_by_stateless_reset();
    return;
  }
  // A packet for a connection this server does not know (it restarted, or forgot it): tell the
  // sender at once rather than let it wait out its idle timeout. The reset must be smaller than
  // the packet, so the smallest packets get none.
  if (len <= kStatelessResetMinBytes || !take_stateless_budget()) return;
  const std::size_t reset_len = std::min(len - 1, kStatelessResetMaxBytes);
  ngtcp2_cid cid;
  cid.datalen = vc.dcidlen;
  std::memcpy(cid.data, vc.dcid, vc.dcidlen);
  std::uint8_t token[NGTCP2_STATELESS_RESET_TOKENLEN];
  if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(), reset_secret_.size(), &cid) != 0) return;
  std::array<std::uint8_t, kStatelessResetMaxBytes> random{}, packet{};
  const std::size_t random_len = reset_len - NGTCP2_STATELESS_RESET_TOKENLEN;
  gnutls_rnd(GNUTLS_RND_NONCE, random.data(), random_len);
  ngtcp2_ssize n = ngtcp2_pkt_write_stateless_reset(packet.data(), reset_len, token, random.data(), random_len);
  if (n <= 0) return;
  ++stats.stateless_resets_sent;
  send_to(path.path(), packet.data(), static_cast<std::size_t>(n));
}

bool EndpointImpl::take_stateless_budget() {
  auto now = runtime::Clock::now();
  double elapsed = std::chrono::duration<double>(now - stateless_budget_at_).count();
  stateless_budget_at_ = now;
  stateless_budget_ = std::min(static_cast<double>(transport_.stateless_reset_burst),
                               stateless_budget_ + elapsed * transport_.stateless_resets_per_second);
  if (stateless_budget_ < 1.0) return false;
  stateless_budget_ -= 1.0;
  return true;
}

void EndpointImpl::send_retry(PathAddrs& path, const ngtcp2_pkt_hd& hd, ngtcp2_tstamp ts) {
  ngtcp2_cid retry_scid;
  retry_scid.datalen = kConnectionIdLength;
  gnutls_rnd(GNUTLS_RND_NONCE, retry_scid.data, retry_scid.datalen);
  std::array<std::uint8_t, NGTCP2_CRYPTO_MAX_RETRY_TOKENLEN> token;
  ngtcp2_ssize token_len = ngtcp2_crypto_generate_retry_token(
      token.data(), token_secret_.data(), token_secret_.size(), hd.version,
      reinterpret_cast<const ngtcp2_sockaddr*>(&path.remote), path.remote_len, &retry_scid, &hd.dcid, ts);
  std::array<std::uint8_t, kTxSlotBytes> packet;
  ngtcp2_ssize n = token_len < 0 ? -1
                                 : ngtcp2_crypto_write_retry(packet.data(), packet.size(), hd.version, &hd.scid,
                                                             &retry_scid, &hd.dcid, token.data(),
                                                             static_cast<std::size_t>(token_len));
  if (n <= 0) {
    ++stats.packets_dropped;
    return;
  }
  ++stats.retries_sent;
  send_to(path.path(), packet.data(), static_cast<std::size_t>(n));
}

void EndpointImpl::send_stateless_close(PathAddrs& path, const ngtcp2_pkt_hd& hd, std::uint64_t error_code) {
  // Answered without any state kept here, within the stateless budget.
  if (!take_stateless_budget()) return;
  std::array<std::uint8_t, kTxSlotBytes> packet;
  ngtcp2_ssize n = ngtcp2_crypto_write_connection_close(packet.data(), packet.size(), hd.version, &hd.scid, &hd.dcid,
                                                        error_code, nullptr, 0);
  if (n > 0) send_to(path.path(), packet.data(), static_cast<std::size_t>(n));
}

void EndpointImpl::accept_initial(PathAddrs& path, const std::uint8_t* data, std::size_t len, ngtcp2_tstamp ts) {
  if (!server_tls) {
    ++stats.packets_dropped;
    return;
  }
  ngtcp2_pkt_hd hd;
  if (ngtcp2_accept(&hd, data, len) != 0 || hd.type != NGTCP2_PKT_INITIAL || !ngtcp2_is_supported_version(hd.version)) {
    ++stats.packets_dropped;
    return;
  }
  if (!accepting) {
    // Stopping: the client learns at once instead of retrying until its handshake times out.
    ++stats.packets_dropped;
    ++stats.handshakes_refused;
    send_stateless_close(path, hd, NGTCP2_CONNECTION_REFUSED);
    return;
  }
  // Cheap refusals first: a flood of Initials costs a lookup each, not a handshake.
  const SourceKey source = SourceKey::of(path.remote);
  auto counted = handshakes_by_source_.find(source);
  if (conns_.size() >= transport_.max_connections || accept_queue.size() >= transport_.max_pending_accepts ||
      (counted != handshakes_by_source_.end() && counted->second >= transport_.max_handshakes_per_source)) {
    ++stats.packets_dropped;
    ++stats.handshakes_refused;
    return;
  }
  ngtcp2_cid odcid;
  bool validated = false;
  if (hd.token.len > 0 && hd.token.base[0] == NGTCP2_CRYPTO_TOKEN_MAGIC_RETRY) {
    using std::chrono::nanoseconds;
    auto lifetime = static_cast<ngtcp2_duration>(nanoseconds(transport_.retry_token_lifetime).count());
    if (ngtcp2_crypto_verify_retry_token(&odcid, hd.token.base, hd.token.len, token_secret_.data(),
                                         token_secret_.size(), hd.version,
                                         reinterpret_cast<const ngtcp2_sockaddr*>(&path.remote), path.remote_len,
                                         &hd.dcid, lifetime, ts) != 0) {
      // Expired, forged, or issued to another address.
      ++stats.packets_dropped;
      ++stats.handshakes_refused;
      // The client learns at once that its token is stale or forged.
      send_stateless_close(path, hd, NGTCP2_INVALID_TOKEN);
      return;
    }
    validated = true;
  }
  // Any other token is none of ours (this server hands out no NEW_TOKEN tokens): the address is
  // then just unvalidated. Past the threshold such a client must first prove its address.
  if (!validated && unvalidated_handshakes_ >= transport_.retry_threshold) {
    send_retry(path, hd, ts);
    return;
  }
  ngtcp2_cid scid;
  scid.datalen = kConnectionIdLength;
  gnutls_rnd(GNUTLS_RND_NONCE, scid.data, scid.datalen);
  auto conn = std::make_shared<ConnImpl>(*this, true);
  ++accepts_this_wakeup_;
  if (!conn->init_server(hd, scid, path, *server_tls, validated ? &odcid : nullptr)) {
    ++stats.packets_dropped;
    return;
  }
  ConnImpl* c = conn.get();
  conns_[c] = conn;
  for (const CidKey& k : {CidKey::of(scid), CidKey::of(hd.dcid)}) {
    c->routes.push_back(k);
    add_route(k, c);
  }
  c->handshake_source = source;
  const std::size_t held = ++handshakes_by_source_[source];
  stats.most_handshakes_from_one_source = std::max(stats.most_handshakes_from_one_source, held);
  if (!validated) {
    c->unvalidated = true;
    ++unvalidated_handshakes_;
  }
  c->on_packet(path, data, len, ts);
  if (c->ended()) {
    // Not a usable first packet (it did not decrypt, for one): nothing reaches the accept loop.
    ++stats.packets_dropped;
    return;
  }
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

void EndpointImpl::stop_accepting(std::uint64_t code, std::string_view reason) {
  accepting = false;
  for (auto& c : accept_queue) c->close_app(code, reason);
  accept_queue.clear();
  accept_waiters.wake_all();
}

void EndpointImpl::close_all(std::uint64_t code, std::string_view reason) {
  stop_accepting(code, reason);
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

void ClientEndpoint::set_test_packet_loss(double share) { set_test_packet_loss(share, share); }
void ClientEndpoint::set_test_packet_loss(double sent, double received) {
  h_->ep->test_loss_sent = sent;
  h_->ep->test_loss_received = received;
}

// ---- ServerEndpoint ----

Result<ServerEndpoint> ServerEndpoint::bind(runtime::Runtime& rt, const ServerConfig& config, const SocketAddress& local) {
  auto ep = std::make_shared<detail::EndpointImpl>(rt, true, config.transport());
  ep->server_tls = config.tls_;
  ep->use_server_secrets(*config.tls_);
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

void ServerEndpoint::stop_accepting(std::uint64_t code, std::string_view reason) { h_->ep->stop_accepting(code, reason); }
void ServerEndpoint::close(std::uint64_t code, std::string_view reason) { h_->ep->close_all(code, reason); }
SocketAddress ServerEndpoint::local_address() const { return h_->ep->local_address(); }
EndpointStats ServerEndpoint::stats() const {
  EndpointStats s = h_->ep->stats;
  s.connections = h_->ep->connection_count();
  return s;
}
void ServerEndpoint::set_test_packet_loss(double share) { set_test_packet_loss(share, share); }
void ServerEndpoint::set_test_packet_loss(double sent, double received) {
  h_->ep->test_loss_sent = sent;
  h_->ep->test_loss_received = received;
}

}  // namespace kestrove::quic
