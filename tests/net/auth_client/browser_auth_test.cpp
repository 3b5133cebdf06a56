/*
 * Runs whole sign-ins through run_browser_auth against a fake account service, with a fake
 * browser, a lambda or a script as the opener. A sign-in opens the authorize URL, waits on a
 * loopback address for the callback, then exchanges the code for a ticket and perhaps a session
 * token. The BrowserSignIn fixture holds the service, the cancel channel and a count of openings;
 * tests read what happened from the browser's report and the service's request log. Other cases
 * cut the path short with a bad URL, a failing opener or a cancel.
 */
#include "net/auth_client/browser_auth.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "net/auth/secrets.hpp"
#include "core/url.hpp"
#include "sign_in_fixture.hpp"
#include "support/wait_until.hpp"

namespace kestrove::auth_client {
namespace {

using testing::FakeAccountService;
using testing::FakeBrowser;
using testing::quick_options;

using testing::kTicket;
using testing::kToken;

class BrowserSignIn : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.started()) << "the fake account service did not start"; }

  // Sign-ins within one test share the service, whose request log therefore grows from attempt to
  // attempt, and the count in opened_.
  Result<AuthCredentials> sign_in(FakeBrowser& browser, AuthScreen screen = AuthScreen::Login) {
    return run_browser_auth(service_.url(), service_.ca(), screen, cancel_rx_, [this] { ++opened_; },
                            quick_options(browser));
  }

  FakeAccountService service_;
  // Declared before the two ends because members are initialised in this order and both are moved
  // out of it. The sender then lives as long as the fixture, since dropping it would count as a
  // cancel.
  std::pair<CancelSender, CancelReceiver> channel_ = runtime::unbounded_channel<CancelSignal>();
  CancelSender cancel_tx_ = std::move(channel_.first);
  CancelReceiver cancel_rx_ = std::move(channel_.second);
  std::atomic<int> opened_ = 0;  // read by the tests' other threads too
};

// A repeated name keeps its last value and the order is lost, so a test that cares about count or
// order has to check the pairs themselves.
std::map<std::string, std::string> query_map(const std::vector<url::FormPair>& pairs) {
  std::map<std::string, std::string> m;
  for (const auto& p : pairs) m[p.name] = p.value;
  return m;
}

TEST_F(BrowserSignIn, SignsInThroughTheBrowserWithPkce) {
  for (AuthScreen screen : {AuthScreen::Login, AuthScreen::Signup}) {
    FakeBrowser browser;
    auto credentials = sign_in(browser, screen);
    ASSERT_TRUE(credentials) << credentials.error().chain();
    EXPECT_TRUE(auth::is_random_secret(credentials->game_ticket.text()));
    ASSERT_TRUE(credentials->session_token);
    EXPECT_TRUE(auth::is_random_secret(*credentials->session_token));
    EXPECT_EQ(browser.report(), (std::vector<std::string>{
                                    "authorize 302", "callback 200 <p>Sign-in complete. You can return to Kestrove.</p>"}));
  }
  EXPECT_EQ(opened_.load(), 2);

  // What the service saw of the second attempt: the authorize page, then the exchange.
  const nlohmann::json seen = service_.requests();
  // Two attempts of two requests each: 0 and 1 belong to the login attempt, 2 and 3 to the signup
  // one.
  ASSERT_EQ(seen.size(), 4u) << seen.dump();
  const auto& authorize = seen[2];
  const auto& exchange = seen[3];
  EXPECT_EQ(authorize["method"], "GET");
  EXPECT_EQ(authorize["path"], "/native/authorize");
  const auto pairs = url::form_urldecode(authorize["query"].get<std::string>());
  ASSERT_EQ(pairs.size(), 6u);
  const char* names[] = {"client_id", "redirect_uri", "state", "code_challenge", "code_challenge_method", "screen"};
  for (std::size_t i = 0; i < pairs.size(); ++i) EXPECT_EQ(pairs[i].name, names[i]);
  auto q = query_map(pairs);
  EXPECT_EQ(q["client_id"], "kestrove-desktop");
  EXPECT_TRUE(q["redirect_uri"].starts_with("http://127.0.0.1:")) << q["redirect_uri"];
  EXPECT_TRUE(q["redirect_uri"].ends_with("/callback"));
  EXPECT_TRUE(auth::is_random_secret(q["state"]));
  EXPECT_EQ(q["code_challenge_method"], "S256");
  EXPECT_EQ(q["screen"], "signup");

  EXPECT_EQ(exchange["method"], "POST");
  EXPECT_EQ(exchange["path"], "/native/exchange");
  // ordered_json keeps the fields as sent; plain json would sort them and hide a change of order.
  const auto body = nlohmann::ordered_json::parse(exchange["body"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [k, v] : body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"client_id", "redirect_uri", "code", "code_verifier"}));
  EXPECT_EQ(body["client_id"], "kestrove-desktop");
  EXPECT_EQ(body["redirect_uri"], q["redirect_uri"]);
  const std::string verifier = body["code_verifier"];
  EXPECT_TRUE(auth::is_random_secret(verifier));
  // The browser's URL carried just the hash of the verifier; this proves that the verifier sent
  // later belongs to it.
  EXPECT_EQ(auth::pkce_challenge(verifier), q["code_challenge"]);
  // The state travels through the browser's URL, so a verifier equal to it would no longer be a
  // secret.
  EXPECT_NE(verifier, q["state"]);
  // Each attempt has its own listener, state and verifier.
  EXPECT_NE(seen[0]["query"], authorize["query"]);
}

