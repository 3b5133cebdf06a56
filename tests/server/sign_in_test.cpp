// Ticket sign-in on a real PostgreSQL server: consuming tickets, the administrator right, the
// default character found or created, the character loaded, and the player registered, taken
// over and taken out of the world again.

#include <gtest/gtest.h>

#include <string>

#include "server/database/game_database.hpp"
#include "server/simulation/world_simulation.hpp"
#include "server/test_database.hpp"
#include "support/account_rows.hpp"
#include "support/sample_zone.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using database::AccountSession;
using database::AccountSessionCheck;
using database::AuthStore;
using database::GameDatabase;
using simulation::SimulationOptions;
using simulation::WorldSimulation;
using test::make_runtime;

// Lists strength before agility, so a test that reads the stats back in name order can tell stored
// order from content order. Only apple and sword exist here; a saved item of another id, such as
// the pear in a later test, is unknown to this content.
game_content::GameContent content() {
  game_content::GameContent c;
  c.inventory_capacity = 8;
  c.stats = {{"strength", "Strength", 3}, {"agility", "Agility", 1}};
  c.items.push_back({"apple", "Apple", "", true, 10, std::nullopt});
  c.items.push_back({"sword", "Sword", "", false, 1, std::string("weapon")});
  return c;
}

// Runs `body(game)` on a runtime with the schema in place.
template <class F>
void with_database(test::TestDatabase& db, F body, database::PoolSettings settings = {}) {
  // The runtime lives for this one call and block_on returns only when the coroutine is done, so a
  // body may capture the test's locals by reference and the test may read them afterwards.
  auto rt = make_runtime();
  rt->block_on([](std::string url, F body, database::PoolSettings settings) -> runtime::Task<void> {
    auto game = co_await GameDatabase::connect(std::move(url), settings);
    // The result is dereferenced on the next line, so a failed connect has to end the coroutine
    // here, before the body runs.
    CO_ASSERT_OK(game);
    co_await body(*game);
  }(db.url(), std::move(body), settings));
}

// Runs `body(simulation)` with a world of the zone that never ticks on its own.
template <class F>
void with_simulation(test::TestDatabase& db, zone::ZoneDefinition zone, F body, database::PoolSettings settings = {}) {
  auto rt = make_runtime();
  rt->block_on([](std::string url, zone::ZoneDefinition zone, F body, database::PoolSettings settings) -> runtime::Task<void> {
    auto game = co_await GameDatabase::connect(std::move(url), settings);
    CO_ASSERT_OK(game);
    // The zone and the content are shared as const objects: an edit in the world cannot write
    // through these pointers, and each simulation is built from its own copy.
    auto shared_zone = std::make_shared<const zone::ZoneDefinition>(std::move(zone));
    auto shared_content = std::make_shared<const game_content::GameContent>(content());
    // With an hour between ticks no movement step falls inside a test. A path or a tile that a
    // test writes into the world stays as written until a call of that test changes it.
    const SimulationOptions options{.tick_interval = 1h};
    auto sim = co_await WorldSimulation::start(*game, shared_zone, shared_content, options);
    CO_ASSERT_OK(sim);
    co_await body(*sim);
  }(db.url(), std::move(zone), std::move(body), settings));
}

// Connecting is enough to put the tables in place, so the body is empty. Tests call this before
// they insert rows over db.session(), which would otherwise find no tables.
void schema(test::TestDatabase& db) {
  with_database(db, [](GameDatabase&) -> runtime::Task<void> { co_return; });
}

// The lifetime is an interval in SQL wording, counted from the moment of the insert, so "-1
// second" stores a ticket that has already expired. The text handed back is what a client would
// present; the table is searched by its digest.
std::string add_ticket(test::TestDatabase& db, const test::AccountRow& account, std::string_view lifetime = "1 hour") {
  test::IssuedTicket t = test::issue_ticket(account.account_id, lifetime);
  db.session().exec(t.insert_sql);
  return t.text;
}

// Finds the row by the digest of the ticket text and turns a NULL time into the word 'unconsumed',
// so callers can compare plain strings. Any other result is the time at which the ticket was used.
std::string consumed_at(test::TestDatabase& db, const std::string& ticket) {
  return db.session().scalar("SELECT coalesce(consumed_at::text, 'unconsumed') FROM game_login_tickets WHERE "
                             "ticket_hash = decode('" + test::digest_hex(ticket) + "', 'hex')");
}

