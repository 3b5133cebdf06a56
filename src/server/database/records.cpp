/*
 * Turns database rows into records, refusing values that the narrower or unsigned fields cannot
 * hold, and merges item quantities into an inventory list. Each row function fills a local record
 * column by column and returns the first error, so a caller gets either a complete record or none.
 * Tile and quantity checks are shared, with the caller supplying the words that name the value in
 * errors.
 */
#include "server/database/records.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "server/database/connection.hpp"

namespace kestrove::server::database {

namespace {

Result<std::uint16_t> quantity_in_range(std::int32_t value, std::string_view message) {
  // Compared while still 32-bit: 0 and 65535 pass, whereas the cast alone would cut 65536 to 0.
  if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) {
    return fail(Error::format("{} is outside the unsigned 16-bit range", value).context(std::string(message)));
  }
  return static_cast<std::uint16_t>(value);
}

// Reads the zone and tile columns of an entity placed in a zone into its record's fields; `what`
// names the entity in errors.
Status read_place(const Row& row, std::string_view what, std::string& zone_id, std::uint32_t& tile_x,
                  std::uint32_t& tile_y) {
  // The outputs are written one by one, so after an error some already hold new values; the
  // callers return at once and drop the record.
  zone_id = KS_TRY_CTX(fmt::format("read {} zone ID", what), row.text("zone_id"));
  tile_x = KS_TRY(nonnegative_tile(KS_TRY(row.int4("tile_x")), fmt::format("{} tile X", what)));
  tile_y = KS_TRY(nonnegative_tile(KS_TRY(row.int4("tile_y")), fmt::format("{} tile Y", what)));
  return ok();
}

}  // namespace

Result<std::uint32_t> nonnegative_tile(std::int32_t value, std::string_view label) {
  // A cast alone would turn -1 into 4294967295. A label such as "NPC tile X" completes the
  // context: "saved NPC tile X is negative".
  if (value < 0) {
    return fail(Error::format("{} is outside the unsigned 32-bit range", value).context(fmt::format("saved {} is negative", label)));
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::int32_t> stored_tile(std::uint32_t value, std::string_view message) {
  // The check precedes the cast because 2147483648 would turn negative in the column's type.
  if (value > kMaxStoredTile) return fail(std::string(message));
  return static_cast<std::int32_t>(value);
}

bool add_to_inventory(std::vector<PersistedInventoryItem>& inventory, std::uint16_t capacity,
                      const game_content::ItemDefinition& item, std::uint16_t quantity) {
  std::uint32_t remaining = quantity;
  // With max_stack 20 and stacks of 15 and 20, adding 30 puts 5 on the first and none on the
  // second; the remaining 25 become new entries of 20 and 5.
  if (item.stackable) {
    for (auto& entry : inventory) {
      if (remaining == 0) break;
      if (entry.item_id != item.id) continue;
      // A stack already above max_stack has no room; the subtraction alone would wrap to a huge
      // unsigned number.
      std::uint32_t room = entry.quantity >= item.max_stack ? 0 : std::uint32_t{item.max_stack} - entry.quantity;
      std::uint32_t added = std::min(remaining, room);
      entry.quantity = static_cast<std::uint16_t>(entry.quantity + added);
      remaining -= added;
    }
  }
  if (remaining > 0) {
    if (capacity == 0) return false;
    while (remaining > 0) {
      std::optional<std::uint16_t> free_slot;
      // The list may be unsorted by now, so each slot number is looked up among all entries: with
      // 0, 1 and 3 taken, 2 is chosen.
      for (std::uint32_t slot = 0; slot < capacity; ++slot) {
        bool used = std::any_of(inventory.begin(), inventory.end(),
                                [&](const PersistedInventoryItem& e) { return e.slot == slot; });
        if (!used) {
          free_slot = static_cast<std::uint16_t>(slot);
          break;
        }
      }
      if (!free_slot) return false;
      // Three units of an unstackable item take three slots of quantity 1.
      std::uint32_t taken = item.stackable ? std::min<std::uint32_t>(remaining, item.max_stack) : 1;
      inventory.push_back(PersistedInventoryItem{item.id, *free_slot, static_cast<std::uint16_t>(taken)});
      remaining -= taken;
    }
  }
  std::stable_sort(inventory.begin(), inventory.end(),
                   [](const PersistedInventoryItem& a, const PersistedInventoryItem& b) { return a.slot < b.slot; });
  return true;
}

Result<PersistedStat> stat_from_row(const Row& row) {
  PersistedStat s;
  s.stat_id = KS_TRY_CTX("read stat ID", row.text("stat_id"));
  s.value = KS_TRY_CTX("read stat value", row.int8("value"));
  return s;
}

Result<PersistedEquipment> equipment_from_row(const Row& row) {
  PersistedEquipment e;
  e.equipment_slot = KS_TRY_CTX("read equipment slot", row.text("equipment_slot"));
  e.item_id = KS_TRY_CTX("read equipped item ID", row.text("item_id"));
  return e;
}

Result<PersistedInventoryItem> inventory_item_from_row(const Row& row, InventoryRead reading) {
  PersistedInventoryItem item;
  std::int16_t slot = KS_TRY(row.int2("slot"));
  // int2 is a 2-byte integer, so it cannot exceed 32767 and only the lower bound needs a check.
  if (slot < 0) {
    return fail(Error::format("{} is outside the unsigned 16-bit range", slot).context("saved inventory slot is negative"));
  }
  item.slot = static_cast<std::uint16_t>(slot);
  item.item_id = KS_TRY_CTX("read inventory item ID", row.text("item_id"));
  std::int32_t quantity = KS_TRY(row.int4("quantity"));
  item.quantity = KS_TRY(quantity_in_range(quantity, reading == InventoryRead::LoadingCharacter
                                                         ? "saved inventory quantity is outside the supported range"
                                                         : "inventory quantity is outside the supported range"));
  return item;
}

Result<PersistedNpc> npc_from_row(const Row& row) {
  PersistedNpc n;
  n.entity_id = KS_TRY_CTX("read NPC entity ID", row.uuid("entity_id"));
  n.npc_type_id = KS_TRY_CTX("read NPC type ID", row.text("npc_type_id"));
  KS_CHECK(read_place(row, "NPC", n.zone_id, n.tile_x, n.tile_y));
  // Health keeps the column's sign and has no range check, unlike the tiles.
  n.health = KS_TRY_CTX("read NPC health", row.int4("health"));
  return n;
}

Result<PersistedWorldObject> world_object_from_row(const Row& row) {
  PersistedWorldObject o;
  o.entity_id = KS_TRY_CTX("read object entity ID", row.uuid("entity_id"));
  o.object_type_id = KS_TRY_CTX("read object type ID", row.text("object_type_id"));
  KS_CHECK(read_place(row, "object", o.zone_id, o.tile_x, o.tile_y));
  o.is_open = KS_TRY_CTX("read object open state", row.boolean("is_open"));
  return o;
}

Result<PersistedGroundDrop> ground_drop_from_row(const Row& row) {
  PersistedGroundDrop d;
  d.entity_id = KS_TRY_CTX("read drop entity ID", row.uuid("entity_id"));
  d.item_id = KS_TRY_CTX("read drop item ID", row.text("item_id"));
  // Checked before the place, so a row with both a bad quantity and a bad tile reports the
  // quantity. Zero passes.
  d.quantity = KS_TRY(quantity_in_range(KS_TRY(row.int4("quantity")), "saved drop quantity is outside the supported range"));
  KS_CHECK(read_place(row, "drop", d.zone_id, d.tile_x, d.tile_y));
  return d;
}

}  // namespace kestrove::server::database
