// The player's own sheet: stats, backpack and worn equipment with their display names, as the
// session reports it after a sign-in and the actions after a change.

#include "core/text.hpp"
#include "server/simulation/world_simulation.hpp"

namespace kestrove::server::simulation {

Result<protocol::PlayerStateSnapshot> WorldSimulation::player_state_from(const game_content::GameContent& content,
                                                                         const PersistedCharacter& character) {
  protocol::PlayerStateSnapshot sheet;
  sheet.stats.reserve(character.stats.size());
  for (const auto& stat : character.stats) {
    // A stat the content no longer names still shows, under its identifier.
    const auto* def = content.stat(stat.stat_id);
    sheet.stats.push_back(protocol::PlayerStatSnapshot{stat.stat_id, def ? def->display_name : stat.stat_id, stat.value});
  }
  sheet.inventory.reserve(character.inventory.size());
  for (const auto& slot : character.inventory) {
    const auto* item = content.item(slot.item_id);
    if (!item) return failf("unknown inventory item {}", text::quote(slot.item_id));
    sheet.inventory.push_back(protocol::InventorySlotSnapshot{slot.slot, slot.item_id, item->display_name, slot.quantity});
  }
  sheet.equipment.reserve(character.equipment.size());
  for (const auto& worn : character.equipment) {
    const auto* item = content.item(worn.item_id);
    if (!item) return failf("unknown equipped item {}", text::quote(worn.item_id));
    sheet.equipment.push_back(protocol::EquipmentSlotSnapshot{worn.equipment_slot, worn.item_id, item->display_name});
  }
  sheet.display_name = character.display_name;
  sheet.inventory_capacity = content.inventory_capacity;
  return sheet;
}

runtime::Task<Result<std::optional<protocol::PlayerStateSnapshot>>> WorldSimulation::player_state(Uuid player_id) const {
  auto world = co_await inner_->world.lock();
  auto it = world->players.find(player_id);
  if (it == world->players.end()) co_return std::optional<protocol::PlayerStateSnapshot>();
  KS_CO_LET(sheet, player_state_from(*inner_->content, it->second.character));
  co_return std::optional<protocol::PlayerStateSnapshot>(std::move(sheet));
}

}  // namespace kestrove::server::simulation