// Shows that no database work happens by making such work fail: with the single connection held, a
// malformed ticket must still give an ordinary refusal, while a well-formed one must give an
// error.
TEST(TicketConsumption, AMalformedTicketNeverReachesTheDatabase) {
  KS_REQUIRE_DATABASE(db);
  // A well-formed ticket has 43 characters of URL-safe base64: 43 * 6 = 258 bits, which is 32
  // bytes and two spare bits. The final E is 000100, so its spare bits are zero, while the F used
  // below is 000101. The other variants are one character short, one too long, or hold a character
  // of the standard alphabet or padding.
  const std::string good = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcdE";
  const std::vector<std::string> malformed = {
      good.substr(1), good + "A", "+" + good.substr(1), "/" + good.substr(1), good.substr(1) + "=",
      good.substr(0, 42) + "F",  // the last character's two spare bits are not zero
  };
  database::PoolSettings one;
  one.max_connections = 1;
  // The well-formed ticket at the end has to wait this out before it fails, so a short wait keeps
  // the test quick.
  one.acquire_timeout = 50ms;
  with_database(db, [&](GameDatabase& game) -> runtime::Task<void> {
    // The pool's only connection is taken: anything that asks for one fails.
    auto held = co_await game.pool().acquire();
    CO_ASSERT_OK(held);
    for (const auto& text : malformed) {
      SCOPED_TRACE(text);
      // The result has two layers: an error means the question could not be answered, an empty
      // value means the ticket was refused. The refusal is expected here, since an error would
      // mean that the call had asked for the held connection.
      auto r = co_await AuthStore::consume_game_ticket(game.pool(), text);
      CO_ASSERT_OK(r);
      EXPECT_FALSE(*r);
    }
    // The counter-check: the same call with a good ticket does need a connection and fails at its
    // first step. Without it the loop above would prove nothing about the held connection.
    auto touched = co_await AuthStore::consume_game_ticket(game.pool(), good);
    CO_ASSERT_TRUE(!touched);
    EXPECT_EQ(touched.error().display(), "begin game login ticket consumption");
  }, one);
}

TEST(TicketConsumption, OnlyAnUnexpiredUnusedTicketOfAnEnabledVerifiedAccountSignsIn) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  auto alice = test::AccountRow::named("alice");
  // A version set by hand, so that the 4 expected in the returned session has to come from the
  // account's row.
  alice.session_version = 4;
  auto unverified = test::AccountRow::named("uma");
  unverified.verified = false;
  auto disabled = test::AccountRow::named("dora");
  disabled.disabled = true;
  for (const auto* a : {&alice, &unverified, &disabled}) db.session().exec(a->insert_sql());

  struct Case {
    const char* name;
    std::string ticket;
    bool signs_in;
    const char* stays;  // the ticket's consumed_at afterwards, when it must stay unconsumed
  };
  // The tickets are issued while this list is built, after the accounts are stored. The unknown
  // ticket is issued but never inserted, so it has no row whose consumed_at could be checked, and
  // its last field is null like that of the valid one.
  const std::vector<Case> cases = {
      {"valid", add_ticket(db, alice), true, nullptr},
      {"unknown", test::issue_ticket(alice.account_id).text, false, nullptr},
      {"expired", add_ticket(db, alice, "-1 second"), false, "unconsumed"},
      {"unverified account", add_ticket(db, unverified), false, "unconsumed"},
      {"disabled account", add_ticket(db, disabled), false, "unconsumed"},
  };
  with_database(db, [&](GameDatabase& game) -> runtime::Task<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      auto r = co_await AuthStore::consume_game_ticket(game.pool(), c.ticket);
      CO_ASSERT_OK(r);
      EXPECT_EQ(r->has_value(), c.signs_in);
      if (c.signs_in && *r) {
        EXPECT_EQ(**r, (AccountSession{alice.account_id, 4}));
      }
      // A refusal must not use up the ticket: for an expired ticket or an account that may not
      // sign in, consumed_at has to be NULL still.
      if (c.stays) {
        EXPECT_EQ(consumed_at(db, c.ticket), c.stays);
      }
    }
    // Used once already.
    auto again = co_await AuthStore::consume_game_ticket(game.pool(), cases[0].ticket);
    // A second use is an ordinary refusal with an empty value, not a database error.
    CO_ASSERT_OK(again);
    EXPECT_FALSE(*again);
  });
  EXPECT_NE(consumed_at(db, cases[0].ticket), "unconsumed");
}

TEST(TicketConsumption, TheSameTicketTwiceAtOnceSignsInOnce) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  auto alice = test::AccountRow::named("alice");
  db.session().exec(alice.insert_sql());
  // Two tasks do not overlap in the same way on each run, so the race is tried five times, each
  // time with a fresh ticket and a fresh pool.
  for (int round = 0; round < 5; ++round) {
    const std::string ticket = add_ticket(db, alice);
    int admitted = 0;
    with_database(db, [&](GameDatabase& game) -> runtime::Task<void> {
      runtime::Runtime& rt = co_await runtime::current_runtime();
      auto [tx, rx] = runtime::unbounded_channel<bool>();
      for (int i = 0; i < 2; ++i) {
        // The task can outlive the lambda object that made it, so everything it needs is passed as
        // a parameter, which the coroutine keeps in its own frame. Captures would be gone with the
        // lambda at the end of this statement.
        rt.spawn([](GameDatabase game, std::string ticket, runtime::UnboundedSender<bool> out) -> runtime::Task<void> {
          // A failed query is sent as false, just like a refusal, so only a real sign-in can raise
          // the count.
          auto r = co_await AuthStore::consume_game_ticket(game.pool(), ticket);
          (void)out.send(r && r->has_value());
        }(game, ticket, tx));
      }
      for (int i = 0; i < 2; ++i) {
        // Both optional layers are tested before the flag is read, so a message that never came
        // counts as no sign-in. Waiting for two messages also keeps the runtime going until both
        // tasks have answered.
        std::optional<std::optional<bool>> got = co_await rx.recv();
        if (got && *got && **got) ++admitted;
      }
    });
    // Two would mean that both tasks saw the ticket as unused, zero that they shut each other out.
    EXPECT_EQ(admitted, 1) << "round " << round;
  }
}

