// Zone chat: a player's line onto the server-wide chat channel, in the order the speakers took the
// world mutex.

#include "server/simulation/world_simulation.hpp"

namespace kestrove::server::simulation {

runtime::Task<std::optional<std::string>> WorldSimulation::send_chat_for_session(Uuid player_id, Uuid session_id,
                                                                                 std::string text) const {
  auto world = co_await inner_->world.lock();
  if (!world->session_player(player_id, session_id)) co_return std::optional<std::string>(kSupersededText);
  co_return send_chat_inner(*world, player_id, text);
}

std::optional<std::string> WorldSimulation::send_chat_inner(const WorldState& world, const Uuid& player_id,
                                                            std::string_view text) const {
  auto line = world.chat_line(player_id, text);
  if (!line) return std::move(line.error());
  // With no session listening the line is simply gone.
  (void)inner_->chat.send(std::move(*line));
  return std::nullopt;
}

}  // namespace kestrove::server::simulation
