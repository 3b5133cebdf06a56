/*
 * Brings a PostgreSQL database up to the schema this server expects by running a fixed, numbered
 * list of SQL scripts. apply_migrations lifts the time limits, takes an advisory lock and calls
 * run_locked, which compares the recorded versions with the list and passes each script not yet
 * recorded to apply_one. A script and the row that records it share one transaction, so a run that
 * breaks off continues at the first unrecorded script next time. The SHA-384 checksum of each text
 * ties the record to the exact bytes, and a recorded failure, an unknown version or a changed text
 * ends the run with an error.
 */
#include "server/database/migrations.hpp"

#include <nettle/sha2.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "server/database/connection.hpp"

namespace kestrove::server::database {

namespace {

// ---- The migrations ---------------------------------------------------------------------------
// Never edit an applied text (see the header); the checksums recorded in every database follow
// from these bytes.

constexpr std::string_view kCreatePlayerPositions = R"sql(CREATE TABLE player_positions (
    player_id UUID PRIMARY KEY,
    zone_id TEXT NOT NULL,
    tile_x INTEGER NOT NULL CHECK (tile_x >= 0),
    tile_y INTEGER NOT NULL CHECK (tile_y >= 0),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql";

// Profiles hang on positions, and stats, inventory and equipment hang on profiles, so deleting a
// position removes the whole character. The tables are created in that order because a reference
// needs its target. The generated name takes the first six hex digits: an id starting with
// 3f2a91c0 becomes Wanderer-3f2a91.
constexpr std::string_view kCreatePersistentGameState = R"sql(CREATE TABLE character_profiles (
    player_id UUID PRIMARY KEY REFERENCES player_positions (player_id) ON DELETE CASCADE,
    display_name TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP
);

-- Characters that already walk the world get a generated name.
INSERT INTO character_profiles (player_id, display_name)
SELECT player_id, 'Wanderer-' || substr(replace(player_id::text, '-', ''), 1, 6)
FROM player_positions
ON CONFLICT (player_id) DO NOTHING;

CREATE TABLE character_stats (
    player_id UUID NOT NULL REFERENCES character_profiles (player_id) ON DELETE CASCADE,
    stat_id TEXT NOT NULL,
    value BIGINT NOT NULL CHECK (value >= 0),
    PRIMARY KEY (player_id, stat_id)
);

CREATE TABLE player_inventory (
    player_id UUID NOT NULL REFERENCES character_profiles (player_id) ON DELETE CASCADE,
    slot SMALLINT NOT NULL CHECK (slot >= 0),
    item_id TEXT NOT NULL,
    quantity INTEGER NOT NULL CHECK (quantity > 0),
    PRIMARY KEY (player_id, slot)
);

CREATE TABLE player_equipment (
    player_id UUID NOT NULL REFERENCES character_profiles (player_id) ON DELETE CASCADE,
    equipment_slot TEXT NOT NULL,
    item_id TEXT NOT NULL,
    PRIMARY KEY (player_id, equipment_slot)
);

CREATE TABLE npc_instances (
    entity_id UUID PRIMARY KEY,
    npc_type_id TEXT NOT NULL,
    zone_id TEXT NOT NULL,
    tile_x INTEGER NOT NULL CHECK (tile_x >= 0),
    tile_y INTEGER NOT NULL CHECK (tile_y >= 0),
    health INTEGER NOT NULL CHECK (health >= 0),
    updated_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE world_object_instances (
    entity_id UUID PRIMARY KEY,
    object_type_id TEXT NOT NULL,
    zone_id TEXT NOT NULL,
    tile_x INTEGER NOT NULL CHECK (tile_x >= 0),
    tile_y INTEGER NOT NULL CHECK (tile_y >= 0),
    is_open BOOLEAN NOT NULL DEFAULT FALSE,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE ground_drops (
    entity_id UUID PRIMARY KEY,
    item_id TEXT NOT NULL,
    quantity INTEGER NOT NULL CHECK (quantity > 0),
    zone_id TEXT NOT NULL,
    tile_x INTEGER NOT NULL CHECK (tile_x >= 0),
    tile_y INTEGER NOT NULL CHECK (tile_y >= 0),
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql";

// The unique player_id gives a character at most one account. The partial index covers only rows
// with is_default set, so an account may have several characters but no more than one default.
// Codes, tokens and tickets are keyed by a 32-byte hash, and deleting an account takes them along;
// an action token outlives its request with request_id set to null.
constexpr std::string_view kAddAccountAuthentication = R"sql(-- Characters from before accounts belong to nobody: they are reset, not adopted. The cascading
-- references take their profiles, stats, inventories and equipment with them.
DELETE FROM player_positions;

CREATE TABLE accounts (
    account_id UUID PRIMARY KEY,
    email TEXT NOT NULL,
    email_normalized TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    email_verified_at TIMESTAMPTZ,
    disabled_at TIMESTAMPTZ,
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE account_characters (
    account_id UUID NOT NULL REFERENCES accounts (account_id) ON DELETE CASCADE,
    player_id UUID NOT NULL UNIQUE REFERENCES character_profiles (player_id) ON DELETE CASCADE,
    is_default BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    PRIMARY KEY (account_id, player_id)
);

CREATE UNIQUE INDEX account_characters_one_default ON account_characters (account_id) WHERE is_default;

CREATE TABLE native_auth_requests (
    request_id UUID PRIMARY KEY,
    client_id TEXT NOT NULL,
    redirect_uri TEXT NOT NULL,
    state TEXT NOT NULL CHECK (char_length(state) BETWEEN 32 AND 256),
    code_challenge TEXT NOT NULL CHECK (char_length(code_challenge) BETWEEN 43 AND 128),
    requested_screen TEXT NOT NULL CHECK (requested_screen IN ('login', 'signup')),
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    expires_at TIMESTAMPTZ NOT NULL,
    completed_at TIMESTAMPTZ
);

CREATE INDEX native_auth_requests_expiry ON native_auth_requests (expires_at);

CREATE TABLE native_auth_codes (
    code_hash BYTEA PRIMARY KEY CHECK (octet_length(code_hash) = 32),
    request_id UUID NOT NULL REFERENCES native_auth_requests (request_id) ON DELETE CASCADE,
    account_id UUID NOT NULL REFERENCES accounts (account_id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    expires_at TIMESTAMPTZ NOT NULL,
    consumed_at TIMESTAMPTZ
);

CREATE INDEX native_auth_codes_expiry ON native_auth_codes (expires_at);

CREATE TABLE account_action_tokens (
    token_hash BYTEA PRIMARY KEY CHECK (octet_length(token_hash) = 32),
    account_id UUID NOT NULL REFERENCES accounts (account_id) ON DELETE CASCADE,
    request_id UUID REFERENCES native_auth_requests (request_id) ON DELETE SET NULL,
    purpose TEXT NOT NULL CHECK (purpose IN ('verify_email', 'reset_password')),
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    expires_at TIMESTAMPTZ NOT NULL,
    consumed_at TIMESTAMPTZ
);

CREATE INDEX account_action_tokens_expiry ON account_action_tokens (expires_at);

CREATE TABLE game_login_tickets (
    ticket_hash BYTEA PRIMARY KEY CHECK (octet_length(ticket_hash) = 32),
    account_id UUID NOT NULL REFERENCES accounts (account_id) ON DELETE CASCADE,
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    expires_at TIMESTAMPTZ NOT NULL,
    consumed_at TIMESTAMPTZ
);

CREATE INDEX game_login_tickets_expiry ON game_login_tickets (expires_at);
)sql";

// The default on remember_device fills the requests already stored; a NOT NULL column without one
// could not be added to a table that has rows.
constexpr std::string_view kAddNativeClientSessions = R"sql(CREATE TABLE native_client_sessions (
    token_hash BYTEA PRIMARY KEY CHECK (octet_length(token_hash) = 32),
    account_id UUID NOT NULL REFERENCES accounts (account_id) ON DELETE CASCADE,
    client_id TEXT NOT NULL,
    created_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    last_used_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    expires_at TIMESTAMPTZ NOT NULL,
    revoked_at TIMESTAMPTZ
);

CREATE INDEX native_client_sessions_account ON native_client_sessions (account_id);
CREATE INDEX native_client_sessions_expiry ON native_client_sessions (expires_at);

ALTER TABLE native_auth_requests ADD COLUMN remember_device BOOLEAN NOT NULL DEFAULT FALSE;
)sql";

// The default makes every account that already exists a non-admin.
constexpr std::string_view kAddGameAdmins = R"sql(ALTER TABLE accounts ADD COLUMN is_game_admin BOOLEAN NOT NULL DEFAULT FALSE;
)sql";

// The primary key allows one recovery row per zone. replace_zone_resize_recovery and
// clear_zone_resize_recovery change and delete these rows by zone_id.
constexpr std::string_view kZoneResizeRecovery = R"sql(CREATE TABLE zone_resize_recovery (
    zone_id TEXT PRIMARY KEY,
    definition_json TEXT NOT NULL,
    updated_at TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP
);
)sql";