TEST(AccountQueries, TheAdminRightAndTheSessionCheck) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  auto admin = test::AccountRow::named("ada");
  admin.is_game_admin = true;
  admin.session_version = 2;
  db.session().exec(admin.insert_sql());
  with_database(db, [&](GameDatabase& game) -> runtime::Task<void> {
    auto is_admin = co_await game.account_is_game_admin(admin.account_id);
    CO_ASSERT_OK(is_admin);
    EXPECT_TRUE(*is_admin);
    // The stored version is 2, so the session that carries 1 belongs to an earlier sign-in and has
    // to read as no longer current.
    const AccountSession current{admin.account_id, 2}, older{admin.account_id, 1};
    auto check = co_await game.game_session_is_current(current);
    CO_ASSERT_OK(check);
    EXPECT_TRUE(check->current);
    EXPECT_TRUE(check->is_game_admin);
    auto stale = co_await game.game_session_is_current(older);
    CO_ASSERT_OK(stale);
    EXPECT_FALSE(stale->current);

    // Losing the right does not end the session: the same check must answer current as before, but
    // without the administrator flag.
    db.session().exec("UPDATE accounts SET is_game_admin = FALSE");
    auto demoted = co_await game.game_session_is_current(current);
    CO_ASSERT_OK(demoted);
    EXPECT_TRUE(demoted->current);
    EXPECT_FALSE(demoted->is_game_admin);

    // The two queries treat a disabled account differently. Asking for the right is an error,
    // while the session check succeeds and answers that the session is not current, so a caller
    // has to handle both forms.
    db.session().exec("UPDATE accounts SET disabled_at = CURRENT_TIMESTAMP");
    auto gone = co_await game.account_is_game_admin(admin.account_id);
    CO_ASSERT_TRUE(!gone);
    EXPECT_EQ(gone.error().display(), "look up game admin status");
    auto disabled = co_await game.game_session_is_current(current);
    CO_ASSERT_OK(disabled);
    EXPECT_FALSE(disabled->current);
  });
}

// Checks of many sessions at once, in one statement or through AccountChecks, give each session
// the answer its own check gives: current or not, and the right as stored now.
TEST(AccountQueries, ManySessionsCheckedTogetherGetEachTheAnswerOfTheirOwnCheck) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  auto ada = test::AccountRow::named("ada");
  ada.is_game_admin = true;
  ada.session_version = 2;
  auto bob = test::AccountRow::named("bob");
  auto dora = test::AccountRow::named("dora");
  dora.disabled = true;
  for (const auto* a : {&ada, &bob, &dora}) db.session().exec(a->insert_sql());
  // The answers are matched to this list by position, which is why it holds a stale version, an
  // account that does not exist and an exact duplicate: each could shift or merge the rows of a
  // joint query.
  const std::vector<AccountSession> sessions = {
      {ada.account_id, 2},        // current, an administrator
      {ada.account_id, 1},        // signed out everywhere since
      {bob.account_id, bob.session_version},  // current
      {dora.account_id, dora.session_version},  // disabled
      {random_uuid_v4(), 1},      // no such account
      {bob.account_id, bob.session_version},  // the same session twice
  };
  with_database(db, [&](GameDatabase& game) -> runtime::Task<void> {
    runtime::Runtime& rt = co_await runtime::current_runtime();
    // The single checks come first and serve as the reference for the joint statement and for
    // AccountChecks below.
    std::vector<AccountSessionCheck> own;
    for (const AccountSession& s : sessions) {
      auto one = co_await game.game_session_is_current(s);
      CO_ASSERT_OK(one);
      own.push_back(*one);
    }
    // Ties the reference itself to known values in the order of the sessions, so that the later
    // comparisons cannot agree on a shared mistake.
    const std::vector<bool> expected_current = {true, false, true, false, false, true};
    for (std::size_t i = 0; i < sessions.size(); ++i) EXPECT_EQ(own[i].current, expected_current[i]) << i;
    EXPECT_TRUE(own[0].is_game_admin);
    EXPECT_FALSE(own[2].is_game_admin);

    auto together = co_await game.game_sessions_are_current(sessions);
    CO_ASSERT_OK(together);
    // The size is checked before the loop indexes the answers: six sessions need six answers, the
    // duplicate and the unknown account included.
    CO_ASSERT_TRUE(together->size() == sessions.size());
    for (std::size_t i = 0; i < sessions.size(); ++i) {
      EXPECT_EQ((*together)[i].current, own[i].current) << i;
      EXPECT_EQ((*together)[i].is_game_admin, own[i].is_game_admin) << i;
    }
    // An empty list is valid input and gives an empty list, not an error.
    auto none = co_await game.game_sessions_are_current({});
    CO_ASSERT_OK(none);
    EXPECT_TRUE(none->empty());

    // A crowd's checks at once: far fewer statements than checks, every answer its own.
    constexpr std::size_t kRounds = 100;
    auto checks = std::make_shared<simulation::AccountChecks>(game);
    auto [tx, rx] = runtime::unbounded_channel<std::pair<std::size_t, Result<AccountSessionCheck>>>();
    for (std::size_t round = 0; round < kRounds; ++round) {
      for (std::size_t i = 0; i < sessions.size(); ++i) {
        // Answers arrive in the order in which the tasks finish, so each one carries the index of
        // its session. The shared pointer keeps the checks object alive for as long as a task uses
        // it.
        rt.spawn([](std::shared_ptr<simulation::AccountChecks> checks, AccountSession s, std::size_t i,
                    runtime::UnboundedSender<std::pair<std::size_t, Result<AccountSessionCheck>>> out) -> runtime::Task<void> {
          auto answer = co_await checks->check(s);
          (void)out.send(std::pair(i, std::move(answer)));
        }(checks, sessions[i], i, tx));
      }
    }
    // Collects exactly one answer for each task: 100 rounds of 6 sessions make 600.
    for (std::size_t n = 0; n < kRounds * sessions.size(); ++n) {
      auto got = co_await runtime::select(rx.recv(), runtime::sleep_for(60s));  // bounds a hang only
      // Index 0 is the received message and index 1 the timer, so anything else than 0 means that
      // no answer came within the minute.
      CO_ASSERT_TRUE(got.index() == 0);
      CO_ASSERT_TRUE(std::get<0>(got).has_value());
      auto& [i, answer] = *std::get<0>(got);
      CO_ASSERT_OK(answer);
      EXPECT_EQ(answer->current, own[i].current) << i;
      EXPECT_EQ(answer->is_game_admin, own[i].is_game_admin) << i;
    }
    // 600 checks in fewer than 100 statements means that a statement served more than six checks
    // on average, so checks of different rounds must have shared one.
    EXPECT_LT(checks->statements(), kRounds) << "the checks went one statement each";

    // Past the first answers: a right revoked since shows in the next checks.
    db.session().exec("UPDATE accounts SET is_game_admin = FALSE");
    // The same session was answered many times above with the right still set, so this fails if
    // AccountChecks hands out a remembered answer instead of asking again.
    auto demoted = co_await checks->check(sessions[0]);
    CO_ASSERT_OK(demoted);
    EXPECT_TRUE(demoted->current);
    EXPECT_FALSE(demoted->is_game_admin);
  });
}

