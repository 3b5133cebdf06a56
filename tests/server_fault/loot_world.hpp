#pragma once
// The world of the looting kill -9 test: the zone and content its server process runs, and the
// characters the test seeds.
//
// Each player walks a lane of its own, east only, so its stored position can be ordered against
// what it was told:
//
//   y = 3i      walk row:   start (1, 3i), a coin drop at (2, 3i), stops at (4 + 3k, 3i)
//   y = 3i + 1  chest row:  chest k of lane i at (4 + 3k, 3i + 1), in reach from stop k
//   y = 3i + 2  water:      keeps the lanes apart
//
// Chests of even k hold 3 coins and a staff, chests of odd k 2 coins and a cap; opening one is
// worth 1 renown. Every player starts with a staff in inventory slot 0.

#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>

#include "content/game_content/game_content.hpp"
#include "support/sample_zone.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::test::loot_world {

inline constexpr std::uint32_t kLanes = 12;
inline constexpr std::uint32_t kStops = 5;
inline constexpr std::uint32_t kWidth = 4 + 3 * kStops + 1;
inline constexpr std::uint32_t kHeight = 3 * kLanes;
inline constexpr std::uint16_t kStartCoins = 5;
inline constexpr std::string_view kZoneId = "meadow";

inline std::uint32_t walk_row(std::uint32_t lane) { return 3 * lane; }
inline std::uint32_t stop_x(std::uint32_t k) { return 4 + 3 * k; }
inline std::string chest_id(std::uint32_t lane, std::uint32_t k) { return fmt::format("chest_{}_{}", lane, k); }
// Player i's character: fixed, so the test knows whose rows are whose.
inline std::string player_id(std::uint32_t lane) { return fmt::format("05000000-0000-4000-8000-{:012x}", lane); }

inline zone::ZoneDefinition zone() {
  zone::ZoneDefinition z = sample_zone(kWidth, kHeight);
  z.spawn = {.tile_x = 1, .tile_y = 0};
  z.tile_types["water"] = zone::ZoneTileType{{0.1f, 0.2f, 0.5f, 1.0f}, false};
  for (std::uint32_t lane = 0; lane < kLanes; ++lane) z.tiles[walk_row(lane) + 2].assign(kWidth, "water");
  return z;
}

inline game_content::GameContent content() {
  game_content::GameContent c;
  c.inventory_capacity = 16;
  c.stats = {{"renown", "Renown", 0}};
  c.items = {{"coin", "Coin", "A worn coin.", true, 50, std::nullopt},
             {"staff", "Staff", "A plain staff.", false, 1, "main_hand"},
             {"cap", "Cap", "A felt cap.", false, 1, "head"}};
  for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
    for (std::uint32_t k = 0; k < kStops; ++k) {
      game_content::WorldObjectDefinition chest;
      chest.id = chest_id(lane, k);
      chest.display_name = "Chest";
      chest.examine = "A chest.";
      chest.zone_id = std::string(kZoneId);
      chest.position = {stop_x(k), walk_row(lane) + 1};
      if (k % 2 == 0) {
        chest.loot = {{"coin", 3}, {"staff", 1}};
      } else {
        chest.loot = {{"coin", 2}, {"cap", 1}};
      }
      chest.stat_reward = {"renown", 1};
      c.objects.push_back(std::move(chest));
    }
  }
  return c;
}

// Quantity per item of one chest's loot.
inline std::map<std::string, std::int64_t> loot_of(const game_content::GameContent& content, std::string_view id) {
  std::map<std::string, std::int64_t> out;
  if (const auto* def = content.world_object(id)) {
    for (const auto& reward : def->loot) out[reward.item_id] += reward.quantity;
  }
  return out;
}

// Characters, their start and the coin drops, for accounts already inserted (account_id of lane i
// at index i): one statement.
inline std::string seed_sql(const std::vector<std::string>& account_ids) {
  std::string sql;
  for (std::uint32_t lane = 0; lane < account_ids.size(); ++lane) {
    const std::string p = player_id(lane);
    sql += fmt::format(
        "INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) VALUES ('{0}', '{1}', 1, {2});"
        "INSERT INTO character_profiles (player_id, display_name) VALUES ('{0}', 'Looter {3}');"
        "INSERT INTO character_stats (player_id, stat_id, value) VALUES ('{0}', 'renown', 0);"
        "INSERT INTO account_characters (account_id, player_id, is_default) VALUES ('{4}', '{0}', TRUE);"
        "INSERT INTO player_inventory (player_id, slot, item_id, quantity) VALUES ('{0}', 0, 'staff', 1);"
        "INSERT INTO ground_drops (entity_id, item_id, quantity, zone_id, tile_x, tile_y) "
        "VALUES (gen_random_uuid(), 'coin', {5}, '{1}', 2, {2});",
        p, kZoneId, walk_row(lane), lane, account_ids[lane], kStartCoins);
  }
  return sql;
}

}  // namespace kestrove::test::loot_world
