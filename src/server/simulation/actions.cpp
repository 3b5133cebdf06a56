// Game actions on the running world: a new path to walk, a look at an entity, the best item worn.

#include <algorithm>

#include "server/simulation/world_simulation.hpp"

namespace kestrove::server::simulation {

namespace {

constexpr std::string_view kNothingToEquipText = "There is no unequipped item to equip.";
constexpr std::string_view kEquippedText = "Equipped the available item.";

// The stored equip, applied to the character as it was stored: the item leaves its inventory
// slot, the previous item of its equipment slot takes that slot, and both lists are in order again.
void apply_equip(PersistedCharacter& character, const database::EquipChange& change) {
  auto& inventory = character.inventory;
  std::erase_if(inventory, [&](const auto& e) { return e.slot == change.inventory_slot; });
  if (change.previous_item_id) {
    inventory.push_back(database::PersistedInventoryItem{*change.previous_item_id, change.inventory_slot, 1});
  }
  std::stable_sort(inventory.begin(), inventory.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });
  auto& equipment = character.equipment;
  std::erase_if(equipment, [&](const auto& e) { return e.equipment_slot == change.equipment_slot; });
  equipment.push_back(database::PersistedEquipment{change.equipment_slot, change.item_id});
  // std::string orders by unsigned byte values.
  std::stable_sort(equipment.begin(), equipment.end(),
                   [](const auto& a, const auto& b) { return a.equipment_slot < b.equipment_slot; });
}

}  // namespace

runtime::Task<bool> WorldSimulation::move_player_inner(Uuid player_id, Uuid session_id, TilePosition destination) const {
  auto zone = co_await inner_->zone.read();
  auto world = co_await inner_->world.lock();
  const bool routed = world->route_player(zone->walkability(), player_id, session_id, destination);
  world.unlock();
  zone.unlock();
  co_return routed;
}

runtime::Task<ActionOutcome> WorldSimulation::examine(Uuid player_id, Uuid entity_id) const {
  auto world = co_await inner_->world.lock();
  co_return world->examine(*inner_->content, player_id, entity_id);
}

runtime::Task<Result<ActionOutcome>> WorldSimulation::equip_best_available_inner(Uuid player_id, Uuid session_id) const {
  const game_content::GameContent& content = *inner_->content;
  // Held through the transaction: nothing else changes the character meanwhile.
  auto world = co_await inner_->world.lock();
  const ActivePlayer* player = world->session_player(player_id, session_id);
  if (!player) co_return rejected(kSupersededText);
  // Only a character that seems to hold something wearable costs a transaction.
  const bool wearable = std::any_of(player->character.inventory.begin(), player->character.inventory.end(),
                                    [&](const auto& entry) {
                                      const auto* item = content.item(entry.item_id);
                                      return item && item->equipment_slot;
                                    });
  if (!wearable) co_return rejected(kNothingToEquipText);

  auto change = co_await inner_->database.equip_first_available(player_id, content);
  if (!change) co_return fail(std::move(change.error()));
  if (!*change) co_return rejected(kNothingToEquipText);

  // The stored rows decided which item moved; the character follows them exactly, even where it
  // had drifted from them.
  PersistedCharacter& character = world->players.at(player_id).character;
  apply_equip(character, **change);
  KS_CO_LET(sheet, player_state_from(content, character));
  publish_snapshot(*world);
  co_return ActionOutcome{true, std::string(kEquippedText), std::move(sheet)};
}

}  // namespace kestrove::server::simulation