TEST(DefaultCharacter, AFirstJoinCreatesOneCharacterOnTheSpawnWithTheContentsStats) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  struct Case {
    std::string username;
    bool generated;  // "Wanderer-" and six digits of the player id
  };
  // The generated name depends on the exact prefix "legacy_", in lower case and with its
  // underscore. Nothing has to follow it, so "legacy_" alone counts, while "legacy" and
  // "Legacy_bob" are kept as the display name.
  const std::vector<Case> cases = {
      {"legacy_0123abcd", true}, {"legacy_", true}, {"legacy", false}, {"Legacy_bob", false}, {"bob", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.username);
    auto account = test::AccountRow::named(c.username);
    db.session().exec(account.insert_sql());
    with_database(db, [&](GameDatabase& game) -> runtime::Task<void> {
      const auto zone = test::sample_zone(4, 4);
      auto id = co_await game.load_or_create_default_character(zone, content(), account.account_id);
      CO_ASSERT_OK(id);
      // The second call must find the character that the first one created. The counts below would
      // show a second default link or a second set of stats.
      auto again = co_await game.load_or_create_default_character(zone, content(), account.account_id);
      CO_ASSERT_OK(again);
      EXPECT_EQ(*again, *id);
      auto character = co_await game.load_character(*id);
      CO_ASSERT_OK(character);
      // The first dash of a UUID's text comes after eight digits, so the first six characters are
      // all hex digits.
      std::string hex = id->to_string().substr(0, 6);
      EXPECT_EQ(character->display_name, c.generated ? "Wanderer-" + hex : c.username);
      EXPECT_EQ(character->zone_id, "meadow");
      EXPECT_EQ(character->tile_x, 1u);
      EXPECT_EQ(character->tile_y, 1u);
      // Read back in stat order, whatever the content's order.
      EXPECT_EQ(character->stats,
                (std::vector<database::PersistedStat>{{"agility", 1}, {"strength", 3}}));
      EXPECT_TRUE(character->inventory.empty());
      EXPECT_TRUE(character->equipment.empty());
      const std::string player = "'" + id->to_string() + "'";
      EXPECT_EQ(db.session().scalar("SELECT count(*) FROM account_characters WHERE is_default AND player_id = " + player),
                "1");
      EXPECT_EQ(db.session().scalar("SELECT count(*) FROM character_stats WHERE player_id = " + player), "2");
    });
  }
}

