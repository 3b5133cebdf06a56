// The connection pool and the connection underneath it, against a real PostgreSQL server.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "server/database/connection.hpp"
#include "server/database/game_database.hpp"
#include "server/database/pool.hpp"
#include "server/free_port.hpp"
#include "server/test_database.hpp"
#include "support/co_wait_until.hpp"

namespace kestrove::server::database {
namespace {

using namespace std::chrono_literals;
using test::make_runtime;


runtime::Task<Result<int>> backend_pid(ConnectionPool& pool) {
  KS_CO_AWAIT_LET(conn, pool.acquire());
  co_return conn->backend_pid();
}

TEST(Pool, HoldsAtMostItsLimitAndHandsAReturnedConnectionToTheNextCaller) {
  KS_REQUIRE_DATABASE(db);
  auto rt = make_runtime();
  rt->block_on([](const std::string& url) -> runtime::Task<void> {
    PoolSettings settings;
    settings.max_connections = 2;
    settings.acquire_timeout = 150ms;
    auto pool = co_await ConnectionPool::open(url, settings);
    CO_ASSERT_OK(pool);
    auto a = co_await (*pool)->acquire();
    auto b = co_await (*pool)->acquire();
    CO_ASSERT_OK(a);
    CO_ASSERT_OK(b);
    EXPECT_EQ((*pool)->open_connections(), 2u);
    auto c = co_await (*pool)->acquire();
    CO_ASSERT_TRUE(!c);
    EXPECT_EQ(c.error().chain(), "timed out waiting for a free database connection");

    // A caller that waits gets the connection the moment one comes back: given back while it
    // waits, by a task that runs once it does. Its wait has no short limit here, so however late
    // that task runs, the connection comes back before the caller could give up (a caller that
    // is not woken when one comes back still times out).
    settings.acquire_timeout = test::kWaitDeadline;
    auto patient = co_await ConnectionPool::open(url, settings);
    CO_ASSERT_OK(patient);
    auto e = co_await (*patient)->acquire();
    auto f = co_await (*patient)->acquire();
    CO_ASSERT_OK(e);
    CO_ASSERT_OK(f);
    int pid_e = (*e)->backend_pid();
    auto& runtime = co_await runtime::current_runtime();
    runtime.spawn([](PooledConnection held) -> runtime::Task<void> {
      co_await runtime::yield_now();
      { auto given_back = std::move(held); }
    }(std::move(*e)));
    auto d = co_await (*patient)->acquire();
    CO_ASSERT_OK(d);
    EXPECT_EQ((*d)->backend_pid(), pid_e);
    EXPECT_EQ((*patient)->open_connections(), 2u);
  }(db.url()));
}

TEST(Pool, ReplacesAConnectionTheServerEnded) {
  KS_REQUIRE_DATABASE(db);
  auto rt = make_runtime();
  rt->block_on([](test::TestDatabase& db) -> runtime::Task<void> {
    auto pool = co_await ConnectionPool::open(db.url());
    CO_ASSERT_OK(pool);
    auto first = co_await backend_pid(**pool);
    CO_ASSERT_OK(first);
    db.session().exec("SELECT pg_terminate_backend(" + std::to_string(*first) + ")");
    auto conn = co_await (*pool)->acquire();
    CO_ASSERT_OK(conn);
    EXPECT_NE((*conn)->backend_pid(), *first);
    auto r = co_await (*conn)->query("SELECT 1 AS one");
    CO_ASSERT_OK(r);
    EXPECT_EQ(*r->row(0).int4("one"), 1);
  }(db));
}

TEST(Pool, ClosesIdleAndOldConnections) {
  KS_REQUIRE_DATABASE(db);
  auto rt = make_runtime();
  rt->block_on([](const std::string& url) -> runtime::Task<void> {
    PoolSettings idle;
    idle.idle_timeout = 40ms;
    auto pool = co_await ConnectionPool::open(url, idle);
    CO_ASSERT_OK(pool);
    EXPECT_EQ((*pool)->idle_connections(), 1u);
    EXPECT_TRUE(co_await test::co_wait_until("the reaper's close of the idle connection",
                                             [&] { return (*pool)->idle_connections() == 0; }));
    EXPECT_EQ((*pool)->open_connections(), 0u);

    PoolSettings old;
    old.max_lifetime = 40ms;
    auto aging = co_await ConnectionPool::open(url, old);
    CO_ASSERT_OK(aging);
    auto first = co_await backend_pid(**aging);
    CO_ASSERT_OK(first);
    co_await runtime::sleep_for(60ms);
    auto second = co_await backend_pid(**aging);
    CO_ASSERT_OK(second);
    EXPECT_NE(*first, *second);
  }(db.url()));
}

TEST(Pool, AStatementOverItsTimeLimitFailsAndTheLimitIsSetOnEveryConnection) {
  KS_REQUIRE_DATABASE(db);
  auto rt = make_runtime();
  rt->block_on([](const std::string& url) -> runtime::Task<void> {
    auto standard = co_await ConnectionPool::open(url);
    CO_ASSERT_OK(standard);
    auto conn = co_await (*standard)->acquire();
    CO_ASSERT_OK(conn);
    auto shown = co_await (*conn)->query("SHOW statement_timeout");
    CO_ASSERT_OK(shown);
    EXPECT_EQ(*shown->row(0).text("statement_timeout"), "5s");

    PoolSettings quick;
    quick.statement_timeout = 100ms;
    auto pool = co_await ConnectionPool::open(url, quick);
    CO_ASSERT_OK(pool);
    auto slow = co_await (*pool)->acquire();
    CO_ASSERT_OK(slow);
    auto r = co_await (*slow)->query("SELECT pg_sleep(5)");
    CO_ASSERT_TRUE(!r);
    EXPECT_EQ(r.error().chain(), "canceling statement due to statement timeout (SQLSTATE 57014)");
    // The connection stays usable.
    auto after = co_await (*slow)->query("SELECT 2 AS two");
    CO_ASSERT_OK(after);
  }(db.url()));
}

int socket_option(int fd, int level, int name) {
  int value = -1;
  socklen_t len = sizeof value;
  if (::getsockopt(fd, level, name, &value, &len) != 0) return -1;
  return value;
}

TEST(Connection, ProbesAnIdleLinkWithKeepalivesUnlessTheConnectionStringSaysOtherwise) {
  KS_REQUIRE_DATABASE(db);
  struct Case {
    const char* name;
    std::string url;
    int idle, interval, count;
  };
  const std::string sep = db.url().find('?') == std::string::npos ? "?" : "&";
  const Case cases[] = {
      {"defaults", db.url(), kKeepaliveIdleSeconds, kKeepaliveIntervalSeconds, kKeepaliveCount},
      {"the string's own", db.url() + sep + "keepalives_idle=45&keepalives_count=5", 45, kKeepaliveIntervalSeconds, 5},
  };
  auto rt = make_runtime();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rt->block_on([](const Case& c) -> runtime::Task<void> {
      const ConnectOptions options{.url = c.url};
      auto conn = co_await Connection::open(options);
      CO_ASSERT_OK(conn);
      const int fd = (*conn)->socket_fd();
      EXPECT_EQ(socket_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
      EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPIDLE), c.idle);
      EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPINTVL), c.interval);
      EXPECT_EQ(socket_option(fd, IPPROTO_TCP, TCP_KEEPCNT), c.count);
    }(c));
  }
}

