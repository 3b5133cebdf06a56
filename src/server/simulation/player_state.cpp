// The player's sheet as the session reports it after a sign-in.

#include "server/simulation/world_simulation.hpp"

namespace kestrove::server::simulation {

runtime::Task<Result<std::optional<protocol::PlayerStateSnapshot>>> WorldSimulation::player_state(Uuid player_id) const {
  // The sheet comes with the game actions; until then a sign-in reports none.
  (void)player_id;
  co_return std::optional<protocol::PlayerStateSnapshot>();
}

}  // namespace kestrove::server::simulation
