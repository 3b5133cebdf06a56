// Interaction with the entity next to the player: an NPC's dialogue line, a world object opened
// (its loot falls to the ground), a ground drop picked up into the backpack.
//
// The world mutex is held from the session check to the answer, across the transactions, so the
// in-memory world changes only after a commit and nothing else moves meanwhile.

#include <fmt/format.h>

#include "server/simulation/world_simulation.hpp"

namespace kestrove::server::simulation {

namespace {

constexpr std::string_view kNothingHereText = "There is nothing here to interact with.";
constexpr std::string_view kTooFarText = "Move closer to interact.";
constexpr std::string_view kTooFarToPickUpText = "Move closer to pick that up.";
constexpr std::string_view kCharacterUnavailableText = "That character is unavailable.";
constexpr std::string_view kAlreadyOpenedText = "The supply cache has already been opened.";
constexpr std::string_view kObjectUnavailableText = "That world object is unavailable.";
constexpr std::string_view kOpenedText = "You open the supply cache. Its contents spill onto the ground.";
constexpr std::string_view kItemUnavailableText = "That item is no longer available.";
constexpr std::string_view kCannotPickUpText = "Your inventory is full or someone picked that up.";

std::uint32_t distance(std::uint32_t a, std::uint32_t b) { return a > b ? a - b : b - a; }

// On the player's tile or one of its eight neighbours; walls and walkability do not matter.
bool within_reach(TilePosition player, std::uint32_t x, std::uint32_t y) {
  return distance(player.tile_x, x) <= 1 && distance(player.tile_y, y) <= 1;
}

ActionOutcome accepted(std::string message, std::optional<protocol::PlayerStateSnapshot> sheet = std::nullopt) {
  return ActionOutcome{true, std::move(message), std::move(sheet)};
}

}  // namespace

runtime::Task<Result<ActionOutcome>> WorldSimulation::interact_inner(Uuid player_id, Uuid session_id,
                                                                     Uuid entity_id) const {
  const game_content::GameContent& content = *inner_->content;
  auto world = co_await inner_->world.lock();
  const ActivePlayer* player = world->session_player(player_id, session_id);
  if (!player) co_return rejected(kSupersededText);
  const TilePosition here{player->character.tile_x, player->character.tile_y};

  if (auto npc = world->npcs.find(entity_id); npc != world->npcs.end()) {
    if (!within_reach(here, npc->second.tile_x, npc->second.tile_y)) co_return rejected(kTooFarText);
    const auto* def = content.npc(npc->second.npc_type_id);
    if (!def) co_return rejected(kCharacterUnavailableText);
    co_return accepted(def->dialogue);
  }

  if (auto object = world->world_objects.find(entity_id); object != world->world_objects.end()) {
    const PersistedWorldObject& row = object->second;
    if (!within_reach(here, row.tile_x, row.tile_y)) co_return rejected(kTooFarText);
    if (row.is_open) co_return rejected(kAlreadyOpenedText);
    const auto* def = content.world_object(row.object_type_id);
    if (!def) co_return rejected(kObjectUnavailableText);
    // The loot lands where the object stands now, which a resize may have moved.
    game_content::WorldObjectDefinition opened = def->clone();
    opened.position = TilePosition{row.tile_x, row.tile_y};
    KS_CO_LET(stat, player_stat(world->players, player_id, opened.stat_reward.stat_id));
    std::int64_t raised = 0;
    if (__builtin_add_overflow(stat->value, opened.stat_reward.amount, &raised)) {
      co_return fail("character stat value overflow");
    }

    auto stored = co_await inner_->database.open_world_object(player_id, opened);
    if (!stored) co_return fail(std::move(stored.error()));
    // Still there: the mutex has been held since the lookups.
    world->world_objects.at(entity_id).is_open = true;
    if (!*stored) {
      // Opened in the database already (by an earlier run of the world): the world catches up.
      publish_snapshot(*world);
      co_return rejected(kAlreadyOpenedText);
    }
    for (auto& drop : (*stored)->drops) {
      const Uuid id = drop.entity_id;
      world->ground_drops.insert_or_assign(id, std::move(drop));
    }
    // The value as stored, which is the one just checked unless the two had drifted apart.
    KS_CO_LET(reward, player_stat(world->players, player_id, opened.stat_reward.stat_id));
    reward->value = (*stored)->stat_value;
    KS_CO_LET(sheet, player_state_from(content, world->players.at(player_id).character));
    publish_snapshot(*world);
    co_return accepted(std::string(kOpenedText), std::move(sheet));
  }

  if (auto drop = world->ground_drops.find(entity_id); drop != world->ground_drops.end()) {
    if (!within_reach(here, drop->second.tile_x, drop->second.tile_y)) co_return rejected(kTooFarToPickUpText);
    const auto* def = content.item(drop->second.item_id);
    if (!def) co_return rejected(kItemUnavailableText);
    const game_content::ItemDefinition item = def->clone();
    auto inventory = co_await inner_->database.pickup_ground_drop(player_id, entity_id, item, content.inventory_capacity);
    if (!inventory) co_return fail(std::move(inventory.error()));
    if (!*inventory) co_return rejected(kCannotPickUpText);
    world->ground_drops.erase(entity_id);
    PersistedCharacter& character = world->players.at(player_id).character;
    character.inventory = std::move(**inventory);
    KS_CO_LET(sheet, player_state_from(content, character));
    publish_snapshot(*world);
    co_return accepted(fmt::format("Picked up {}.", item.display_name), std::move(sheet));
  }

  co_return rejected(kNothingHereText);
}

}  // namespace kestrove::server::simulation