TEST(Pool, ATransactionLetGoWithoutCommitLeavesNothingAndItsConnectionIsClosed) {
  KS_REQUIRE_DATABASE(db);
  db.session().exec("CREATE TABLE notes (n INTEGER)");
  auto rt = make_runtime();
  rt->block_on([](const std::string& url) -> runtime::Task<void> {
    auto pool = co_await ConnectionPool::open(url);
    CO_ASSERT_OK(pool);
    {
      auto tx = co_await Transaction::begin(**pool);
      CO_ASSERT_OK(tx);
      auto r = co_await tx->query("INSERT INTO notes VALUES (1)");
      CO_ASSERT_OK(r);
    }
    EXPECT_EQ((*pool)->open_connections(), 0u);
    {
      auto tx = co_await Transaction::begin(**pool);
      CO_ASSERT_OK(tx);
      auto r = co_await tx->query("INSERT INTO notes VALUES (2)");
      CO_ASSERT_OK(r);
      auto committed = co_await tx->commit();
      CO_ASSERT_OK(committed);
    }
    EXPECT_EQ((*pool)->idle_connections(), 1u);
  }(db.url()));
  EXPECT_EQ(db.session().scalar("SELECT string_agg(n::text, ',') FROM notes"), "2");
}

TEST(Pool, ConnectionFailuresNeverShowThePassword) {
  auto rt = make_runtime();
  std::string url = "postgres://kestrove:s3cret-Pw@127.0.0.1:" + std::to_string(test::free_loopback_port()) + "/kestrove";
  auto r = rt->block_on([](const std::string& url) -> runtime::Task<Status> {
    KS_CO_AWAIT_LET(db, GameDatabase::connect(url));
    co_return ok();
  }(url));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "connect to the PostgreSQL game-state database");
  EXPECT_NE(r.error().cause().find("Connection refused"), std::string::npos) << r.error().chain();
  // A string libpq cannot parse comes back in its message; the password never does.
  auto bad = rt->block_on([]() -> runtime::Task<Status> {
    KS_CO_AWAIT_LET(db, GameDatabase::connect("postgres://kestrove:s3cret-Pw@[::1/kestrove"));
    co_return ok();
  }());
  ASSERT_FALSE(bad);
  EXPECT_EQ(r.error().chain().find("s3cret-Pw"), std::string::npos);
  EXPECT_EQ(bad.error().chain().find("s3cret-Pw"), std::string::npos) << bad.error().chain();
}

