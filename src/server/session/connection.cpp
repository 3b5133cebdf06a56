#include "server/session/connection.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "core/log.hpp"
#include "platform/runtime/heap.hpp"
#include "platform/runtime/runtime.hpp"
#include "net/protocol/quic_control_stream.hpp"
#include "server/log_targets.hpp"

namespace kestrove::server {

namespace {

// The control stream's receive half as read_control sees it, telling a stream the client finished
// where a frame would begin (the client left) from one that ends inside a frame (a broken frame):
// the first byte of each frame is read on its own.
class FrameBoundaryReader {
 public:
  explicit FrameBoundaryReader(quic::RecvStream& stream) : stream_(stream) {}

  // The next read is the first of a frame.
  void begin_frame() { frame_start_ = true; }
  // The stream ended cleanly where the last frame began.
  bool finished_between_frames() const { return finished_between_frames_; }

  runtime::Task<Status> read_exact(std::span<std::uint8_t> out) {
    if (std::exchange(frame_start_, false) && !out.empty()) {
      Result<std::size_t> first = co_await stream_.read_some(out.first(1));
      if (!first) co_return Status(tl::unexpected(std::move(first.error())));
      if (*first == 0) {
        finished_between_frames_ = true;
        co_return fail("stream ended");
      }
      out = out.subspan(1);
    }
    co_return co_await stream_.read_exact(out);
  }

 private:
  quic::RecvStream& stream_;
  bool frame_start_ = false;
  bool finished_between_frames_ = false;
};

}  // namespace

runtime::Task<void> read_client_control(quic::RecvStream stream, runtime::BoundedSender<ControlItem> queue) {
  FrameBoundaryReader reader(stream);
  for (;;) {
    reader.begin_frame();
    Result<protocol::ClientControlMessage> message = co_await protocol::read_control<protocol::ClientControlMessage>(reader);
    const bool failed = !message;
    // Only the outermost phrase travels: "read control message length", "invalid control message
    // size: 0", ...
    ControlItem item = !failed                           ? ControlItem(std::in_place_index<0>, std::move(*message))
                       : reader.finished_between_frames() ? ControlItem(ControlStreamFinished{})
                                                          : ControlItem(std::in_place_index<1>, message.error().display());
    // Waits for room: a client that outruns its session is held back by flow control.
    auto sent = co_await queue.send(std::move(item));
    if (!sent || failed) co_return;
  }
}

runtime::Task<Status> handle_connection(simulation::WorldSimulation simulation, quic::Connection incoming,
                                        SessionOptions options) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  runtime::Flag& stopping = simulation.inner().stopping;
  auto shaken = co_await runtime::select(incoming.handshake(), stopping.raised());
  if (shaken.index() == 1) {
    incoming.close(kSessionCloseCode, kShuttingDownReason);
    co_return ok();
  }
  if (!std::get<0>(shaken)) co_return fail(std::move(std::get<0>(shaken).error()).context("complete QUIC handshake"));
  const std::string peer = incoming.peer_address().to_string();
  log::info(kTarget, "QUIC client connected", {{"peer", peer}});

  // The server never opens a stream: the client's first one is the control stream.
  auto accepted = co_await runtime::select(incoming.accept_bidi_stream(), stopping.raised());
  if (accepted.index() == 1) {
    incoming.close(kSessionCloseCode, kShuttingDownReason);
    co_return ok();
  }
  Result<quic::BidiStream>& stream = std::get<0>(accepted);
  if (!stream) co_return fail(std::move(stream.error()).context("accept client control stream"));

  Status result;
  {
    auto [queue_tx, queue_rx] = runtime::bounded_channel<ControlItem>(kControlQueueCapacity);
    // Never awaited: the reader ends by itself (see connection.hpp).
    rt.spawn(read_client_control(std::move(stream->recv), std::move(queue_tx)));
    SessionCells cells;
    result = co_await run_connection_loop(incoming, stream->send, queue_rx, simulation, peer, cells, options);

    if (cells.player_id && cells.session_id) {
      Status left = co_await simulation.disconnect_player(*cells.player_id, cells.session_id);
      if (!left) {
        log::warn(kTarget, "could not persist player position on disconnect",
                  {{"error", left.error().chain()}, {"peer", peer}});
      }
    }
  }
  // The reader's half of the stream would otherwise keep a connection whose session is over
  // open for as long as the client keeps sending.
  incoming.close(kSessionCloseCode, {});
  co_return result;
}

void FreedSessions::ended(runtime::Runtime& rt) {
  if (++ended_ < kTrimAfterSessions || pending_) return;
  pending_ = true;
  const runtime::TimePoint at = std::max(runtime::Clock::now() + kTrimDelay, last_ + kTrimPeriod);
  rt.spawn([](std::shared_ptr<FreedSessions> self, runtime::TimePoint at) -> runtime::Task<void> {
    co_await runtime::sleep_until(at);
    self->ended_ = 0;
    self->pending_ = false;
    self->last_ = runtime::Clock::now();
    runtime::heap::release_free_memory();
  }(shared_from_this(), at));
}

runtime::Task<void> connection_task(simulation::WorldSimulation simulation, quic::Connection incoming,
                                    SessionOptions options, std::shared_ptr<FreedSessions> freed) {
  // Counted until the player is out of the world again: a stop waits for every one.
  struct Running {
    const simulation::WorldSimulation sim;
    explicit Running(simulation::WorldSimulation s) : sim(std::move(s)) { ++sim.inner().connection_tasks; }
    ~Running() { --sim.inner().connection_tasks; }
  } running(simulation);
  const quic::Connection handle = incoming;
  Status ended = co_await handle_connection(std::move(simulation), std::move(incoming), std::move(options));
  if (!ended) {
    log::warn(kTarget, "QUIC client connection ended",
              {{"error", ended.error().chain()}, {"peer", handle.peer_address().to_string()}});
  }
  if (freed) freed->ended(co_await runtime::current_runtime());
}

}  // namespace kestrove::server