TEST(DefaultCharacter, TheDefaultLinkWinsThenTheOldestAndAnOversizedSpawnFails) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  auto& s = db.session();
  auto account = test::AccountRow::named("kim");
  s.exec(account.insert_sql());
  const std::string acc = "'" + account.account_id.to_string() + "'";
  // Writes the three rows that make up a character: position, profile and the link to the account.
  // The last value of the link is the time by which the oldest one is chosen.
  auto character = [&](const char* id, const char* when, bool is_default) {
    s.exec(std::string("INSERT INTO player_positions VALUES ('") + id + "', 'meadow', 0, 0)");
    s.exec(std::string("INSERT INTO character_profiles (player_id, display_name) VALUES ('") + id + "', 'x')");
    s.exec(std::string("INSERT INTO account_characters VALUES (") + acc + ", '" + id + "', " +
           (is_default ? "TRUE" : "FALSE") + ", '" + when + "')");
  };
  // The newer link is inserted first, so a choice by insertion order would give the b character,
  // whereas the oldest date gives the a character.
  character("bbbbbbbb-0000-4000-8000-000000000002", "2024-01-02", false);
  character("aaaaaaaa-0000-4000-8000-000000000001", "2024-01-01", false);
  auto far_spawn = test::sample_zone(4, 4);
  // 2147483648 is 2^31, one more than a signed 32-bit column can hold. Y stays 0 and in range, so
  // the error has to name X.
  far_spawn.spawn = {2147483648u, 0};
  with_database(db, [&](GameDatabase& game) -> runtime::Task<void> {
    const auto zone = test::sample_zone(4, 4);
    auto oldest = co_await game.load_or_create_default_character(zone, content(), account.account_id);
    CO_ASSERT_OK(oldest);
    EXPECT_EQ(oldest->to_string(), "aaaaaaaa-0000-4000-8000-000000000001");
    // Marks the newer character as the default, which must now win over the older date.
    s.exec("UPDATE account_characters SET is_default = TRUE WHERE player_id = 'bbbbbbbb-0000-4000-8000-000000000002'");
    auto chosen = co_await game.load_or_create_default_character(zone, content(), account.account_id);
    CO_ASSERT_OK(chosen);
    EXPECT_EQ(chosen->to_string(), "bbbbbbbb-0000-4000-8000-000000000002");
    // The account has a default character by now, and the call still fails: the spawn is checked
    // even when no new character has to be placed on it.
    auto oversized = co_await game.load_or_create_default_character(far_spawn, content(), account.account_id);
    CO_ASSERT_TRUE(!oversized);
    EXPECT_EQ(oversized.error().chain(), "zone spawn X exceeds database range");
    auto missing = co_await game.load_character(random_uuid_v4());
    CO_ASSERT_TRUE(!missing);
    EXPECT_EQ(missing.error().display(), "load character profile");
  });
}

TEST(Join, AStoredPositionOffTheZoneGoesBackToTheSpawnAndIsStored) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  auto& s = db.session();
  auto zone = test::sample_zone(4, 4);
  // The false makes this tile type unwalkable. It is put on row 3, column 3, the same tile
  // whichever index comes first.
  zone.tile_types["water"] = zone::ZoneTileType{{0, 0, 1, 1}, false};
  zone.tiles[3][3] = "water";
  struct Case {
    const char* name;
    const char* zone_id;
    int x, y;
  };
  // Each row breaks one condition only: the wrong zone with a tile that would fit, the right zone
  // with a blocked tile, and the right zone with x = 9 on a grid whose columns run from 0 to 3.
  const Case cases[] = {{"another zone", "cave", 2, 2}, {"a tile no longer walkable", "meadow", 3, 3},
                        {"outside the grid", "meadow", 9, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The position in the array gives p0, p1 and p2, so each case has an account and a character
    // of its own.
    auto account = test::AccountRow::named(std::string("p") + std::to_string(&c - cases));
    s.exec(account.insert_sql());
    const std::string ticket = add_ticket(db, account);
    with_simulation(db, zone, [&](const WorldSimulation& sim) -> runtime::Task<void> {
      const protocol::GameTicket parsed = *protocol::GameTicket::parse(ticket);
      auto first = co_await sim.connect_authenticated(parsed);
      CO_ASSERT_OK(first);
      const std::string id = "'" + first->player_id.to_string() + "'";
      const std::optional<Uuid> session = first->session_id;
      // The player has to be out of the world before the row is changed: a leave after the update
      // would store the live position over it, and a join would take over the live character
      // instead of the stored one.
      Status left = co_await sim.disconnect_player(first->player_id, session);
      CO_ASSERT_OK(left);
      s.exec(std::string("UPDATE player_positions SET zone_id = '") + c.zone_id + "', tile_x = " + std::to_string(c.x) +
             ", tile_y = " + std::to_string(c.y) + " WHERE player_id = " + id);
      auto loaded = co_await sim.inner().database.load_character(first->player_id);
      CO_ASSERT_OK(loaded);
      // Joins with the loaded character directly, so no second ticket is needed. The false is
      // passed where the caller states whether the player is an administrator.
      auto joined = co_await sim.connect_character(first->account, std::move(*loaded), false);
      CO_ASSERT_OK(joined);
      EXPECT_EQ(joined->character.zone_id, "meadow");
      EXPECT_EQ(joined->character.tile_x, 1u);
      EXPECT_EQ(joined->character.tile_y, 1u);
      // Read while the player is still in the world, so the corrected position must have been
      // stored by the join and not by a later leave.
      EXPECT_EQ(s.scalar("SELECT concat_ws(',', zone_id, tile_x, tile_y) FROM player_positions WHERE player_id = " + id),
                "meadow,1,1");
    });
  }
}

