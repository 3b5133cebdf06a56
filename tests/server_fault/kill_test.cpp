// A server killed with SIGKILL in the middle of a burst of position writes: every time, the
// database holds whole batches only, and the next start runs cleanly without migrating again.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "platform/quic/test_certs.hpp"
#include "server/database/game_database.hpp"
#include "server/server.hpp"
#include "server/test_database.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using test::make_runtime;

constexpr int kPlayers = 500;
constexpr int kKills = 3;

// Starts the burst server and waits until its players walk; its stdout is read through a pipe.
pid_t start_burst(const std::string& url) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    std::string players = std::to_string(kPlayers);
    ::execl(KESTROVE_POSITION_BURST, KESTROVE_POSITION_BURST, url.c_str(), players.c_str(), "10", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[64];
  std::string got;
  ssize_t n;
  while (got.find("walking\n") == std::string::npos && (n = ::read(out[0], buf, sizeof buf)) > 0) got.append(buf, n);
  ::close(out[0]);
  if (got.find("walking\n") == std::string::npos) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

TEST(KilledServer, KeepsWholeBatchesAndStartsCleanlyAgain) {
  KS_REQUIRE_DATABASE(db);
  ASSERT_NO_FATAL_FAILURE(test::migrate(db));
  auto& s = db.session();
  s.exec("INSERT INTO player_positions (player_id, zone_id, tile_x, tile_y) "
         "SELECT ('03000000-0000-4000-8000-' || lpad(to_hex(n), 12, '0'))::uuid, 'meadow', 0, n "
         "FROM generate_series(0, " + std::to_string(kPlayers - 1) + ") n");
  const std::string migrated =
      s.scalar("SELECT string_agg(version || '@' || installed_on, ',' ORDER BY version) FROM kestrove_schema_migrations");

  std::mt19937 rng(std::random_device{}());
  for (int round = 0; round < kKills; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1));
    // Steps restart from the first tile; the last round's positions are left behind.
    s.exec("UPDATE player_positions SET tile_x = 0");
    pid_t pid = start_burst(db.url());
    ASSERT_GT(pid, 0);
    // Let a few batches through, then kill at a moment of nobody's choosing.
    const ::testing::AssertionResult walked = test::wait_until("the second batch of positions stored", [&] {
      return std::stoi("0" + s.scalar("SELECT max(tile_x) FROM player_positions")) >= 2;
    });
    if (walked) std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(walked);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // Every player steps in every batch: one batch stored whole leaves them all on one column.
    auto columns = s.rows("SELECT tile_x, count(*) FROM player_positions GROUP BY tile_x");
    ASSERT_EQ(columns.size(), 1u) << "positions of several batches mixed";
    EXPECT_EQ(*columns[0][1], std::to_string(kPlayers));
    EXPECT_NE(*columns[0][0], "0");
    std::printf("kill %d: all %d players stored at step %s\n", round + 1, kPlayers, columns[0][0]->c_str());
  }

  // The next start of the whole server goes through and applies no migration.
  test::TempDir tls;
  runtime_config::ServerRuntimeSettings settings;
  settings.quic_cert = tls.write("server.pem", quic::testing::Certs::get().server_pem);
  settings.quic_key = tls.write("server.key", quic::testing::Certs::get().server_key_pem);
  settings.database_url = db.url();
  auto rt = make_runtime();
  bool listening = rt->block_on([](runtime_config::ServerRuntimeSettings settings) -> runtime::Task<bool> {
    auto& runtime = co_await runtime::current_runtime();
    auto [tx, rx] = runtime::oneshot_channel<std::monostate>();
    auto shared_tx = std::make_shared<runtime::OneshotSender<std::monostate>>(std::move(tx));
    ServerOptions options;
    options.bind = quic::SocketAddress::ipv4_loopback(0);
    options.on_listening = [shared_tx](const quic::SocketAddress&) { (void)shared_tx->send(std::monostate{}); };
    runtime.spawn([](runtime_config::ServerRuntimeSettings s, ServerOptions o) -> runtime::Task<void> {
      auto r = co_await run_server(std::move(s), std::move(o));
      if (!r) ADD_FAILURE() << r.error().chain();
    }(std::move(settings), std::move(options)));
    // A bound against a hang only: under the sanitizers on a busy machine the start-up (migrations,
    // the stat backfill over every stored row) takes well over ten seconds.
    auto up = co_await runtime::select(rx.recv(), runtime::sleep_for(180s));
    co_return up.index() == 0 && std::get<0>(up).has_value();
  }(settings));
  EXPECT_TRUE(listening);
  EXPECT_EQ(s.scalar("SELECT string_agg(version || '@' || installed_on, ',' ORDER BY version) FROM kestrove_schema_migrations"),
            migrated);
}

}  // namespace
}  // namespace kestrove::server
