/*
 * Keeps a zone's saved entities in PostgreSQL: it migrates the schema when the pool opens, seeds
 * and loads a zone's rows, stores player tiles in batches and moves saved tiles when a zone is
 * resized. The state the operations share is the pool; each one leases a connection or opens a
 * transaction on it. Work of many statements runs in an inner coroutine whose status goes to the
 * transaction's finish, while the position batch sends its own BEGIN and COMMIT in one pipeline.
 * Failures gain a phrase for the step that failed on their way out. A resize leaves behind a zone
 * definition that can be read back later.
 */
#include "server/database/game_database.hpp"

#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"
#include "server/database/migrations.hpp"

namespace kestrove::server::database {

namespace {

// The tables that hold saved tiles, in the order a resize checks and shifts them, with their
// statements written out: table names are never built from input.
struct PositionTable {
  // Used only in the error messages; the statements carry the table name in their own text.
  std::string_view name;
  std::string_view outside_sql;  // $1 zone, $2 dx, $3 dy, $4 width, $5 height (all BIGINT)
  std::string_view shift_sql;    // $1 zone, $2 dx, $3 dy (INTEGER)
};

// Adjacent string literals join at compile time, so each table gets a constant statement. The
// stored tile is widened to BIGINT before the shift is added, so a tile near the INTEGER limit
// gives a large sum instead of an overflow error. With dx 5 and width 100, a tile at x 94 lands on
// 99 and passes, while one at 95 lands on 100 and counts as outside.
#define KESTROVE_OUTSIDE_SQL(table)                                                                  \
  "SELECT EXISTS (SELECT 1 FROM " table                                                             \
  " WHERE zone_id = $1 AND (tile_x::BIGINT + $2 < 0 OR tile_y::BIGINT + $3 < 0 OR tile_x::BIGINT + $2 >= $4" \
  " OR tile_y::BIGINT + $3 >= $5)) AS outside"

constexpr PositionTable kPositionTables[] = {
    {"player_positions", KESTROVE_OUTSIDE_SQL("player_positions"),
     "UPDATE player_positions SET tile_x = tile_x + $2, tile_y = tile_y + $3, updated_at = CURRENT_TIMESTAMP "
     "WHERE zone_id = $1"},
    {"npc_instances", KESTROVE_OUTSIDE_SQL("npc_instances"),
     "UPDATE npc_instances SET tile_x = tile_x + $2, tile_y = tile_y + $3, updated_at = CURRENT_TIMESTAMP "
     "WHERE zone_id = $1"},
    {"world_object_instances", KESTROVE_OUTSIDE_SQL("world_object_instances"),
     "UPDATE world_object_instances SET tile_x = tile_x + $2, tile_y = tile_y + $3, updated_at = CURRENT_TIMESTAMP "
     "WHERE zone_id = $1"},
    // Ground drops have no update time.
    {"ground_drops", KESTROVE_OUTSIDE_SQL("ground_drops"),
     "UPDATE ground_drops SET tile_x = tile_x + $2, tile_y = tile_y + $3 WHERE zone_id = $1"},
};
#undef KESTROVE_OUTSIDE_SQL

// One statement for the whole batch: the rows travel as four parallel arrays.
constexpr std::string_view kSavePositionsSql =
    "UPDATE player_positions AS p SET zone_id = u.zone_id, tile_x = u.tile_x, tile_y = u.tile_y, "
    "updated_at = CURRENT_TIMESTAMP "
    "FROM unnest($1::UUID[], $2::TEXT[], $3::INTEGER[], $4::INTEGER[]) AS u (player_id, zone_id, tile_x, tile_y) "
    "WHERE p.player_id = u.player_id";

// What failed when a statement of the position batch failed, statement by statement.
constexpr std::array<std::string_view, 3> kSaveBatchPhrases = {
    "begin player-position persistence batch", "persist player movement", "commit player-position persistence batch"};

// Runs one query bound to a zone and maps each row with `map`. Failures to get a connection or to
// run the statement carry `context`; a row that fails to map returns the mapper's error without
// it. The string views are used after suspension points, so the caller's text must live until the
// await ends.
template <class T, class F>
runtime::Task<Result<std::vector<T>>> read_rows(ConnectionPool& pool, std::string_view sql, std::string_view zone_id,
                                               std::string_view context, F map) {
  auto conn = co_await pool.acquire();
  if (!conn) co_return fail(std::move(conn.error()).context(std::string(context)));
  auto rows = co_await (*conn)->query(sql, params(Param::text(zone_id)));
  if (!rows) co_return fail(std::move(rows.error()).context(std::string(context)));
  // Mapping finishes before the result and the connection, both locals here, are destroyed, so
  // `map` must return values that own their data rather than views into the row.
  co_return read_each_row(*rows, map);
}

}  // namespace

runtime::Task<Result<GameDatabase>> GameDatabase::connect(std::string database_url, PoolSettings settings) {
  auto pool = co_await ConnectionPool::open(std::move(database_url), settings);
  if (!pool) co_return fail(std::move(pool.error()).context("connect to the PostgreSQL game-state database"));
  {
    // The inner block ends the lease on this connection before the pool is moved into the new
    // handle. A failed migration returns from here, so no caller gets a handle on a schema that
    // was not brought up to date.
    auto conn = co_await (*pool)->acquire();
    if (!conn) co_return fail(std::move(conn.error()).context("apply PostgreSQL game-state migrations"));
    auto migrated = co_await apply_migrations(**conn, embedded_migrations());
    if (!migrated) co_return fail(std::move(migrated.error()).context("apply PostgreSQL game-state migrations"));
  }
  co_return GameDatabase(std::move(*pool));
}

runtime::Task<Result<std::optional<std::string>>> GameDatabase::load_zone_resize_recovery(std::string_view zone_id) const {
  constexpr std::string_view kContext = "load recovered zone definition";
  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(std::move(conn.error()).context(std::string(kContext)));
  auto rows = co_await (*conn)->query("SELECT definition_json FROM zone_resize_recovery WHERE zone_id = $1",
                                      params(Param::text(zone_id)));
  if (!rows) co_return fail(std::move(rows.error()).context(std::string(kContext)));
  // No stored definition is a normal answer, given as an empty optional rather than an error. It
  // also has to be ruled out before row 0 is read. More than one row cannot occur, because the
  // upsert on zone_id in shift_zone_tile_positions needs that column to be unique.
  if (rows->size() == 0) co_return std::optional<std::string>();
  auto text = rows->row(0).text("definition_json");
  if (!text) co_return fail(std::move(text.error()).context(std::string(kContext)));
  co_return std::optional<std::string>(std::move(*text));
}

// Can be repeated at will: entity ids are derived from the content ids, so a second run meets the
// same keys and ON CONFLICT DO NOTHING keeps the rows already there, with whatever tile or health
// they have since gained.
runtime::Task<Status> GameDatabase::seed_static_world(const zone::ZoneDefinition& zone,
                                                      const game_content::GameContent& content) const {
  auto tx = co_await Transaction::begin(*pool_);
  if (!tx) co_return fail(std::move(tx.error()).context("begin static world seeding transaction"));
  // A new content stat is added to every character: on a large database that outlasts the limit
  // of a player's request by far.
  Status lengthened = co_await tx->lengthen_statement_limit(kTableWideStatementTimeout);
  if (!lengthened) co_return fail(std::move(lengthened.error()).context("begin static world seeding transaction"));
  // A coroutine of its own, so that every early co_return inside it yields a status for finish
  // below instead of leaving the function with the transaction unfinished. It captures by
  // reference and is kept in a named local, because the captures must outlive the await.
  auto body = [&]() -> runtime::Task<Status> {
    for (const auto& npc : content.npcs) {
      if (npc.zone_id != zone.id) continue;
      Uuid id = game_content::stable_entity_id("npc", npc.id);
      KS_CO_LET(x, stored_tile(npc.position.tile_x, "NPC tile X exceeds database range"));
      KS_CO_LET(y, stored_tile(npc.position.tile_y, "NPC tile Y exceeds database range"));
      auto r = co_await tx->query(
          "INSERT INTO npc_instances (entity_id, npc_type_id, zone_id, tile_x, tile_y, health) "
          "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (entity_id) DO NOTHING",
          params(Param::uuid(id), Param::text(npc.id), Param::text(npc.zone_id), Param::int4(x), Param::int4(y),
           Param::int4(npc.health)));
      if (!r) co_return fail(std::move(r.error()).context(fmt::format("seed NPC {}", text::quote(npc.id))));
    }
    for (const auto& object : content.objects) {
      if (object.zone_id != zone.id) continue;
      Uuid id = game_content::stable_entity_id("object", object.id);
      KS_CO_LET(x, stored_tile(object.position.tile_x, "world-object tile X exceeds database range"));
      KS_CO_LET(y, stored_tile(object.position.tile_y, "world-object tile Y exceeds database range"));
      auto r = co_await tx->query(
          "INSERT INTO world_object_instances (entity_id, object_type_id, zone_id, tile_x, tile_y) "
          "VALUES ($1, $2, $3, $4, $5) ON CONFLICT (entity_id) DO NOTHING",
          params(Param::uuid(id), Param::text(object.id), Param::text(object.zone_id), Param::int4(x), Param::int4(y)));
      if (!r) co_return fail(std::move(r.error()).context(fmt::format("seed world object {}", text::quote(object.id))));
    }
    // Stats are not tied to a zone, so nothing is filtered here. One INSERT ... SELECT per stat
    // covers every character profile; a character that already has the stat keeps its value, and
    // only missing rows get the starting value.
    for (const auto& stat : content.stats) {
      auto r = co_await tx->query(
          "INSERT INTO character_stats (player_id, stat_id, value) SELECT player_id, $1, $2 FROM character_profiles "
          "ORDER BY player_id ON CONFLICT (player_id, stat_id) DO NOTHING",
          params(Param::text(stat.id), Param::int8(stat.starting_value)));
      if (!r) {
        co_return fail(std::move(r.error()).context(fmt::format("backfill character stat {}", text::quote(stat.id))));
      }
    }
    co_return ok();
  };
  Status seeded = co_await body();
  co_return co_await tx->finish(std::move(seeded), "commit static world seeding");
}

// Reads the three lists one after another, each through its own lease and outside any shared
// transaction. The first list that fails ends the load. Drops are ordered by creation time, with
// the entity id settling ties so that the order is repeatable.
runtime::Task<Result<PersistedWorld>> GameDatabase::load_world(std::string_view zone_id) const {
  KS_CO_AWAIT_LET(npcs, read_rows<PersistedNpc>(
      *pool_,
      "SELECT entity_id, npc_type_id, zone_id, tile_x, tile_y, health FROM npc_instances WHERE zone_id = $1 "
      "ORDER BY entity_id",
      zone_id, "load NPC instances", npc_from_row));
  KS_CO_AWAIT_LET(objects, read_rows<PersistedWorldObject>(
      *pool_,
      "SELECT entity_id, object_type_id, zone_id, tile_x, tile_y, is_open FROM world_object_instances "
      "WHERE zone_id = $1 ORDER BY entity_id",
      zone_id, "load world-object instances", world_object_from_row));
  KS_CO_AWAIT_LET(drops, read_rows<PersistedGroundDrop>(
      *pool_,
      "SELECT entity_id, item_id, quantity, zone_id, tile_x, tile_y FROM ground_drops WHERE zone_id = $1 "
      "ORDER BY created_at, entity_id",
      zone_id, "load ground drops", ground_drop_from_row));
  PersistedWorld world{std::move(npcs), std::move(objects), std::move(drops)};
  co_return world;
}

runtime::Task<Status> GameDatabase::save_player_positions(std::span<const PositionUpdate> updates) const {
  if (updates.empty()) co_return ok();
  // The tiles are checked before anything is sent, in list order; a player listed twice keeps
  // its last position, as one statement per update in list order would leave it.
  std::unordered_map<Uuid, std::size_t> last;
  // Maps each player to the index of their last update. For the list A, B, A it ends as A to 2 and
  // B to 1, so the second pass skips index 0 and sends B, then A. Duplicates must not reach the
  // statement: when several source rows match one target, UPDATE ... FROM applies just one of
  // them, and which one is not defined.
  last.reserve(updates.size());
  for (std::size_t i = 0; i < updates.size(); ++i) {
    KS_CO_CHECK(stored_tile(updates[i].tile_x, "player tile X exceeds database range"));
    KS_CO_CHECK(stored_tile(updates[i].tile_y, "player tile Y exceeds database range"));
    last[updates[i].player_id] = i;
  }
  ArrayParam ids = ArrayParam::uuids(last.size());
  ArrayParam zones = ArrayParam::texts(last.size());
  ArrayParam xs = ArrayParam::int4s(last.size());
  ArrayParam ys = ArrayParam::int4s(last.size());
  for (std::size_t i = 0; i < updates.size(); ++i) {
    if (last[updates[i].player_id] != i) continue;
    // The four arrays grow in step, one element each per kept update, because unnest pairs them by
    // position to rebuild the rows.
    ids.add(updates[i].player_id);
    zones.add(std::string_view(updates[i].zone_id));
    // The narrowing loses nothing, since the first pass has already put this tile through the
    // database range check.
    xs.add(static_cast<std::int32_t>(updates[i].tile_x));
    ys.add(static_cast<std::int32_t>(updates[i].tile_y));
  }

  auto conn = co_await pool_->acquire();
  if (!conn) co_return fail(std::move(conn.error()).context("begin player-position persistence batch"));
  // The transaction, the statement and the commit go out together: one round trip.
  std::vector<Statement> batch;
  // The order of the three statements must match kSaveBatchPhrases, which is indexed by the same
  // position when a result is a failure.
  batch.push_back(Statement{"BEGIN", {}});
  batch.push_back(Statement{kSavePositionsSql, params(std::move(ids).finish(), std::move(zones).finish(),
                                                      std::move(xs).finish(), std::move(ys).finish())});
  batch.push_back(Statement{"COMMIT", {}});
  auto results = co_await (*conn)->pipeline(std::move(batch));
  // This is the connection failing as a whole, so there is no single statement to blame and no
  // rollback is attempted on it.
  if (!results) co_return fail(std::move(results.error()).context("persist player movement"));
  // Stops at the first refused statement, which holds the real cause; those after it in the
  // aborted transaction only report that they were skipped.
  for (std::size_t i = 0; i < kSaveBatchPhrases.size(); ++i) {
    if ((*results)[i]) continue;
    // The server has aborted the transaction; end it before the connection goes back.
    auto rolled_back = co_await (*conn)->query("ROLLBACK");
    // If even the rollback fails, the connection may still be inside the transaction, so it is
    // dropped rather than lent to the next user of the pool.
    if (!rolled_back) conn->discard();
    co_return fail(std::move((*results)[i].error()).context(std::string(kSaveBatchPhrases[i])));
  }
  co_return ok();
}

// `zone` is the definition after the resize: its width and height are the new bounds, and
// `content_shift` is added to each saved tile to give its place in them.
runtime::Task<Status> GameDatabase::shift_zone_tile_positions(const zone::ZoneDefinition& zone,
                                                              std::array<std::int32_t, 2> content_shift) const {
  const auto [dx, dy] = content_shift;
  const std::int64_t width = zone.width();
  const std::int64_t height = zone.height();
  // The JSON writer cannot fail: the one failure of this step, "serialize resized zone recovery",
  // never occurs.
  json::Writer writer(json::Layout::Compact);
  zone.serialize(writer);
  const std::string definition = writer.take();

  auto tx = co_await Transaction::begin(*pool_);
  if (!tx) co_return fail(std::move(tx.error()).context("begin scene entity position shift"));
  // Every stored tile of the zone moves, those of offline characters included.
  Status lengthened = co_await tx->lengthen_statement_limit(kTableWideStatementTimeout);
  if (!lengthened) co_return fail(std::move(lengthened.error()).context("begin scene entity position shift"));
  auto body = [&]() -> runtime::Task<Status> {
    for (const PositionTable& table : kPositionTables) {
      auto outside = co_await tx->query(table.outside_sql, params(Param::text(zone.id), Param::int8(dx), Param::int8(dy),
                                                            Param::int8(width), Param::int8(height)));
      // Folds a failed query and an unreadable column into one error path. Row 0 is there whenever
      // the query succeeds, because SELECT EXISTS yields exactly one row.
      Result<bool> any = outside ? outside->row(0).boolean("outside") : Result<bool>(tl::unexpected(outside.error()));
      if (!any) {
        co_return fail(std::move(any.error()).context(fmt::format("validate {} positions for scene adjustment", table.name)));
      }
      // Tables earlier in the list may already have been shifted at this point; the error goes
      // through finish, so those updates are not kept.
      if (*any) co_return failf("cannot adjust scene: a saved {} entity would be outside the new bounds", table.name);
      // The bounds check above still runs for a zero shift, since a zone can shrink without its
      // content moving. Only the update is pointless then.
      if (dx == 0 && dy == 0) continue;
      // Runs after the check for the same table, which has shown that each sum is at least 0 and
      // below the new width or height. That matters because this addition is done in INTEGER.
      auto shifted = co_await tx->query(table.shift_sql, params(Param::text(zone.id), Param::int4(dx), Param::int4(dy)));
      if (!shifted) co_return fail(std::move(shifted.error()).context(fmt::format("shift positions in {}", table.name)));
    }
    // Stored in the same transaction as the shifted tiles, so the saved positions and the
    // definition they belong to change together. A later resize of the zone overwrites the row.
    auto stored = co_await tx->query(
        "INSERT INTO zone_resize_recovery (zone_id, definition_json) VALUES ($1, $2) ON CONFLICT (zone_id) DO UPDATE "
        "SET definition_json = EXCLUDED.definition_json, updated_at = CURRENT_TIMESTAMP",
        params(Param::text(zone.id), Param::text(definition)));
    if (!stored) co_return fail(std::move(stored.error()).context("persist resized zone recovery definition"));
    co_return ok();
  };
  Status shifted = co_await body();
  co_return co_await tx->finish(std::move(shifted), "commit scene entity position shift");
}

}  // namespace kestrove::server::database
