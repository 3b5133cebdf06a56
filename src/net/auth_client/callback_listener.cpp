#include "net/auth_client/callback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "net/auth_client/callback_request.hpp"
#include "core/log.hpp"
#include "core/url.hpp"

namespace kestrove::auth_client {
namespace {

constexpr std::string_view kLogTarget = "kestrove_online::auth_client";
// Connections the kernel queues while one is being served.
constexpr int kListenBacklog = 16;
// Connections read at the same time. A browser opens a few; past this, further ones wait in the
// kernel's queue until one of these is answered or its read time is up.
constexpr std::size_t kMaxCallbackVisits = 64;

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
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Socket() { close(); }
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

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

// Writes the whole answer on a non-blocking socket, waiting for room until the deadline.
Status write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a browser that already went away must not raise SIGPIPE in the client.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(os_error(errno));
    const auto now = Clock::now();
    if (now >= deadline) return fail("the answer could not be written in time");
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, poll_timeout(deadline - now)) < 0 && errno != EINTR) return fail(os_error(errno));
  }
  return ok();
}

// Reads and throws away what the peer still sends, up to kMaxDrainBytes in all; true once the
// peer has closed its side (or failed, or sent too much), false while it may send more.
bool drain_some(int fd, std::size_t& drained) {
  char buffer[4096];
  while (drained < kMaxDrainBytes) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) return true;
    drained += static_cast<std::size_t>(n);
  }
  return true;
}

