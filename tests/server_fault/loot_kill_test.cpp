// A game server killed with SIGKILL while its players open chests, pick up the loot and equip it
// (the loot world of loot_world.hpp, real QUIC sessions, a real database), restarted on the same
// database, and played on by the same players with new tickets, twice over, then to the end:
// - every item is on the ground or with exactly one player: per item, the quantities on the
//   ground, in inventories and worn add up to the start plus the loot of the chests stored open,
//   and each opening's renown went with it;
// - the spent tickets stay spent: a replayed one is refused;
// - a stored position is one the player was shown, or the step after the last one shown, and no
//   older than what was stored before the kill; a player signs in again where it was stored, with
//   the stored backpack and equipment;
// - at the end every chest is open, nothing lies on the ground, and each player holds exactly its
//   lane's loot.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/quic/test_certs.hpp"
#include "server/database/game_database.hpp"
#include "server/test_database.hpp"
#include "server_fault/loot_world.hpp"
#include "support/account_rows.hpp"
#include "support/bots/fleet.hpp"
#include "support/game_server_thread.hpp"
#include "support/wait_until.hpp"

namespace kestrove::server {
namespace {

namespace lw = test::loot_world;
using namespace std::chrono_literals;
using protocol::ClientControlMessage;
using protocol::GameAction;
using protocol::ServerControlMessage;
using protocol::WorldEntityKind;
using Clock = std::chrono::steady_clock;
using test::make_runtime;

constexpr int kKills = 2;
// Chests opened in a round before the kill may come (then a random pause of up to kKillJitter).
constexpr int kOpensBeforeKill = 10;
constexpr auto kKillJitter = 300ms;
// A request unanswered this long is sent again (the server may be gone).
constexpr auto kRequestTimeout = 3s;

// ---- the server process ---------------------------------------------------------------------

struct ServerProcess {
  pid_t pid = -1;
  quic::SocketAddress address;
};

// The child: the whole game server on the loot world, until it is killed. Forked from a test with
// no other thread, it builds its runtime and server threads of its own.
[[noreturn]] void serve_loot_world(const std::string& url, int out) {
  spdlog::set_level(spdlog::level::err);  // a sign-in line per player per round is noise here
  test::GameServerSetup setup;
  setup.database_url = url;
  setup.zone = lw::zone();
  setup.content = lw::content();
  test::GameServerThread server(std::move(setup));
  const std::string line = server.started() ? "listening " + server.address().to_string() + "\n" : "failed\n";
  (void)!::write(out, line.data(), line.size());
  ::close(out);
  if (!server.started()) ::_exit(2);
  for (;;) ::pause();
}

ServerProcess start_server(const std::string& url) {
  // Made before the fork, so server and bots share the test certificates.
  (void)quic::testing::Certs::get();
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    serve_loot_world(url, out[1]);
  }
  ::close(out[1]);
  std::string got;
  char buf[128];
  ssize_t n;
  while (got.find('\n') == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, n);
  ::close(out[0]);
  constexpr std::string_view kPrefix = "listening ";
  auto address = got.rfind(kPrefix, 0) == 0
                     ? quic::SocketAddress::parse(got.substr(kPrefix.size(), got.find('\n') - kPrefix.size()))
                     : Result<quic::SocketAddress>(fail("no address"));
  if (!address) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return {};
  }
  return {pid, *address};
}

// Kills the server, then waits until the database has done with what it sent: a statement (a
// COMMIT of positions) that reached PostgreSQL before the kill is still carried out after it, by
// a backend that ends only once it finds the connection closed. Read before that, the stored
// positions may be older than the ones the next server starts from.
void kill_server(ServerProcess& server, test::PgSession& s) {
  ::kill(server.pid, SIGKILL);
  int status = 0;
  ::waitpid(server.pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  server.pid = -1;
  EXPECT_TRUE(test::wait_until("the killed server's database sessions to end", [&] {
    return s.scalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                    "AND backend_type = 'client backend' AND pid <> pg_backend_pid()") == "0";
  }));
}

// ---- the players ----------------------------------------------------------------------------