TEST(Connection, BindsValuesAndRefusesWhatTheyCannotCarry) {
  KS_REQUIRE_DATABASE(db);
  auto rt = make_runtime();
  rt->block_on([](const std::string& url) -> runtime::Task<void> {
    ConnectOptions options{.url = url};
    auto conn = co_await Connection::open(options);
    CO_ASSERT_OK(conn);
    // A value is never part of the statement's text.
    auto r = co_await (*conn)->query("SELECT $1::TEXT AS t, $2::INTEGER AS i, $3::UUID AS u",
                                     params(Param::text("x'); DROP TABLE y; --"), Param::int4(-7),
                                            Param::uuid(*Uuid::parse("00112233-4455-6677-8899-aabbccddeeff"))));
    CO_ASSERT_OK(r);
    EXPECT_EQ(*r->row(0).text("t"), "x'); DROP TABLE y; --");
    EXPECT_EQ(*r->row(0).int4("i"), -7);
    EXPECT_EQ(r->row(0).uuid("u")->to_string(), "00112233-4455-6677-8899-aabbccddeeff");
    // Reading a column as the wrong type, a missing column, a NULL.
    EXPECT_EQ(r->row(0).int8("i").error().chain(), "column \"i\" is INTEGER, not BIGINT");
    EXPECT_EQ(r->row(0).text("missing").error().chain(), "no column \"missing\" in the result");
    auto n = co_await (*conn)->query("SELECT NULL::TEXT AS t");
    CO_ASSERT_OK(n);
    EXPECT_EQ(n->row(0).text("t").error().chain(), "column \"t\" is NULL");
    // A NUL byte would cut a text value short: refused before anything is sent.
    auto nul = co_await (*conn)->query("SELECT $1::TEXT", params(Param::text(std::string("a\0b", 3))));
    CO_ASSERT_TRUE(!nul);
    EXPECT_EQ(nul.error().chain(), "statement parameter $1 contains a NUL byte");
    // Array elements are quoted: no element can end the array.
    ArrayParam texts = ArrayParam::texts();
    texts.add(std::string_view("a\",\"b"));
    texts.add(std::string_view("c\\"));
    auto arr = co_await (*conn)->query("SELECT array_length($1::TEXT[], 1) AS n, ($1::TEXT[])[1] AS first",
                                       params(std::move(texts).finish()));
    CO_ASSERT_OK(arr);
    EXPECT_EQ(*arr->row(0).int4("n"), 2);
    EXPECT_EQ(*arr->row(0).text("first"), "a\",\"b");
    // A refused statement inside a pipeline skips the rest of its transaction.
    std::vector<Statement> batch;
    batch.push_back(Statement{"BEGIN", {}});
    batch.push_back(Statement{"SELECT 1/0", {}});
    batch.push_back(Statement{"COMMIT", {}});
    auto piped = co_await (*conn)->pipeline(std::move(batch));
    CO_ASSERT_OK(piped);
    EXPECT_TRUE((*piped)[0].has_value());
    EXPECT_EQ((*piped)[1].error().chain(), "division by zero (SQLSTATE 22012)");
    EXPECT_EQ((*piped)[2].error().chain(), "statement skipped after an earlier failure in the same batch");
    EXPECT_EQ((*conn)->transaction_state(), TransactionState::Failed);
  }(db.url()));
}

}  // namespace
}  // namespace kestrove::server::database
