// Zone chat: a player's line onto the server-wide chat channel, in the order the speakers took the
// world mutex.

#include "core/log.hpp"
#include "net/protocol/control_stream.hpp"
#include "server/log_targets.hpp"
#include "server/simulation/world_simulation.hpp"

namespace kestrove::server::simulation {

// The guard lives to the end of the coroutine, so the session check, the building of the line and
// its relay share one hold of the mutex. A connection that no longer owns the player gets
// kSupersededText and nothing is sent.
runtime::Task<std::optional<std::string>> WorldSimulation::send_chat_for_session(Uuid player_id, Uuid session_id,
                                                                                 std::string text) const {
  auto world = co_await inner_->world.lock();
  if (!world->session_player(player_id, session_id)) co_return std::optional<std::string>(kSupersededText);
  co_return send_chat_inner(*world, player_id, text);
}

// Must run under the world mutex, which the caller holds through `world`. A returned string is the
// refusal from chat_line; nullopt means the line was passed to relay_chat.
std::optional<std::string> WorldSimulation::send_chat_inner(const WorldState& world, const Uuid& player_id,
                                                            std::string_view text) const {
  auto line = world.chat_line(player_id, text);
  if (!line) return std::move(line.error());
  relay_chat(std::move(*line));
  return std::nullopt;
}

void WorldSimulation::relay_chat(ChatBroadcast line) const {
  // Built from the fields while `line` is still intact, because it is moved into the relayed
  // record below.
  const protocol::ServerControlMessage message =
      protocol::ServerControlMessage::ChatMessage{protocol::ChatChannel::Zone, line.sender_id, line.sender_name, line.text};
  auto body = protocol::encode_control_body(message);
  if (!body) {
    log::warn(kTarget, "could not encode a chat line", {{"error", body.error().chain()}});
    return;
  }
  auto relayed = std::make_shared<RelayedChatLine>();
  relayed->line = std::move(line);
  // The header depends on the body's size, so the body is encoded first. Reserving the sum lets
  // both inserts run without reallocating.
  const protocol::ControlFrameHeader header = protocol::control_frame_header(body->size());
  relayed->frame.reserve(header.size() + body->size());
  relayed->frame.insert(relayed->frame.end(), header.begin(), header.end());
  relayed->frame.insert(relayed->frame.end(), body->begin(), body->end());
  // With no session listening the line is simply gone.
  (void)inner_->chat.send(std::move(relayed));
}

}  // namespace kestrove::server::simulation
