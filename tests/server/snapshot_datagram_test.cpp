// World snapshot datagrams at the size limit over a real loopback path: a full 1,200-byte datagram
// reaches the client once path MTU discovery has made room for it; before that (here: without
// discovery) it is dropped with a debug event and the session goes on; one byte more is never sent.

#include <gtest/gtest.h>

#include "server/session/world_datagram.hpp"
#include "server/session_fixture.hpp"

namespace kestrove::server {
namespace {

using namespace std::chrono_literals;
using protocol::ServerControlMessage;
using simulation::WorldSimulation;
using test::SessionFixture;

// A player alone in the world: its datagram is 28 + 47 + name bytes.
constexpr std::size_t kNameForFullDatagram = kWorldDatagramLimitBytes - 28 - 47;

void rename(SessionFixture& f, const Uuid& player, std::string name) {
  f.server().call([player, name](const WorldSimulation& sim) -> runtime::Task<void> {
    auto world = co_await sim.inner().world.lock();
    world->players.at(player).character.display_name = name;
    sim.publish_snapshot(*world);
  });
}

// Sizes of the datagrams the bot receives within `window`.
runtime::Task<std::vector<std::size_t>> datagram_sizes(bots::BotConnection& bot, runtime::Duration window) {
  std::vector<std::size_t> sizes;
  const auto deadline = runtime::Clock::now() + window;
  while (runtime::Clock::now() < deadline) {
    auto d = co_await bot.next_datagram(deadline - runtime::Clock::now());
    if (!d) break;  // the window is over, or the connection ended
    sizes.push_back(d->size());
  }
  co_return sizes;
}

TEST(SnapshotDatagram, AFullDatagramReachesTheClientOncePathMtuDiscoveryAllowsIt) {
  SessionFixture f;
  if (!f.start()) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  auto ticket = f.add_ticket(f.add_account(std::string(kNameForFullDatagram, 'w')));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, nullptr);
    CO_ASSERT_TRUE(bot != nullptr);
    EXPECT_TRUE(co_await test::co_wait_until(
        "a datagram of the whole limit",
        [&]() -> runtime::Task<bool> {
          auto d = co_await bot->next_datagram();
          co_return d && d->size() == kWorldDatagramLimitBytes;
        },
        test::kWaitDeadline, 0ms));
    // The bot's own discovery of the path runs beside the server's and can end a little later on
    // a busy machine: waited for.
    EXPECT_TRUE(co_await test::co_wait_until("the bot's own discovery of the path", [&] {
      return bot->connection().stats().path_max_udp_payload > 1200u;
    })) << "path " << bot->connection().stats().path_max_udp_payload;
  });
  EXPECT_TRUE(f.logs().starting("warning dropping oversized").empty());
}

TEST(SnapshotDatagram, BeforeDiscoveryAFullDatagramIsDroppedAndTheSessionGoesOn) {
  SessionFixture f;
  test::GameServerSetup setup;
  setup.transport.path_mtu_discovery = false;  // the path stays at QUIC's 1,200 bytes
  if (!f.start(std::move(setup))) GTEST_SKIP() << "KESTROVE_TEST_DATABASE_URL is unset (run under scripts/with-services)";
  auto ticket = f.add_ticket(f.add_account(std::string(kNameForFullDatagram, 'w')));
  const quic::SocketAddress server = f.server().address();
  f.with_bots([&](quic::ClientEndpoint& endpoint) -> runtime::Task<void> {
    ServerControlMessage::Welcome welcome;
    auto bot = co_await test::signed_in_bot(endpoint, server, ticket, &welcome);
    CO_ASSERT_TRUE(bot != nullptr);
    auto dropped = co_await datagram_sizes(*bot, 500ms);
    EXPECT_TRUE(dropped.empty());
    // One byte more is never even offered to the connection.
    rename(f, welcome.player_id, std::string(kNameForFullDatagram + 1, 'w'));
    auto oversized = co_await datagram_sizes(*bot, 300ms);
    EXPECT_TRUE(oversized.empty());
    rename(f, welcome.player_id, "w");
    auto sizes = co_await datagram_sizes(*bot, 500ms);
    CO_ASSERT_TRUE(!sizes.empty());
    EXPECT_EQ(sizes.back(), 28u + 47u + 1u);
  });
  auto debug = f.logs().starting("debug dropping world snapshot datagram peer=127.0.");
  ASSERT_FALSE(debug.empty());
  EXPECT_NE(debug[0].find("error=\"datagram of 1200 bytes exceeds the current limit of"), std::string::npos) << debug[0];
  auto warned = f.logs().starting("warning dropping oversized world snapshot datagram peer=127.0.");
  ASSERT_FALSE(warned.empty());
  EXPECT_NE(warned[0].find("size=1201"), std::string::npos) << warned[0];
}

}  // namespace
}  // namespace kestrove::server
