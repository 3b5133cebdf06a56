#include "net/auth_client/callback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "net/auth_client/callback_request.hpp"
#include "core/log.hpp"
#include "core/url.hpp"

namespace kestrove::auth_client {
namespace {

constexpr std::string_view kLogTarget = "kestrove_online::auth_client";
// Connections the kernel queues while one is being served.
constexpr int kListenBacklog = 16;

using Clock = std::chrono::steady_clock;

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::error_code(err, std::system_category()).message(), err);
}

Error os_failure(std::string phrase) { return Error(os_error(errno)).context(std::move(phrase)); }

// Milliseconds for poll(), rounded up so that a short remainder does not spin.
int poll_timeout(Clock::duration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<int>(std::clamp<long long>(ms, 0, 60'000));
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Waits until `fd` is readable or the deadline passes; false on timeout.
Result<bool> wait_readable(int fd, Clock::time_point deadline) {
  while (true) {
    const auto now = Clock::now();
    if (now >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, poll_timeout(deadline - now));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return fail(os_error(errno));
  }
}

// Reads up to and including the first line feed, or to the end of the stream, but never more
// than one byte beyond kMaxRequestLineBytes (the judge refuses such a line). The whole line must
// arrive before the deadline, so a peer that trickles bytes cannot hold the wait.
Result<std::string> read_request_line(int fd, Clock::time_point deadline) {
  std::string line;
  char buffer[kMaxRequestLineBytes];
  while (line.size() <= kMaxRequestLineBytes) {
    if (!KS_TRY(wait_readable(fd, deadline))) return fail("the request line did not arrive in time");
    const std::size_t room = std::min(sizeof buffer, kMaxRequestLineBytes + 1 - line.size());
    const ssize_t n = ::recv(fd, buffer, room, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    if (lf) {
      line.append(buffer, static_cast<std::size_t>(lf - buffer) + 1);
      break;
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a browser that already went away must not raise SIGPIPE in the client.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Shuts the write side and reads what the peer still sends for a moment: closing a socket with
// unread input makes the kernel reset the connection, and the browser would show an error instead
// of the answer it was just sent.
void close_gracefully(Socket& conn, std::chrono::milliseconds drain) {
  ::shutdown(conn.fd(), SHUT_WR);
  const auto deadline = Clock::now() + drain;
  char buffer[4096];
  std::size_t drained = 0;
  while (drained < kMaxDrainBytes) {
    auto readable = wait_readable(conn.fd(), deadline);
    if (!readable || !*readable) break;
    const ssize_t n = ::recv(conn.fd(), buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    drained += static_cast<std::size_t>(n);
  }
}

Status set_timeouts(int fd, std::chrono::milliseconds timeout) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return fail(os_error(errno));
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return fail(os_error(errno));
  return ok();
}

// Errors accept() reports for a connection that failed before it was taken, or for a signal:
// the listener itself is fine, so the wait goes on.
bool is_transient_accept_error(int err) {
  switch (err) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

Result<CallbackRequest> read_and_judge(int fd, const sockaddr_storage& peer, std::chrono::milliseconds read_time) {
  if (!is_loopback(peer)) return fail("callback was not from loopback");
  const std::string line =
      KS_TRY_CTX("read browser callback request line", read_request_line(fd, Clock::now() + read_time));
  return parse_callback_request_line(line);
}

}  // namespace

bool is_cancelled(CancelReceiver& cancel) { return cancel.try_recv().has_value() || cancel.is_finished(); }

Result<CallbackListener> CallbackListener::bind_loopback() {
  constexpr std::string_view kBind = "bind the local authentication callback listener";
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.fd() < 0) return fail(os_failure(std::string(kBind)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s.fd(), kListenBacklog) != 0) {
    return fail(os_failure(std::string(kBind)));
  }
  const int flags = ::fcntl(s.fd(), F_GETFL);
  if (flags < 0 || ::fcntl(s.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return fail(os_failure("set the authentication callback listener non-blocking"));
  }
  sockaddr_storage local{};
  socklen_t len = sizeof local;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    return fail(os_failure("get the authentication callback address"));
  }
  return CallbackListener(s.release(), local);
}

CallbackListener::CallbackListener(CallbackListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), address_(other.address_) {}

CallbackListener& CallbackListener::operator=(CallbackListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    address_ = other.address_;
  }
  return *this;
}

CallbackListener::~CallbackListener() {
  if (fd_ >= 0) ::close(fd_);
}

std::uint16_t CallbackListener::port() const {
  if (address_.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address_).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(address_).sin_port);
}

bool is_loopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    return IN6_IS_ADDR_LOOPBACK(&a.sin6_addr);
  }
  return false;
}

Result<std::string> callback_uri(const sockaddr_storage& address) {
  if (!is_loopback(address)) return fail("callback address must be loopback");
  const std::uint16_t port = address.ss_family == AF_INET6
                                 ? ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port)
                                 : ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  // Parsed rather than pasted, so the text is the URL's canonical form (a default port is left out).
  auto u = url::parse(fmt::format("http://127.0.0.1:{}/", port));
  if (!u) return fail(std::move(u.error()).context("could not set loopback callback port"));
  u->path = {"callback"};
  return u->serialize();
}

Result<std::string> wait_for_callback(CallbackListener& listener, std::string_view expected_state,
                                      CancelReceiver& cancel, const CallbackTimings& timings) {
  const auto deadline = Clock::now() + timings.wait;
  while (true) {
    if (is_cancelled(cancel)) return fail("authentication was cancelled");
    const auto now = Clock::now();
    if (now >= deadline) return fail("authentication timed out waiting for the browser callback");

    // Wait for a connection for one poll interval at most, then look at the cancel channel again.
    pollfd p{listener.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, poll_timeout(std::min<Clock::duration>(timings.poll, deadline - now)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_failure("accept browser callback connection"));
    }
    if (ready == 0) continue;
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof peer;
    const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (is_transient_accept_error(errno)) continue;
      return fail(os_failure("accept browser callback connection"));
    }
    Socket conn(fd);
    KS_CHECK_CTX("set callback request timeout", set_timeouts(conn.fd(), timings.read));

    auto request = read_and_judge(conn.fd(), peer, timings.read);
    if (!request) {
      (void)write_all(conn.fd(), callback_answer(false));
      log::debug(kLogTarget, "ignored invalid browser callback request", {{"error", request.error().display()}});
      close_gracefully(conn, timings.drain);
      continue;
    }
    if (!same_secret(request->state, expected_state)) {
      // A reload of an older sign-in's page, or a local process guessing: refused without a log
      // line, and even an answer that cannot be written does not end the wait, so no other
      // process can cut the player's sign-in short.
      (void)write_all(conn.fd(), callback_answer(false));
      close_gracefully(conn, timings.drain);
      continue;
    }
    auto written = write_all(conn.fd(), callback_answer(true));
    if (!written) return fail(std::move(written.error()).context("write browser callback response"));
    close_gracefully(conn, timings.drain);
    return std::move(request->code);
  }
}

}  // namespace kestrove::auth_client
