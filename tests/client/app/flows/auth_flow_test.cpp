// The sign-in flow bodies against the fake account service of tools/ over HTTPS (rotation,
// refusals and failing answers through its canned replies), a credential store in memory whose
// calls can fail or block, and once the real keyring: what each flow decides, what it leaves in
// the store, that a cancelled flow never writes over a newer one, and, with each flow's store
// calls stepped by hand, that two flows interleaved neither lose a token nor leave one valid that
// nobody keeps.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <chrono>
#include <thread>

#include "client/app/adapters.hpp"
#include "client/app/auth_flows.hpp"
#include "client/app/fakes.hpp"
#include "net/auth/secrets.hpp"
#include "net/auth_client/sign_in_fixture.hpp"
#include "platform/runtime/channel.hpp"
#include "support/wait_until.hpp"

namespace kestrove::app {
namespace {

using auth_client::testing::FakeAccountService;
using auth_client::testing::FakeBrowser;
using C = AuthFlowCompletion;

// A store in memory. Loads can be scripted (answered in turn before the real content), any call
// can fail, and a load can be held until the test releases it.
class MemoryStore final : public SessionStore {
 public:
  Result<std::optional<std::string>> load(std::string_view) override {
    std::unique_lock lock(m_);
    ++loads;
    if (hold_load) {
      // Only this load waits; the next ones go through.
      hold_load = false;
      load_waiting = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return released_; });
      return held_answer;
    }
    if (throw_on_load) throw std::runtime_error("store exploded");
    if (load_error) return fail(*load_error);
    if (!scripted.empty()) {
      auto v = scripted.front();
      scripted.pop_front();
      return v;
    }
    return token;
  }
  Status store(std::string_view, std::string_view t) override {
    std::lock_guard lock(m_);
    if (store_error) return fail(*store_error);
    token = std::string(t);
    ++stores;
    return ok();
  }
  Status clear(std::string_view) override {
    std::lock_guard lock(m_);
    if (clear_error) return fail(*clear_error);
    token.reset();
    ++clears;
    return ok();
  }
  void wait_for_held_load() {
    std::unique_lock lock(m_);
    cv_.wait(lock, [this] { return load_waiting; });
  }
  void release_load() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }

  std::optional<std::string> token;
  std::deque<std::optional<std::string>> scripted;
  std::optional<std::string> load_error, store_error, clear_error;
  bool hold_load = false;  // the next load waits for release_load and then gives held_answer
  std::optional<std::string> held_answer;
  bool load_waiting = false;
  bool throw_on_load = false;
  int loads = 0, stores = 0, clears = 0;

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool released_ = false;
};

using testing::RecordingProxy;

class AuthFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.started()) << "the fake account service did not start";
    services.store = store;
  }
  AuthFlowRequest request(AuthFlowKind kind) {
    AuthFlowRequest r;
    r.flow_id = 3;
    r.kind = kind;
    r.auth_url = service.url();
    r.auth_ca = service.ca();
    r.proxy = proxy;
    return r;
  }
  AuthFlowResult run(AuthFlowKind kind) {
    auto [tx, rx] = runtime::unbounded_channel<auth_client::CancelSignal>();
    cancel_tx.emplace(std::move(tx));
    return run_auth_flow_body(request(kind), rx, services);
  }
  std::size_t service_requests() { return service.requests().size(); }
  // The stores a scenario runs over: in memory always, and the real keyring when one runs.
  std::vector<std::pair<std::string, std::shared_ptr<SessionStore>>> stores_to_try() {
    std::vector<std::pair<std::string, std::shared_ptr<SessionStore>>> out = {{"memory", store}};
    if (std::getenv("KESTROVE_TEST_KEYRING") != nullptr) out.emplace_back("keyring", make_os_session_store());
    return out;
  }
  // The application with its flows on worker threads over `flow_store`, signing in at the
  // fake service; its connector accepts every ticket.
  std::unique_ptr<testing::AppHarness> app_over(std::shared_ptr<SessionStore> flow_store, FakeBrowser& browser) {
    AuthFlowServices app_services;
    app_services.store = std::move(flow_store);
    app_services.browser = auth_client::testing::quick_options(browser);
    runtime_config::ClientRuntimeSettings runtime;
    runtime.auth_url = service.url();
    runtime.auth_ca = service.ca();
    auto h = std::make_unique<testing::AppHarness>(runtime, make_thread_auth_flow_runner(app_services));
    h->connector->connect_error.reset();
    return h;
  }
  bool revoked(const std::string& t) {
    const nlohmann::json sessions = service.sessions();
    for (const auto& r : sessions["revoked"]) {
      if (r == t) return true;
    }
    return false;
  }

  FakeAccountService service;
  std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
  std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
  AuthFlowServices services;
  std::optional<auth_client::CancelSender> cancel_tx;
};

template <typename T>
T completion(const AuthFlowResult& r) {
  if (const auto* error = std::get_if<std::string>(&r)) throw std::runtime_error("flow failed: " + *error);
  const auto& c = std::get<AuthFlowCompletion>(r);
  if (!std::holds_alternative<T>(c)) throw std::runtime_error("another completion");
  return std::get<T>(c);
}