TEST_F(BrowserSignIn, ExchangeAnswers) {
  const std::string rejected = "the account portal rejected the authorization code";
  struct Case {
    int status;
    std::string body;
    std::string error;  // the error chain's start; empty: signed in
    std::optional<std::string> token{};
  };
  // 200 and 201 go on to the body, whereas the other statuses here are refused whatever it holds:
  // the 400 carries a good ticket in vain. The refusals with status 200 come from reading the
  // body, the ticket's under "parse game ticket response" and the token's without that prefix.
  const Case cases[] = {
      {200, R"({"game_ticket":")" + kTicket + R"(","session_token":")" + kToken + R"("})", "", kToken},
      {201, R"({"game_ticket":")" + kTicket + R"(","other":1})", ""},
      {200, R"({"game_ticket":")" + kTicket + R"(","session_token":null})", ""},
      {400, R"({"game_ticket":")" + kTicket + R"("})", rejected},
      {401, "{}", rejected},
      {403, "{}", rejected},
      {500, "<html>oops</html>", rejected},
      {302, "", rejected},
      {200, R"({"game_ticket":")" + kTicket + R"(","game_ticket":")" + kTicket + R"("})",
       "parse game ticket response: duplicate field `game_ticket`"},
      {200, R"({"session_token":")" + kToken + R"("})", "parse game ticket response: missing field `game_ticket`"},
      {200, R"({"game_ticket":")" + kTicket.substr(1) + R"("})",
       "parse game ticket response: game ticket has an invalid format"},
      {200, R"({"game_ticket":")" + kTicket + R"(","session_token":")" + kToken.substr(1) + R"("})",
       "the account portal returned an invalid remembered session"},
      {200, "<html>", "parse game ticket response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    // Set before the sign-in starts, since the exchange happens inside it. Location goes out with
    // each answer but is there for the 302 case.
    service_.answer_next("/native/exchange", c.status, c.body, {{"Location", "https://127.0.0.1:1/elsewhere"}});
    FakeBrowser browser;
    auto r = sign_in(browser);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(r->game_ticket.text(), kTicket);
      EXPECT_EQ(r->session_token, c.token);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain().rfind(c.error, 0), 0u) << r.error().chain();
    }
  }
  // A redirect is not followed: nothing but the authorize pages and the exchanges was asked for.
  for (const auto& request : service_.requests()) {
    EXPECT_TRUE(request["path"] == "/native/authorize" || request["path"] == "/native/exchange") << request.dump();
  }
}

TEST_F(BrowserSignIn, StrayCallbacksDoNotEndTheSignIn) {
  for (std::string mode : {"wrong-state-first", "favicon-first"}) {
    FakeBrowser browser(mode);
    auto r = sign_in(browser);
    ASSERT_TRUE(r) << mode << ": " << r.error().chain();
    const auto report = browser.report();
    ASSERT_EQ(report.size(), 3u) << mode;
    // The word before the first space is cut off, so that one expectation serves both modes.
    EXPECT_EQ(report[1].substr(report[1].find(' ') + 1),
              "400 <p>This callback was not accepted. Return to Kestrove and try again.</p>");
    EXPECT_EQ(report[2], "callback 200 <p>Sign-in complete. You can return to Kestrove.</p>");
  }
}