// One player's walk down its lane; only its bot's thread touches it while the fleet runs.
struct Looter {
  std::uint32_t lane = 0;
  std::uint32_t stop = 0;          // the next stop
  bool resumed = false;            // the first stop was chosen from where the player stands
  bool moving = false;             // a MoveTo to the stop was accepted
  bool chest_done = false;         // the stop's chest answered
  std::uint64_t settle_tick = 0;   // the loot shows in snapshots after this tick
  bool done = false;
  std::uint64_t pending = 0;
  Clock::time_point sent_at;
  std::optional<Uuid> target;
  std::vector<Uuid> refused;
  std::vector<zone::TilePosition> seen;  // own tiles shown, repeats folded
  std::optional<zone::TilePosition> welcome_tile;
  std::optional<protocol::PlayerStateSnapshot> first_sheet;
};

std::uint32_t gap(std::int32_t a, std::int32_t b) { return static_cast<std::uint32_t>(a > b ? a - b : b - a); }

const protocol::EntitySnapshot* own_entity(const bots::BotState& state) {
  if (!state.latest) return nullptr;
  for (const auto& e : state.latest->entities) {
    if (e.entity_id == state.welcome.player_id && e.kind == WorldEntityKind::Player) return &e;
  }
  return nullptr;
}

class Looters {
 public:
  explicit Looters(std::size_t n) : bots_(n) {
    for (std::uint32_t i = 0; i < n; ++i) bots_[i].lane = i;
  }
  std::atomic<int> opened{0};

  void prepare(bots::FleetSetup& setup) {
    setup.script = [this](bots::BotConnection& bot, bots::BotState& state) { return act(bot, state); };
    setup.on_message = [this](bots::BotState& state, const ServerControlMessage& m) { answered(state, m); };
    setup.on_snapshot = [this](bots::BotState& state) {
      Looter& me = bots_[state.index];
      if (!me.welcome_tile) {
        me.welcome_tile = state.welcome.player_location;
        me.seen.push_back(*me.welcome_tile);
      }
      if (const auto* own = own_entity(state)) {
        const zone::TilePosition tile{static_cast<std::uint32_t>(own->tile_x), static_cast<std::uint32_t>(own->tile_y)};
        if (me.seen.back() != tile) me.seen.push_back(tile);
      }
    };
  }
  // Read once the fleet has stopped.
  const std::vector<Looter>& bots() const { return bots_; }
  bool all_done() const { return done_.load() == static_cast<int>(bots_.size()); }

 private:
  runtime::Task<Status> act(bots::BotConnection& bot, bots::BotState& state) {
    Looter& me = bots_[state.index];
    if (me.pending != 0) {
      if (Clock::now() - me.sent_at < kRequestTimeout) co_return ok();
      me.pending = 0;
    }
    const protocol::EntitySnapshot* own = own_entity(state);
    if (me.done || !own) co_return ok();
    const zone::TilePosition here{static_cast<std::uint32_t>(own->tile_x), static_cast<std::uint32_t>(own->tile_y)};
    if (!me.resumed) {
      // After a restart: on from the first stop not behind the player (the lane runs east).
      while (me.stop < lw::kStops && lw::stop_x(me.stop) < here.tile_x) ++me.stop;
      me.resumed = true;
    }
    std::optional<GameAction> action;
    me.target.reset();
    // Whatever lies in reach is picked up first.
    for (const auto& e : state.latest->entities) {
      if (e.kind != WorldEntityKind::GroundDrop || gap(e.tile_x, own->tile_x) > 1 || gap(e.tile_y, own->tile_y) > 1) continue;
      if (std::find(me.refused.begin(), me.refused.end(), e.entity_id) != me.refused.end()) continue;
      me.target = e.entity_id;
      action = GameAction::Interact{e.entity_id};
      break;
    }
    if (!action) {
      if (me.stop >= lw::kStops) {
        me.done = true;
        done_.fetch_add(1);
        co_return ok();
      }
      const zone::TilePosition stop{lw::stop_x(me.stop), lw::walk_row(me.lane)};
      if (here != stop) {
        if (me.moving) co_return ok();
        action = GameAction::MoveTo{stop};
      } else if (!me.chest_done) {
        me.target = game_content::stable_entity_id("object", lw::chest_id(me.lane, me.stop));
        action = GameAction::Interact{*me.target};
      } else if (state.latest->server_tick <= me.settle_tick) {
        co_return ok();  // the loot is not in sight yet
      } else {
        action = GameAction::EquipBestAvailable{};
      }
    }
    const ClientControlMessage request = ClientControlMessage::ActionRequest{state.next_request_id, *action};
    me.pending = state.next_request_id++;
    me.sent_at = Clock::now();
    co_return co_await bot.send(request);
  }