// Existing accounts start at version 0, and the check keeps the number from going negative.
constexpr std::string_view kRevokeActiveGameSessions = R"sql(ALTER TABLE accounts
    ADD COLUMN session_version BIGINT NOT NULL DEFAULT 0 CHECK (session_version >= 0);
)sql";

// The order matters: the columns start nullable, are filled, and only then become NOT NULL, since
// existing rows would break the rule at once. A made-up name is the prefix plus the 32 hex digits
// of the account id, so it is as unique as the id. PostgreSQL prints UUIDs in lower case, so the
// same text also satisfies the check against lower(username).
constexpr std::string_view kAddAccountUsernames = R"sql(ALTER TABLE accounts ADD COLUMN username TEXT;
ALTER TABLE accounts ADD COLUMN username_normalized TEXT;

-- Accounts from before usernames get one made from their identifier.
UPDATE accounts
SET username = 'legacy_' || replace(account_id::text, '-', ''),
    username_normalized = 'legacy_' || replace(account_id::text, '-', '');

ALTER TABLE accounts ALTER COLUMN username SET NOT NULL;
ALTER TABLE accounts ALTER COLUMN username_normalized SET NOT NULL;
ALTER TABLE accounts ADD CONSTRAINT accounts_username_normalized_key UNIQUE (username_normalized);
ALTER TABLE accounts ADD CONSTRAINT accounts_username_normalized_matches_username
    CHECK (username_normalized = lower(username));
)sql";