TEST_F(BrowserSignIn, FailuresBeforeTheBrowserOpens) {
  int opener_calls = 0;
  BrowserAuthOptions options;
  options.open_browser = [&](const std::string&) {
    ++opener_calls;
    return ok();
  };
  // Drops the five letters of "https", so the address differs from the working one in its scheme
  // alone.
  const std::string http = "http" + service_.url().substr(5);
  auto r = run_browser_auth(http, service_.ca(), AuthScreen::Login, cancel_rx_, nullptr, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "authentication URL must be an HTTPS origin");

  const std::string missing = (std::filesystem::temp_directory_path() / "kestrove-no-such-ca.pem").string();
  r = run_browser_auth(service_.url(), missing, AuthScreen::Login, cancel_rx_, nullptr, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "open custom CA bundle " + missing);

  EXPECT_EQ(opener_calls, 0);
  EXPECT_EQ(service_.requests().size(), 0u);
}

// The opener's own error becomes the cause under the name of the step, and the opened callback
// does not run, since it reports a page that did open.
TEST_F(BrowserSignIn, OpenerFailureNamesTheBrowserStep) {
  BrowserAuthOptions options;
  options.open_browser = [](const std::string&) -> Status { return fail("xdg-open exited with status 3"); };
  auto r = run_browser_auth(service_.url(), service_.ca(), AuthScreen::Login, cancel_rx_, [this] { ++opened_; },
                            options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "open the account portal in the browser: xdg-open exited with status 3");
  EXPECT_EQ(opened_.load(), 0);
}

// The player closed the page: asked again while the sign-in waits, the same sign-in's page opens
// once more (requests that came together open it once, for the screen asked for last), and a
// callback from it signs the player in.
TEST_F(BrowserSignIn, ThePageOpensAgainForTheSameSignIn) {
  FakeBrowser browser;
  std::vector<std::string> urls;
  auto [reopen_tx, reopen_rx] = runtime::unbounded_channel<AuthScreen>();
  BrowserAuthOptions options = quick_options(browser);
  // Copied before the wrapper replaces it; calling options.open_browser from inside the wrapper
  // would call the wrapper again.
  const BrowserOpener real = options.open_browser;
  options.open_browser = [&](const std::string& url) -> Status {
    // Both requests are queued before the first opening returns, hence before the wait starts, so
    // they are found together and must lead to one more page, not two.
    urls.push_back(url);
    // The first page is closed unseen; the second one is visited.
    if (urls.size() == 1) {
      (void)reopen_tx.send(AuthScreen::Login);
      (void)reopen_tx.send(AuthScreen::Signup);
      return ok();
    }
    return real(url);
  };
  auto r = run_browser_auth(service_.url(), service_.ca(), AuthScreen::Login, cancel_rx_, [this] { ++opened_; },
                            options, &reopen_rx);
  ASSERT_TRUE(r) << r.error().chain();
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(opened_.load(), 2);
  auto first = url::parse(urls[0]);
  auto second = url::parse(urls[1]);
  ASSERT_TRUE(first && second);
  auto first_query = query_map(url::form_urldecode(first->query.value_or("")));
  auto second_query = query_map(url::form_urldecode(second->query.value_or("")));
  EXPECT_EQ(first_query["screen"], "login");
  EXPECT_EQ(second_query["screen"], "signup");
  // The screen is the one allowed difference; once it is levelled, the maps must match entry for
  // entry.
  second_query["screen"] = "login";
  EXPECT_EQ(first_query, second_query);  // the same state, challenge and callback
  EXPECT_EQ(browser.report(), (std::vector<std::string>{
                                  "authorize 302", "callback 200 <p>Sign-in complete. You can return to Kestrove.</p>"}));
}

// The default browser gives up starting after its opener was taken to have opened it (Chromium
// run by root without its sandbox takes seconds to say so): the wait ends at once with the
// opener's status, as a failure to open the browser, not after the timeout.
TEST_F(BrowserSignIn, ABrowserThatGivesUpStartingEndsTheWaitAtOnce) {
  kestrove::testing::TempDir dir;
  const std::string gate = dir.file("gate");
  // The opener hangs until the gate file exists and then exits with 4, so the test decides when
  // the failure comes.
  const std::string opener = dir.write("opener", "#!/bin/sh\nwhile [ ! -e '" + gate + "' ]; do sleep 0.01; done\nexit 4\n");
  ::chmod(opener.c_str(), 0755);
  BrowserAuthOptions options;
  options.timings.poll = std::chrono::milliseconds(20);
  options.timings.wait = std::chrono::minutes(1);  // far beyond the opener's few milliseconds
  // An opener still running after 50 ms is taken to have opened the page, which lets the sign-in
  // go on to on_opened while the script is held at the gate.
  options.opener = {.program = opener, .verdict_wait = std::chrono::milliseconds(50)};
  // Let it fail once the wait has begun.
  auto on_opened = [&] {
    ++opened_;
    dir.write("gate", "");
  };
  auto r = run_browser_auth(service_.url(), service_.ca(), AuthScreen::Login, cancel_rx_, on_opened, options);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "open the account portal in the browser: " + opener + " exited with status 4");
  EXPECT_EQ(opened_.load(), 1);
}