  void answered(bots::BotState& state, const ServerControlMessage& message) {
    Looter& me = bots_[state.index];
    if (const auto* sheet = std::get_if<ServerControlMessage::PlayerState>(&message)) {
      if (!me.first_sheet) me.first_sheet = sheet->snapshot;
      return;
    }
    const auto* result = std::get_if<ServerControlMessage::ActionResult>(&message);
    if (!result || result->request_id != me.pending) return;
    me.pending = 0;
    const Uuid chest = game_content::stable_entity_id("object", lw::chest_id(me.lane, std::min(me.stop, lw::kStops - 1)));
    if (me.target && *me.target == chest && me.stop < lw::kStops) {
      // Opened now, or before the kill: either way the loot (if any) lies at the chest.
      if (result->accepted) opened.fetch_add(1);
      me.chest_done = true;
      me.settle_tick = state.latest ? state.latest->server_tick + 1 : 0;
    } else if (me.target) {
      if (!result->accepted) me.refused.push_back(*me.target);
    } else if (result->message == "Movement path accepted.") {
      me.moving = true;
    } else if (result->message == "Equipped the available item." || result->message == "There is no unequipped item to equip.") {
      ++me.stop;
      me.moving = false;
      me.chest_done = false;
    }
  }

  std::vector<Looter> bots_;
  std::atomic<int> done_{0};
};

// ---- what the database holds ----------------------------------------------------------------

using ItemCounts = std::map<std::string, std::int64_t>;

ItemCounts held_items(test::PgSession& s) {
  ItemCounts out;
  for (const auto& row : s.rows("SELECT item_id, sum(quantity)::bigint FROM (SELECT item_id, quantity FROM ground_drops "
                                "UNION ALL SELECT item_id, quantity FROM player_inventory "
                                "UNION ALL SELECT item_id, 1 FROM player_equipment) t GROUP BY item_id")) {
    out[*row[0]] = std::stoll(*row[1]);
  }
  return out;
}

// The start (a staff each, the coin drops) plus the loot of every chest stored open.
ItemCounts expected_items(test::PgSession& s, const game_content::GameContent& content) {
  ItemCounts out{{"staff", lw::kLanes}, {"coin", std::int64_t{lw::kStartCoins} * lw::kLanes}};
  for (const auto& def : content.objects) {
    const std::string id = game_content::stable_entity_id("object", def.id).to_string();
    if (s.scalar("SELECT is_open FROM world_object_instances WHERE entity_id = '" + id + "'") != "t") continue;
    for (const auto& [item, quantity] : lw::loot_of(content, def.id)) out[item] += quantity;
  }
  return out;
}

// Inventory and equipment rows of a player, in the order a sheet lists them.
std::string stored_belongings(test::PgSession& s, std::uint32_t lane) {
  const std::string p = lw::player_id(lane);
  return s.scalar("SELECT coalesce(string_agg(slot || ':' || item_id || 'x' || quantity, ' ' ORDER BY slot), '') "
                  "FROM player_inventory WHERE player_id = '" + p + "'") +
         " | " +
         s.scalar("SELECT coalesce(string_agg(equipment_slot || '=' || item_id, ' ' ORDER BY equipment_slot), '') "
                  "FROM player_equipment WHERE player_id = '" + p + "'");
}

std::string sheet_belongings(const protocol::PlayerStateSnapshot& sheet) {
  std::string inv, eq;
  for (const auto& e : sheet.inventory) inv += (inv.empty() ? "" : " ") + fmt::format("{}:{}x{}", e.slot, e.item_id, e.quantity);
  for (const auto& e : sheet.equipment) eq += (eq.empty() ? "" : " ") + e.slot + "=" + e.item_id;
  return inv + " | " + eq;
}

