#pragma once
// The one-shot HTTP listener on 127.0.0.1 that the browser is sent back to after signing in.
//
// The wait serves every connection that comes at once, under one poll: each has its own time
// limit for its request line, is answered as soon as the line is in, and is closed gracefully
// (the write side is shut down and the rest of the request drained for a moment, so that the
// browser shows the page instead of a connection reset; a peer that sent nothing is just closed).
// Refused requests, a wrong state, silent connections and connections that reset cost only their
// own answer, and never hold up the browser's: the wait goes on until a valid callback, a cancel,
// its deadline or a listener failure.

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/runtime/channel.hpp"

namespace kestrove::auth_client {

// How long the player has to finish signing in in the browser.
inline constexpr std::chrono::milliseconds kCallbackWait{300'000};
// How often the wait looks at the cancel channel while no connection is waiting.
inline constexpr std::chrono::milliseconds kCancelPoll{100};
// How long one connection may take to send its whole request line (and its answer to be written).
inline constexpr std::chrono::milliseconds kRequestLineRead{3'000};
// How long a closed answer waits for the browser to finish sending and close its side.
inline constexpr std::chrono::milliseconds kCloseDrain{500};
// Bytes read and thrown away at most while draining.
inline constexpr std::size_t kMaxDrainBytes = 64 * 1024;

struct CallbackTimings {
  std::chrono::milliseconds wait = kCallbackWait;
  std::chrono::milliseconds poll = kCancelPoll;
  std::chrono::milliseconds read = kRequestLineRead;
  std::chrono::milliseconds drain = kCloseDrain;
};

// An empty message on a sign-in's cancel channel. The sign-in also stops when every sender of
// the channel is gone.
struct CancelSignal {};
using CancelSender = runtime::UnboundedSender<CancelSignal>;
using CancelReceiver = runtime::Receiver<CancelSignal>;

// True when the channel holds a message or no sender is left.
bool is_cancelled(CancelReceiver& cancel);

// A listening TCP socket on 127.0.0.1 with a port the system picks, non-blocking. Closed when
// dropped.
class CallbackListener {
 public:
  // Failures: "bind the local authentication callback listener", "set the authentication
  // callback listener non-blocking", "get the authentication callback address".
  static Result<CallbackListener> bind_loopback();

  CallbackListener(CallbackListener&& other) noexcept;
  CallbackListener& operator=(CallbackListener&& other) noexcept;
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;
  ~CallbackListener();

  int fd() const { return fd_; }
  const sockaddr_storage& local_address() const { return address_; }
  std::uint16_t port() const;

 private:
  CallbackListener(int fd, const sockaddr_storage& address) : fd_(fd), address_(address) {}
  int fd_ = -1;
  sockaddr_storage address_{};
};

// True for IPv4 127.0.0.0/8 and IPv6 ::1.
bool is_loopback(const sockaddr_storage& address);

// "http://127.0.0.1:{port}/callback" for a loopback address, whatever loopback address it names;
// "callback address must be loopback" otherwise.
Result<std::string> callback_uri(const sockaddr_storage& address);

// What the wait also looks after between its polls (at least every poll interval): its failure
// ends the wait with that error.
using BetweenPolls = std::function<Status()>;

// Serves connections until one carries a valid callback with `expected_state`, and returns its
// authorization code. Ends with "authentication was cancelled", "authentication timed out
// waiting for the browser callback", a listener failure ("accept browser callback
// connection", "write browser callback response"), or the failure of `between_polls`.
Result<std::string> wait_for_callback(CallbackListener& listener, std::string_view expected_state,
                                      CancelReceiver& cancel, const CallbackTimings& timings = {},
                                      const BetweenPolls& between_polls = {});

}  // namespace kestrove::auth_client