TEST_F(BrowserSignIn, CancelWhileTheBrowserIsOpen) {
  BrowserAuthOptions options;
  options.timings.poll = std::chrono::milliseconds(20);
  options.open_browser = [](const std::string&) { return ok(); };
  std::thread canceller([this] {
    // EXPECT rather than ASSERT: the signal goes out even if this wait gives up, so that the
    // sign-in on the main thread still ends.
    EXPECT_TRUE(test::wait_until("the browser opened", [this] { return opened_.load() > 0; }));
    (void)cancel_tx_.send(CancelSignal{});
  });
  auto r = run_browser_auth(service_.url(), service_.ca(), AuthScreen::Login, cancel_rx_, [this] { ++opened_; },
                            options);
  // Joined ahead of the ASSERT, which returns from the test on failure; destroying a thread that
  // can still be joined would call std::terminate.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "authentication was cancelled");
  EXPECT_EQ(opened_.load(), 1);
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  // A nullopt value removes the variable. The old value is copied before the change, since
  // getenv's pointer may not survive setenv. The environment belongs to the whole process, so
  // other threads must not read it meanwhile.
  void set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Newest first, so that a name set twice ends with the value it had before the first set:
    // after A, then B, then C, it goes back to B and then to A.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        ::setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        ::unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(BrowserSignIn, ThroughXdgOpenWithTheBrowserVariable) {
  if (kestrove::testing::run_command({"sh", "-c", "command -v xdg-open"}) != 0) GTEST_SKIP() << "no xdg-open";
  kestrove::testing::TempDir dir;
  const std::string report = dir.file("browser.log");
  ScopedEnv env;
  // No desktop: xdg-open falls back to $BROWSER.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                           "GNOME_DESKTOP_SESSION_ID"}) {
    env.set(name, std::nullopt);
  }
  // The path is taken from the working directory, so the test has to run from the directory that
  // holds tools/.
  env.set("BROWSER", std::filesystem::absolute("tools/fake_browser.py").string());
  env.set("KESTROVE_FAKE_BROWSER_CA", service_.ca());
  env.set("KESTROVE_FAKE_BROWSER_REPORT", report);
  env.set("KESTROVE_FAKE_BROWSER_BACKGROUND", "1");
  BrowserAuthOptions options;
  options.timings.poll = std::chrono::milliseconds(20);
  options.timings.wait = std::chrono::seconds(20);
  auto r = run_browser_auth(service_.url(), service_.ca(), AuthScreen::Login, cancel_rx_, [this] { ++opened_; },
                            options);
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(opened_.load(), 1);
  std::string seen;
  // The browser is a separate process and may write its last line after the sign-in has returned,
  // so the file is read again until the line is there; seen keeps the last content read.
  EXPECT_TRUE(kestrove::test::wait_until(
      "the browser's report of the callback",
      [&] { return (seen = kestrove::testing::read_file(report)).find("callback") != std::string::npos; },
      kestrove::test::kWaitDeadline, std::chrono::milliseconds(25)));
  EXPECT_EQ(seen, "authorize 302\ncallback 200 <p>Sign-in complete. You can return to Kestrove.</p>\n");
}

// The stand-in grants every sign-in and its control endpoints answer anyone who reaches
// 127.0.0.1: its own help must say that it belongs on a single-user machine.
TEST(FakeAccountServiceHelp, SaysItIsForASingleUserMachine) {
  kestrove::testing::ChildProcess child({"python3", "tools/fake_account_service.py", "--help"});
  ASSERT_TRUE(child.started());
  std::string help;
  while (auto line = child.read_line()) help += *line + " ";
  std::string words;  // argparse wraps the text: compare it with single spaces
  // Drops a space at the start or after another one, so a run of spaces shrinks to one and a
  // phrase broken by the wrapping is found whole.
  for (char c : help) {
    if (c != ' ' || (!words.empty() && words.back() != ' ')) words += c;
  }
  EXPECT_NE(words.find("single-user machine"), std::string::npos) << words;
  EXPECT_NE(words.find("/control/ endpoints answer anyone"), std::string::npos) << words;
  EXPECT_NE(words.find("mint tickets"), std::string::npos) << words;
}

}  // namespace
}  // namespace kestrove::auth_client