TEST_F(AuthFlows, StartUpCheckLooksOnlyAtTheTokensForm) {
  const std::string good = service.new_session();
  const std::size_t before = service_requests();

  store->load_error = "read remembered Kestrove session";
  EXPECT_TRUE(completion<C::SavedSessionUnavailable>(run(AuthFlowKind::check_saved_session())).store_inaccessible);
  store->load_error.reset();

  (void)completion<C::NoSavedSession>(run(AuthFlowKind::check_saved_session()));
  store->token = good;
  (void)completion<C::SavedSessionFound>(run(AuthFlowKind::check_saved_session()));
  EXPECT_EQ(store->token, good);

  store->token = good + "A";  // 44 characters
  (void)completion<C::SavedSessionExpired>(run(AuthFlowKind::check_saved_session()));
  EXPECT_FALSE(store->token);

  store->token = "short";
  store->clear_error = "remove remembered Kestrove session";
  const AuthFlowResult failed = run(AuthFlowKind::check_saved_session());
  ASSERT_TRUE(std::holds_alternative<std::string>(failed));
  EXPECT_EQ(std::get<std::string>(failed), "remove remembered Kestrove session");
  EXPECT_EQ(service_requests(), before);  // no network traffic at all
}

TEST_F(AuthFlows, PlayRotatesTheStoredSession) {
  const std::string token = service.new_session();
  store->token = token;
  const auto connect = completion<C::Connect>(run(AuthFlowKind::play_saved_session()));
  EXPECT_TRUE(connect.remembered);
  EXPECT_FALSE(connect.storage_update_failed);
  EXPECT_TRUE(auth::is_random_secret(connect.game_ticket.text()));
  ASSERT_TRUE(store->token);
  EXPECT_NE(*store->token, token);
  EXPECT_TRUE(revoked(token));
}

TEST_F(AuthFlows, PlayRefusedWithTheSameTokenStoredDeletesIt) {
  store->token = std::string(42, 'x') + "A";  // the service does not know it: 401
  (void)completion<C::SavedSessionExpired>(run(AuthFlowKind::play_saved_session()));
  EXPECT_FALSE(store->token);
  EXPECT_EQ(service_requests(), 1u);
}

TEST_F(AuthFlows, PlayRefusedRefreshesATokenStoredMeanwhileOnce) {
  const std::string stale = std::string(42, 'x') + "A";
  const std::string fresh = service.new_session();
  // The first read gives the stale token; after its refusal the store holds the fresh one.
  store->scripted = {stale};
  store->token = fresh;
  const auto connect = completion<C::Connect>(run(AuthFlowKind::play_saved_session()));
  EXPECT_TRUE(connect.remembered);
  EXPECT_NE(store->token, fresh);  // rotated

  // A second refusal with yet another token stored leaves it in place.
  const std::string other = std::string(42, 'y') + "A";
  const std::string third = std::string(42, 'z') + "A";
  store->scripted = {stale, other};
  store->token = third;
  const auto unavailable = completion<C::SavedSessionUnavailable>(run(AuthFlowKind::play_saved_session()));
  EXPECT_TRUE(unavailable.remembered);
  EXPECT_FALSE(unavailable.store_inaccessible);
  EXPECT_EQ(store->token, third);
  EXPECT_EQ(store->clears, 0);
}