std::map<std::uint32_t, zone::TilePosition> stored_positions(test::PgSession& s) {
  std::map<std::uint32_t, zone::TilePosition> out;
  for (std::uint32_t lane = 0; lane < lw::kLanes; ++lane) {
    auto row = s.rows("SELECT tile_x, tile_y FROM player_positions WHERE player_id = '" + lw::player_id(lane) + "'");
    if (row.size() == 1) {
      out[lane] = {static_cast<std::uint32_t>(std::stoul(*row[0][0])), static_cast<std::uint32_t>(std::stoul(*row[0][1]))};
    }
  }
  return out;
}

void expect_items_kept(test::PgSession& s, const game_content::GameContent& content) {
  EXPECT_EQ(held_items(s), expected_items(s, content)) << "items lost or duplicated";
  EXPECT_EQ(s.scalar("SELECT sum(value) FROM character_stats WHERE stat_id = 'renown'"),
            s.scalar("SELECT count(*) FROM world_object_instances WHERE is_open"))
      << "an opening and its renown were not stored together";
}

// The stored tile is one the player was shown, or the one step after the last it was shown, and
// no further west than the tile stored before the kill.
void expect_position_kept(const Looter& bot, zone::TilePosition stored, std::optional<zone::TilePosition> before) {
  SCOPED_TRACE("lane " + std::to_string(bot.lane));
  ASSERT_FALSE(bot.seen.empty());
  const auto& last = bot.seen.back();
  const bool shown = std::find(bot.seen.begin(), bot.seen.end(), stored) != bot.seen.end();
  const bool next_step = stored.tile_x == last.tile_x + 1 && gap(stored.tile_y, last.tile_y) <= 1;
  EXPECT_TRUE(shown || next_step) << "stored (" << stored.tile_x << ", " << stored.tile_y << "), last shown ("
                                  << last.tile_x << ", " << last.tile_y << ")";
  if (before) {
    EXPECT_GE(stored.tile_x, before->tile_x) << "an older position replaced a stored one";
  }
}

// Ticket sign-in of a replayed ticket: refused.
bool replay_refused(quic::SocketAddress server, const protocol::GameTicket& ticket) {
  auto rt = make_runtime();
  return rt->block_on([](quic::SocketAddress server, protocol::GameTicket ticket) -> runtime::Task<bool> {
    auto& runtime = co_await runtime::current_runtime();
    auto endpoint = quic::ClientEndpoint::bind(runtime, test::GameServerThread::client_config(), bots::bot_source(200));
    if (!endpoint) co_return false;
    auto bot = co_await bots::BotConnection::connect(*endpoint, server);
    if (!bot) co_return false;
    const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, ticket};
    Status sent = co_await (*bot)->send(hello);
    if (!sent) co_return false;
    auto item = co_await (*bot)->next_item(5s);
    (*bot)->close();
    co_return item && item->index() == 0 &&
        std::holds_alternative<ServerControlMessage::SessionRejected>(std::get<0>(*item));
  }(server, ticket));
}