// run_locked goes through this list from top to bottom and does not sort it, so a new migration
// belongs at the end with a number not used before. The number is the key under which a database
// remembers the script.
constexpr Migration kMigrations[] = {
    {1, "create player positions", kCreatePlayerPositions},
    {2, "create persistent game state", kCreatePersistentGameState},
    {3, "add account authentication", kAddAccountAuthentication},
    {4, "add native client sessions", kAddNativeClientSessions},
    {5, "add game admins", kAddGameAdmins},
    {6, "zone resize recovery", kZoneResizeRecovery},
    {7, "revoke active game sessions", kRevokeActiveGameSessions},
    {8, "add account usernames", kAddAccountUsernames},
};

// ---- The runner -------------------------------------------------------------------------------

constexpr std::string_view kCreateBookkeeping = R"sql(CREATE TABLE IF NOT EXISTS kestrove_schema_migrations (
    version BIGINT PRIMARY KEY,
    description TEXT NOT NULL,
    installed_on TIMESTAMPTZ NOT NULL DEFAULT CURRENT_TIMESTAMP,
    success BOOLEAN NOT NULL,
    checksum BYTEA NOT NULL,
    execution_time BIGINT NOT NULL
))sql";

// What the bookkeeping table says about one version.
struct Recorded {
  bool success = false;
  // Kept at whatever length the database returns, so a value of the wrong size reaches the
  // comparison in run_locked and counts as a change.
  std::vector<std::uint8_t> checksum;
};