TEST_F(AuthFlows, PlayAnswersThatDoNotConnect) {
  const std::string ticket = std::string(42, 't') + "A";
  struct Case {
    int status;
    std::string body;
    std::optional<std::string> error;  // a flow error, else SavedSessionUnavailable{true, false}
  };
  const Case cases[] = {
      {200, R"({"game_ticket":")" + ticket + R"("})", "auth portal did not rotate the remembered session"},
      {500, "{}", std::nullopt},
      {200, "not json", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string token = std::string(42, 'k') + "A";
    store->token = token;
    service.answer_next("/native/refresh", c.status, c.body);
    const AuthFlowResult r = run(AuthFlowKind::play_saved_session());
    if (c.error) {
      ASSERT_TRUE(std::holds_alternative<std::string>(r));
      EXPECT_EQ(std::get<std::string>(r), *c.error);
    } else {
      const auto& u = completion<C::SavedSessionUnavailable>(r);
      EXPECT_TRUE(u.remembered);
      EXPECT_FALSE(u.store_inaccessible);
    }
    EXPECT_EQ(store->token, token);  // stays stored
  }
}

TEST_F(AuthFlows, PlayWhoseRotatedTokenCannotBeStoredRevokesItAndClearsTheOldOne) {
  const std::string token = service.new_session();
  store->token = token;
  store->store_error = "save remembered Kestrove session";
  const auto connect = completion<C::Connect>(run(AuthFlowKind::play_saved_session()));
  EXPECT_TRUE(connect.storage_update_failed);
  EXPECT_FALSE(connect.remembered);  // the clear worked
  EXPECT_FALSE(store->token);
  EXPECT_TRUE(service.sessions()["active"].empty());  // the rotated token was revoked too
}

TEST_F(AuthFlows, ForgetRevokesThenDeletes) {
  (void)completion<C::SignedOut>(run(AuthFlowKind::forget_session()));
  EXPECT_EQ(service_requests(), 0u);  // nothing stored: the service is not contacted

  const std::string token = service.new_session();
  store->token = token;
  EXPECT_FALSE(completion<C::SignedOut>(run(AuthFlowKind::forget_session())).revoke_failed);
  EXPECT_TRUE(revoked(token));
  EXPECT_FALSE(store->token);

  store->token = service.new_session();
  service.answer_next("/native/revoke", 503, "{}");
  EXPECT_TRUE(completion<C::SignedOut>(run(AuthFlowKind::forget_session())).revoke_failed);
  EXPECT_FALSE(store->token);
}

TEST_F(AuthFlows, PersistingABrowserSignIn) {
  auto [tx, live] = runtime::unbounded_channel<auth_client::CancelSignal>();
  auto persist = [&](const std::optional<std::string>& n) {
    return persist_browser_session(service.url(), service.ca(), n, services, live);
  };

  // A new token replaces and revokes the prior one.
  const std::string prior = service.new_session();
  const std::string next = service.new_session();
  store->token = prior;
  EXPECT_EQ(persist(next), (std::pair<bool, bool>{true, false}));
  EXPECT_EQ(store->token, next);
  EXPECT_TRUE(revoked(prior));

  // The very token already stored is stored again and nothing is revoked.
  EXPECT_EQ(persist(next), (std::pair<bool, bool>{true, false}));
  EXPECT_FALSE(revoked(next));

  // No token offered: the one remembered before is signed out.
  EXPECT_EQ(persist(std::nullopt), (std::pair<bool, bool>{false, false}));
  EXPECT_FALSE(store->token);
  EXPECT_TRUE(revoked(next));

  // A token that cannot be stored is revoked; the prior stays.
  const std::string kept = service.new_session();
  const std::string unsaved = service.new_session();
  store->token = kept;
  store->store_error = "save remembered Kestrove session";
  EXPECT_EQ(persist(unsaved), (std::pair<bool, bool>{true, true}));
  EXPECT_EQ(store->token, kept);
  EXPECT_TRUE(revoked(unsaved));
  EXPECT_FALSE(revoked(kept));
}

TEST_F(AuthFlows, BrowserSignInReportsTheOpenedBrowserAndConnects) {
  FakeBrowser browser;
  services.browser = auth_client::testing::quick_options(browser);
  const auto connect = completion<C::Connect>(run(AuthFlowKind::browser(auth_client::AuthScreen::Login)));
  EXPECT_TRUE(connect.remembered);
  EXPECT_TRUE(store->token);
  std::lock_guard lock(proxy->m);
  ASSERT_EQ(proxy->events.size(), 1u);
  EXPECT_EQ(std::get<AppUserEvent::AuthBrowserOpened>(proxy->events[0]).flow_id, 3u);
}

TEST_F(AuthFlows, ACancelledCheckNeverDeletesTheTokenANewerSignInStored) {
  // The check reads a malformed token, then waits inside the store before it can clear it.
  store->hold_load = true;
  store->held_answer = "malformed";
  auto [tx, rx] = runtime::unbounded_channel<auth_client::CancelSignal>();
  auto check = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
    return run_auth_flow_body(request(AuthFlowKind::check_saved_session()), rx, services);
  });
  store->wait_for_held_load();
  // Meanwhile the player signs in through the browser: the check is cancelled, the new token stored.
  (void)tx.send(auth_client::CancelSignal{});
  const std::string fresh = service.new_session();
  auto [tx2, rx2] = runtime::unbounded_channel<auth_client::CancelSignal>();
  EXPECT_EQ(persist_browser_session(service.url(), service.ca(), fresh, services, rx2),
            (std::pair<bool, bool>{true, false}));
  store->release_load();
  const AuthFlowResult r = check.get();
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), kStoreChangedError);
  EXPECT_EQ(store->token, fresh);
  EXPECT_EQ(store->clears, 0);
}

