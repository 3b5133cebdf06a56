// The transactions of the game actions (equipping, opening a world object, picking up a ground
// drop) and the recovery-row steps of a scene save.
//
// Each transaction locks the rows it is about to change first, names every failed statement with
// its own phrase, and is rolled back on any failure before the error goes back; the caller then
// leaves the world as it was.

#include <fmt/format.h>

#include "core/text.hpp"
#include "core/json.hpp"
#include "server/database/connection.hpp"
#include "server/database/game_database.hpp"

namespace kestrove::server::database {

namespace {

// An inventory slot for the SMALLINT column.
Result<std::int16_t> stored_slot(std::uint16_t slot) {
  // 32767 is the largest slot that passes. Without the check, 32768 would become -32768 in the
  // cast and name a slot that does not exist.
  if (slot > static_cast<std::uint16_t>(std::numeric_limits<std::int16_t>::max())) {
    return fail("inventory slot exceeds database range");
  }
  return static_cast<std::int16_t>(slot);
}

// The equippable item of the content for an inventory row, or none.
const game_content::ItemDefinition* wearable(const game_content::GameContent& content, std::string_view item_id) {
  // An id the content does not know and an item without an equipment slot both give null, so a
  // search skips such rows instead of failing on them.
  const auto* item = content.item(item_id);
  return item && item->equipment_slot ? item : nullptr;
}

// Runs `body` inside the transaction: a failure rolls back and is passed on, success commits
// (`commit_phrase` naming a failed commit). A body that answers "nothing to do" (an empty
// optional) is rolled back as well.
template <class T, class Body>
runtime::Task<Result<std::optional<T>>> in_transaction(Transaction& tx, Body& body, std::string_view commit_phrase) {
  // The body is a coroutine lambda that reaches its captures through the closure object. It is
  // taken by reference and awaited here, so the caller's local must stay alive until this task has
  // finished.
  Result<std::optional<T>> done = co_await body();
  // The first test asks whether the body succeeded, the second whether its optional is empty. Only
  // a success without a value takes this branch.
  if (done && !*done) {
    // Ending the transaction also releases the row locks the body took, so a request with nothing
    // to do does not hold up others.
    co_await tx.rollback();
    co_return done;
  }
  co_return co_await tx.finish(std::move(done), commit_phrase);
}

}  // namespace

// Swaps one item between two tables. The lowest inventory slot with a wearable item is emptied,
// the item goes to its equipment slot, and whatever was worn there comes back into the freed
// inventory slot, so no spare slot is needed. With a potion in slot 0 and a helmet in slot 3, the
// helmet is put on and the old helmet lands in slot 3.
runtime::Task<Result<std::optional<EquipChange>>> GameDatabase::equip_first_available(
    const Uuid& player_id, const game_content::GameContent& content) const {
  auto tx = co_await Transaction::begin(*pool_);
  if (!tx) co_return fail(in_context(std::move(tx.error()), "begin equipment transaction"));
  auto body = [&]() -> runtime::Task<Result<std::optional<EquipChange>>> {
    // The order decides which item counts as first. pickup_ground_drop locks the same rows in the
    // same order, so the two queue up rather than each holding rows the other needs.
    auto rows = co_await tx->query(
        "SELECT slot, item_id, quantity FROM player_inventory WHERE player_id = $1 ORDER BY slot FOR UPDATE",
        params(Param::uuid(player_id)));
    if (!rows) co_return fail(in_context(std::move(rows.error()), "lock inventory for equipment change"));
    std::optional<PersistedInventoryItem> chosen;
    const game_content::ItemDefinition* definition = nullptr;
    // The loop ends as soon as an item is chosen, so definition still belongs to that item
    // afterwards. A row that cannot be read fails the request, but rows behind the chosen one are
    // not looked at.
    for (std::size_t i = 0; i < rows->size() && !chosen; ++i) {
      auto item = inventory_item_from_row(rows->row(i), InventoryRead::LockedForChange);
      if (!item) co_return fail(std::move(item.error()));
      definition = wearable(content, item->item_id);
      if (definition) chosen = std::move(*item);
    }
    // "roll back equipment request without an equippable item": the caller rolls back.
    if (!chosen) co_return std::optional<EquipChange>();
    // The whole inventory row is deleted below and the equipment row has no quantity. Equipping
    // from a stack of 3 would lose 2 of them.
    if (chosen->quantity != 1) co_return fail("equippable inventory item quantity must be one");
    // wearable returns only items that have a slot, so the optional is filled whenever something
    // was chosen.
    const std::string& slot_name = *definition->equipment_slot;

    EquipChange change{chosen->slot, chosen->item_id, slot_name, std::nullopt};
    // The worn item has to be read before the upsert below overwrites it. No row means the slot is
    // empty, and previous_item_id then stays unset.
    auto current = co_await tx->query(
        "SELECT item_id FROM player_equipment WHERE player_id = $1 AND equipment_slot = $2 FOR UPDATE",
        params(Param::uuid(player_id), Param::text(slot_name)));
    if (!current) co_return fail(in_context(std::move(current.error()), "lock equipment slot"));
    if (current->size() > 0) {
      auto previous = current->row(0).text("item_id");
      if (!previous) co_return fail(in_context(std::move(previous.error()), "read current equipment item"));
      change.previous_item_id = std::move(*previous);
    }

    KS_CO_LET(slot, stored_slot(chosen->slot));
    // This must come before the worn item is returned, because that insert uses the same player
    // and slot, which together are the table's primary key.
    auto removed = co_await tx->query("DELETE FROM player_inventory WHERE player_id = $1 AND slot = $2",
                                      params(Param::uuid(player_id), Param::int2(slot)));
    if (!removed) co_return fail(in_context(std::move(removed.error()), "remove equipped item from inventory"));
    // One statement serves both cases: an empty equipment slot gets a new row, an occupied one has
    // its item replaced.
    auto equipped = co_await tx->query(
        "INSERT INTO player_equipment (player_id, equipment_slot, item_id) VALUES ($1, $2, $3) "
        "ON CONFLICT (player_id, equipment_slot) DO UPDATE SET item_id = EXCLUDED.item_id",
        params(Param::uuid(player_id), Param::text(slot_name), Param::text(chosen->item_id)));
    if (!equipped) co_return fail(in_context(std::move(equipped.error()), "save equipped item"));

    if (change.previous_item_id) {
      // These checks run after rows were already changed. That is fine because a failure makes
      // in_transaction undo the delete and the upsert as well.
      const auto* previous = content.item(*change.previous_item_id);
      if (!previous) co_return failf("equipped item {} is not in game content", text::quote(*change.previous_item_id));
      if (!previous->equipment_slot || *previous->equipment_slot != slot_name) {
        co_return fail("equipped item does not match its equipment slot");
      }
      // Equipment is stored without a quantity, so the returned item is written as a single piece.
      auto returned = co_await tx->query(
          "INSERT INTO player_inventory (player_id, slot, item_id, quantity) VALUES ($1, $2, $3, 1)",
          params(Param::uuid(player_id), Param::int2(slot), Param::text(*change.previous_item_id)));
      if (!returned) co_return fail(in_context(std::move(returned.error()), "return previous equipment to inventory"));
    }
    co_return std::optional<EquipChange>(std::move(change));
  };
  co_return co_await in_transaction<EquipChange>(*tx, body, "commit equipment change");
}

// Marks the object open, drops its loot on its own tile and raises the player's stat, all in one
// transaction. A failure in the last step therefore also closes the object again and removes the
// drops.
runtime::Task<Result<std::optional<OpenedWorldObject>>> GameDatabase::open_world_object(
    const Uuid& player_id, const game_content::WorldObjectDefinition& definition) const {
  auto tx = co_await Transaction::begin(*pool_);
  if (!tx) co_return fail(in_context(std::move(tx.error()), "begin world-object interaction transaction"));
  auto body = [&]() -> runtime::Task<Result<std::optional<OpenedWorldObject>>> {
    const Uuid object_id = game_content::stable_entity_id("object", definition.id);
    // Test and change are one statement. Of two requests arriving together only one can turn FALSE
    // into TRUE, so the loot is handed out once.
    auto opened = co_await tx->query(
        "UPDATE world_object_instances SET is_open = TRUE, updated_at = CURRENT_TIMESTAMP "
        "WHERE entity_id = $1 AND is_open = FALSE",
        params(Param::uuid(object_id)));
    if (!opened) co_return fail(in_context(std::move(opened.error()), "open world object"));
    // Opened before, by whoever: "roll back duplicate world-object interaction".
    if (opened->affected_rows() == 0) co_return std::optional<OpenedWorldObject>();

    OpenedWorldObject out;
    // Every drop lands on the object's tile, so the coordinates are converted once, and a value
    // out of range fails before any loot is inserted.
    KS_CO_LET(x, stored_tile(definition.position.tile_x, "drop tile X exceeds database range"));
    KS_CO_LET(y, stored_tile(definition.position.tile_y, "drop tile Y exceeds database range"));
    for (const auto& reward : definition.loot) {
      // Each reward becomes a drop of its own with a fresh id, even when two rewards name the same
      // item.
      PersistedGroundDrop drop{random_uuid_v4(), reward.item_id, reward.quantity, definition.zone_id,
                               definition.position.tile_x, definition.position.tile_y};
      auto spawned = co_await tx->query(
          "INSERT INTO ground_drops (entity_id, item_id, quantity, zone_id, tile_x, tile_y) "
          "VALUES ($1, $2, $3, $4, $5, $6)",
          params(Param::uuid(drop.entity_id), Param::text(drop.item_id), Param::int4(drop.quantity),
                 Param::text(drop.zone_id), Param::int4(x), Param::int4(y)));
      if (!spawned) co_return fail(in_context(std::move(spawned.error()), "spawn world-object loot"));
      // The drop is moved away only after the insert has used its fields.
      out.drops.push_back(std::move(drop));
    }
    // The stored value comes back, so the world shows exactly what was stored.
    auto awarded = co_await tx->query(
        "UPDATE character_stats SET value = value + $3 WHERE player_id = $1 AND stat_id = $2 RETURNING value",
        params(Param::uuid(player_id), Param::text(definition.stat_reward.stat_id),
               Param::int8(definition.stat_reward.amount)));
    if (!awarded) co_return fail(in_context(std::move(awarded.error()), "award world-object exploration stat"));
    // The update creates no row, so a character without this stat gives an empty result. Failing
    // here keeps the object closed rather than opening it without the reward.
    if (awarded->size() != 1) co_return fail("character is missing the rewarded stat");
    auto value = awarded->row(0).int8("value");
    if (!value) co_return fail(in_context(std::move(value.error()), "award world-object exploration stat"));
    out.stat_value = *value;
    co_return std::optional<OpenedWorldObject>(std::move(out));
  };
  co_return co_await in_transaction<OpenedWorldObject>(*tx, body, "commit world-object interaction");
}

// Adds the drop to a copy of the inventory in memory, then replaces the stored rows with that copy
// and deletes the drop. The copy is also the answer, so the caller sees the inventory as it was
// saved.
runtime::Task<Result<std::optional<std::vector<PersistedInventoryItem>>>> GameDatabase::pickup_ground_drop(
    const Uuid& player_id, const Uuid& entity_id, const game_content::ItemDefinition& item,
    std::uint16_t capacity) const {
  using Inventory = std::vector<PersistedInventoryItem>;
  auto tx = co_await Transaction::begin(*pool_);
  if (!tx) co_return fail(in_context(std::move(tx.error()), "begin ground-drop pickup transaction"));
  auto body = [&]() -> runtime::Task<Result<std::optional<Inventory>>> {
    // The lock on the drop is held until the transaction ends, so two players cannot both take it.
    auto drop = co_await tx->query("SELECT item_id, quantity FROM ground_drops WHERE entity_id = $1 FOR UPDATE",
                                   params(Param::uuid(entity_id)));
    if (!drop) co_return fail(in_context(std::move(drop.error()), "lock ground drop for pickup"));
    // Picked up by someone else: "roll back pickup of missing ground drop".
    if (drop->size() == 0) co_return std::optional<Inventory>();
    const Row row = drop->row(0);
    auto item_id = row.text("item_id");
    if (!item_id) co_return fail(in_context(std::move(item_id.error()), "read ground-drop item ID"));
    // The caller supplies the item definition, but the stored row says what really lies there. A
    // mismatch would put the wrong item into the inventory.
    if (*item_id != item.id) co_return fail("ground drop item does not match game content");
    KS_CO_LET(stored_quantity, row.int4("quantity"));
    // 65535 is the largest quantity that passes. Without the check, 65536 would become 0 in the
    // cast below.
    if (stored_quantity < 0 || stored_quantity > std::numeric_limits<std::uint16_t>::max()) {
      co_return fail("ground-drop quantity is outside the supported range");
    }
    const auto quantity = static_cast<std::uint16_t>(stored_quantity);

    auto rows = co_await tx->query(
        "SELECT slot, item_id, quantity FROM player_inventory WHERE player_id = $1 ORDER BY slot FOR UPDATE",
        params(Param::uuid(player_id)));
    if (!rows) co_return fail(in_context(std::move(rows.error()), "lock player inventory for pickup"));
    Inventory inventory;
    inventory.reserve(rows->size() + 1);
    for (std::size_t i = 0; i < rows->size(); ++i) {
      auto entry = inventory_item_from_row(rows->row(i), InventoryRead::LockedForChange);
      if (!entry) co_return fail(std::move(entry.error()));
      inventory.push_back(std::move(*entry));
    }
    // Not all of it fits: "roll back pickup because inventory is full".
    if (!add_to_inventory(inventory, capacity, item, quantity)) co_return std::optional<Inventory>();

    // The old rows must go first, because the new ones reuse their slots and would collide with
    // the primary key.
    auto cleared = co_await tx->query("DELETE FROM player_inventory WHERE player_id = $1", params(Param::uuid(player_id)));
    if (!cleared) co_return fail(in_context(std::move(cleared.error()), "replace inventory after pickup"));
    for (const auto& entry : inventory) {
      // A slot out of range is found only after the rows were deleted; the rollback brings them
      // back.
      KS_CO_LET(slot, stored_slot(entry.slot));
      auto saved = co_await tx->query(
          "INSERT INTO player_inventory (player_id, slot, item_id, quantity) VALUES ($1, $2, $3, $4)",
          params(Param::uuid(player_id), Param::int2(slot), Param::text(entry.item_id), Param::int4(entry.quantity)));
      if (!saved) co_return fail(in_context(std::move(saved.error()), "save inventory slot after pickup"));
    }
    // The drop disappears in the same commit that saves the inventory, so the item can be neither
    // lost nor doubled.
    auto removed = co_await tx->query("DELETE FROM ground_drops WHERE entity_id = $1", params(Param::uuid(entity_id)));
    if (!removed) co_return fail(in_context(std::move(removed.error()), "remove picked-up ground drop"));
    co_return std::optional<Inventory>(std::move(inventory));
  };
  co_return co_await in_transaction<Inventory>(*tx, body, "commit ground-drop pickup");
}

// Only updates a row that is already there and answers false when the zone has none. A single
// statement is atomic by itself, so no transaction is opened.
runtime::Task<Result<bool>> GameDatabase::replace_zone_resize_recovery(const zone::ZoneDefinition& zone) const {
  constexpr std::string_view kContext = "store saved zone definition for recovery";
  // The same compact form a resize stores.
  json::Writer writer(json::Layout::Compact);
  zone.serialize(writer);
  const std::string definition = writer.take();
  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(in_context(std::move(conn.error()), kContext));
  auto updated = co_await (*conn)->query(
      "UPDATE zone_resize_recovery SET definition_json = $2, updated_at = CURRENT_TIMESTAMP WHERE zone_id = $1",
      params(Param::text(zone.id), Param::text(definition)));
  if (!updated) co_return fail(in_context(std::move(updated.error()), kContext));
  co_return updated->affected_rows() > 0;
}

// Deleting a row that does not exist also counts as success, so the call can be repeated.
runtime::Task<Status> GameDatabase::clear_zone_resize_recovery(std::string_view zone_id) const {
  constexpr std::string_view kContext = "clear recovered zone definition";
  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(in_context(std::move(conn.error()), kContext));
  auto deleted = co_await (*conn)->query("DELETE FROM zone_resize_recovery WHERE zone_id = $1",
                                         params(Param::text(zone_id)));
  if (!deleted) co_return fail(in_context(std::move(deleted.error()), kContext));
  co_return ok();
}

}  // namespace kestrove::server::database
