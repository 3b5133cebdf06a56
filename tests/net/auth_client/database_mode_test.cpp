// The fake account service's database mode: the tickets it hands out are rows a game server
// admits, in the schema the game server's own migrations make. Needs KESTROVE_TEST_DATABASE_URL
// (scripts/with-services).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

#include "net/auth/secrets.hpp"
#include "net/auth_client/browser_auth.hpp"
#include "net/auth_client/saved_session.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/database/game_database.hpp"
#include "sign_in_fixture.hpp"

namespace kestrove::auth_client {
namespace {

using kestrove::testing::run_command;
using kestrove::testing::TempDir;
using testing::FakeAccountService;
using testing::FakeBrowser;

// Lower-case hex, two characters per byte with the high half first: 0x3f gives 3 from the shift
// and 15 from the mask, so "3f". The ticket queries below feed the result to decode(:'hash',
// 'hex'), which turns it back into the stored bytes.
std::string hex(const auth::SecretDigest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

// Runs SQL through psql with bound variables (used as :'name' or :"name") and returns the
// output lines ("a|b" per row).
std::vector<std::string> psql(const std::string& url, const std::string& sql,
                              const std::vector<std::pair<std::string, std::string>>& variables = {}) {
  // Declared before the child process, so it is destroyed after it and query.sql is still there
  // while psql runs. The SQL goes through a file because psql does not substitute variables in a
  // -c command.
  TempDir dir;
  const std::string file = dir.write("query.sql", sql);
  // -X keeps a personal psqlrc from changing the output, and -A with -t strips padding, headers
  // and row counts, so the lines can be compared as exact strings.
  std::vector<std::string> argv{"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1"};
  for (const auto& [name, value] : variables) {
    argv.push_back("-v");
    argv.push_back(name + "=" + value);
  }
  argv.insert(argv.end(), {"-f", file, url});
  kestrove::testing::ChildProcess child(argv);
  std::vector<std::string> lines;
  while (auto line = child.read_line()) {
    // Blank lines are dropped, so a row whose only column is empty or NULL does not appear in the
    // result.
    if (!line->empty()) lines.push_back(*line);
  }
  return lines;
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
int unused_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zero-initialised, so sin_port is 0 and bind lets the kernel choose a free port; getsockname
  // then reads the choice back. If either call fails the function returns 0, which callers must
  // check for.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// A database of its own, dropped at the end, with the game server's schema.
class ThrowawayDatabase {
 public:
  // Creates the database through the server's URL, derives the new database's own URL, then
  // connects to it once as the game server would. Failure does not throw: it leaves created_
  // false, so a test asserts created() before it uses url().
  explicit ThrowawayDatabase(std::string server_url) : server_url_(std::move(server_url)) {
    std::random_device rd;
    // Two random draws keep test runs that share one server from picking the same name.
    name_ = "kestrove_signin_" + std::to_string(rd()) + std::to_string(rd());
    // :"db" is quoted by psql as an identifier, which a database name needs; the :'hash' form in
    // the queries below is quoted as a string literal.
    psql(server_url_, "CREATE DATABASE :\"db\";\n", {{"db", name_}});
    // Everything after the last slash is replaced: a server URL ending in /postgres becomes one
    // ending in /kestrove_signin_ plus the digits. Options that follow the database name are
    // dropped with it.
    url_ = server_url_.substr(0, server_url_.rfind('/') + 1) + name_;
    auto rt = runtime::Runtime::create();
    // The URL is a by-value parameter rather than a capture, so the coroutine frame holds its own
    // copy across the co_await.
    created_ = rt && (*rt)->block_on([](std::string url) -> runtime::Task<bool> {
      auto game = co_await server::database::GameDatabase::connect(std::move(url));
      co_return game.has_value();
    }(url_));
  }
  // Runs over the server's URL because PostgreSQL refuses to drop the database a session is
  // connected to. FORCE ends connections that are still open, which would otherwise block the
  // drop, and IF EXISTS covers a creation that failed.
  ~ThrowawayDatabase() { psql(server_url_, "DROP DATABASE IF EXISTS :\"db\" WITH (FORCE);\n", {{"db", name_}}); }
  bool created() const { return created_; }
  const std::string& url() const { return url_; }

 private:
  std::string server_url_;
  std::string name_;
  std::string url_;
  bool created_ = false;
};

// Collects one ticket from a browser sign-in and one from a session refresh after a restart,
// checks both as rows, then spends them through the game server's own AuthStore. The two routes
// must give tickets of the same standing.
TEST(FakeServiceDatabaseMode, TicketsBecomeRowsAGameServerAdmits) {
  const char* server = std::getenv("KESTROVE_TEST_DATABASE_URL");
  if (!server) GTEST_SKIP() << "no test database (run under scripts/with-services)";
  ThrowawayDatabase db(server);
  ASSERT_TRUE(db.created());
  // Mixed case on purpose: the row check below can then tell the columns that keep the spelling
  // from the normalized ones, Ada_L against ada_l.
  const std::vector<std::string> account_args{"--database-url", db.url(), "--account-email", "Ada.L@Example.test",
                                              "--account-username", "Ada_L"};
  std::string token;
  std::vector<std::string> tickets;
  {
    FakeAccountService service(account_args);
    ASSERT_TRUE(service.started());
    // tx stays in scope and nothing is sent on it, so the sign-in runs with its cancel channel
    // open but silent.
    auto [tx, rx] = runtime::unbounded_channel<CancelSignal>();
    FakeBrowser browser;
    auto signed_in = run_browser_auth(service.url(), service.ca(), AuthScreen::Login, rx, nullptr,
                                      testing::quick_options(browser));
    ASSERT_TRUE(signed_in) << signed_in.error().chain();
    tickets.push_back(signed_in->game_ticket.text());
    token = *signed_in->session_token;
  }
  {
    // A second start finds the account again instead of making another.
    FakeAccountService service(account_args);
    ASSERT_TRUE(service.started());
    const std::string fresh = service.new_session();
    auto refreshed = refresh_saved_session(service.url(), service.ca(), fresh);
    // Two layers: the outer result is false when the call failed, the inner one when the service
    // refused the session. Both must hold before the ticket is read.
    ASSERT_TRUE(refreshed && *refreshed);
    tickets.push_back((*refreshed)->game_ticket.text());
  }

  for (const std::string& ticket : tickets) {
    // The table is searched by the ticket's hash, not its text. The last two columns are
    // conditions that psql prints as t or f: the account is verified and not disabled, and the
    // ticket is unspent and unexpired. One missing or extra row also fails the comparison.
    const auto rows = psql(db.url(),
                           "SELECT a.username, a.username_normalized, a.email, a.email_normalized,"
                           " a.email_verified_at IS NOT NULL AND a.disabled_at IS NULL,"
                           " t.consumed_at IS NULL AND t.expires_at > CURRENT_TIMESTAMP"
                           " FROM game_login_tickets t JOIN accounts a USING (account_id)"
                           " WHERE t.ticket_hash = decode(:'hash', 'hex');\n",
                           {{"hash", hex(auth::hash_secret(ticket))}});
    EXPECT_EQ(rows, (std::vector<std::string>{"Ada_L|ada_l|Ada.L@Example.test|ada.l@example.test|t|t"}));
  }
  // One account but two tickets: both starts were given the same email and username, and the
  // second added a ticket without adding an account.
  EXPECT_EQ(psql(db.url(), "SELECT count(*) FROM accounts;\n"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(psql(db.url(), "SELECT count(*) FROM game_login_tickets;\n"), (std::vector<std::string>{"2"}));

  // The game server consumes each of them once, for that account.
  auto rt = runtime::Runtime::create();
  ASSERT_TRUE(rt);
  const auto accounts = (*rt)->block_on([](std::string url,
                                           std::vector<std::string> tickets) -> runtime::Task<std::vector<std::string>> {
    std::vector<std::string> out;
    auto game = co_await server::database::GameDatabase::connect(std::move(url));
    // A failed connection returns an empty list, which cannot equal the four entries expected
    // below.
    if (!game) co_return out;
    for (const std::string& ticket : tickets) {
      // Each ticket is tried twice in a row, so the list reads first use, second use, ticket by
      // ticket. "error" is kept apart from "refused" so that a failing database call cannot pass
      // for the expected refusal of a spent ticket.
      for (int use = 0; use < 2; ++use) {
        auto account = co_await server::database::AuthStore::consume_game_ticket(game->pool(), ticket);
        out.push_back(!account ? "error" : *account ? (*account)->account_id.to_string() : "refused");
      }
    }
    co_return out;
  }(db.url(), tickets));
  const auto id = psql(db.url(), "SELECT account_id FROM accounts;\n");
  // Guards id[0] below, and makes sure there is just one account the tickets could belong to.
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(accounts, (std::vector<std::string>{id[0], "refused", id[0], "refused"}));
}

// scripts/play starts the service at one address run after run, and the client keeps its
// remembered sign-in under that address: a start there must take the sessions of the start before.
TEST(FakeServiceDatabaseMode, ARestartAtTheSameAddressRefreshesTheEarlierSession) {
  const char* server = std::getenv("KESTROVE_TEST_DATABASE_URL");
  if (!server) GTEST_SKIP() << "no test database (run under scripts/with-services)";
  ThrowawayDatabase db(server);
  ASSERT_TRUE(db.created());
  // Chosen once and passed to all three starts, so the URL that the client uses stays the same
  // while the service behind it changes.
  const int port = unused_loopback_port();
  ASSERT_NE(port, 0);
  const std::vector<std::string> args{"--database-url", db.url(), "--port", std::to_string(port)};
  const std::string url = "https://127.0.0.1:" + std::to_string(port);
  std::string first;
  {
    FakeAccountService service(args);
    ASSERT_TRUE(service.started());
    ASSERT_EQ(service.url(), url);
    auto [tx, rx] = runtime::unbounded_channel<CancelSignal>();
    FakeBrowser browser;
    auto signed_in = run_browser_auth(url, service.ca(), AuthScreen::Login, rx, nullptr, testing::quick_options(browser));
    ASSERT_TRUE(signed_in) << signed_in.error().chain();
    ASSERT_TRUE(signed_in->session_token);
    // Copied out of the block because the next start has to be offered a token that its own
    // process did not issue.
    first = *signed_in->session_token;
  }
  std::string second;
  {
    FakeAccountService service(args);
    ASSERT_TRUE(service.started());
    auto refreshed = refresh_saved_session(url, service.ca(), first);
    ASSERT_TRUE(refreshed) << refreshed.error().chain();
    // An empty inner result is a refusal, not a transport failure, hence its own message.
    ASSERT_TRUE(*refreshed) << "the restarted service refused the session of the run before";
    ASSERT_TRUE((*refreshed)->session_token);
    second = *(*refreshed)->session_token;
    EXPECT_NE(second, first);
    // The new ticket is one the game server admits.
    EXPECT_EQ(psql(db.url(),
                   "SELECT count(*) FROM game_login_tickets WHERE ticket_hash = decode(:'hash', 'hex')"
                   " AND consumed_at IS NULL AND expires_at > CURRENT_TIMESTAMP;\n",
                   {{"hash", hex(auth::hash_secret((*refreshed)->game_ticket.text()))}}),
              (std::vector<std::string>{"1"}));
    // The refresh used the first token up.
    auto again = refresh_saved_session(url, service.ca(), first);
    // Refusal is a successful call with nothing in it, so the outer result must be true and the
    // inner one empty.
    ASSERT_TRUE(again) << again.error().chain();
    EXPECT_FALSE(*again);
    auto revoked = revoke_saved_session(url, service.ca(), second);
    ASSERT_TRUE(revoked) << revoked.error().chain();
  }
  {
    // A revoked session stays revoked for the next start.
    FakeAccountService service(args);
    ASSERT_TRUE(service.started());
    // Offers the second token, which was still good until the previous start revoked it, so this
    // refusal depends on the revocation outliving that service.
    auto refused = refresh_saved_session(url, service.ca(), second);
    ASSERT_TRUE(refused) << refused.error().chain();
    EXPECT_FALSE(*refused);
  }
  // Both sessions must be marked by now: the first by its refresh, the second by the explicit
  // revoke.
  EXPECT_EQ(psql(db.url(), "SELECT count(*) FROM native_client_sessions WHERE revoked_at IS NULL;\n"),
            (std::vector<std::string>{"0"}));
}

// A session that outlived its lifetime is refused like an unknown one.
TEST(FakeServiceDatabaseMode, AnExpiredSessionIsRefused) {
  const char* server = std::getenv("KESTROVE_TEST_DATABASE_URL");
  if (!server) GTEST_SKIP() << "no test database (run under scripts/with-services)";
  ThrowawayDatabase db(server);
  ASSERT_TRUE(db.created());
  // With a lifetime of 0 a session has already run out when it is offered, so the test needs no
  // waiting.
  FakeAccountService service({"--database-url", db.url(), "--session-lifetime", "0"});
  ASSERT_TRUE(service.started());
  auto refused = refresh_saved_session(service.url(), service.ca(), service.new_session());
  ASSERT_TRUE(refused) << refused.error().chain();
  EXPECT_FALSE(*refused);
}

}  // namespace
}  // namespace kestrove::auth_client