// A cancelled flow of any kind still finishes its own store work while the entry holds the token
// the flow started from, and leaves the entry alone once a newer flow has put another token there.
// Whatever token such a flow got and could not keep is revoked, never left valid in memory.
TEST_F(AuthFlows, ACancelledFlowFinishesItsOwnStoreWorkButNeverTouchesANewerToken) {
  enum class Body { Check, Play, Forget, Persist };
  // Start: the token the flow reads; Newer: one another flow stored meanwhile; Offered: the
  // browser sign-in's new token; Rotated: what the refresh handed out.
  enum class Tok { None, Start, Newer, Offered, Rotated };
  struct Case {
    const char* label;
    Body body;
    bool newer_stored;
    Tok kept;                   // what the entry holds afterwards
    std::vector<Tok> revoked;  // the tokens of the test this flow made unusable
  };
  const Case cases[] = {
      {"check, entry unchanged", Body::Check, false, Tok::None, {}},
      {"check, newer token", Body::Check, true, Tok::Newer, {}},
      {"play, entry unchanged", Body::Play, false, Tok::Rotated, {Tok::Start}},
      {"play, newer token", Body::Play, true, Tok::Newer, {Tok::Start}},
      {"sign-out, entry unchanged", Body::Forget, false, Tok::None, {Tok::Start}},
      {"sign-out, newer token", Body::Forget, true, Tok::Newer, {Tok::Start}},
      {"browser sign-in, entry unchanged", Body::Persist, false, Tok::Offered, {Tok::Start}},
      {"browser sign-in, newer token", Body::Persist, true, Tok::Newer, {Tok::Offered}},
  };
  auto active = [&] {
    std::set<std::string> out;
    const nlohmann::json sessions = service.sessions();
    for (const auto& t : sessions["active"]) out.insert(t.get<std::string>());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    store = std::make_shared<MemoryStore>();
    services.store = store;
    const std::string start = c.body == Body::Check ? std::string("malformed") : service.new_session();
    const std::string newer = service.new_session();
    const std::string offered = service.new_session();
    if (c.newer_stored) {
      store->scripted = {start};  // the flow's first read; every later one sees the newer token
      store->token = newer;
    } else {
      store->token = start;
    }
    const std::set<std::string> before = active();
    auto [tx, rx] = runtime::unbounded_channel<auth_client::CancelSignal>();
    ASSERT_TRUE(tx.send(auth_client::CancelSignal{}));  // cancelled before the flow got anywhere
    switch (c.body) {
      case Body::Check: (void)run_auth_flow_body(request(AuthFlowKind::check_saved_session()), rx, services); break;
      case Body::Play: (void)run_auth_flow_body(request(AuthFlowKind::play_saved_session()), rx, services); break;
      case Body::Forget: (void)run_auth_flow_body(request(AuthFlowKind::forget_session()), rx, services); break;
      case Body::Persist: (void)persist_browser_session(service.url(), service.ca(), offered, services, rx); break;
    }
    auto text = [&](Tok t) -> std::string {
      switch (t) {
        case Tok::Start: return start;
        case Tok::Newer: return newer;
        case Tok::Offered: return offered;
        default: return {};
      }
    };
    std::set<std::string> expected = before;
    for (Tok t : c.revoked) expected.erase(text(t));
    if (c.kept == Tok::None) {
      EXPECT_FALSE(store->token);
    } else if (c.kept == Tok::Rotated) {
      ASSERT_TRUE(store->token);
      EXPECT_EQ(before.count(*store->token), 0u) << "a fresh token from the refresh";
      expected.insert(*store->token);
    } else {
      EXPECT_EQ(store->token, text(c.kept));
    }
    EXPECT_EQ(active(), expected);
  }
}

TEST_F(AuthFlows, AnExceptionBecomesTheFlowsFailureAndIsPosted) {
  store->throw_on_load = true;
  auto [tx, rx] = runtime::unbounded_channel<auth_client::CancelSignal>();
  run_auth_flow(request(AuthFlowKind::play_saved_session()), rx, services);
  std::lock_guard lock(proxy->m);
  ASSERT_EQ(proxy->events.size(), 1u);
  const auto& finished = std::get<AppUserEvent::AuthFlowFinished>(proxy->events[0]);
  EXPECT_EQ(finished.flow_id, 3u);
  ASSERT_TRUE(std::holds_alternative<std::string>(finished.result));
  EXPECT_EQ(std::get<std::string>(finished.result), "sign-in worker failed: store exploded");
}

// Any store, whose next load can be held until the test lets it go: the moment the player acts
// while a flow waits on the credential store.
class HoldingStore final : public SessionStore {
 public:
  explicit HoldingStore(std::shared_ptr<SessionStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> load(std::string_view user) override {
    {
      std::unique_lock lock(m_);
      if (hold_) {
        hold_ = false;
        waiting_ = true;
        cv_.notify_all();
        cv_.wait(lock, [this] { return released_; });
      }
    }
    return inner_->load(user);
  }
  Status store(std::string_view user, std::string_view token) override { return inner_->store(user, token); }
  Status clear(std::string_view user) override { return inner_->clear(user); }

  void hold_next_load() {
    std::lock_guard lock(m_);
    hold_ = true;
    waiting_ = released_ = false;
  }
  bool wait_for_held_load() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [this] { return waiting_; });
  }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<SessionStore> inner_;
  std::mutex m_;
  std::condition_variable cv_;
  bool hold_ = false, waiting_ = false, released_ = false;
};

