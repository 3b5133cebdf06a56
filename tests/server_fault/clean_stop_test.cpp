// The server program stopped with signals while its players walk and the database holds every
// position write back: on SIGTERM each connection closes with "server shutting down", every
// player's last tile is stored once the database lets the writes through, and the program exits
// with status 0; a second signal during that stop ends the program at once (what was stored stays,
// as after a kill: the kill tests cover that).

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/quic/test_certs.hpp"
#include "server/session_fixture.hpp"
#include "support/co_wait_until.hpp"
#include "support/glade_zone.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using bots::BotConnection;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;

// The tests' glade: players start on (1, 1) of its path row and walk onto the grass north of it.
constexpr std::uint32_t kSpawnX = 1, kSpawnY = 1;

// The program, its standard error collected on a thread of the test.
class ServerProcess {
 public:
  ServerProcess(const std::string& database_url, const quic::SocketAddress& bind) {
    cert_ = files_.write("server.pem", quic::testing::Certs::get().server_pem);
    key_ = files_.write("server.key", quic::testing::Certs::get().server_key_pem);
    // Its working folder: the shipped assets (the tests run from the repository root) with the
    // glade beside the shipped zones.
    test::link_assets_with_the_glade(std::filesystem::absolute("assets"), files_.root() / "work/assets");
    std::vector<std::string> env = {"KESTROVE_QUIC_CERT=" + cert_, "KESTROVE_QUIC_KEY=" + key_,
                                    "KESTROVE_DATABASE_URL=" + database_url,
                                    std::string("KESTROVE_DEFAULT_ZONE=") + test::kGladeZoneId};
    for (char** e = environ; *e; ++e) {
      if (std::string_view(*e).starts_with("KESTROVE_")) continue;
      env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int err[2];
    if (::pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    posix_spawn_file_actions_addchdir_np(&actions, files_.path("work").c_str());
    std::string address = bind.to_string();
    char* argv[] = {const_cast<char*>(KESTROVE_LOOPBACK_SERVER), address.data(), nullptr};
    if (::posix_spawn(&pid_, KESTROVE_LOOPBACK_SERVER, &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    reader_ = std::thread([this, fd = err[0]] {
      char buf[4096];
      ssize_t n;
      while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        std::lock_guard lock(m_);
        log_.append(buf, static_cast<std::size_t>(n));
      }
      ::close(fd);
    });
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  bool started() const { return pid_ > 0; }
  void signal(int sig) { ::kill(pid_, sig); }
  std::string log() {
    std::lock_guard lock(m_);
    return log_;
  }
  // Waits for `text` in the program's output; a failure when it ended or the deadline passed first.
  ::testing::AssertionResult wait_log(std::string_view text) {
    bool found = false;
    (void)test::wait_until(
        "the program's output line",
        [&] {
          const bool ended = exited();
          found = log().find(text) != std::string::npos;
          return found || ended;
        },
        test::kWaitDeadline, 10ms);
    if (found) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no \"" << text << "\" in the program's output"
                                         << (exited() ? " before it ended" : " in time");
  }
  // Whether the program has ended (it is reaped then; status() tells how).
  bool exited() {
    if (exited_) return true;
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return exited_;
  }
  ::testing::AssertionResult wait_exit() { return test::wait_until("the program's end", [&] { return exited(); }); }
  int status() const { return status_; }

 private:
  test::TempDir files_;
  std::string cert_, key_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
  std::thread reader_;
  std::mutex m_;
  std::string log_;
};

// Holds back every position write of the server (an open transaction of the test's own with a
// lock on the table) until released.
class WritesHeld {
 public:
  explicit WritesHeld(test::PgSession& s) : s_(s) {
    s_.exec("BEGIN");
    s_.exec("LOCK TABLE player_positions IN SHARE MODE");
  }
  ~WritesHeld() { release(); }
  void release() {
    if (held_) s_.exec("COMMIT");
    held_ = false;
  }

 private:
  test::PgSession& s_;
  bool held_ = true;
};

struct Player {
  std::unique_ptr<BotConnection> bot;
  ServerControlMessage::Welcome welcome;
  zone::TilePosition destination;
};

// Sends the walk and waits until the player's own snapshot shows it on the destination.
runtime::Task<bool> walk(Player& p) {
  const ClientControlMessage move = ClientControlMessage::ActionRequest{1, protocol::GameAction::MoveTo{p.destination}};
  Status sent = co_await p.bot->send(move);
  if (!sent) co_return false;
  auto result = co_await p.bot->expect<ServerControlMessage::ActionResult>();
  if (!result || !result->accepted) co_return false;
  const ::testing::AssertionResult arrived = co_await test::co_wait_until(
      "the player on its destination in its own snapshot",
      [&]() -> runtime::Task<bool> {
        auto snapshot = co_await p.bot->next_snapshot();
        if (!snapshot) co_return false;
        for (const auto& e : snapshot->entities) {
          if (e.entity_id == p.welcome.player_id && e.kind == protocol::WorldEntityKind::Player &&
              static_cast<std::uint32_t>(e.tile_x) == p.destination.tile_x &&
              static_cast<std::uint32_t>(e.tile_y) == p.destination.tile_y) {
            co_return true;
          }
        }
        co_return false;
      },
      test::kWaitDeadline, 0ms);
  EXPECT_TRUE(arrived);
  co_return static_cast<bool>(arrived);
}

std::string stored_tile(test::PgSession& s, const Uuid& player) {
  return s.scalar("SELECT concat_ws(',', tile_x, tile_y) FROM player_positions WHERE player_id = '" +
                  player.to_string() + "'");
}

std::string tile_text(zone::TilePosition t) { return std::to_string(t.tile_x) + "," + std::to_string(t.tile_y); }

class CleanStop : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::TestDatabase::create();
    if (!db_) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
    ASSERT_NO_FATAL_FAILURE(test::migrate(*db_));
    address_ = test::fresh_loopback_address();
    server_ = std::make_unique<ServerProcess>(db_->url(), address_);
    ASSERT_TRUE(server_->started());
    ASSERT_TRUE(server_->wait_log("Kestrove QUIC server listening over UDP")) << server_->log();
  }

  // Signs `destinations.size()` players in; none when one could not.
  runtime::Task<std::vector<Player>> sign_in(quic::ClientEndpoint& endpoint, std::vector<zone::TilePosition> destinations) {
    std::vector<Player> players;
    for (const zone::TilePosition& d : destinations) {
      auto account = test::AccountRow::named("p" + std::to_string(players.size()));
      db_->session().exec(account.insert_sql());
      test::IssuedTicket ticket = test::issue_ticket(account.account_id);
      db_->session().exec(ticket.insert_sql);
      Player p;
      p.destination = d;
      p.bot = co_await test::signed_in_bot(endpoint, address_, ticket.ticket(), &p.welcome);
      if (!p.bot) co_return std::vector<Player>();
      players.push_back(std::move(p));
    }
    co_return players;
  }

  // Runs `body(endpoint)` on a runtime of this thread.
  template <class F>
  void with_bots(F body) {
    auto rt = test::make_runtime();
    auto endpoint = quic::ClientEndpoint::bind(*rt, test::GameServerThread::client_config(), bots::bot_source(0));
    ASSERT_TRUE(endpoint) << endpoint.error().chain();
    rt->block_on(body(*endpoint));
    *endpoint = quic::ClientEndpoint();
  }

  std::unique_ptr<test::TestDatabase> db_;
  quic::SocketAddress address_;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(CleanStop, SigtermStoresEveryPositionClosesEachConnectionWithAReasonAndExitsZero) {
  auto& s = db_->session();
  with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    const std::vector<zone::TilePosition> destinations = {{0, 4}, {1, 4}, {2, 4}, {5, 4}};
    std::vector<Player> players = co_await sign_in(endpoint, destinations);
    CO_ASSERT_TRUE(players.size() == 4u);
    WritesHeld held(s);
    for (Player& p : players) {
      const bool arrived = co_await walk(p);
      CO_ASSERT_TRUE(arrived);
    }
    // Nothing of the walks is stored yet: a stop that ended the program now would lose them all.
    for (Player& p : players) EXPECT_EQ(stored_tile(s, p.welcome.player_id), tile_text({kSpawnX, kSpawnY}));

    server_->signal(SIGTERM);
    for (Player& p : players) {
      auto closed = co_await p.bot->closed();
      CO_ASSERT_TRUE(closed.has_value());
      EXPECT_EQ(closed->kind, quic::CloseReason::Kind::ClosedByPeer);
      EXPECT_TRUE(closed->application);
      EXPECT_EQ(closed->code, 0u);
      EXPECT_EQ(closed->reason, "server shutting down");
    }
    // The connections are closed, the positions not yet stored: the program waits for them.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(server_->exited()) << server_->log();
    held.release();
    CO_ASSERT_TRUE(server_->wait_exit());
    EXPECT_TRUE(WIFEXITED(server_->status()) && WEXITSTATUS(server_->status()) == 0) << server_->log();
    for (Player& p : players) EXPECT_EQ(stored_tile(s, p.welcome.player_id), tile_text(p.destination));
  });
  const std::string log = server_->log();
  EXPECT_NE(log.find("stop requested"), std::string::npos) << log;
  EXPECT_NE(log.find("Kestrove server stopped"), std::string::npos) << log;
}

TEST_F(CleanStop, ASecondSignalDuringTheStopEndsTheProgramAtOnce) {
  auto& s = db_->session();
  with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    const std::vector<zone::TilePosition> destinations = {{1, 3}};
    std::vector<Player> players = co_await sign_in(endpoint, destinations);
    CO_ASSERT_TRUE(players.size() == 1u);
    WritesHeld held(s);
    const bool arrived = co_await walk(players[0]);
    CO_ASSERT_TRUE(arrived);
    server_->signal(SIGTERM);
    auto closed = co_await players[0].bot->closed();
    CO_ASSERT_TRUE(closed.has_value());
    // The stop now waits for the held write; the second signal does not.
    server_->signal(SIGINT);
    CO_ASSERT_TRUE(server_->wait_exit());
    EXPECT_TRUE(WIFEXITED(server_->status()) && WEXITSTATUS(server_->status()) == 128 + SIGINT) << server_->log();
    held.release();
  });
}

}  // namespace
}  // namespace kestrove::server
