// The shared record operations, and the row mappings on rows the constraints would not allow.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/database/connection.hpp"
#include "server/database/game_database.hpp"
#include "server/database/records.hpp"
#include "server/test_database.hpp"

namespace kestrove::server::database {
namespace {

using game_content::ItemDefinition;
using test::make_runtime;

TEST(Records, NonnegativeTileKeepsZeroAndUpAndNamesANegativeOne) {
  EXPECT_EQ(nonnegative_tile(0, "drop tile Y"), 0u);
  EXPECT_EQ(nonnegative_tile(2147483647, "drop tile Y"), 2147483647u);
  auto r = nonnegative_tile(-1, "drop tile Y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "saved drop tile Y is negative");
  EXPECT_EQ(r.error().depth(), 2u);  // over the conversion's own error
  EXPECT_EQ(stored_tile(2147483647, "too far"), 2147483647);
  EXPECT_EQ(stored_tile(2147483648u, "too far").error().chain(), "too far");
}

ItemDefinition item(std::string id, bool stackable, std::uint16_t max_stack) {
  ItemDefinition d;
  d.id = std::move(id);
  d.stackable = stackable;
  d.max_stack = max_stack;
  return d;
}

TEST(Records, AddToInventoryTopsUpStacksThenFillsTheLowestFreeSlots) {
  using Inv = std::vector<PersistedInventoryItem>;
  const ItemDefinition mushroom = item("mushroom", true, 20);
  const ItemDefinition staff = item("staff", false, 1);
  struct Case {
    const char* name;
    Inv before;
    std::uint16_t capacity;
    const ItemDefinition* what;
    std::uint16_t quantity;
    bool fits;
    Inv after;
  };
  const std::vector<Case> cases = {
      {"tops up, then two new stacks", {{"mushroom", 0, 18}, {"stone", 1, 1}}, 4, &mushroom, 25, true,
       {{"mushroom", 0, 20}, {"stone", 1, 1}, {"mushroom", 2, 20}, {"mushroom", 3, 3}}},
      {"no room for the last units: the part that fit stays, unsorted",
       {{"stone", 1, 1}, {"mushroom", 0, 18}}, 3, &mushroom, 25, false,
       {{"stone", 1, 1}, {"mushroom", 0, 20}, {"mushroom", 2, 20}}},
      {"non-stacking items take one slot each", {{"stone", 1, 1}}, 5, &staff, 3, true,
       {{"staff", 0, 1}, {"stone", 1, 1}, {"staff", 2, 1}, {"staff", 3, 1}}},
      {"quantity 0 only sorts", {{"stone", 3, 1}, {"stone", 1, 1}}, 0, &mushroom, 0, true,
       {{"stone", 1, 1}, {"stone", 3, 1}}},
      {"an overfull stack takes nothing and the next one does", {{"mushroom", 0, 25}, {"mushroom", 1, 10}}, 2,
       &mushroom, 5, true, {{"mushroom", 0, 25}, {"mushroom", 1, 15}}},
      {"no capacity", {}, 0, &staff, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inv inv = c.before;
    EXPECT_EQ(add_to_inventory(inv, c.capacity, *c.what, c.quantity), c.fits);
    EXPECT_EQ(inv, c.after);
  }
}

// Rows that only writers outside the server could store: the checks are dropped first.
TEST(Records, HostileRowsFailTheLoadWithTheirOwnTexts) {
  struct Case {
    const char* name;
    const char* row;
    const char* message;
  };
  const Case cases[] = {
      {"negative NPC tile",
       "INSERT INTO npc_instances (entity_id, npc_type_id, zone_id, tile_x, tile_y, health) "
       "VALUES (gen_random_uuid(), 'guard', 'meadow', -1, 0, 3)",
       "saved NPC tile X is negative"},
      {"negative object tile",
       "INSERT INTO world_object_instances (entity_id, object_type_id, zone_id, tile_x, tile_y) "
       "VALUES (gen_random_uuid(), 'chest', 'meadow', 0, -5)",
       "saved object tile Y is negative"},
      {"drop quantity above 65535",
       "INSERT INTO ground_drops (entity_id, item_id, quantity, zone_id, tile_x, tile_y) "
       "VALUES (gen_random_uuid(), 'stone', 70000, 'meadow', 0, 0)",
       "saved drop quantity is outside the supported range"},
      {"negative drop quantity",
       "INSERT INTO ground_drops (entity_id, item_id, quantity, zone_id, tile_x, tile_y) "
       "VALUES (gen_random_uuid(), 'stone', -2, 'meadow', 0, 0)",
       "saved drop quantity is outside the supported range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KS_REQUIRE_DATABASE(db);
    auto rt = make_runtime();
    auto r = rt->block_on([](test::TestDatabase& db, const char* row) -> runtime::Task<Result<PersistedWorld>> {
      KS_CO_AWAIT_LET(game, GameDatabase::connect(db.url()));
      for (const char* t : {"npc_instances", "world_object_instances", "ground_drops"}) {
        db.session().exec(std::string("ALTER TABLE ") + t + " DROP CONSTRAINT IF EXISTS " + t + "_tile_x_check");
        db.session().exec(std::string("ALTER TABLE ") + t + " DROP CONSTRAINT IF EXISTS " + t + "_tile_y_check");
      }
      db.session().exec("ALTER TABLE ground_drops DROP CONSTRAINT ground_drops_quantity_check");
      db.session().exec(row);
      co_return co_await game.load_world("meadow");
    }(db, c.row));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
}

TEST(Records, InventoryRowsReadTheirQuantityWithTheReadersText) {
  KS_REQUIRE_DATABASE(db);
  auto rt = make_runtime();
  rt->block_on([](const std::string& url) -> runtime::Task<void> {
    ConnectOptions options{.url = url};
    auto conn = co_await Connection::open(options);
    CO_ASSERT_OK(conn);
    auto rows = co_await (*conn)->query(
        "SELECT 3::SMALLINT AS slot, 'stone' AS item_id, 70000 AS quantity UNION ALL "
        "SELECT -1::SMALLINT, 'stone', 1 UNION ALL SELECT 4::SMALLINT, 'stone', 9");
    CO_ASSERT_OK(rows);
    EXPECT_EQ(inventory_item_from_row(rows->row(0), InventoryRead::LoadingCharacter).error().display(),
              "saved inventory quantity is outside the supported range");
    EXPECT_EQ(inventory_item_from_row(rows->row(0), InventoryRead::LockedForChange).error().display(),
              "inventory quantity is outside the supported range");
    EXPECT_EQ(inventory_item_from_row(rows->row(1), InventoryRead::LoadingCharacter).error().display(),
              "saved inventory slot is negative");
    EXPECT_EQ(inventory_item_from_row(rows->row(2), InventoryRead::LoadingCharacter),
              (PersistedInventoryItem{"stone", 4, 9}));
    // A column of another type fails under the reading's own phrase.
    auto stat = co_await (*conn)->query("SELECT 'hp' AS stat_id, 5 AS value");
    CO_ASSERT_OK(stat);
    EXPECT_EQ(stat_from_row(stat->row(0)).error().chain(), "read stat value: column \"value\" is INTEGER, not BIGINT");
  }(db.url()));
}

}  // namespace
}  // namespace kestrove::server::database
