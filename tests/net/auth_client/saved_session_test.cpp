/*
 * Tests refreshing and revoking a remembered session against a fake account service started anew
 * for each fixture test. Some tests let the service track sessions itself and then inspect its
 * lists and request log; others plant a fixed answer with answer_next and check how the client
 * reads it. A refresh has three outcomes that callers must tell apart: an error, a result without
 * credentials when the session is refused, and a result with a ticket and perhaps a new token. A
 * revoke only succeeds or fails.
 */
#include "net/auth_client/saved_session.hpp"

#include <gtest/gtest.h>

#include "net/auth/secrets.hpp"
#include "net/auth_client/callback_listener.hpp"
#include "sign_in_fixture.hpp"

namespace kestrove::auth_client {
namespace {

using testing::FakeAccountService;

using testing::kTicket;
using testing::kToken;

class SavedSession : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.started()) << "the fake account service did not start"; }
  FakeAccountService service_;
};

// Compares JSON values with the token, so an element that is not a string simply does not match.
// An empty or null list gives false.
bool contains(const nlohmann::json& list, const std::string& token) {
  for (const auto& t : list) {
    if (t == token) return true;
  }
  return false;
}

TEST_F(SavedSession, RefreshRotatesTheToken) {
  const std::string token = service_.new_session();
  auto r = refresh_saved_session(service_.url(), service_.ca(), token);
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_TRUE(*r);
  ASSERT_TRUE((*r)->session_token);
  const std::string rotated = *(*r)->session_token;
  // Rotation has two halves, checked below: the new token is active and the old one is revoked, so
  // a client that fails to store the new one is left without a session.
  EXPECT_NE(rotated, token);
  EXPECT_TRUE(auth::is_random_secret((*r)->game_ticket.text()));
  auto sessions = service_.sessions();
  EXPECT_TRUE(contains(sessions["active"], rotated));
  EXPECT_TRUE(contains(sessions["revoked"], token));

  // The old token is no longer accepted: none, not an error.
  auto again = refresh_saved_session(service_.url(), service_.ca(), token);
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_FALSE(*again);

  const auto seen = service_.requests();
  // Two refreshes, two entries: the fixture's own new_session() and sessions() calls do not show
  // up in the log.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["path"], "/native/refresh");
  // Compared as text, so the order of the fields and the lack of spaces matter too.
  EXPECT_EQ(seen[0]["body"], R"({"client_id":"kestrove-desktop","session_token":")" + token + R"("})");
}

TEST_F(SavedSession, RefreshAnswers) {
  const std::string could_not = "the account portal could not refresh the remembered session";
  // One planted answer and what the client must make of it. An empty error means the call
  // succeeds, and credentials then says whether it holds anything; token is compared only when it
  // does.
  struct Case {
    int status;
    std::string body;
    std::string error;  // the error chain's start; empty: a result
    bool credentials = false;
    std::optional<std::string> token{};
  };
  // Only 401 means that the session is gone, and its body is not parsed; 400, 403, 500 and a
  // redirect are errors, so a passing fault is not taken for a sign-out. A missing session_token
  // and a null one both give no token, but a missing game_ticket is an error, as is a token with
  // one character too many.
  const Case cases[] = {
      {200, R"({"game_ticket":")" + kTicket + R"(","session_token":")" + kToken + R"("})", "", true, kToken},
      {200, R"({"game_ticket":")" + kTicket + R"("})", "", true},
      {201, R"({"game_ticket":")" + kTicket + R"(","session_token":null})", "", true},
      {401, "not even JSON", ""},
      {400, "{}", could_not},
      {403, "{}", could_not},
      {500, "{}", could_not},
      {302, "", could_not},
      {200, R"({"session_token":")" + kToken + R"("})", "parse remembered session response: missing field `game_ticket`"},
      {200, R"({"game_ticket":")" + kTicket + R"(","session_token":")" + kToken + "A" + R"("})",
       "the account portal returned an invalid remembered session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // Planted afresh for each case, just before the single call that uses it up.
    service_.answer_next("/native/refresh", c.status, c.body);
    auto r = refresh_saved_session(service_.url(), service_.ca(), kToken);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().chain();
      ASSERT_EQ(r->has_value(), c.credentials);
      if (c.credentials) {
        EXPECT_EQ((*r)->game_ticket.text(), kTicket);
        EXPECT_EQ((*r)->session_token, c.token);
      }
    } else {
      ASSERT_FALSE(r);
      // rfind with position 0 can match only at the start, so this is a prefix test: the chain may
      // go on with details after the expected text.
      EXPECT_EQ(r.error().chain().rfind(c.error, 0), 0u) << r.error().chain();
    }
  }
}