// Shuts the write side and reads what the peer still sends for a moment: closing a socket with
// unread input makes the kernel reset the connection, and the browser would show an error instead
// of the answer it was just sent.
void close_gracefully(Socket& conn, std::chrono::milliseconds drain) {
  ::shutdown(conn.fd(), SHUT_WR);
  const auto deadline = Clock::now() + drain;
  std::size_t drained = 0;
  while (!drain_some(conn.fd(), drained)) {
    auto readable = wait_readable(conn.fd(), deadline);
    if (!readable || !*readable) break;
  }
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

// One accepted connection while the wait serves it: first its request line is read (against a
// deadline of its own), then, once answered, what it still sends is drained until it closes or
// its drain time is up.
struct Visit {
  Visit(int fd, const sockaddr_storage& from, Clock::time_point read_by) : conn(fd), peer(from), deadline(read_by) {}
  Socket conn;
  sockaddr_storage peer;
  Clock::time_point deadline;
  std::string line;             // the request line so far
  bool line_done = false;       // a line feed, the end of the stream or more than a line's bytes came
  std::optional<Error> failed;  // reading failed
  bool answered = false;        // answered: draining now, against a new deadline
  std::size_t drained = 0;
};

// Reads what has arrived of the request line, never more than one byte beyond
// kMaxRequestLineBytes (the judge refuses such a line); nothing after the line feed is read.
Status read_line_part(Visit& v) {
  char buffer[kMaxRequestLineBytes];
  while (!v.line_done) {
    const std::size_t room = std::min(sizeof buffer, kMaxRequestLineBytes + 1 - v.line.size());
    const ssize_t n = ::recv(v.conn.fd(), buffer, room, MSG_PEEK);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return ok();
      return fail(os_error(errno));
    }
    if (n == 0) {
      v.line_done = true;
      break;
    }
    const char* lf = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<std::size_t>(n)));
    const std::size_t take = lf ? static_cast<std::size_t>(lf - buffer) + 1 : static_cast<std::size_t>(n);
    // Only the bytes of the line are taken off the stream; the headers stay for the drain.
    const ssize_t taken = ::recv(v.conn.fd(), buffer, take, 0);
    if (taken < 0) return fail(os_error(errno));
    v.line.append(buffer, static_cast<std::size_t>(taken));
    if (lf || v.line.size() > kMaxRequestLineBytes) v.line_done = true;
  }
  return ok();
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
                                      CancelReceiver& cancel, const CallbackTimings& timings,
                                      const BetweenPolls& between_polls) {
  const auto deadline = Clock::now() + timings.wait;
  std::vector<Visit> visits;
  std::vector<pollfd> polled;
  while (true) {
    if (is_cancelled(cancel)) return fail("authentication was cancelled");
    if (between_polls) KS_CHECK(between_polls());
    auto now = Clock::now();
    if (now >= deadline) return fail("authentication timed out waiting for the browser callback");

    // One poll over the listener and every open connection, for one poll interval at most (then
    // the cancel channel is looked at again) and never past the first connection's deadline.
    auto wake = std::min<Clock::time_point>(now + timings.poll, deadline);
    polled.clear();
    const bool room = visits.size() < kMaxCallbackVisits;
    polled.push_back({room ? listener.fd() : -1, POLLIN, 0});
    for (const Visit& v : visits) {
      polled.push_back({v.conn.fd(), POLLIN, 0});
      wake = std::min(wake, v.deadline);
    }
    const int ready = ::poll(polled.data(), polled.size(), poll_timeout(wake - now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(os_failure("accept browser callback connection"));
    }
    now = Clock::now();

    // Every connection that sent something or whose time is up, in the order they came.
    for (std::size_t i = 0; i < visits.size(); ++i) {
      Visit& v = visits[i];
      const bool stirred = polled[i + 1].revents != 0;
      if (v.answered) {
        if ((stirred && drain_some(v.conn.fd(), v.drained)) || now >= v.deadline) v.conn.close();
        continue;
      }
      if (stirred) {
        if (auto read = read_line_part(v); !read) v.failed = std::move(read.error());
      }
      if (!v.line_done && !v.failed && now < v.deadline) continue;

      // Judge what came: a whole line, or what arrived before the connection's time was up.
      Result<CallbackRequest> request = fail("callback was not from loopback");
      if (is_loopback(v.peer)) {
        if (v.failed) {
          request = fail(std::move(*v.failed).context("read browser callback request line"));
        } else if (!v.line_done) {
          request = fail(Error("the request line did not arrive in time").context("read browser callback request line"));
        } else {
          request = parse_callback_request_line(v.line);
        }
      }
      const auto write_deadline = now + timings.read;
      if (!request) {
        (void)write_all(v.conn.fd(), callback_answer(false), write_deadline);
        log::debug(kLogTarget, "ignored invalid browser callback request", {{"error", request.error().display()}});
      } else if (!same_secret(request->state, expected_state)) {
        // A reload of an older sign-in's page, or a local process guessing: refused without a log
        // line, and even an answer that cannot be written does not end the wait, so no other
        // process can cut the player's sign-in short.
        (void)write_all(v.conn.fd(), callback_answer(false), write_deadline);
      } else {
        auto written = write_all(v.conn.fd(), callback_answer(true), write_deadline);
        if (!written) return fail(std::move(written.error()).context("write browser callback response"));
        close_gracefully(v.conn, timings.drain);
        return std::move(request->code);
      }
      if (v.line.empty()) {
        v.conn.close();  // it sent nothing: nothing to drain
        continue;
      }
      ::shutdown(v.conn.fd(), SHUT_WR);
      v.answered = true;
      v.deadline = now + timings.drain;
    }
    std::erase_if(visits, [](const Visit& v) { return v.conn.fd() < 0; });

    // Every connection waiting to be taken, as long as there is room.
    if (room && polled[0].revents != 0) {
      while (visits.size() < kMaxCallbackVisits) {
        sockaddr_storage peer{};
        socklen_t peer_len = sizeof peer;
        const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_len,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
          if (errno == EAGAIN || errno == EWOULDBLOCK) break;
          if (is_transient_accept_error(errno)) continue;
          return fail(os_failure("accept browser callback connection"));
        }
        visits.emplace_back(fd, peer, Clock::now() + timings.read);
      }
    }
  }
}

}  // namespace kestrove::auth_client
