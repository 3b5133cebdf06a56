/*
 * Checks the steps around a browser sign-in that need no network: reducing the configured URL to
 * an origin, building the authorize URL from it, writing the request bodies and reading the
 * exchange answer. An answer passes two gates in turn, read_exchange_response for the JSON and the
 * ticket's form, then credentials_from_response for the form of the optional session token. Field
 * order and most messages are compared literally.
 */
#include "net/auth_client/account_service.hpp"

#include <gtest/gtest.h>

#include "net/auth_client/browser_auth.hpp"
#include "sign_in_fixture.hpp"

namespace kestrove::auth_client {
namespace {

using testing::kTicket;
using testing::kToken;

TEST(AuthOrigin, KeepsSchemeHostAndPortOnly) {
  struct Case {
    std::string configured;
    std::string origin;
  };
  // The host is lower-cased, and port 443 vanishes because it is the scheme's default, while 8443
  // stays.
  const Case cases[] = {
      {"https://accounts.example", "https://accounts.example/"},
      {"https://Accounts.Example:8443/portal/login?next=1#top", "https://accounts.example:8443/"},
      {"https://127.0.0.1:9443/", "https://127.0.0.1:9443/"},
      {"https://accounts.example:443/x", "https://accounts.example/"},
  };
  for (const Case& c : cases) {
    auto o = auth_origin(c.configured);
    ASSERT_TRUE(o) << c.configured << ": " << o.error().chain();
    EXPECT_EQ(o->serialize(), c.origin);
  }
  // The endpoints always sit directly below the root, whatever path was configured.
  auto o = auth_origin("https://accounts.example:8443/portal/deep/");
  EXPECT_EQ(endpoint(*o, kAuthorizePath)->serialize(), "https://accounts.example:8443/native/authorize");
  EXPECT_EQ(endpoint(*o, kRevokePath)->serialize(), "https://accounts.example:8443/native/revoke");
}

TEST(AuthOrigin, Refusals) {
  // These parse as URLs but are refused for their scheme or for carrying a user name or password,
  // even a password with an empty name.
  for (const std::string& url : std::vector<std::string>{"http://accounts.example", "https://user@accounts.example", "https://:pw@accounts.example",
                          "https://user:pw@accounts.example", "mailto:someone@accounts.example", "file:///etc/passwd",
                          "wss://accounts.example"}) {
    auto o = auth_origin(url);
    ASSERT_FALSE(o) << url;
    EXPECT_EQ(o.error().chain(), "authentication URL must be an HTTPS origin") << url;
  }
  // These fail earlier, in parsing, and so carry a different message; comparing display() leaves
  // the parser's own wording out.
  for (const std::string& url : std::vector<std::string>{"", "accounts.example", "https://", "https://exa mple.com"}) {
    auto o = auth_origin(url);
    ASSERT_FALSE(o) << url;
    EXPECT_EQ(o.error().display(), "parse configured authentication URL") << url;
  }
}

TEST(AuthorizeUrl, SixPairsInOrderFormEncoded) {
  auto origin = auth_origin("https://accounts.example:8443/some/path?q=1");
  // The redirect address is one value inside the query, so its ":" and "/" must be escaped as %3A
  // and %2F. The configured path and its q=1 do not show up in the result.
  auto u = authorize_url(*origin, "http://127.0.0.1:5000/callback", "st", "ch", AuthScreen::Signup);
  ASSERT_TRUE(u);
  EXPECT_EQ(*u,
            "https://accounts.example:8443/native/authorize?client_id=kestrove-desktop"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&state=st&code_challenge=ch"
            "&code_challenge_method=S256&screen=signup");
  EXPECT_EQ(screen_query_value(AuthScreen::Login), "login");
  EXPECT_EQ(debug_name(AuthScreen::Login), "Login");
  EXPECT_EQ(debug_name(AuthScreen::Signup), "Signup");
}

TEST(ExchangeResponseReader, Bodies) {
  struct Case {
    std::string body;
    bool read;
    std::string error_start{};  // for a refused body: how its error chain begins
    std::optional<std::string> token{};
  };
  // An unknown field is skipped and a null token reads as none, but a repeated field is refused
  // even when both values agree, and so is text after the closing brace. The ticket that starts
  // with a space keeps its length, so it fails on that character and is not trimmed into shape.
  const Case cases[] = {
      {R"({"game_ticket":")" + kTicket + R"(","session_token":")" + kToken + R"("})", true, "", kToken},
      {R"({"game_ticket":")" + kTicket + R"("})", true},
      {R"({"game_ticket":")" + kTicket + R"(","session_token":null})", true},
      {" {\n \"session_token\": null, \"game_ticket\": \"" + kTicket + "\", \"extra\": [1, {\"a\": 2}] }\n ", true},
      {R"({"session_token":")" + kToken + R"("})", false, "missing field `game_ticket`"},
      {R"({"game_ticket":")" + kTicket + R"(","game_ticket":")" + kTicket + R"("})", false,
       "duplicate field `game_ticket`"},
      {R"({"game_ticket":")" + kTicket + R"(","session_token":null,"session_token":null})", false,
       "duplicate field `session_token`"},
      {R"({"game_ticket":" )" + kTicket.substr(1) + R"("})", false, "game ticket has an invalid format"},
      {R"({"game_ticket":")" + kTicket + R"(="})", false, "game ticket has an invalid format"},
      {R"({"game_ticket":12})", false, "invalid type"},
      {R"({"game_ticket":")" + kTicket + R"(","session_token":7})", false, "invalid type"},
      {R"({"game_ticket":")" + kTicket + R"("} x)", false},
      {"", false},
      {"[]", false, "invalid type"},
      {"<html>", false},
      {R"({"game_ticket":")" + kTicket, false},
  };
  for (const Case& c : cases) {
    auto r = read_exchange_response(c.body);
    if (c.read) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().chain();
      EXPECT_EQ(r->game_ticket.text(), kTicket);
      EXPECT_EQ(r->session_token, c.token);
    } else {
      ASSERT_FALSE(r) << c.body;
      // rfind with position 0 tests for a prefix. An empty error_start matches any message, so
      // those cases check the refusal alone.
      EXPECT_EQ(r.error().chain().rfind(c.error_start, 0), 0u) << c.body << ": " << r.error().chain();
    }
  }
}

TEST(CredentialsFromResponse, TokenMustHaveTheSecretForm) {
  auto ticket = *GameTicket::parse(kTicket);
  // One letter short, one too long, right in length but with a spare bit set in the last letter
  // ("B" is 000001), empty, and outside the URL-safe alphabet. Empty is not the same as absent:
  // nullopt is accepted below.
  for (const std::string& bad : std::vector<std::string>{kToken.substr(1), kToken + "A", std::string(42, 's') + "B", "", std::string(43, '+')}) {
    auto r = credentials_from_response({ticket, bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().chain(), "the account portal returned an invalid remembered session");
  }
  auto with = credentials_from_response({ticket, kToken});
  ASSERT_TRUE(with);
  EXPECT_EQ(with->game_ticket, ticket);
  EXPECT_EQ(with->session_token, kToken);
  auto without = credentials_from_response({ticket, std::nullopt});
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->session_token);
}

TEST(RequestBodies, FieldsInOrder) {
  EXPECT_EQ(to_json(ExchangeRequest{.redirect_uri = "http://127.0.0.1:1/callback", .code = "c", .code_verifier = "v"}),
            R"({"client_id":"kestrove-desktop","redirect_uri":"http://127.0.0.1:1/callback","code":"c","code_verifier":"v"})");
  // The quote inside the token must be escaped, or it would end the JSON string early.
  EXPECT_EQ(to_json(SessionRequest{.session_token = "t\"1"}),
            R"({"client_id":"kestrove-desktop","session_token":"t\"1"})");
}

}  // namespace
}  // namespace kestrove::auth_client