TEST_F(SavedSession, RevokeEndsTheToken) {
  const std::string token = service_.new_session();
  auto r = revoke_saved_session(service_.url(), service_.ca(), token);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_TRUE(contains(service_.sessions()["revoked"], token));
  // A revoked token is refused in the same way as one used up by a refresh.
  EXPECT_FALSE(*refresh_saved_session(service_.url(), service_.ca(), token));
  EXPECT_EQ(service_.requests()[0]["body"], R"({"client_id":"kestrove-desktop","session_token":")" + token + R"("})");
}

TEST_F(SavedSession, RevokeAnswers) {
  // Any 2xx status is enough, up to 299, and the body is not read as JSON.
  for (int status : {200, 202, 204, 299}) {
    service_.answer_next("/native/revoke", status, "ignored, not JSON");
    auto r = revoke_saved_session(service_.url(), service_.ca(), kToken);
    EXPECT_TRUE(r) << status << ": " << r.error().chain();
  }
  // Here 401 is a failure, unlike in a refresh, and so are redirects.
  for (int status : {301, 302, 400, 401, 403, 404, 500}) {
    service_.answer_next("/native/revoke", status, "{}");
    auto r = revoke_saved_session(service_.url(), service_.ca(), kToken);
    ASSERT_FALSE(r) << status;
    EXPECT_EQ(r.error().chain(), "the account portal could not revoke the remembered session") << status;
  }
}

TEST_F(SavedSession, HttpUrlFailsBeforeAnyTraffic) {
  // Drops the five letters of "https" and keeps the rest, so only the scheme differs from a URL
  // that works.
  const std::string http = "http" + service_.url().substr(5);
  auto refreshed = refresh_saved_session(http, service_.ca(), kToken);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().chain(), "authentication URL must be an HTTPS origin");
  auto revoked = revoke_saved_session(http, service_.ca(), kToken);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().chain(), "authentication URL must be an HTTPS origin");
  // The error alone could also come after a connection attempt; the empty log shows that the token
  // was not sent.
  EXPECT_EQ(service_.requests().size(), 0u);
}

TEST(SavedSessionTransport, UnreachableServiceNamesTheCall) {
  // A port that was just free: nothing listens there once the listener is gone.
  std::uint16_t port = 0;
  {
    auto listener = CallbackListener::bind_loopback();
    ASSERT_TRUE(listener);
    port = listener->port();
  }
  const std::string url = "https://127.0.0.1:" + std::to_string(port);
  // A valid CA, so that setting up trust succeeds and the failure comes from the connection.
  const std::string& ca = kestrove::testing::TestPki::shared().ca_pem;
  auto refreshed = refresh_saved_session(url, ca, kToken);
  ASSERT_FALSE(refreshed);
  // display() is the outermost message and says which call failed; the cause lies deeper in
  // chain().
  EXPECT_EQ(refreshed.error().display(), "refresh remembered native session");
  auto revoked = revoke_saved_session(url, ca, kToken);
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().display(), "revoke remembered native session");
  // The token never reaches an error text.
  EXPECT_EQ(refreshed.error().chain().find(kToken), std::string::npos);
}

}  // namespace
}  // namespace kestrove::auth_client