TEST(KilledWhileLooting, KeepsEveryItemTicketAndPosition) {
  KS_REQUIRE_DATABASE(db);
  ASSERT_NO_FATAL_FAILURE(test::migrate(db));
  auto& s = db.session();
  std::vector<test::AccountRow> accounts;
  std::vector<std::string> account_ids;
  for (std::uint32_t lane = 0; lane < lw::kLanes; ++lane) {
    accounts.push_back(test::AccountRow::named("looter" + std::to_string(lane)));
    s.exec(accounts.back().insert_sql());
    account_ids.push_back(accounts.back().account_id.to_string());
  }
  s.exec(lw::seed_sql(account_ids));
  const game_content::GameContent content = lw::content();

  std::mt19937 rng(std::random_device{}());
  std::vector<protocol::GameTicket> spent;
  std::map<std::uint32_t, zone::TilePosition> stored;   // as of the last kill
  std::map<std::uint32_t, std::string> belongings;      // as of the last kill
  for (int round = 0; round <= kKills; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    ServerProcess server = start_server(db.url());
    ASSERT_GT(server.pid, 0);
    for (const auto& ticket : spent) EXPECT_TRUE(replay_refused(server.address, ticket)) << "a spent ticket was taken";

    std::vector<protocol::GameTicket> tickets;
    for (const auto& a : accounts) {
      test::IssuedTicket t = test::issue_ticket(a.account_id);
      s.exec(t.insert_sql);
      tickets.push_back(t.ticket());
    }
    Looters looters(lw::kLanes);
    bots::FleetSetup setup;
    setup.server = server.address;
    setup.tickets = tickets;
    setup.threads = 1;
    looters.prepare(setup);
    auto fleet = std::make_unique<bots::BotFleet>(std::move(setup));
    ASSERT_TRUE(fleet->wait_signed_in());
    spent.insert(spent.end(), tickets.begin(), tickets.end());

    const bool last = round == kKills;
    const ::testing::AssertionResult ready =
        last ? test::wait_until("every player at the end of the lane", [&] { return looters.all_done(); })
             : test::wait_until("the chests opened before the kill",
                                          [&] { return looters.opened.load() >= kOpensBeforeKill; });
    if (!last && ready) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kKillJitter.count())(rng)));
    }
    const auto before = stored_positions(s);
    kill_server(server, s);
    fleet->stop();
    ASSERT_TRUE(ready);

    // Whoever signed in again stood where it was stored, holding what was stored.
    for (const Looter& bot : looters.bots()) {
      SCOPED_TRACE("lane " + std::to_string(bot.lane));
      if (round > 0) {
        ASSERT_TRUE(bot.welcome_tile && bot.first_sheet);
        EXPECT_EQ(*bot.welcome_tile, stored.at(bot.lane));
        EXPECT_EQ(sheet_belongings(*bot.first_sheet), belongings.at(bot.lane));
      }
    }
    expect_items_kept(s, content);
    stored = stored_positions(s);
    ASSERT_EQ(stored.size(), lw::kLanes);
    for (const Looter& bot : looters.bots()) {
      const auto b = before.find(bot.lane);
      expect_position_kept(bot, stored.at(bot.lane), b == before.end() ? std::nullopt : std::optional(b->second));
      belongings[bot.lane] = stored_belongings(s, bot.lane);
    }
    EXPECT_EQ(s.scalar("SELECT count(*) FROM game_login_tickets WHERE consumed_at IS NULL"), "0");
    std::printf("round %d: %d chests opened, %s stored open, %s drops on the ground\n", round + 1, looters.opened.load(),
                s.scalar("SELECT count(*) FROM world_object_instances WHERE is_open").c_str(),
                s.scalar("SELECT count(*) FROM ground_drops").c_str());
    if (last) {
      ASSERT_TRUE(looters.all_done()) << "the players did not finish their lanes";
    }
  }

  // The end: every chest open, nothing on the ground, each player with its own lane's loot.
  EXPECT_EQ(s.scalar("SELECT count(*) FROM world_object_instances WHERE NOT is_open"), "0");
  EXPECT_EQ(s.scalar("SELECT count(*) FROM ground_drops"), "0");
  for (std::uint32_t lane = 0; lane < lw::kLanes; ++lane) {
    SCOPED_TRACE("lane " + std::to_string(lane));
    ItemCounts mine{{"staff", 1}, {"coin", lw::kStartCoins}};
    for (std::uint32_t k = 0; k < lw::kStops; ++k) {
      for (const auto& [item, quantity] : lw::loot_of(content, lw::chest_id(lane, k))) mine[item] += quantity;
    }
    ItemCounts held;
    const std::string p = lw::player_id(lane);
    for (const auto& row : s.rows("SELECT item_id, sum(quantity)::bigint FROM (SELECT item_id, quantity FROM player_inventory "
                                  "WHERE player_id = '" + p + "' UNION ALL SELECT item_id, 1 FROM player_equipment "
                                  "WHERE player_id = '" + p + "') t GROUP BY item_id")) {
      held[*row[0]] = std::stoll(*row[1]);
    }
    EXPECT_EQ(held, mine);
    EXPECT_EQ(s.scalar("SELECT value FROM character_stats WHERE player_id = '" + p + "'"), std::to_string(lw::kStops));
  }
}

}  // namespace
}  // namespace kestrove::server