// A resize towards West or South shifts the stored tiles of every character while one of them is
// between the read of its row and its registration: the join must register, and later store, the
// shifted tile, not the copy it read before the shift.
TEST(Join, ASignInRacingAResizeTowardsWestOrSouthTakesTheShiftedTile) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  struct Case {
    const char* name;
    zone::ZoneEdit resize;
    std::string stored_after;  // alice read at (2,2)
  };
  // Growing by one column in the west puts the new column before x = 0, so each old tile moves
  // from x to x + 1 and (2,2) becomes (3,2). Growing in the south does the same to y, giving
  // (2,3).
  const Case cases[] = {
      {"west", zone::ZoneEdit::Resize{5, 4, zone::SceneResizeDirection::West}, "3,2"},
      {"south", zone::ZoneEdit::Resize{4, 5, zone::SceneResizeDirection::South}, "2,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto& s = db.session();
    auto alice = test::AccountRow::named(std::string("a_") + c.name);
    auto admin = test::AccountRow::named(std::string("e_") + c.name);
    s.exec(alice.insert_sql());
    s.exec(admin.insert_sql());
    const std::string alice_ticket = add_ticket(db, alice);
    const std::string admin_ticket = add_ticket(db, admin);
    with_simulation(db, test::sample_zone(4, 4), [&](const WorldSimulation& sim) -> runtime::Task<void> {
      auto editor = co_await sim.connect_authenticated(*protocol::GameTicket::parse(admin_ticket));
      CO_ASSERT_OK(editor);
      auto first = co_await sim.connect_authenticated(*protocol::GameTicket::parse(alice_ticket));
      CO_ASSERT_OK(first);
      const std::optional<Uuid> first_session = first->session_id;
      // Alice leaves so that only her stored row is left for the resize to shift. The editor
      // stays, because the edit is made in the name of a connected player.
      Status left = co_await sim.disconnect_player(first->player_id, first_session);
      CO_ASSERT_OK(left);
      const std::string id = "'" + first->player_id.to_string() + "'";
      s.exec("UPDATE player_positions SET tile_x = 2, tile_y = 2 WHERE player_id = " + id);

      // The join's read, then the resize, then the join's registration.
      const std::uint64_t read_at = (co_await sim.zone_snapshot()).revision;
      // This copy holds (2,2) and is kept across the resize. The revision was taken before the
      // read, so a resize between the two steps would still count as later than the copy.
      auto loaded = co_await sim.inner().database.load_character(first->player_id);
      CO_ASSERT_OK(loaded);
      auto edited = co_await sim.apply_zone_edit_inner(editor->player_id, editor->session_id, true, 1, read_at, c.resize);
      CO_ASSERT_TRUE(edited.accepted);
      const std::string shifted = s.scalar("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions WHERE player_id = " + id);
      EXPECT_EQ(shifted, c.stored_after);
      // Passing the revision of the read lets the join notice that the zone has changed since and
      // that the copy's tile is out of date.
      auto joined = co_await sim.connect_character(first->account, std::move(*loaded), false, read_at);
      CO_ASSERT_OK(joined);
      EXPECT_EQ(std::to_string(joined->character.tile_x) + "," + std::to_string(joined->character.tile_y), c.stored_after);

      // The leave stores where the player stands: still the shifted tile.
      const std::optional<Uuid> session = joined->session_id;
      // A join that had registered the old tile would write (2,2) back here and undo the shift in
      // the database, which the check below would show.
      Status gone = co_await sim.disconnect_player(joined->player_id, session);
      CO_ASSERT_OK(gone);
      EXPECT_EQ(s.scalar("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions WHERE player_id = " + id),
                c.stored_after);
    });
  }
}

// A burst of sign-ins far beyond what the pool serves within its wait: each sign-in takes several
// pooled connections one after the other, and every one of them must not wait behind the whole
// burst. Everyone gets in, with one character each and every ticket used once.
TEST(Join, ABurstOfSignInsFarBeyondThePoolGetsEveryoneIn) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  constexpr int kPlayers = 400;
  std::string accounts, tickets;
  std::vector<std::string> texts;
  for (int i = 0; i < kPlayers; ++i) {
    const auto account = test::AccountRow::named("burst" + std::to_string(i));
    const std::string row = account.insert_sql();
    // Keeps only what follows "VALUES " (seven characters) and joins the rows with commas, so that
    // all 400 accounts go into one statement. The tickets are gathered in the same way.
    accounts += (i ? ", " : "") + row.substr(row.find("VALUES ") + 7);
    const test::IssuedTicket t = test::issue_ticket(account.account_id);
    tickets += (i ? ", " : "") + t.insert_sql.substr(t.insert_sql.find("VALUES ") + 7);
    texts.push_back(t.text);
  }
  // Only the part up to and including "VALUES " is taken from this statement, so the account x is
  // never stored. The ticket for a random account below likewise serves only for its column list.
  const std::string first_account = test::AccountRow::named("x").insert_sql();
  db.session().exec(first_account.substr(0, first_account.find("VALUES ") + 7) + accounts);
  const std::string first_ticket = test::issue_ticket(random_uuid_v4()).insert_sql;
  db.session().exec(first_ticket.substr(0, first_ticket.find("VALUES ") + 7) + tickets);
  // One connection, and a wait for it far shorter than the burst's database work, far longer
  // than one sign-in's statements.
  const database::PoolSettings pool{.max_connections = 1, .acquire_timeout = 1s};
  std::vector<std::string> failures;
  std::size_t in_world = 0;
  with_simulation(
      db, test::sample_zone(8, 8),
      [&](const WorldSimulation& sim) -> runtime::Task<void> {
        runtime::Runtime& rt = co_await runtime::current_runtime();
        auto [tx, rx] = runtime::unbounded_channel<std::string>();
        for (const std::string& text : texts) {
          // Each task gets its own copy of the simulation handle, its own ticket and a sender, for
          // the same reason as in the ticket race: the lambda is gone while the task still runs.
          rt.spawn([](WorldSimulation sim, protocol::GameTicket ticket,
                      runtime::UnboundedSender<std::string> out) -> runtime::Task<void> {
            auto joined = co_await sim.connect_authenticated(std::move(ticket));
            (void)out.send(joined ? std::string() : joined.error().chain());
          }(sim, *protocol::GameTicket::parse(text), tx));
        }
        for (int i = 0; i < kPlayers; ++i) {
          // Bounds a hang only: the burst takes a few seconds.
          auto got = co_await runtime::select(rx.recv(), runtime::sleep_for(300s));
          CO_ASSERT_TRUE(got.index() == 0);  // a sign-in hung
          const std::optional<std::string>& failure = std::get<0>(got);
          CO_ASSERT_TRUE(failure.has_value());
          // An empty text stands for a sign-in that worked. Failures are gathered rather than
          // asserted one by one, so the report can give their number.
          if (!failure->empty()) failures.push_back(*failure);
        }
        auto world = co_await sim.inner().world.lock();
        in_world = world->players.size();
      },
      pool);
  // The streamed text is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(failures.empty()) << failures.size() << " refused, the first: " << failures.front();
  EXPECT_EQ(in_world, static_cast<std::size_t>(kPlayers));
  auto& s = db.session();
  // 400 links in all and 400 different accounts among them leave exactly one character for each
  // account.
  EXPECT_EQ(s.scalar("SELECT count(*) FROM account_characters"), std::to_string(kPlayers));
  EXPECT_EQ(s.scalar("SELECT count(DISTINCT account_id) FROM account_characters"), std::to_string(kPlayers));
  EXPECT_EQ(s.scalar("SELECT count(*) FROM game_login_tickets WHERE consumed_at IS NULL"), "0");
}