// Loads the bookkeeping rows into a map by version. The version is the table's primary key, so
// emplace meets no duplicates. An empty map means a new database, and every migration will run.
runtime::Task<Result<std::map<std::int64_t, Recorded>>> read_recorded(Connection& conn) {
  KS_CO_AWAIT_LET(rows, conn.query("SELECT version, success, checksum FROM kestrove_schema_migrations ORDER BY version"));
  std::map<std::int64_t, Recorded> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto row = rows.row(i);
    KS_CO_LET(version, row.int8("version"));
    KS_CO_LET(success, row.boolean("success"));
    KS_CO_LET(checksum, row.bytea("checksum"));
    out.emplace(version, Recorded{success, std::move(checksum)});
  }
  co_return out;
}

// PostgreSQL can roll back schema changes like any others, so a script that fails halfway leaves
// neither tables nor a record behind. For the same reason the only record written here is a
// successful one; a failure is reported, not stored.
runtime::Task<Status> apply_one(Connection& conn, const Migration& m) {
  KS_CO_CHECK(co_await conn.query("BEGIN"));
  // A steady clock keeps the measured time right even if the system time is set during a long
  // script.
  auto started = std::chrono::steady_clock::now();
  auto applied = co_await conn.execute_script(m.sql);
  std::int64_t nanos =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
  Status recorded = ok();
  // The record is written only after the script succeeded. After an error PostgreSQL refuses
  // further statements in the transaction, and the insert would merely hide the real cause.
  if (applied) {
    MigrationChecksum sum = migration_checksum(m.sql);
    // The execution time is in nanoseconds, so a script that took 1.5 ms is stored as 1500000.
    auto r = co_await conn.query(
        "INSERT INTO kestrove_schema_migrations (version, description, success, checksum, execution_time) "
        "VALUES ($1, $2, TRUE, $3, $4)",
        params(Param::int8(m.version), Param::text(m.description), Param::bytea(sum), Param::int8(nanos)));
    if (!r) recorded = fail(std::move(r.error()).context(fmt::format("record migration {}", m.version)));
  }
  // Both failures end the open transaction before returning, so the connection is not left inside
  // it. The error passed on is the original one, not the outcome of the rollback.
  if (!applied || !recorded) {
    auto rolled_back = co_await conn.query("ROLLBACK");  // a failure here leaves the connection unusable
    (void)rolled_back;
    if (!applied) co_return fail(std::move(applied.error()).context(fmt::format("apply migration {} ({})", m.version, m.description)));
    co_return recorded;
  }
  // From here on the schema change and its record exist together; before the commit neither does.
  KS_CO_CHECK(co_await conn.query("COMMIT"));
  co_return ok();
}

