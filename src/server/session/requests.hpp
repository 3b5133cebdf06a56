#pragma once
// The requests a session hands on: game actions, zone edits, scene saves, the day/night position
// and chat. The session loop (session_loop.cpp) checks the player session and dispatches; each
// handler here answers its request on the control stream through the SessionContext and returns
// an error only for what ends the session (a failed write, a failed zone transfer, a failed
// operation).
//
// The world's side of each request is the WorldSimulation's (actions.cpp, interaction.cpp,
// zone_admin.cpp, chat_relay.cpp); these turn its answers into result messages, and give a
// signed-out connection its refusal without touching the world.

#include <optional>
#include <string>

#include "content/chat/chat.hpp"
#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/task.hpp"
#include "net/protocol/messages.hpp"
#include "server/session/session.hpp"
#include "server/simulation/world_simulation.hpp"

namespace kestrove::server {

// The chat bucket of a connection: five lines at once, then one a second.
inline constexpr float kChatBurstLines = 5.0f;
inline constexpr float kChatLinesPerSecond = 1.0f;

// Refusal texts of signed-out connections.
inline constexpr std::string_view kHelloBeforeEditText = "Send Hello before editing the scene.";
inline constexpr std::string_view kHelloBeforeSaveText = "Send Hello before saving the scene.";
inline constexpr std::string_view kHelloBeforeDayNightText = "Send Hello before changing the day/night cycle.";
inline constexpr std::string_view kHelloBeforeChatText = "Send Hello before chatting.";

// What a handler may use of its session: the world, the identity the session signed in with, the
// chat bucket, and writes on the control stream (one writer at a time: the session's own task).
class SessionContext {
 public:
  SessionContext(const simulation::WorldSimulation& simulation, quic::SendStream& send, const std::string& peer,
                 SessionCells& cells)
      : simulation_(simulation), send_(send), peer_(peer), cells_(cells),
        chat_limiter_(kChatBurstLines, kChatLinesPerSecond) {}

  const simulation::WorldSimulation& simulation() const { return simulation_; }
  const std::string& peer() const { return peer_; }
  const SessionCells& cells() const { return cells_; }
  SessionCells& cells() { return cells_; }
  bool signed_in() const { return cells_.signed_in(); }
  chat::ChatRateLimiter& chat_limiter() { return chat_limiter_; }

  // Writes one control message; a failure ends the session.
  runtime::Task<Status> write(const protocol::ServerControlMessage& message);
  // Writes the zone as it is now, with its revision (server::write_zone_snapshot).
  runtime::Task<Status> write_current_zone();
  // Whether the client has left more than kLaggingBacklogBytes of the stream unacknowledged.
  bool lagging() const { return send_.buffered() > kLaggingBacklogBytes; }

  // What the chat relay keeps of the session: lines counted as missed but not yet reported, and
  // the buffer the waiting lines are written from.
  std::uint64_t chat_missed = 0;
  codec::Bytes chat_batch;
  quic::SendStream& stream() { return send_; }

 private:
  const simulation::WorldSimulation& simulation_;
  quic::SendStream& send_;
  const std::string& peer_;
  SessionCells& cells_;
  chat::ChatRateLimiter chat_limiter_;
};

// A game action of a signed-in, current player session: its answer and, when the action changed
// it, the player's new sheet. A failure ends the session.
runtime::Task<Result<simulation::ActionOutcome>> process_action(const simulation::WorldSimulation& simulation,
                                                                Uuid player_id, Uuid session_id,
                                                                const protocol::GameAction& action);

// ZoneEditRequest: ZoneEditResult, then after a refusal the whole zone.
runtime::Task<Status> handle_zone_edit_request(SessionContext& session, const protocol::ClientControlMessage::ZoneEditRequest& request);
// SaveSceneRequest: SaveSceneResult, then after a failure the whole zone.
runtime::Task<Status> handle_save_scene_request(SessionContext& session, const protocol::ClientControlMessage::SaveSceneRequest& request);
// SetDayNightCyclePosition: DayNightCyclePositionResult with the position now in effect.
runtime::Task<Status> handle_day_night_position(SessionContext& session,
                                                const protocol::ClientControlMessage::SetDayNightCyclePosition& request);
// ChatSend: none for an accepted line (it comes back through the chat receiver, like everyone
// else's), else the refusal for the speaker. Nothing is written here: the session writes the
// refusal after the lines relayed before it (write_chat_lines).
runtime::Task<std::optional<std::string>> chat_send_refusal(SessionContext& session,
                                                            const protocol::ClientControlMessage::ChatSend& request);
// The chat receiver's result `first` (when given) and every line the receiver holds after it, in
// order and in one write: each line's shared frame as it is, and the lines a lagging receiver lost
// ("client fell behind on zone chat") reported by a system line "{} chat messages were missed." in
// their place. While the session is lagging (a client that acknowledges nothing), lines are
// counted as missed instead of written, and the count goes out before the next line that is. A
// Closed result ends the drain; the caller drops the receiver on it. A `refusal` for the speaker
// goes last, in the same write, so that the speaker reads it after every line relayed before it:
// its own earlier lines among them.
runtime::Task<Status> write_chat_lines(SessionContext& session,
                                       runtime::BroadcastReceiver<simulation::SharedChatLine>* receiver,
                                       std::optional<runtime::BroadcastResult<simulation::SharedChatLine>> first,
                                       std::optional<std::string> refusal = std::nullopt);

}  // namespace kestrove::server
