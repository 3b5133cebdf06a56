#pragma once
// A game server on a thread of its own with a database of the test's own, accounts and tickets as
// SQL rows, and bots on the test's thread: what the session tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/log_capture.hpp"
#include "server/test_database.hpp"
#include "support/account_rows.hpp"
#include "support/bots/bot.hpp"
#include "support/bots/fleet.hpp"
#include "support/co_wait_until.hpp"
#include "support/game_server_thread.hpp"
#include "support/wait_until.hpp"

namespace kestrove::test {

using namespace std::chrono_literals;
using protocol::ClientControlMessage;
using protocol::ServerControlMessage;

inline game_content::GameContent session_content() {
  game_content::GameContent c;
  c.inventory_capacity = 8;
  c.stats = {{"strength", "Strength", 3}};
  return c;
}

class SessionFixture {
 public:
  // False (the test should skip) without a database server.
  bool start(GameServerSetup setup = {}) {
    db_ = TestDatabase::create();
    if (!db_) return false;
    setup.database_url = db_->url();
    if (setup.content.stats.empty()) setup.content = session_content();
    server_ = std::make_unique<GameServerThread>(std::move(setup));
    EXPECT_TRUE(server_->started()) << server_->error();
    return server_->started();
  }

  TestDatabase& db() { return *db_; }
  GameServerThread& server() { return *server_; }
  LogCapture& logs() { return logs_; }

  AccountRow add_account(const std::string& username, bool admin = false) {
    AccountRow a = AccountRow::named(username);
    a.is_game_admin = admin;
    db_->session().exec(a.insert_sql());
    return a;
  }
  protocol::GameTicket add_ticket(const AccountRow& account, std::string_view lifetime = "1 hour") {
    IssuedTicket t = issue_ticket(account.account_id, lifetime);
    db_->session().exec(t.insert_sql);
    return t.ticket();
  }

  // Waits for a log line starting with `prefix`.
  ::testing::AssertionResult wait_log(const std::string& prefix) {
    return wait_until("a server log line starting \"" + prefix + "\"", [&] { return !logs_.starting(prefix).empty(); });
  }
  // Waits until a database query gives `expected`.
  ::testing::AssertionResult wait_scalar(const std::string& sql, const std::string& expected) {
    std::string last;
    ::testing::AssertionResult came = wait_until(
        "\"" + expected + "\" from " + sql, [&] { return (last = db_->session().scalar(sql)) == expected; },
        kWaitDeadline, 10ms);
    if (!came) came << " (it last gave \"" << last << "\")";
    return came;
  }

  // The number of players in the world.
  std::size_t players_in_world() {
    return server_->call([](const server::simulation::WorldSimulation& sim) -> runtime::Task<std::size_t> {
      auto world = co_await sim.inner().world.lock();
      co_return world->players.size();
    });
  }

  // Runs `body(endpoint)` on a runtime of this thread, with a client endpoint at a source address
  // of its own.
  template <class F>
  void with_bots(F body, std::size_t source = 0, quic::TransportSettings transport = {}) {
    auto rt = make_runtime();
    auto endpoint = quic::ClientEndpoint::bind(*rt, GameServerThread::client_config(transport), bots::bot_source(source));
    ASSERT_TRUE(endpoint) << endpoint.error().chain();
    rt->block_on(body(*endpoint));
    *endpoint = quic::ClientEndpoint();
  }

 private:
  // Room for a flood's debug lines and what came before them.
  LogCapture logs_{"kestrove_online::server", 65536};
  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<GameServerThread> server_;
};

// A bot signed in with the ticket: its Welcome, or none (the test has failed).
inline runtime::Task<std::unique_ptr<bots::BotConnection>> signed_in_bot(quic::ClientEndpoint& endpoint,
                                                                          quic::SocketAddress server,
                                                                          protocol::GameTicket ticket,
                                                                          ServerControlMessage::Welcome* welcome) {
  auto bot = co_await bots::BotConnection::connect(endpoint, server);
  if (!bot) {
    ADD_FAILURE() << bot.error().chain();
    co_return nullptr;
  }
  const ClientControlMessage hello = ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, std::move(ticket)};
  Status sent = co_await (*bot)->send(hello);
  if (!sent) {
    ADD_FAILURE() << sent.error().chain();
    co_return nullptr;
  }
  auto w = co_await (*bot)->expect<ServerControlMessage::Welcome>();
  if (!w) {
    ADD_FAILURE() << "no Welcome";
    co_return nullptr;
  }
  if (welcome) *welcome = *w;
  co_return std::move(*bot);
}

}  // namespace kestrove::test