// Hands the app the last event of the flow `flow_id` once its worker has posted it; false when
// none came within the bound.
bool deliver_flow_result(testing::AppHarness& h, std::uint64_t flow_id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<AppUserEvent> event;
    {
      std::lock_guard lock(h.proxy->m);
      auto& events = h.proxy->events;
      for (auto it = events.begin(); it != events.end(); ++it) {
        const auto* finished = std::get_if<AppUserEvent::AuthFlowFinished>(&*it);
        if (finished != nullptr && finished->flow_id == flow_id) {
          event = std::move(*it);
          events.erase(it);
          break;
        }
      }
    }
    if (event) {
      h.app->user_event(h.loop, std::move(*event));
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The player presses Play, then Escape while "Starting your saved session…" shows, then Play
// again: the cancelled flow's refresh rotated the session at the service, and the store keeps
// the rotated token, so the second Play connects without the browser. In memory always, and in
// the real keyring when one runs.
TEST_F(AuthFlows, EscapeDuringTheSavedSessionStartKeepsTheRememberedSignIn) {
  for (auto& [name, inner] : stores_to_try()) {
    SCOPED_TRACE(name);
    const std::string remembered = service.new_session();
    ASSERT_TRUE(inner->store(service.url(), remembered));
    auto held = std::make_shared<HoldingStore>(inner);
    FakeBrowser browser;
    const std::unique_ptr<testing::AppHarness> app = app_over(held, browser);
    testing::AppHarness& h = *app;
    const std::size_t requests_before = service_requests();

    h.start();  // the start-up check finds the session
    ASSERT_TRUE(deliver_flow_result(h, 1));
    hud::UiState& ui = h.renderer().ui_state;
    EXPECT_TRUE(ui.remembered_sign_in);

    held->hold_next_load();
    h.app->handle_menu_action(h.loop, hud::MenuAction::Play, 0);
    EXPECT_EQ(ui.menu_status, "Starting your saved session…");
    ASSERT_TRUE(held->wait_for_held_load());
    h.key(window::KeyCode::Escape);
    EXPECT_EQ(ui.menu_status, "Remembered sign-in cancelled.");
    EXPECT_FALSE(h.app->auth_flow);
    held->release();
    ASSERT_TRUE(deliver_flow_result(h, 2));  // its result is dropped
    EXPECT_EQ(ui.menu_status, "Remembered sign-in cancelled.");
    EXPECT_TRUE(h.connector->tickets.empty());

    h.app->handle_menu_action(h.loop, hud::MenuAction::Play, 0);
    ASSERT_TRUE(deliver_flow_result(h, 3));
    EXPECT_EQ(ui.screen, hud::UiScreen::Connecting) << ui.menu_status.value_or("");
    ASSERT_EQ(h.connector->tickets.size(), 1u);
    EXPECT_TRUE(auth::is_random_secret(h.connector->tickets[0]));
    EXPECT_TRUE(ui.remembered_sign_in);
    EXPECT_EQ(h.app->connection_phase, ConnectionPhase::Connecting);

    // Two rotations, both stored; nothing went through the browser.
    auto stored = inner->load(service.url());
    ASSERT_TRUE(stored && *stored);
    EXPECT_TRUE(revoked(remembered));
    const nlohmann::json active = service.sessions()["active"];
    EXPECT_NE(std::find(active.begin(), active.end(), **stored), active.end()) << "the stored token still works";
    EXPECT_TRUE(browser.opened_urls().empty());
    const nlohmann::json requests = service.requests();
    std::vector<std::string> paths;
    for (std::size_t i = requests_before; i < requests.size(); ++i) paths.push_back(requests[i]["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"/native/refresh", "/native/refresh"}));
    ASSERT_TRUE(inner->clear(service.url()));
  }
}

// One flow's door to a shared store, which stops at every call until the test lets it through:
// a slow keyring, driven step by step. A front for each flow over one store gives the order in
// which two flows reach the credential store.
class SteppedStore final : public SessionStore {
 public:
  enum class Call { Load, Store, Clear };
  explicit SteppedStore(std::shared_ptr<SessionStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> load(std::string_view user) override {
    Passage passage(*this, Call::Load);
    return inner_->load(user);
  }
  Status store(std::string_view user, std::string_view token) override {
    Passage passage(*this, Call::Store);
    return inner_->store(user, token);
  }
  Status clear(std::string_view user) override {
    Passage passage(*this, Call::Clear);
    return inner_->clear(user);
  }

  // The call the flow stands at now; none when it reached none within the bound.
  std::optional<Call> waiting() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, kBound, [this] { return at_.has_value(); })) return std::nullopt;
    return at_;
  }
  // Lets the call the flow stands at through and waits until it has returned.
  bool step() {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, kBound, [this] { return at_.has_value(); })) return false;
    const int before = returned_;
    permit_ = true;
    cv_.notify_all();
    return cv_.wait_for(lock, kBound, [&] { return returned_ > before; });
  }
  // Lets this and every later call through without a stop.
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  // Bound of every wait: a flow that does not come is a failure, not a hang.
  static constexpr std::chrono::seconds kBound{20};

  class Passage {
   public:
    Passage(SteppedStore& s, Call call) : s_(s) {
      std::unique_lock lock(s_.m_);
      if (s_.open_) return;
      s_.at_ = call;
      s_.cv_.notify_all();
      s_.cv_.wait(lock, [this] { return s_.permit_ || s_.open_; });
      s_.permit_ = false;
      s_.at_.reset();
    }
    Passage(const Passage&) = delete;
    Passage& operator=(const Passage&) = delete;
    ~Passage() {
      std::lock_guard lock(s_.m_);
      ++s_.returned_;
      s_.cv_.notify_all();
    }

   private:
    SteppedStore& s_;
  };

  std::shared_ptr<SessionStore> inner_;
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<Call> at_;
  bool permit_ = false, open_ = false;
  int returned_ = 0;
};

