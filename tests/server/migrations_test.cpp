// The embedded schema and its runner, against a real PostgreSQL server.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "server/database/connection.hpp"
#include "server/database/game_database.hpp"
#include "server/database/migrations.hpp"
#include "server/test_database.hpp"

namespace kestrove::server::database {
namespace {

using test::make_runtime;

// Runs the schema migrations against a real database and checks what they leave behind. Two
// helpers drive them: one stops after a chosen number of migrations, the other goes through the
// whole server connect. Each builds a runtime and blocks on it, so its work has ended before the
// test's next statement. The test's own session then reads, fills or damages the tables. Tests
// about old data depend on that order, because rows must go in between two partial runs for the
// later migration to find them.
std::string hex(const MigrationChecksum& sum) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (auto b : sum) {
    // High half first, so a byte of 0x4e becomes "4e", and small bytes keep their leading zero.
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Applies the first `count` embedded migrations on a connection of its own.
Status apply_prefix(const std::string& url, std::size_t count) {
  auto rt = make_runtime();
  return rt->block_on([](const std::string& url, std::size_t count) -> runtime::Task<Status> {
    ConnectOptions options{.url = url};
    KS_CO_AWAIT_LET(conn, Connection::open(options));
    // `count` must not exceed the number of embedded migrations, a precondition of a span's
    // `first`. A later call with a larger count passes the earlier migrations again, so the runner
    // has to recognise them as already recorded: a prefix of 2 after a prefix of 1 adds only
    // migration 2.
    co_return co_await apply_migrations(*conn, embedded_migrations().first(count));
  }(url, count));
}

// One server start reduced to its outcome. The database object goes out of scope when the
// coroutine returns, so a second call is a fresh start and not a reuse of the first.
Status connect_once(const std::string& url) {
  auto rt = make_runtime();
  return rt->block_on([](const std::string& url) -> runtime::Task<Status> {
    KS_CO_AWAIT_LET(db, GameDatabase::connect(url));
    co_return ok();
  }(url));
}

TEST(Migrations, EmbeddedTextsKeepTheirChecksums) {
  // Every database records these digests; a changed text would make them all refuse the server.
  const std::array<const char*, 8> expected = {
      "45546ad234dde01c1397da5613605072b4beb2c400678db6"
      "8b3a7141c5ab87802ae117654cb943938ac068db12ad7f07",
      "4176e15dd48f423d79af4a58d39533adbf9121f46690a0a6"
      "edba68eb415870a020ab2bfc711a14e1c4979fc403faee2d",
      "cf2c104282246c855c8036d67f308dff37f3032e6e1fe7df"
      "f77fdc3a70502c9b3a8093a11fdd5db8d9eeab386422035b",
      "d86c5628b9de5bd83c272f9a8114457c2e97345ada3f7aeb"
      "d84f95e24231cb3f0d49dc46430af282f2ddcc8946e5c98e",
      "831869c47f038a19e85dc11ebc4059a165e58cdfed0f754d"
      "b7f18716cbc8f6434ae5323c96785274d12e8efd5a22ad33",
      "156324cf27a1144b64e4db9a615b7c05e59997937e97e3f4"
      "97501910559aa0caa79ef38a08ce8e3497761794af32dc60",
      "369cf9da6d6cb45109fc81fa495a2372d9ec5fc0d486617f"
      "addd76c59a17dcc0c145cbe46f8f0de649c1df1d6c7ed44f",
      "0e4aae775639f7537210f70634502be0a6545a05db66caa4"
      "58db0132da1e8f3e71122ddc615b05fd7f47ecda3d78b687",
  };
  auto migrations = embedded_migrations();
  // Fatal on purpose: the loop below indexes `expected` by migration, so the sizes have to agree
  // first. A new migration needs its digest added here.
  ASSERT_EQ(migrations.size(), expected.size());
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    // Versions run from 1 without gaps and in list order: index 0 holds version 1, index 7 version
    // 8.
    EXPECT_EQ(migrations[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(hex(migration_checksum(migrations[i].sql)), expected[i]) << "migration " << i + 1;
  }
}

TEST(Migrations, FreshDatabaseGetsEveryTableAndASecondStartAppliesNothing) {
  KS_REQUIRE_DATABASE(db);
  ASSERT_TRUE(connect_once(db.url()));
  auto& s = db.session();
  // Sorted to match `want`, where an underscore comes before a letter: "account_characters"
  // precedes "accounts". The runner's own bookkeeping table is in the same schema and so is listed
  // too.
  auto tables = s.rows(
      "SELECT table_name FROM information_schema.tables WHERE table_schema = 'public' ORDER BY table_name");
  std::vector<std::string> names;
  for (auto& r : tables) names.push_back(*r[0]);
  std::vector<std::string> want = {"account_action_tokens", "account_characters", "accounts", "character_profiles",
                                   "character_stats", "game_login_tickets", "ground_drops", "kestrove_schema_migrations",
                                   "native_auth_codes", "native_auth_requests", "native_client_sessions",
                                   "npc_instances", "player_equipment", "player_inventory", "player_positions",
                                   "world_object_instances", "zone_resize_recovery"};
  EXPECT_EQ(names, want);
  auto recorded = s.rows("SELECT version, description, success FROM kestrove_schema_migrations ORDER BY version");
  // Eight rows are needed before `recorded[7]`, the row of version 8, may be read.
  ASSERT_EQ(recorded.size(), 8u);
  EXPECT_EQ(*recorded[7][1], "add account usernames");
  for (auto& r : recorded) EXPECT_EQ(*r[2], "t");
  // All install times joined in version order. Comparing this text after the second start also
  // catches a record that was rewritten, which the row count alone would miss.
  std::string first_install = s.scalar("SELECT string_agg(installed_on::text, ',' ORDER BY version) FROM kestrove_schema_migrations");

  ASSERT_TRUE(connect_once(db.url()));
  EXPECT_EQ(s.scalar("SELECT count(*) FROM kestrove_schema_migrations"), "8");
  EXPECT_EQ(s.scalar("SELECT string_agg(installed_on::text, ',' ORDER BY version) FROM kestrove_schema_migrations"),
            first_install);
}

TEST(Migrations, TwoServersStartingTogetherApplyEachMigrationOnce) {
  KS_REQUIRE_DATABASE(db);
  auto rt = make_runtime();
  auto results = rt->block_on([](const std::string& url) -> runtime::Task<std::vector<bool>> {
    auto& runtime = co_await runtime::current_runtime();
    auto [tx, rx] = runtime::unbounded_channel<bool>();
    for (int i = 0; i < 2; ++i) {
      // The URL and the sender are parameters taken by value, so they live in the coroutine's own
      // frame. Captures would belong to the lambda object, which is gone once this statement ends.
      runtime.spawn([](std::string url, runtime::UnboundedSender<bool> tx) -> runtime::Task<void> {
        auto db = co_await GameDatabase::connect(url);
        // A fatal assertion does a plain return, which a coroutine does not allow. The failure is
        // only noted here, and the result is still sent because the outer coroutine waits for two
        // values.
        if (!db) ADD_FAILURE() << db.error().chain();
        (void)tx.send(db.has_value());
      }(url, tx));
    }
    std::vector<bool> out;
    // Results come in the order the tasks finish, not by server. That is enough, as both must be
    // true.
    for (int i = 0; i < 2; ++i) out.push_back((co_await rx.recv()).value_or(false));
    co_return out;
  }(db.url()));
  EXPECT_EQ(results, (std::vector<bool>{true, true}));
  // Eight records and not sixteen: the two starts shared one set of migrations.
  EXPECT_EQ(db.session().scalar("SELECT count(*) FROM kestrove_schema_migrations"), "8");
}

TEST(Migrations, RefusesATamperedFailedOrUnknownVersion) {
  struct Case {
    const char* name;
    const char* damage;
    const char* message;
  };
  // Each case alters only the bookkeeping table, not the schema itself. Version 9 is one past the
  // eight embedded migrations, which makes it unknown to this server.
  const Case cases[] = {
      {"tampered", "UPDATE kestrove_schema_migrations SET checksum = '\\x00' WHERE version = 3",
       "migration 3 (add account authentication) was changed after it was applied to this database"},
      {"failed", "UPDATE kestrove_schema_migrations SET success = FALSE WHERE version = 8",
       "migration 8 is recorded as failed: the database was left partly migrated"},
      {"newer server",
       "INSERT INTO kestrove_schema_migrations (version, description, success, checksum, execution_time) "
       "VALUES (9, 'from the future', TRUE, '\\x00', 0)",
       "migration 9 is applied to the database but unknown to this server (a newer server's?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requested inside the loop, since damage left over from one case would make the next one's
    // first connect fail.
    KS_REQUIRE_DATABASE(db);
    ASSERT_TRUE(connect_once(db.url()));
    db.session().exec(c.damage);
    auto again = connect_once(db.url());
    ASSERT_FALSE(again);
    // The whole list is compared, outer phrase first and the cause after it, so an added or
    // missing phrase fails too.
    EXPECT_EQ(again.error().phrases(), (std::vector<std::string>{"apply PostgreSQL game-state migrations", c.message}));
  }
}

TEST(Migrations, AFailingMigrationLeavesNeitherItsChangesNorItsRecord) {
  KS_REQUIRE_DATABASE(db);
  // The real migration 1 comes first, so there is earlier work to keep. In the second text the
  // CREATE succeeds before the SELECT fails, so there is a change to roll back.
  const Migration broken[] = {
      embedded_migrations()[0],
      {2, "half done", "CREATE TABLE half_done (x INTEGER); SELECT no_such_function();"},
  };
  auto rt = make_runtime();
  auto result = rt->block_on([](const std::string& url, std::span<const Migration> list) -> runtime::Task<Status> {
    ConnectOptions options{.url = url};
    KS_CO_AWAIT_LET(conn, Connection::open(options));
    co_return co_await apply_migrations(*conn, list);
  }(db.url(), broken));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "apply migration 2 (half done)");
  auto& s = db.session();
  // "1" shows that migration 1 stayed recorded although its successor failed in the same run.
  // "1,2" would mean the failed one was recorded as well.
  EXPECT_EQ(s.scalar("SELECT string_agg(version::text, ',') FROM kestrove_schema_migrations"), "1");
  EXPECT_EQ(s.scalar("SELECT count(*) FROM information_schema.tables WHERE table_name = 'half_done'"), "0");
  // The next start tries again, and the real migrations go through.
  EXPECT_TRUE(connect_once(db.url()));
}

TEST(Migrations, OldCharactersGetNamesThenAreResetWhenAccountsArrive) {
  KS_REQUIRE_DATABASE(db);
  ASSERT_TRUE(apply_prefix(db.url(), 1));
  auto& s = db.session();
  s.exec("INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) VALUES "
         "('0a1b2c3d-4e5f-4061-8273-849596a7b8c9', 'meadow', 1, 2)");
  ASSERT_TRUE(apply_prefix(db.url(), 2));
  // The name is made from the first six digits of the player id: 0a1b2c3d-... gives
  // "Wanderer-0a1b2c".
  EXPECT_EQ(s.scalar("SELECT display_name FROM character_profiles"), "Wanderer-0a1b2c");
  // These three inserts, with the position and the profile from before, put a row in each of the
  // five tables checked below. Without them a count of zero would prove nothing about the reset.
  s.exec("INSERT INTO character_stats VALUES ('0a1b2c3d-4e5f-4061-8273-849596a7b8c9', 'health', 5)");
  s.exec("INSERT INTO player_inventory VALUES ('0a1b2c3d-4e5f-4061-8273-849596a7b8c9', 0, 'stone', 1)");
  s.exec("INSERT INTO player_equipment VALUES ('0a1b2c3d-4e5f-4061-8273-849596a7b8c9', 'main_hand', 'staff')");
  ASSERT_TRUE(apply_prefix(db.url(), 3));
  for (const char* table : {"player_positions", "character_profiles", "character_stats", "player_inventory",
                            "player_equipment"}) {
    EXPECT_EQ(s.scalar(std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
}

TEST(Migrations, AccountsFromBeforeUsernamesGetLegacyOnesAndTheNewRulesHold) {
  KS_REQUIRE_DATABASE(db);
  // Stops just before version 8, which adds the usernames, so the account below is stored without
  // one.
  ASSERT_TRUE(apply_prefix(db.url(), 7));
  auto& s = db.session();
  s.exec("INSERT INTO accounts (account_id, email, email_normalized, password_hash) VALUES "
         "('AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE', 'a@example.com', 'a@example.com', 'x')");
  ASSERT_TRUE(apply_prefix(db.url(), 8));
  auto row = s.rows("SELECT username, username_normalized FROM accounts");
  ASSERT_EQ(row.size(), 1u);
  // The id was inserted in capitals, but PostgreSQL prints a UUID in lower case. The name is
  // "legacy_" plus its 32 digits without the hyphens.
  EXPECT_EQ(*row[0][0], "legacy_aaaaaaaabbbb4ccc8dddeeeeeeeeeeee");
  EXPECT_EQ(*row[0][1], *row[0][0]);

  // 'Bob' is given as its own normalized form and must be refused. Looking for the constraint's
  // name makes sure that this rule, and not another one on the table, stopped the insert.
  EXPECT_NE(s.exec_error("INSERT INTO accounts (account_id, email, email_normalized, password_hash, username, "
                         "username_normalized) VALUES (gen_random_uuid(), 'b', 'b', 'x', 'Bob', 'Bob')")
                .find("accounts_username_normalized_matches_username"),
            std::string::npos);
  s.exec("INSERT INTO player_positions VALUES ('11111111-1111-4111-8111-111111111111', 'z', 0, 0, now()), "
         "('22222222-2222-4222-8222-222222222222', 'z', 0, 0, now())");
  s.exec("INSERT INTO character_profiles (player_id, display_name) VALUES "
         "('11111111-1111-4111-8111-111111111111', 'a'), ('22222222-2222-4222-8222-222222222222', 'b')");
  // Only the first of the two characters is linked here. The insert below differs from this one in
  // the character alone, so its refusal comes from the account already having one.
  s.exec("INSERT INTO account_characters (account_id, player_id) VALUES "
         "('aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', '11111111-1111-4111-8111-111111111111')");
  EXPECT_NE(s.exec_error("INSERT INTO account_characters (account_id, player_id) VALUES "
                         "('aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', '22222222-2222-4222-8222-222222222222')")
                .find("account_characters_one_default"),
            std::string::npos);
}

}  // namespace
}  // namespace kestrove::server::database
