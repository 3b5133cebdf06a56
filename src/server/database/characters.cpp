// A signed-in account's character: found, or created on the spawn tile, then loaded.

#include <array>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "server/database/connection.hpp"
#include "server/database/game_database.hpp"

namespace kestrove::server::database {

namespace {

// Usernames of accounts carried over from before usernames existed start with this; their
// characters get the generated name the schema gave the characters of that time.
constexpr std::string_view kLegacyUsernamePrefix = "legacy_";
constexpr std::string_view kGeneratedNamePrefix = "Wanderer-";
// Hexadecimal digits of the player ID in a generated name.
constexpr std::size_t kGeneratedNameDigits = 6;

constexpr std::string_view kLockUsernameSql =
    "SELECT username FROM accounts WHERE account_id = $1 AND email_verified_at IS NOT NULL AND disabled_at IS NULL "
    "FOR UPDATE";
constexpr std::string_view kDefaultCharacterSql =
    "SELECT player_id FROM account_characters WHERE account_id = $1 ORDER BY is_default DESC, created_at, player_id "
    "LIMIT 1";

// The first digits of the player ID without its hyphens, lower case as UUIDs are written.
std::string display_name_for(std::string_view username, const Uuid& player_id) {
  if (username.substr(0, kLegacyUsernamePrefix.size()) != kLegacyUsernamePrefix) return std::string(username);
  std::string hex;
  for (char c : player_id.to_string()) {
    if (c != '-') hex.push_back(c);
  }
  return std::string(kGeneratedNamePrefix) + hex.substr(0, kGeneratedNameDigits);
}

struct SpawnColumns {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

// Everything of the lookup after BEGIN; the caller commits or rolls back.
runtime::Task<Result<Uuid>> find_or_create(Transaction& tx, const zone::ZoneDefinition& zone,
                                           const game_content::GameContent& content, const Uuid& account_id,
                                           SpawnColumns spawn) {
  auto account = co_await tx.query(kLockUsernameSql, params(Param::uuid(account_id)));
  if (!account) co_return fail(in_context(std::move(account.error()), "lock authenticated account"));
  if (account->size() == 0) co_return fail("authenticated account does not exist");
  auto username = account->row(0).text("username");
  if (!username) co_return fail(in_context(std::move(username.error()), "lock authenticated account"));

  auto existing = co_await tx.query(kDefaultCharacterSql, params(Param::uuid(account_id)));
  if (!existing) co_return fail(in_context(std::move(existing.error()), "find account's default character"));
  if (existing->size() > 0) {
    auto id = existing->row(0).uuid("player_id");
    if (!id) co_return fail(in_context(std::move(id.error()), "find account's default character"));
    co_return *id;
  }

  // The new character's rows go out together: one round trip, not one per row, on a first
  // sign-in's way in. Each row's error keeps its own phrase.
  const Uuid player_id = random_uuid_v4();
  const std::string display_name = display_name_for(*username, player_id);
  std::vector<Statement> rows;
  std::vector<std::string> phrases;
  rows.push_back(Statement{"INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) VALUES ($1, $2, $3, $4)",
                           params(Param::uuid(player_id), Param::text(zone.id), Param::int4(spawn.x), Param::int4(spawn.y))});
  phrases.emplace_back("create authenticated character position");
  rows.push_back(Statement{"INSERT INTO character_profiles (player_id, display_name) VALUES ($1, $2)",
                           params(Param::uuid(player_id), Param::text(display_name))});
  phrases.emplace_back("create authenticated character profile");
  for (const auto& stat : content.stats) {
    rows.push_back(Statement{"INSERT INTO character_stats (player_id, stat_id, value) VALUES ($1, $2, $3)",
                             params(Param::uuid(player_id), Param::text(stat.id), Param::int8(stat.starting_value))});
    phrases.push_back(fmt::format("initialize character stat {}", text::quote(stat.id)));
  }
  rows.push_back(Statement{"INSERT INTO account_characters (account_id, player_id, is_default) VALUES ($1, $2, TRUE)",
                           params(Param::uuid(account_id), Param::uuid(player_id))});
  phrases.emplace_back("link new character to authenticated account");
  auto results = co_await tx.connection().pipeline(std::move(rows));
  if (!results) co_return fail(in_context(std::move(results.error()), phrases.front()));
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (!(*results)[i]) co_return fail(in_context(std::move((*results)[i].error()), phrases[i]));
  }
  co_return player_id;
}

}  // namespace

runtime::Task<Result<Uuid>> GameDatabase::load_or_create_default_character(const zone::ZoneDefinition& zone,
                                                                           const game_content::GameContent& content,
                                                                           const Uuid& account_id) const {
  // Checked on every join, before the database is touched: a spawn the tile columns cannot hold
  // would make a new character impossible to store.
  KS_CO_LET(x, stored_tile(zone.spawn.tile_x, "zone spawn X exceeds database range"));
  KS_CO_LET(y, stored_tile(zone.spawn.tile_y, "zone spawn Y exceeds database range"));

  auto tx = co_await Transaction::begin(*pool_);
  if (!tx) co_return fail(in_context(std::move(tx.error()), "begin authenticated character lookup"));
  auto player = co_await find_or_create(*tx, zone, content, account_id, SpawnColumns{x, y});
  // On failure nothing of a half-made character stays.
  co_return co_await tx->finish(std::move(player), "commit authenticated character lookup");
}

namespace {

constexpr std::string_view kProfileSql = "SELECT display_name FROM character_profiles WHERE player_id = $1";
constexpr std::string_view kPositionSql = "SELECT zone_id, tile_x, tile_y FROM player_positions WHERE player_id = $1";
constexpr std::string_view kStatsSql = "SELECT stat_id, value FROM character_stats WHERE player_id = $1 ORDER BY stat_id";
constexpr std::string_view kInventorySql =
    "SELECT slot, item_id, quantity FROM player_inventory WHERE player_id = $1 ORDER BY slot";
constexpr std::string_view kEquipmentSql =
    "SELECT equipment_slot, item_id FROM player_equipment WHERE player_id = $1 ORDER BY equipment_slot";
// What each of load_character's reads is called in its error, in their order.
constexpr std::array<std::string_view, 5> kLoadCharacterPhrases = {
    "load character profile", "load character position", "load character stats", "load player inventory",
    "load player equipment"};

// The character's stored zone and tile from the position read, into `character`.
Status position_from(const QueryResult& position, PersistedCharacter& character) {
  if (position.size() != 1) return fail(in_context(Error(std::string(kNoRow)), "load character position"));
  const Row row = position.row(0);
  auto x = row.int4("tile_x");
  if (!x) return fail(in_context(std::move(x.error()), "read character tile X"));
  const auto tile_x = KS_TRY(nonnegative_tile(*x, "character tile X"));
  auto y = row.int4("tile_y");
  if (!y) return fail(in_context(std::move(y.error()), "read character tile Y"));
  const auto tile_y = KS_TRY(nonnegative_tile(*y, "character tile Y"));
  auto zone_id = row.text("zone_id");
  if (!zone_id) return fail(in_context(std::move(zone_id.error()), "read character zone ID"));
  character.tile_x = tile_x;
  character.tile_y = tile_y;
  character.zone_id = std::move(*zone_id);
  return ok();
}

// The character's stored zone and tile, into `character`.
runtime::Task<Status> read_position(Connection& conn, PersistedCharacter& character) {
  auto position = co_await conn.query(kPositionSql, params(Param::uuid(character.player_id)));
  if (!position) co_return fail(in_context(std::move(position.error()), "load character position"));
  co_return position_from(*position, character);
}

}  // namespace

runtime::Task<Status> GameDatabase::reload_character_position(PersistedCharacter& character) const {
  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(in_context(std::move(conn.error()), "load character position"));
  co_return co_await read_position(**conn, character);
}

runtime::Task<Result<PersistedCharacter>> GameDatabase::load_character(const Uuid& player_id) const {
  PersistedCharacter character;
  character.player_id = player_id;
  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(in_context(std::move(conn.error()), "load character profile"));

  // The five reads go out together: one round trip, not five, on a sign-in's way in.
  std::vector<Statement> reads;
  reads.push_back(Statement{kProfileSql, params(Param::uuid(player_id))});
  reads.push_back(Statement{kPositionSql, params(Param::uuid(player_id))});
  reads.push_back(Statement{kStatsSql, params(Param::uuid(player_id))});
  reads.push_back(Statement{kInventorySql, params(Param::uuid(player_id))});
  reads.push_back(Statement{kEquipmentSql, params(Param::uuid(player_id))});
  auto results = co_await (*conn)->pipeline(std::move(reads));
  if (!results) co_return fail(in_context(std::move(results.error()), "load character profile"));
  for (std::size_t i = 0; i < kLoadCharacterPhrases.size(); ++i) {
    if (!(*results)[i]) co_return fail(in_context(std::move((*results)[i].error()), kLoadCharacterPhrases[i]));
  }
  const QueryResult& profile = *(*results)[0];
  if (profile.size() != 1) co_return fail(in_context(Error(std::string(kNoRow)), "load character profile"));
  auto name = profile.row(0).text("display_name");
  if (!name) co_return fail(in_context(std::move(name.error()), "read character display name"));
  character.display_name = std::move(*name);

  KS_CO_CHECK(position_from(*(*results)[1], character));
  character.stats = KS_CO_TRY(read_each_row(*(*results)[2], stat_from_row));
  character.inventory = KS_CO_TRY(read_each_row(
      *(*results)[3], [](const Row& row) { return inventory_item_from_row(row, InventoryRead::LoadingCharacter); }));
  character.equipment = KS_CO_TRY(read_each_row(*(*results)[4], equipment_from_row));
  co_return character;
}

}  // namespace kestrove::server::database