// Opens the fronts when the test ends, so that a failed step never leaves a flow waiting.
class OpenAtEnd {
 public:
  explicit OpenAtEnd(std::vector<std::shared_ptr<SteppedStore>> fronts) : fronts_(std::move(fronts)) {}
  OpenAtEnd(const OpenAtEnd&) = delete;
  OpenAtEnd& operator=(const OpenAtEnd&) = delete;
  ~OpenAtEnd() {
    for (const auto& f : fronts_) f->open();
  }

 private:
  std::vector<std::shared_ptr<SteppedStore>> fronts_;
};

// The player presses Play, then Escape while the saved session starts, then Play again (or signs
// in through the browser, or signs out) while the keyring is slow. The cancelled flow has
// rotated the session at the service and waits inside the keyring's write, holding the store's
// lock; the new flow has already read the token it starts from. Whatever order the two then
// reach the entry in, no flow deletes or overwrites a token the other stored after its read, and
// every token the service still accepts is the one the entry holds. In memory always, and in the
// real keyring when one runs.
TEST_F(AuthFlows, ACancelledPlayAndTheNextFlowInterleavedInASlowKeyring) {
  using Call = SteppedStore::Call;
  enum class Next { Play, SignIn, SignOut };
  struct Case {
    const char* label;
    Next next;
    int reads_before_the_write;  // the new flow's reads outside the lock before its first write
  };
  const Case cases[] = {
      // Refused (the cancelled flow rotated the token), the store read again: the rotated token
      // is found under the lock and refreshed, not deleted as expired.
      {"play again", Next::Play, 2},
      // The new sign-in replaces the rotated token and revokes it.
      {"browser sign-in", Next::SignIn, 1},
      // Signing out clears and revokes the rotated token too.
      {"sign out", Next::SignOut, 1},
  };
  for (auto& [name, inner] : stores_to_try()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ", " + c.label);
      const std::string url = service.url();
      const std::string remembered = service.new_session();
      ASSERT_TRUE(inner->store(url, remembered));
      const std::string offered = service.new_session();  // the browser sign-in's new token
      const nlohmann::json active_before = service.sessions()["active"];
      const std::set<std::string> others(active_before.begin(), active_before.end());

      auto first = std::make_shared<SteppedStore>(inner);
      auto next = std::make_shared<SteppedStore>(inner);
      AuthFlowServices first_services = services;  // the one lock of the application
      first_services.store = first;
      AuthFlowServices next_services = services;
      next_services.store = next;
      auto [first_tx, first_rx] = runtime::unbounded_channel<auth_client::CancelSignal>();
      auto [next_tx, next_rx] = runtime::unbounded_channel<auth_client::CancelSignal>();

      std::future<AuthFlowResult> first_done = std::async(std::launch::async, [&, rx = std::move(first_rx)]() mutable {
        return run_auth_flow_body(request(AuthFlowKind::play_saved_session()), rx, first_services);
      });
      std::future<AuthFlowResult> next_done;
      std::future<std::pair<bool, bool>> persisted;
      OpenAtEnd open_at_end({first, next});

      ASSERT_EQ(first->waiting(), Call::Load);
      ASSERT_TRUE(first->step());  // reads the remembered token
      ASSERT_TRUE(first_tx.send(auth_client::CancelSignal{}));  // Escape
      // Its refresh rotates the token; its write reads the entry again and then stores.
      ASSERT_EQ(first->waiting(), Call::Load);
      ASSERT_TRUE(first->step());
      ASSERT_EQ(first->waiting(), Call::Store);  // the keyring is slow: it stays here

      switch (c.next) {
        case Next::Play:
          next_done = std::async(std::launch::async, [&, rx = std::move(next_rx)]() mutable {
            return run_auth_flow_body(request(AuthFlowKind::play_saved_session()), rx, next_services);
          });
          break;
        case Next::SignOut:
          next_done = std::async(std::launch::async, [&, rx = std::move(next_rx)]() mutable {
            return run_auth_flow_body(request(AuthFlowKind::forget_session()), rx, next_services);
          });
          break;
        case Next::SignIn:
          persisted = std::async(std::launch::async, [&, rx = std::move(next_rx)]() mutable {
            return persist_browser_session(url, service.ca(), offered, next_services, rx);
          });
          break;
      }
      for (int i = 0; i < c.reads_before_the_write; ++i) {
        ASSERT_EQ(next->waiting(), Call::Load) << "read " << i;
        ASSERT_TRUE(next->step());  // still the remembered token: the rotated one is not stored yet
      }
      // The new flow now waits for the lock; the cancelled flow's write finishes.
      ASSERT_TRUE(first->step());
      first->open();
      next->open();
      const AuthFlowResult cancelled = first_done.get();
      EXPECT_TRUE(completion<C::Connect>(cancelled).remembered);  // its own store work, done (result dropped)

      const AuthFlowResult outcome = c.next == Next::SignIn ? AuthFlowResult{} : next_done.get();
      const std::pair<bool, bool> persist_outcome = c.next == Next::SignIn ? persisted.get() : std::pair{false, false};
      auto stored = inner->load(url);
      ASSERT_TRUE(stored);
      switch (c.next) {
        case Next::Play: {
          const auto connect = completion<C::Connect>(outcome);
          EXPECT_TRUE(connect.remembered);
          EXPECT_FALSE(connect.storage_update_failed);
          ASSERT_TRUE(*stored);
          EXPECT_NE(**stored, remembered);
          break;
        }
        case Next::SignIn:
          EXPECT_EQ(persist_outcome, (std::pair<bool, bool>{true, false}));
          EXPECT_EQ(*stored, offered);
          break;
        case Next::SignOut:
          EXPECT_FALSE(completion<C::SignedOut>(outcome).revoke_failed);
          EXPECT_FALSE(*stored);
          break;
      }
      // Every token the service accepts now and did not before the flows is the stored one.
      const nlohmann::json active_after = service.sessions()["active"];
      std::set<std::string> accepted;
      for (const auto& t : active_after) {
        if (others.count(t.get<std::string>()) == 0) accepted.insert(t.get<std::string>());
      }
      std::set<std::string> expected;
      if (*stored && others.count(**stored) == 0) expected.insert(**stored);
      EXPECT_EQ(accepted, expected) << "a token that nobody keeps is still valid";
      EXPECT_TRUE(revoked(remembered));
      ASSERT_TRUE(inner->clear(url));
    }
  }
}

