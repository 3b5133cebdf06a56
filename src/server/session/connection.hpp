#pragma once
// One task per incoming QUIC connection, spawned by the accept loop with a copy of the simulation
// handle and never awaited.
//
//   handshake -> "QUIC client connected" (peer) -> the client's one bidirectional stream
//     -> reader task (frames into the 64-entry control queue) -> session loop (session.hpp)
//     -> the player out of the world, its last position stored -> connection closed
//
// Failures before the session loop end the connection without a session; once the loop has run,
// a signed-in player is always taken out of the world again (unless a newer connection took its
// character over). The reader task ends by itself: after its error item, or at its next send once
// the session has let go of the queue, or when the closed connection fails its read.

#include <chrono>
#include <memory>

#include "core/error.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/task.hpp"
#include "server/session/session.hpp"
#include "server/simulation/world_simulation.hpp"

namespace kestrove::server {

// The whole connection. Errors: "complete QUIC handshake" or "accept client control stream" over
// the QUIC error, or the session loop's error (returned after the disconnect). A failed
// disconnect is only logged: "could not persist player position on disconnect" (error, peer).
runtime::Task<Status> handle_connection(simulation::WorldSimulation simulation, quic::Connection incoming,
                                        SessionOptions options);

// Gives the heap's free pages back once many sessions have ended: after a mass leave (a network
// outage drops a thousand players at once) the memory their connections held stays with the
// process otherwise. One per accept loop; runtime thread only.
class FreedSessions : public std::enable_shared_from_this<FreedSessions> {
 public:
  void ended(runtime::Runtime& rt);

 private:
  std::size_t ended_ = 0;
  bool pending_ = false;
  runtime::TimePoint last_{};
};
// Sessions that end before the heap is trimmed: one leave frees little, a crowd's leave a lot.
inline constexpr std::size_t kTrimAfterSessions = 100;
// How long after the last of them the heap is trimmed: their connections' buffers go with the
// connections, a little after the sessions (closing periods, handles released).
inline constexpr std::chrono::seconds kTrimDelay{2};
// Trims at most this often: a trim of a large heap takes milliseconds on the runtime's thread.
inline constexpr std::chrono::seconds kTrimPeriod{10};

// The connection task: handle_connection, with a failure logged as the warning "QUIC client
// connection ended" (error, peer).
runtime::Task<void> connection_task(simulation::WorldSimulation simulation, quic::Connection incoming,
                                    SessionOptions options, std::shared_ptr<FreedSessions> freed = {});

// The reader task: one length-prefixed frame at a time into the queue, waiting for room; an error
// is queued as its outermost phrase and ends the task, as does a queue nobody receives from. A
// stream the client finishes between two frames is queued as ControlStreamFinished (the client
// left); one that ends inside a frame is an error like any other.
runtime::Task<void> read_client_control(quic::RecvStream stream, runtime::BoundedSender<ControlItem> queue);

}  // namespace kestrove::server