// Expects the caller to hold the migration lock. Otherwise two servers starting together could
// both find a version missing and both try to apply it.
runtime::Task<Status> run_locked(Connection& conn, std::span<const Migration> migrations) {
  // Harmless when the table exists already, so a first start and a later one take the same path.
  KS_CO_CHECK(co_await conn.query(kCreateBookkeeping));
  KS_CO_AWAIT_LET(recorded, read_recorded(conn));
  // Both loops over the records finish before any script runs, so a database in doubt is left as
  // it is.
  for (const auto& [version, r] : recorded) {
    if (!r.success) {
      co_return failf("migration {} is recorded as failed: the database was left partly migrated", version);
    }
  }
  // A database ahead of this server is refused. With versions 1 to 9 recorded and a list ending at
  // 8, the run stops at 9.
  for (const auto& [version, r] : recorded) {
    bool known = false;
    for (const Migration& m : migrations) known = known || m.version == version;
    if (!known) {
      co_return failf("migration {} is applied to the database but unknown to this server (a newer server's?)", version);
    }
  }
  for (const Migration& m : migrations) {
    auto it = recorded.find(m.version);
    if (it != recorded.end()) {
      MigrationChecksum sum = migration_checksum(m.sql);
      // The form with four iterators compares the lengths too, so a stored checksum that is too
      // short or too long is a mismatch rather than a read past its end.
      if (!std::equal(sum.begin(), sum.end(), it->second.checksum.begin(), it->second.checksum.end())) {
        co_return failf("migration {} ({}) was changed after it was applied to this database", m.version,
                        m.description);
      }
      continue;
    }
    // The first failure ends the run, but earlier scripts stay committed. If 5 and 6 succeed and 7
    // fails, the next start skips 5 and 6 and tries 7 again.
    KS_CO_CHECK(co_await apply_one(conn, m));
  }
  co_return ok();
}

}  // namespace

// The span points at a constant array with static storage, so it stays valid for the whole run of
// the program.
std::span<const Migration> embedded_migrations() { return kMigrations; }

// Hashes the raw bytes of the text. Spaces, line breaks and SQL comments count, so even a change
// without effect on the schema alters the checksum.
MigrationChecksum migration_checksum(std::string_view sql) {
  sha384_ctx ctx;
  sha384_init(&ctx);
  sha384_update(&ctx, sql.size(), reinterpret_cast<const std::uint8_t*>(sql.data()));
  MigrationChecksum out{};
  sha384_digest(&ctx, out.size(), out.data());
  return out;
}

// The lock and the statement limit belong to the database session, so every step has to go through
// this one connection.
runtime::Task<Status> apply_migrations(Connection& conn, std::span<const Migration> migrations) {
  // A migration may run longer than an ordinary statement, and the lock may wait for another
  // server's run: neither limit applies until the run is over.
  auto previous_timeout = conn.response_timeout();
  // The old limit is kept as the text PostgreSQL shows, such as 30s, which set_config accepts
  // again unchanged.
  KS_CO_AWAIT_LET(shown, conn.query("SHOW statement_timeout"));
  KS_CO_LET(previous_limit, shown.row(0).text("statement_timeout"));
  // There are two limits to lift: this one is how long the connection waits for a response, the
  // next one is the database's own.
  conn.set_response_timeout(std::nullopt);
  KS_CO_CHECK(co_await conn.query("SET statement_timeout = 0"));
  // Waits until the lock is free, and is taken before the records are read, so a second server
  // sees what the first one applied. The lock is held by the session, so the commits and rollbacks
  // of the single migrations do not release it.
  KS_CO_CHECK(co_await conn.query("SELECT pg_advisory_lock($1)", params(Param::int8(kMigrationLockKey))));
  // The result is kept rather than returned at once, so that a failed run also releases the lock
  // and gets its limits back.
  Status result = co_await run_locked(conn, migrations);
  auto unlocked = co_await conn.query("SELECT pg_advisory_unlock($1)", params(Param::int8(kMigrationLockKey)));
  // SET takes no bound parameters, set_config does. The false makes the value last for the session
  // instead of only the current transaction.
  auto restored = co_await conn.query("SELECT set_config('statement_timeout', $1, false)", params(Param::text(previous_limit)));
  conn.set_response_timeout(previous_timeout);
  // A migration error comes first because it is the cause the operator needs; trouble with the
  // cleanup is reported only when the run itself succeeded.
  if (!result) co_return result;
  if (!unlocked) co_return fail(std::move(unlocked.error()).context("release the migration lock"));
  if (!restored) co_return fail(std::move(restored.error()).context("restore the statement limit"));
  co_return ok();
}

}  // namespace kestrove::server::database