// Gives each worker thread that reaches the store a front of its own, in the order the threads
// arrive: the application runs every flow on its own thread over one store.
class FrontPerFlow final : public SessionStore {
 public:
  explicit FrontPerFlow(std::vector<std::shared_ptr<SessionStore>> fronts) : fronts_(std::move(fronts)) {}
  Result<std::optional<std::string>> load(std::string_view user) override { return front().load(user); }
  Status store(std::string_view user, std::string_view token) override { return front().store(user, token); }
  Status clear(std::string_view user) override { return front().clear(user); }

 private:
  SessionStore& front() {
    // A thread's id is given again once the thread has ended; what a thread holds is its own.
    thread_local const FrontPerFlow* owner = nullptr;
    thread_local std::size_t index = 0;
    if (owner != this) {
      std::lock_guard lock(m_);
      owner = this;
      index = next_++;
    }
    if (index >= fronts_.size()) throw std::runtime_error("more flows than fronts");
    return *fronts_[index];
  }
  std::vector<std::shared_ptr<SessionStore>> fronts_;
  std::mutex m_;
  std::size_t next_ = 0;
};

// What the player sees of the interleaving above: Play, Escape while the saved session starts,
// Play again while the keyring is slow. The second Play reaches the connecting screen with the
// remembered sign-in kept, not "Remembered sign-in expired. Sign in again.".
TEST_F(AuthFlows, PlayAgainAfterEscapeWithASlowKeyringConnects) {
  using Call = SteppedStore::Call;
  for (auto& [name, inner] : stores_to_try()) {
    SCOPED_TRACE(name);
    const std::string remembered = service.new_session();
    ASSERT_TRUE(inner->store(service.url(), remembered));
    auto check = std::make_shared<SteppedStore>(inner);
    auto cancelled = std::make_shared<SteppedStore>(inner);
    auto again = std::make_shared<SteppedStore>(inner);
    check->open();
    FakeBrowser browser;
    const std::unique_ptr<testing::AppHarness> app = app_over(
        std::make_shared<FrontPerFlow>(std::vector<std::shared_ptr<SessionStore>>{check, cancelled, again}), browser);
    testing::AppHarness& h = *app;
    OpenAtEnd open_at_end({cancelled, again});  // before the application ends

    h.start();
    ASSERT_TRUE(deliver_flow_result(h, 1));
    hud::UiState& ui = h.renderer().ui_state;
    ASSERT_TRUE(ui.remembered_sign_in);

    h.app->handle_menu_action(h.loop, hud::MenuAction::Play, 0);
    ASSERT_EQ(cancelled->waiting(), Call::Load);
    ASSERT_TRUE(cancelled->step());
    h.key(window::KeyCode::Escape);
    ASSERT_EQ(ui.menu_status, "Remembered sign-in cancelled.");
    // The cancelled flow has rotated the session and waits in the keyring's write.
    ASSERT_EQ(cancelled->waiting(), Call::Load);
    ASSERT_TRUE(cancelled->step());
    ASSERT_EQ(cancelled->waiting(), Call::Store);

    h.app->handle_menu_action(h.loop, hud::MenuAction::Play, 0);
    ASSERT_EQ(ui.menu_status, "Starting your saved session…");
    for (int read = 0; read < 2; ++read) {  // the start, and the second look after the refusal
      ASSERT_EQ(again->waiting(), Call::Load) << "read " << read;
      ASSERT_TRUE(again->step());
    }
    ASSERT_TRUE(cancelled->step());  // the rotated token is stored
    cancelled->open();
    again->open();
    ASSERT_TRUE(deliver_flow_result(h, 2));
    ASSERT_TRUE(deliver_flow_result(h, 3));

    EXPECT_EQ(ui.screen, hud::UiScreen::Connecting) << ui.menu_status.value_or("");
    EXPECT_EQ(h.connector->tickets.size(), 1u);
    EXPECT_TRUE(ui.remembered_sign_in);
    auto stored = inner->load(service.url());
    ASSERT_TRUE(stored && *stored);
    const nlohmann::json active = service.sessions()["active"];
    EXPECT_NE(std::find(active.begin(), active.end(), **stored), active.end()) << "the stored token still works";
    EXPECT_TRUE(browser.opened_urls().empty());
    ASSERT_TRUE(inner->clear(service.url()));
  }
}