// A sign-in the database was too busy to serve is refused, but its ticket stays unused: the same
// ticket signs in once the database has room again.
TEST(Join, ASignInRefusedForABusyDatabaseLeavesItsTicketForTheNextTry) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  const auto alice = test::AccountRow::named("alice");
  db.session().exec(alice.insert_sql());
  const std::string ticket = add_ticket(db, alice);
  // The wait is short because the first sign-in is meant to run into it while the connection is
  // held.
  const database::PoolSettings pool{.max_connections = 1, .acquire_timeout = 200ms};
  with_simulation(
      db, test::sample_zone(8, 8),
      [&](const WorldSimulation& sim) -> runtime::Task<void> {
        {
          // Held only within this block. Its end gives the connection back, without which the
          // second try would time out as well.
          auto held = co_await sim.inner().database.pool().acquire();
          CO_ASSERT_OK(held);
          auto refused = co_await sim.connect_authenticated(*protocol::GameTicket::parse(ticket));
          CO_ASSERT_TRUE(!refused);
          // The text is looked for anywhere in the chain, since the steps above the pool may put
          // their own context in front of it.
          EXPECT_NE(refused.error().chain().find("timed out waiting for a free database connection"), std::string::npos)
              << refused.error().chain();
        }
        EXPECT_EQ(consumed_at(db, ticket), "unconsumed");
        auto joined = co_await sim.connect_authenticated(*protocol::GameTicket::parse(ticket));
        CO_ASSERT_OK(joined);
        EXPECT_NE(consumed_at(db, ticket), "unconsumed");
        auto world = co_await sim.inner().world.lock();
        EXPECT_EQ(world->players.size(), 1u);
      },
      pool);
}

