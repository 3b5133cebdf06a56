#pragma once
// The session of one connection: everything between an accepted control stream and a player
// standing in the world, until the connection is over.
//
// The connection task (connection.hpp) hands the session loop the connection, the control
// stream's send half, the queue its reader task fills, and the cells it reads afterwards. The loop
// repeats one eight-way wait, each time starting at a random branch so none is preferred:
//
//   0 control queue       a decoded message, the reader's error text (ends the session), or the
//                         stream's clean end between messages ("QUIC client disconnected")
//   1 one datagram        the client's input: only its sequence is kept
//   2 world snapshot      this player's trimmed datagram (world_datagram.hpp) and, when it changed,
//                         the list of connected players
//   3 zone-edit receiver  ZoneEditApplied, or a whole zone when broadcasts were missed
//   4 chat receiver       chat lines (requests.hpp)
//   5 account check       every 5 s: the account still enabled with the same session version
//   6 session check       every 250 ms: this player session still the registered one
//   7 connection closed   "QUIC client disconnected" (a warning when the client closed with an error
//                         code, it gave up, or when the network lost it: an idle timeout, or a
//                         client heard but hearing nothing of ours)
//   8 server stopping     the connection is closed with "server shutting down"
//   9 held list           the newest list of players, once its byte budget allows
//
// Before Hello only branches 0, 1, 5, 6, 7 and 8 can fire, and every request but Hello is refused.
// Every control message and datagram of a signed-in connection is preceded by the player-session
// check, so a taken-over session ends at its next message at the latest.
//
// Ends: ProtocolError then "unsupported protocol version"; SessionRejected then "duplicate hello"
// or "could not join world"; "session superseded" (logged as "QUIC session superseded" with both
// player sessions); "account session revoked"; "server shutting down" (all code 0, result success); the peer's close, or its control stream finished between
// two messages (success: the player left), and a failure that came of the connection's end; anything
// else, a stream that ends inside a message included, is an error for the connection task to log.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/error.hpp"
#include "core/uuid.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"
#include "net/protocol/messages.hpp"
#include "server/simulation/world_simulation.hpp"

namespace kestrove::server {

// Messages the reader may queue before it waits for the session: a client that sends faster than
// its session answers is held back by QUIC flow control, on its own connection only.
inline constexpr std::size_t kControlQueueCapacity = 64;
// How often a signed-in session re-reads its account (disabled, signed out everywhere, right
// revoked).
inline constexpr std::chrono::milliseconds kAccountCheckInterval{5000};
// How long a signed-in session plays on while its account cannot be read (every pooled database
// connection busy, the database away): a burst of sign-ins or a short outage ends nobody's game,
// and a database away for longer still ends every session, as before.
inline constexpr std::chrono::milliseconds kAccountCheckGrace{60'000};
// How often a signed-in session checks that no later sign-in took its character over.
inline constexpr std::chrono::milliseconds kSessionCheckInterval{250};
// Bytes a session's client may leave unacknowledged on the control stream before the session
// counts as lagging: chat lines are then counted as missed (and reported once it catches up) and
// the list of connected players waits for its newest value. Twice the largest control message: a
// client that reads keeps far below it (a zone transfer of a large zone goes over it until it is
// acknowledged), and a peer that stopped acknowledging holds no more than this of what can wait.
inline constexpr std::size_t kLaggingBacklogBytes = 2 * 65536;
// Bytes a second of player lists a client is sent at most while the list keeps changing: a list
// of ten players goes as soon as it changes, one of 2,000 (about 50 KB) every three seconds. A crowd
// signing in changes the list at every join, and every session would otherwise send it whole each
// time.
inline constexpr double kConnectedPlayersBytesPerSecond = 16 * 1024;
// A zone chat line that reached a signed-in session waits at most this long to go out with the
// next tick's datagram: every line of a tick then costs one wake-up and one write (mostly one
// packet) per player, instead of one each per line. A little over a tick (50 ms), so a paused or
// stalled tick still lets the lines go.
inline constexpr std::chrono::milliseconds kChatWaitForTick{60};
// The tick rate announced in Welcome.
inline constexpr std::uint16_t kServerTickRate = 20;
// The application error code of every close the session makes.
inline constexpr std::uint64_t kSessionCloseCode = 0;
// The application error code of a client's close when its player left. Any other code is a client
// that gave up (the connection worker's codes: net/network/client_worker.hpp), logged as a
// warning with its reason.
inline constexpr std::uint64_t kClientLeaveCode = 0;

// Close reasons.
inline constexpr std::string_view kUnsupportedVersionReason = "unsupported protocol version";
inline constexpr std::string_view kDuplicateHelloReason = "duplicate hello";
inline constexpr std::string_view kJoinFailedReason = "could not join world";
inline constexpr std::string_view kSupersededReason = protocol::kSessionSupersededReason;
inline constexpr std::string_view kRevokedReason = "account session revoked";
inline constexpr std::string_view kShuttingDownReason = "server shutting down";
// The `reason` of "QUIC client disconnected" when the client left by finishing its control stream.
inline constexpr std::string_view kStreamFinishedLeave = "the client finished its control stream";

// Texts the client is sent.
inline constexpr std::string_view kDuplicateHelloText = "This connection already has a player session.";
inline constexpr std::string_view kSignInRejectedText = "Sign-in expired or was rejected. Please sign in again.";
inline constexpr std::string_view kHelloBeforeActionsText = "Send Hello before requesting game actions.";

// The client finished its control stream where the next frame would have begun: it has left.
struct ControlStreamFinished {};

// One item of the control queue: a decoded message, the outermost phrase of the error that ended
// the reader, or the stream's clean end between two frames (which ends the reader too).
using ControlItem = std::variant<protocol::ClientControlMessage, std::string, ControlStreamFinished>;

// The cells the connection task owns and lends the session loop: set together by a successful
// Hello (player and session first, so a failure right after still leads to the player's removal)
// and never cleared.
struct SessionCells {
  std::optional<Uuid> player_id;
  std::optional<Uuid> session_id;  // the registered player session, not the Welcome number
  bool is_game_admin = false;
  std::optional<simulation::AccountSession> account_session;

  bool signed_in() const { return player_id && session_id; }
};

// Turns Hello's ticket into a player in the world.
using JoinFunction =
    std::function<runtime::Task<Result<simulation::JoinedPlayer>>(const simulation::WorldSimulation&, protocol::GameTicket)>;

// What tests may change; the server runs with the defaults.
struct SessionOptions {
  runtime::Duration account_check_interval = kAccountCheckInterval;
  runtime::Duration account_check_grace = kAccountCheckGrace;
  runtime::Duration session_check_interval = kSessionCheckInterval;
  // None: WorldSimulation::connect_authenticated.
  JoinFunction join;
};

// Runs the session until the connection is over. `peer` is the `peer` field of every log event.
runtime::Task<Status> run_connection_loop(quic::Connection& connection, quic::SendStream& send,
                                          runtime::Receiver<ControlItem>& queue,
                                          const simulation::WorldSimulation& simulation, const std::string& peer,
                                          SessionCells& cells, const SessionOptions& options);

}  // namespace kestrove::server