// Hands the app the first event a worker posted that `wanted` picks, once it has come.
::testing::AssertionResult deliver_event(testing::AppHarness& h, std::string_view what,
                                         const std::function<bool(const AppUserEvent&)>& wanted) {
  std::optional<AppUserEvent> event;
  auto found = test::wait_until(what, [&] {
    std::lock_guard lock(h.proxy->m);
    auto& events = h.proxy->events;
    const auto it = std::find_if(events.begin(), events.end(), wanted);
    if (it == events.end()) return false;
    event = std::move(*it);
    events.erase(it);
    return true;
  });
  if (found) h.app->user_event(h.loop, std::move(*event));
  return found;
}

bool browser_opened(const AppUserEvent& e) { return std::holds_alternative<AppUserEvent::AuthBrowserOpened>(e); }

// The player closes the sign-in page without signing in and chooses Sign In again: the waiting
// sign-in opens its page once more, and signing in on that page connects. Real worker threads,
// callback listener and account service; the first page is closed unseen.
TEST_F(AuthFlows, SignInAgainAfterClosingThePageOpensItAndSignsIn) {
  FakeBrowser browser;
  std::mutex urls_mutex;
  std::vector<std::string> urls;
  AuthFlowServices app_services;
  app_services.store = store;
  app_services.browser = auth_client::testing::quick_options(browser);
  app_services.browser.timings.wait = std::chrono::minutes(5);
  const auth_client::BrowserOpener visit = app_services.browser.open_browser;
  app_services.browser.open_browser = [&, visit](const std::string& url) -> Status {
    std::lock_guard lock(urls_mutex);
    urls.push_back(url);
    return urls.size() == 1 ? ok() : visit(url);
  };
  runtime_config::ClientRuntimeSettings runtime;
  runtime.auth_url = service.url();
  runtime.auth_ca = service.ca();
  testing::AppHarness h(runtime, make_thread_auth_flow_runner(app_services));
  h.connector->connect_error.reset();
  h.start();
  ASSERT_TRUE(deliver_flow_result(h, 1));  // nothing remembered
  hud::UiState& ui = h.renderer().ui_state;

  h.app->handle_menu_action(h.loop, hud::MenuAction::SignIn, 0);
  ASSERT_TRUE(deliver_event(h, "the first page opened", browser_opened));
  EXPECT_EQ(ui.menu_status, "Finish sign-in in your browser, then return to Kestrove.");
  EXPECT_EQ(ui.menu_hint, "Press Escape to cancel, or choose Sign In to open the page again.");

  h.app->handle_menu_action(h.loop, hud::MenuAction::SignIn, 0);
  EXPECT_EQ(ui.menu_status, "Opening the sign-in portal in your browser…");
  ASSERT_TRUE(deliver_event(h, "the page opened again", browser_opened));
  ASSERT_TRUE(deliver_flow_result(h, 2));
  EXPECT_EQ(ui.screen, hud::UiScreen::Connecting) << ui.menu_status.value_or("");
  EXPECT_EQ(h.connector->tickets.size(), 1u);
  std::lock_guard lock(urls_mutex);
  ASSERT_EQ(urls.size(), 2u);
  EXPECT_EQ(urls[0], urls[1]);  // the same sign-in's page
  EXPECT_EQ(browser.report(), (std::vector<std::string>{
                                  "authorize 302", "callback 200 <p>Sign-in complete. You can return to Kestrove.</p>"}));
}

TEST_F(AuthFlows, PlayWithTheRealKeyring) {
  if (std::getenv("KESTROVE_TEST_KEYRING") == nullptr) GTEST_SKIP() << "no Secret Service (run under scripts/with-services)";
  services.store = make_os_session_store();
  // The entry is named by the service's URL, which has a port of its own in each run.
  const std::string token = service.new_session();
  ASSERT_TRUE(services.store->store(service.url(), token));
  const auto connect = completion<C::Connect>(run(AuthFlowKind::play_saved_session()));
  EXPECT_TRUE(connect.remembered);
  auto stored = services.store->load(service.url());
  ASSERT_TRUE(stored && *stored);
  EXPECT_NE(**stored, token);
  EXPECT_TRUE(auth::is_random_secret(**stored));
  (void)completion<C::SignedOut>(run(AuthFlowKind::forget_session()));
  stored = services.store->load(service.url());
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
}

}  // namespace
}  // namespace kestrove::app
