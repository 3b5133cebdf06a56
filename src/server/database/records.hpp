#pragma once
// The records in which stored rows travel through the server, the rules that turn a row into a
// record, and the two small operations several callers share.
//
// Widths between the records and the columns: a tile is INTEGER in the database and unsigned
// 32-bit in memory (reading refuses negative values, writing refuses values above 2147483647);
// an inventory slot is SMALLINT and unsigned 16-bit; quantities are INTEGER and unsigned 16-bit,
// and a stored quantity above 65535 is refused when read.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/uuid.hpp"
#include "content/game_content/game_content.hpp"

namespace kestrove::server::database {

class Row;

// Largest tile coordinate a tile column holds.
inline constexpr std::uint32_t kMaxStoredTile = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());

struct PersistedStat {
  std::string stat_id;
  std::int64_t value = 0;
  friend bool operator==(const PersistedStat&, const PersistedStat&) = default;
};

struct PersistedInventoryItem {
  std::string item_id;
  std::uint16_t slot = 0;
  std::uint16_t quantity = 0;
  friend bool operator==(const PersistedInventoryItem&, const PersistedInventoryItem&) = default;
};

struct PersistedEquipment {
  std::string equipment_slot;
  std::string item_id;
  friend bool operator==(const PersistedEquipment&, const PersistedEquipment&) = default;
};

// A character as stored; assembled from several tables by the character loading.
struct PersistedCharacter {
  Uuid player_id;
  std::string display_name;
  std::string zone_id;
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  std::vector<PersistedStat> stats;                // by stat_id
  std::vector<PersistedInventoryItem> inventory;   // by slot
  std::vector<PersistedEquipment> equipment;       // by equipment_slot
  friend bool operator==(const PersistedCharacter&, const PersistedCharacter&) = default;
};

struct PersistedNpc {
  Uuid entity_id;
  std::string npc_type_id;
  std::string zone_id;
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  std::int32_t health = 0;
  friend bool operator==(const PersistedNpc&, const PersistedNpc&) = default;
};

struct PersistedWorldObject {
  Uuid entity_id;
  std::string object_type_id;
  std::string zone_id;
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  bool is_open = false;
  friend bool operator==(const PersistedWorldObject&, const PersistedWorldObject&) = default;
};

struct PersistedGroundDrop {
  Uuid entity_id;
  std::string item_id;
  std::uint16_t quantity = 0;
  std::string zone_id;
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  friend bool operator==(const PersistedGroundDrop&, const PersistedGroundDrop&) = default;
};

// The zone's world entities as loaded at start, each list in database order.
struct PersistedWorld {
  std::vector<PersistedNpc> npcs;
  std::vector<PersistedWorldObject> world_objects;
  std::vector<PersistedGroundDrop> ground_drops;
};

// What an equip changed in the stored rows: the inventory slot the item left, the item, the
// equipment slot it went to, and the item that slot held before (now in that inventory slot with
// quantity 1).
struct EquipChange {
  std::uint16_t inventory_slot = 0;
  std::string item_id;
  std::string equipment_slot;
  std::optional<std::string> previous_item_id;
  friend bool operator==(const EquipChange&, const EquipChange&) = default;
};

// What opening a world object stored: the new ground drops and the reward stat's new value.
struct OpenedWorldObject {
  std::vector<PersistedGroundDrop> drops;
  std::int64_t stat_value = 0;
};

// One player's position to store.
struct PositionUpdate {
  Uuid player_id;
  std::string zone_id;
  std::uint32_t tile_x = 0;
  std::uint32_t tile_y = 0;
  friend bool operator==(const PositionUpdate&, const PositionUpdate&) = default;
};

// A stored tile as an unsigned coordinate; a negative one fails with "saved {label} is negative".
Result<std::uint32_t> nonnegative_tile(std::int32_t value, std::string_view label);

// A tile for a tile column; above 2147483647 it fails with `message`.
Result<std::int32_t> stored_tile(std::uint32_t value, std::string_view message);

// Puts `quantity` units of `item` into the inventory: stackable items top up existing stacks of
// the item first, in list order, up to `max_stack`; the rest goes into new entries in the lowest
// free slots below `capacity`. True, with the list sorted by slot, when everything fit; false
// when it did not, the list then holding (unsorted) the part that fit.
bool add_to_inventory(std::vector<PersistedInventoryItem>& inventory, std::uint16_t capacity,
                      const game_content::ItemDefinition& item, std::uint16_t quantity);

// Row mappings. Columns are read by name, each converted right after it is read, so a row fails
// at its first bad column.
Result<PersistedStat> stat_from_row(const Row& row);
Result<PersistedEquipment> equipment_from_row(const Row& row);
// The two inventory readings differ only in the text for an out-of-range quantity.
enum class InventoryRead : std::uint8_t { LoadingCharacter, LockedForChange };
Result<PersistedInventoryItem> inventory_item_from_row(const Row& row, InventoryRead reading);
Result<PersistedNpc> npc_from_row(const Row& row);
Result<PersistedWorldObject> world_object_from_row(const Row& row);
Result<PersistedGroundDrop> ground_drop_from_row(const Row& row);

}  // namespace kestrove::server::database
