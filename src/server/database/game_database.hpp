#pragma once
// The server's handle on its PostgreSQL game-state database: the connection pool, opened with the
// schema brought up to date, and the operations the server runs on it. Copies share the pool.
//
// Every operation is a task on the server's runtime; arguments passed by reference must outlive
// the await. Operations that change several rows run as one transaction: stored whole or not at
// all, each statement's failure named by its own phrase.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "content/game_content/game_content.hpp"
#include "platform/runtime/task.hpp"
#include "server/database/accounts.hpp"
#include "server/database/pool.hpp"
#include "server/database/records.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::server::database {

class GameDatabase {
 public:
  // Opens the pool (a first connection included) and applies the embedded migrations.
  // Errors: "connect to the PostgreSQL game-state database" or "apply PostgreSQL game-state
  // migrations", each over its cause; a connection string's password never appears in them.
  static runtime::Task<Result<GameDatabase>> connect(std::string database_url, PoolSettings settings = {});

  ConnectionPool& pool() const noexcept { return *pool_; }

  // The zone definition a resize stored for this zone, as zone JSON, if there is one.
  runtime::Task<Result<std::optional<std::string>>> load_zone_resize_recovery(std::string_view zone_id) const;

  // Gives the content's NPCs and world objects of this zone their instance rows and every
  // character a row for every content stat, leaving existing rows as they are. One transaction.
  runtime::Task<Status> seed_static_world(const zone::ZoneDefinition& zone, const game_content::GameContent& content) const;

  // The zone's NPC, world-object and ground-drop rows, each list in database order.
  runtime::Task<Result<PersistedWorld>> load_world(std::string_view zone_id) const;

  // Stores the positions in one transaction (a player listed twice keeps the last position; a
  // player without a row is skipped). An empty list succeeds without touching the database.
  runtime::Task<Status> save_player_positions(std::span<const PositionUpdate> updates) const;

  // Checks that every saved tile of the zone, in every position table, lies inside the resized
  // zone once shifted by (dx, dy), shifts them, and stores the resized zone for recovery; one
  // transaction.
  runtime::Task<Status> shift_zone_tile_positions(const zone::ZoneDefinition& zone,
                                                  std::array<std::int32_t, 2> content_shift) const;

  // ---- accounts and characters (sign-in) ----

  // The stored administrator right of an enabled account, outside any transaction. An account
  // without a row (gone, or disabled since its ticket was consumed) is an error, not false.
  // Error: "look up game admin status".
  runtime::Task<Result<bool>> account_is_game_admin(const Uuid& account_id) const;

  // Whether the account is still enabled with the session version read at sign-in, and its
  // administrator right as stored now: one statement. Error: "validate active game account
  // session".
  runtime::Task<Result<AccountSessionCheck>> game_session_is_current(const AccountSession& session) const;
  // The same check for many sessions in one statement: one answer per session, in their order
  // (a session listed twice gets the same answer twice). An empty list succeeds without touching
  // the database. Error: "validate active game account sessions".
  runtime::Task<Result<std::vector<AccountSessionCheck>>> game_sessions_are_current(
      std::span<const AccountSession> sessions) const;

  // The account's default character (the `is_default` link, else the oldest), created in one
  // transaction on the zone's spawn tile when the account has none. The spawn is checked against
  // the tile columns first, on every call. Errors: "zone spawn X exceeds database range", "zone
  // spawn Y exceeds database range", "begin authenticated character lookup", "lock authenticated
  // account", "authenticated account does not exist", "find account's default character",
  // "create authenticated character position", "create authenticated character profile",
  // "initialize character stat \"<id>\"", "link new character to authenticated account", "commit
  // authenticated character lookup".
  runtime::Task<Result<Uuid>> load_or_create_default_character(const zone::ZoneDefinition& zone,
                                                               const game_content::GameContent& content,
                                                               const Uuid& account_id) const;

  // A character from its profile, position, stats (by stat ID), inventory (by slot) and equipment
  // (by slot name): five statements, each on its own. Errors: "load character profile", "read
  // character display name", "load character position", "read character tile X/Y", "saved
  // character tile X/Y is negative", "read character zone ID", "load character stats", "load
  // player inventory", "load player equipment", or a row mapper's error.
  runtime::Task<Result<PersistedCharacter>> load_character(const Uuid& player_id) const;
  // The character's stored zone and tile read again into `character` (the statement and errors of
  // load_character's position step).
  runtime::Task<Status> reload_character_position(PersistedCharacter& character) const;

  // ---- game actions (gameplay.cpp); each one transaction, rows locked before they change ----

  // Equips the first stored inventory row (by slot) whose item the content can wear: the item
  // leaves its slot for its equipment slot, and what that equipment slot held comes back into the
  // freed inventory slot with quantity 1. None (rolled back) when no row is equippable. The change
  // is returned as the rows saw it, so the world applies exactly what was stored. Errors: "begin
  // equipment transaction", "lock inventory for equipment change", "equippable inventory item
  // quantity must be one", "lock equipment slot", "read current equipment item", "inventory slot
  // exceeds database range", "remove equipped item from inventory", "save equipped item",
  // "equipped item \"<id>\" is not in game content", "equipped item does not match its equipment
  // slot", "return previous equipment to inventory", "commit equipment change".
  runtime::Task<Result<std::optional<EquipChange>>> equip_first_available(const Uuid& player_id,
                                                                          const game_content::GameContent& content) const;

  // Opens the object at most once: its loot becomes ground drops on the definition's tile (the
  // caller sets it to the object's current tile) and the player's reward stat rises. None (rolled
  // back) when the object was open already. Errors: "begin world-object interaction transaction",
  // "open world object", "drop tile X/Y exceeds database range", "spawn world-object loot",
  // "award world-object exploration stat", "character is missing the rewarded stat", "commit
  // world-object interaction".
  runtime::Task<Result<std::optional<OpenedWorldObject>>> open_world_object(
      const Uuid& player_id, const game_content::WorldObjectDefinition& definition) const;

  // Moves the whole drop into the player's inventory (stacks topped up first) and deletes it; the
  // player's complete new inventory, or none (rolled back) when the drop row is gone or the
  // quantity does not fit. Errors: "begin ground-drop pickup transaction", "lock ground drop for
  // pickup", "read ground-drop item ID", "ground drop item does not match game content",
  // "ground-drop quantity is outside the supported range", "lock player inventory for pickup",
  // "replace inventory after pickup", "inventory slot exceeds database range", "save inventory
  // slot after pickup", "remove picked-up ground drop", "commit ground-drop pickup".
  runtime::Task<Result<std::optional<std::vector<PersistedInventoryItem>>>> pickup_ground_drop(
      const Uuid& player_id, const Uuid& entity_id, const game_content::ItemDefinition& item,
      std::uint16_t capacity) const;

  // ---- scene saves (gameplay.cpp) ----

  // When the zone has a resize recovery row, replaces its definition with this one (the zone about
  // to be written to its file) and answers true; false when there is no row. Error: "store saved
  // zone definition for recovery".
  runtime::Task<Result<bool>> replace_zone_resize_recovery(const zone::ZoneDefinition& zone) const;
  // Deletes the zone's resize recovery row. Error: "clear recovered zone definition".
  runtime::Task<Status> clear_zone_resize_recovery(std::string_view zone_id) const;

 private:
  explicit GameDatabase(std::shared_ptr<ConnectionPool> pool) : pool_(std::move(pool)) {}
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace kestrove::server::database
