/*
 * Forwards UDP datagrams between one client and a server on a background thread, dropping some on
 * request and counting both outcomes. The client talks to the listening socket, while a second
 * socket connected to the server carries the other side, so the server sees the relay as its peer.
 * The mutex guards loss rates, counters and the random generator, which callers and the thread
 * share; the client address belongs to the thread alone once it runs.
 */
#include "support/udp_relay.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "support/game_server_thread.hpp"

namespace kestrove::test {

namespace {

// Loopback addresses tried for the relay's own port 4455 before giving up (another test's server
// or relay may hold one).
constexpr int kRelayBindAttempts = 20;
// Largest datagram relayed: any UDP payload.
constexpr std::size_t kRelayBufferBytes = 65536;

// Call it straight after the failing call, before anything else can overwrite errno.
std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

}  // namespace

// A len of 0 means that no client has sent anything yet, so replies have no destination.
struct UdpRelay::Peer {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

Result<std::unique_ptr<UdpRelay>> UdpRelay::start(quic::SocketAddress server) {
  auto relay = std::unique_ptr<UdpRelay>(new UdpRelay());
  // Each attempt asks for another address, and a socket that fails to bind is closed before the
  // next try.
  for (int i = 0; i < kRelayBindAttempts && relay->listen_fd_ < 0; ++i) {
    const quic::SocketAddress listen = fresh_loopback_address();
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(errno_text("relay socket"));
    sockaddr_storage ss{};
    const auto len = static_cast<socklen_t>(listen.to_sockaddr(&ss));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) == 0) {
      relay->listen_fd_ = fd;
      relay->listen_address_ = listen;
    } else {
      ::close(fd);
    }
  }
  if (relay->listen_fd_ < 0) return fail("no loopback address with a free port 4455 for the relay");
  relay->upstream_fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (relay->upstream_fd_ < 0) return fail(errno_text("relay upstream socket"));
  sockaddr_storage ss{};
  const auto len = static_cast<socklen_t>(server.to_sockaddr(&ss));
  // Connecting a UDP socket fixes its peer: send needs no address, and the kernel delivers only
  // datagrams from the server.
  if (::connect(relay->upstream_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0)
    return fail(errno_text("connect the relay to the server"));
  relay->stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (relay->stop_fd_ < 0) return fail(errno_text("relay eventfd"));
  relay->client_ = std::make_unique<Peer>();
  // Started last, when the descriptors and client_ are set. The raw pointer stays valid when the
  // unique_ptr is returned, because the heap object doesn't move and its destructor joins the
  // thread.
  relay->thread_ = std::thread([r = relay.get()] { r->run(); });
  return relay;
}

UdpRelay::~UdpRelay() {
  if (thread_.joinable()) {
    // Adding 1 makes the eventfd readable, which wakes the poll that otherwise waits without a
    // timeout. The join has to precede the closes, or the thread could use closed or reused
    // descriptors.
    const std::uint64_t one = 1;
    (void)!::write(stop_fd_, &one, sizeof one);
    thread_.join();
  }
  for (int fd : {listen_fd_, upstream_fd_, stop_fd_})
    if (fd >= 0) ::close(fd);
}

void UdpRelay::set_loss(double to_server, double to_client) {
  std::lock_guard lock(m_);
  loss_to_server_ = to_server;
  loss_to_client_ = to_client;
}

UdpRelay::Counts UdpRelay::counts() const {
  std::lock_guard lock(m_);
  return counts_;
}

void UdpRelay::run() {
  pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {upstream_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stop is checked first, so waiting traffic isn't started on once shutdown is signalled.
    if (fds[2].revents) return;
    if (fds[0].revents) pass(listen_fd_, upstream_fd_, true);
    if (fds[1].revents) pass(upstream_fd_, listen_fd_, false);
  }
}

void UdpRelay::pass(int from, int to, bool to_server) {
  static thread_local std::uint8_t buffer[kRelayBufferBytes];
  for (;;) {
    sockaddr_storage src{};
    socklen_t src_len = sizeof src;
    // MSG_DONTWAIT ends the loop once the queue is empty instead of blocking. A result of 0 is a
    // valid empty datagram and is passed on.
    const ssize_t n = ::recvfrom(from, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&src), &src_len);
    if (n < 0) return;  // drained (or an error the next poll reports again)
    // The latest sender becomes the target for replies, even if its datagram is then dropped.
    if (to_server) {
      client_->addr = src;
      client_->len = src_len;
    }
    bool drop = (to_server ? cut_to_server_ : cut_to_client_).load() || (!to_server && client_->len == 0);
    {
      std::lock_guard lock(m_);
      const double loss = to_server ? loss_to_server_ : loss_to_client_;
      // A loss of 0.25 drops about one datagram in four. No number is drawn for datagrams already
      // dropped by a cut or for lack of a client.
      if (!drop && loss > 0) drop = std::uniform_real_distribution<double>(0.0, 1.0)(loss_rng_) < loss;
      Direction& d = to_server ? counts_.to_server : counts_.to_client;
      // Counts the decision, before the send, whose result is ignored.
      ++(drop ? d.dropped : d.forwarded);
      d.last_seen = Clock::now();
    }
    if (drop) continue;
    if (to_server) {
      (void)::send(to, buffer, static_cast<std::size_t>(n), MSG_DONTWAIT);
    } else {
      (void)::sendto(to, buffer, static_cast<std::size_t>(n), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&client_->addr),
                     client_->len);
    }
  }
}

}  // namespace kestrove::test