TEST(Join, ASecondJoinOfTheSameAccountTakesTheCharacterOverWithItsLiveState) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  auto alice = test::AccountRow::named("alice");
  auto mallory = test::AccountRow::named("mallory");
  db.session().exec(alice.insert_sql());
  db.session().exec(mallory.insert_sql());
  const std::string first_ticket = add_ticket(db, alice);
  const std::string second_ticket = add_ticket(db, alice);
  with_simulation(db, test::sample_zone(4, 4), [&](const WorldSimulation& sim) -> runtime::Task<void> {
    // Subscribed before the first join, so the snapshot which that join publishes counts as a
    // change for this receiver.
    auto snapshots = sim.subscribe_snapshots();
    const protocol::GameTicket one = *protocol::GameTicket::parse(first_ticket);
    const protocol::GameTicket two = *protocol::GameTicket::parse(second_ticket);
    auto first = co_await sim.connect_authenticated(one);
    CO_ASSERT_OK(first);
    // The join published a snapshot listing the player, and its own receiver, subscribed before,
    // has that snapshot still to see.
    EXPECT_TRUE(snapshots.has_changed());
    CO_ASSERT_TRUE(first->snapshots.has_changed());
    EXPECT_EQ(first->snapshots.get()->connected_players.size(), 1u);
    {
      // The lock is held for this block only. The next join registers its player in the same world
      // and could not go on while it was held.
      auto world = co_await sim.inner().world.lock();
      auto& live = world->players.at(first->player_id);
      // The stored row still has the spawn's x = 1, so the 3 expected after the takeover can only
      // come from the live player.
      live.character.tile_x = 3;  // walked since, not yet stored
      live.path = {{3, 2}};
    }
    auto second = co_await sim.connect_authenticated(two);
    CO_ASSERT_OK(second);
    EXPECT_EQ(second->player_id, first->player_id);
    EXPECT_NE(second->session_id, first->session_id);
    EXPECT_EQ(second->character.tile_x, 3u);
    bool old_current = co_await sim.player_session_is_current(first->player_id, first->session_id);
    bool new_current = co_await sim.player_session_is_current(second->player_id, second->session_id);
    EXPECT_FALSE(old_current);
    EXPECT_TRUE(new_current);
    {
      auto world = co_await sim.inner().world.lock();
      // The takeover keeps the tile but drops the path, so the new connection does not go on
      // walking where the old one was heading.
      EXPECT_TRUE(world->players.at(first->player_id).path.empty());
    }

    // Another account, or none, cannot take the character.
    const std::optional<database::AccountSession> other = database::AccountSession{mallory.account_id, 0};
    const std::optional<database::AccountSession> none;
    auto loaded = co_await sim.inner().database.load_character(first->player_id);
    CO_ASSERT_OK(loaded);
    // Passes a copy of the loaded character because the attempt without an account needs it again.
    auto stolen = co_await sim.connect_character(other, *loaded, false);
    CO_ASSERT_TRUE(!stolen);
    EXPECT_EQ(stolen.error().chain(), "this character is already connected");
    auto anonymous = co_await sim.connect_character(none, *loaded, false);
    CO_ASSERT_TRUE(!anonymous);

    // The older connection's leave leaves the newer one's player alone and stores nothing.
    db.session().exec("UPDATE player_positions SET tile_x = 0");
    const std::optional<Uuid> old_session = first->session_id;
    const std::optional<Uuid> new_session = second->session_id;
    // A leave with an outdated session id succeeds without doing anything, so an old connection
    // can end late without an error.
    Status old_left = co_await sim.disconnect_player(first->player_id, old_session);
    CO_ASSERT_OK(old_left);
    bool still_there = co_await sim.player_session_is_current(second->player_id, second->session_id);
    EXPECT_TRUE(still_there);
    // The row was set to 0 by hand while the live player stands at x = 3, so a leave that stored
    // something would show up as 3 here.
    EXPECT_EQ(db.session().scalar("SELECT tile_x FROM player_positions"), "0");
    Status left = co_await sim.disconnect_player(second->player_id, new_session);
    CO_ASSERT_OK(left);
    // The current session's leave does store: the live x = 3 replaces the 0.
    EXPECT_EQ(db.session().scalar("SELECT tile_x FROM player_positions"), "3");
  });
}

TEST(Join, ACharacterTheContentNoLongerKnowsCannotJoinAndItsTicketStaysUsed) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  auto alice = test::AccountRow::named("alice");
  db.session().exec(alice.insert_sql());
  const std::string first = add_ticket(db, alice);
  const std::string second = add_ticket(db, alice);
  with_simulation(db, test::sample_zone(4, 4), [&](const WorldSimulation& sim) -> runtime::Task<void> {
    const protocol::GameTicket one = *protocol::GameTicket::parse(first);
    const protocol::GameTicket two = *protocol::GameTicket::parse(second);
    const std::optional<Uuid> any_session;
    auto joined = co_await sim.connect_authenticated(one);
    CO_ASSERT_OK(joined);
    // An empty session id stands for no particular session, and the leave takes the player out all
    // the same. The character must be out of the world, so that the next join reads the inventory
    // row added below.
    Status left = co_await sim.disconnect_player(joined->player_id, any_session);
    CO_ASSERT_OK(left);
    db.session().exec("INSERT INTO player_inventory VALUES ('" + joined->player_id.to_string() + "', 0, 'pear', 1)");
    auto refused = co_await sim.connect_authenticated(two);
    CO_ASSERT_TRUE(!refused);
    // The content knows apple and sword only, so the check of the saved inventory stops at pear
    // and names it.
    EXPECT_EQ(refused.error().chain(), "saved inventory contains unknown item \"pear\"");
    auto world = co_await sim.inner().world.lock();
    // The refusal comes before the registration, so no half-joined player is left behind.
    EXPECT_TRUE(world->players.empty());
  });
  // The ticket was consumed before the character was loaded and checked, so this refusal costs the
  // ticket, unlike the one for a busy database.
  EXPECT_NE(consumed_at(db, second), "unconsumed");
}

TEST(Join, AnUnknownTicketIsRefusedWithOneTextForEveryCause) {
  KS_REQUIRE_DATABASE(db);
  schema(db);
  with_simulation(db, test::sample_zone(4, 4), [&](const WorldSimulation& sim) -> runtime::Task<void> {
    // The ticket is well formed but no row was inserted for it, so the refusal comes from the
    // lookup and not from the parser.
    const protocol::GameTicket unknown = test::issue_ticket(random_uuid_v4()).ticket();
    auto refused = co_await sim.connect_authenticated(unknown);
    CO_ASSERT_TRUE(!refused);
    // The text names all the causes at once, so a client cannot learn from it whether a ticket
    // ever existed, has expired or was used.
    EXPECT_EQ(refused.error().chain(), "game login ticket is invalid, expired, or already used");
  });
}

}  // namespace
}  // namespace kestrove::server
