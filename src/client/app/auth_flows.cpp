// The sign-in flow bodies: the start-up check of the credential store, the browser sign-in with
// the update of the remembered session, playing the remembered session (with its one re-read
// after a refusal), and forgetting it.

#include "client/app/auth_flows.hpp"

#include <exception>

#include "client/app/app.hpp"
#include "core/log.hpp"
#include "net/auth/secrets.hpp"
#include "net/auth_client/saved_session.hpp"
#include "net/credential_store/credential_store.hpp"

namespace kestrove::app {

namespace {

using C = AuthFlowCompletion;

class OsSessionStore final : public SessionStore {
 public:
  Result<std::optional<std::string>> load(std::string_view user) override { return credential_store::load(user); }
  Status store(std::string_view user, std::string_view token) override { return credential_store::store(user, token); }
  Status clear(std::string_view user) override { return credential_store::clear(user); }
};

// Whether the flow was cancelled; once seen, it stays seen (a check takes the message).
class CancelWatch {
 public:
  explicit CancelWatch(auth_client::CancelReceiver& cancel) : cancel_(cancel) {}
  bool cancelled() {
    if (!seen_) seen_ = auth_client::is_cancelled(cancel_);
    return seen_;
  }
  auth_client::CancelReceiver& receiver() { return cancel_; }

 private:
  auth_client::CancelReceiver& cancel_;
  bool seen_ = false;
};

// One flow's view of the store: reads as they are, writes under the shared lock. A cancelled flow
// still finishes its own store work, but only while the entry holds the token the flow started
// from (`expected`; none for an empty entry): once a newer flow has put another token there, the
// cancelled one leaves it alone.
class FlowStore {
 public:
  FlowStore(std::string_view user, const AuthFlowServices& services, CancelWatch& cancel)
      : user_(user), services_(services), cancel_(cancel) {}
  Result<std::optional<std::string>> load() { return services_.store->load(user_); }
  Status store(std::string_view token, const std::optional<std::string>& expected) {
    std::lock_guard lock(*services_.store_writes);
    KS_CHECK(still_ours(expected));
    return services_.store->store(user_, token);
  }
  Status clear(const std::optional<std::string>& expected) {
    std::lock_guard lock(*services_.store_writes);
    KS_CHECK(still_ours(expected));
    return services_.store->clear(user_);
  }

 private:
  // Called under the lock, so no other flow writes between this read and the write after it.
  Status still_ours(const std::optional<std::string>& expected) {
    if (!cancel_.cancelled()) return ok();
    auto now = services_.store->load(user_);
    if (!now) return fail(std::move(now.error()));
    if (*now != expected) return fail(std::string(kCancelledWriteError));
    return ok();
  }

  std::string_view user_;
  const AuthFlowServices& services_;
  CancelWatch& cancel_;
};

Status revoke(const AuthFlowRequest& r, const AuthFlowServices& services, std::string_view token) {
  return auth_client::revoke_saved_session(r.auth_url, r.auth_ca, token, services.browser.http);
}

// Looks only at the stored token's form; no network traffic.
AuthFlowResult check_saved_session(FlowStore& store) {
  auto stored = store.load();
  if (!stored) {
    log::warn(kLogTarget, "could not access the operating-system credential store",
              {{"error", stored.error().display()}});
    return C{C::SavedSessionUnavailable{false, true}};
  }
  if (!*stored) return C{C::NoSavedSession{}};
  if (auth::is_random_secret(**stored)) return C{C::SavedSessionFound{}};
  if (auto cleared = store.clear(*stored); !cleared) return cleared.error().chain();
  return C{C::SavedSessionExpired{}};
}

AuthFlowResult forget_session(const AuthFlowRequest& r, const AuthFlowServices& services, FlowStore& store) {
  auto stored = store.load();
  if (!stored) return stored.error().chain();
  bool revoke_failed = false;
  if (*stored) revoke_failed = !revoke(r, services, **stored).has_value();
  if (auto cleared = store.clear(*stored); !cleared) return cleared.error().chain();
  return C{C::SignedOut{revoke_failed}};
}

std::pair<bool, bool> persist(const AuthFlowRequest& r, const AuthFlowServices& services, FlowStore& store,
                              const std::optional<std::string>& new_token) {
  if (new_token) {
    auto prior = store.load();
    std::optional<std::string> previous;
    if (!prior) {
      log::warn(kLogTarget, "could not read the previous remembered session", {{"error", prior.error().display()}});
    } else {
      previous = std::move(*prior);
    }
    if (auto stored = store.store(*new_token, previous); !stored) {
      log::warn(kLogTarget, "could not save the remembered session", {{"error", stored.error().display()}});
      // No valid token may live only in memory.
      if (auto revoked = revoke(r, services, *new_token); !revoked) {
        log::warn(kLogTarget, "could not revoke the unsaved remembered session",
                  {{"revoke_error", revoked.error().display()}});
      }
      return {previous.has_value(), true};
    }
    if (previous && *previous != *new_token) {
      if (auto revoked = revoke(r, services, *previous); !revoked) {
        log::warn(kLogTarget, "could not revoke the replaced remembered session", {{"error", revoked.error().display()}});
      }
    }
    return {true, false};
  }
  // The player did not ask to be remembered: sign out what this device remembered before.
  auto prior = store.load();
  if (!prior) {
    log::warn(kLogTarget, "could not inspect the prior remembered session", {{"error", prior.error().display()}});
    return {false, true};
  }
  if (!*prior) return {false, false};
  if (auto revoked = revoke(r, services, **prior); !revoked) {
    log::warn(kLogTarget, "could not revoke the prior remembered session", {{"error", revoked.error().display()}});
  }
  if (auto cleared = store.clear(*prior); !cleared) {
    log::warn(kLogTarget, "could not clear the prior remembered session", {{"error", cleared.error().display()}});
    return {true, true};
  }
  return {false, false};
}

AuthFlowResult browser_sign_in(const AuthFlowRequest& r, const AuthFlowServices& services, FlowStore& store,
                               CancelWatch& cancel) {
  const std::uint64_t flow_id = r.flow_id;
  const std::shared_ptr<const AppEventProxy> proxy = r.proxy;
  auto report_browser_opened = [flow_id, proxy] {
    // A refused post (the loop has ended) is ignored.
    if (proxy) (void)proxy->send_event(AppUserEvent::AuthBrowserOpened{flow_id});
  };
  auto credentials = auth_client::run_browser_auth(r.auth_url, r.auth_ca, r.kind.screen, cancel.receiver(),
                                                   report_browser_opened, services.browser);
  if (!credentials) return credentials.error().chain();
  const auto [remembered, storage_failed] = persist(r, services, store, credentials->session_token);
  return C{C::Connect{std::move(credentials->game_ticket), remembered, storage_failed}};
}

AuthFlowResult play_saved_session(const AuthFlowRequest& r, const AuthFlowServices& services, FlowStore& store) {
  auto loaded = store.load();
  if (!loaded) {
    log::warn(kLogTarget, "could not access the operating-system credential store",
              {{"error", loaded.error().display()}});
    return C{C::SavedSessionUnavailable{false, true}};
  }
  if (!*loaded) return C{C::NoSavedSession{}};

  std::string token = std::move(**loaded);
  // At most two refreshes: the stored token, and once a token another flow stored meanwhile.
  for (bool reread = false;; reread = true) {
    auto refreshed = auth_client::refresh_saved_session(r.auth_url, r.auth_ca, token, services.browser.http);
    if (!refreshed) {
      log::warn(kLogTarget, "could not refresh remembered sign-in", {{"error", refreshed.error().display()}});
      return C{C::SavedSessionUnavailable{true, false}};
    }
    if (*refreshed) {
      auto& credentials = **refreshed;
      // The ticket is discarded with the answer; the stored token stays stored.
      if (!credentials.session_token) return std::string("auth portal did not rotate the remembered session");
      const std::string& rotated = *credentials.session_token;
      if (auto stored = store.store(rotated, token); !stored) {
        log::warn(kLogTarget, "could not store rotated remembered session", {{"error", stored.error().display()}});
        if (auto revoked = revoke(r, services, rotated); !revoked) {
          log::warn(kLogTarget, "could not revoke unstored rotated session",
                    {{"revoke_error", revoked.error().display()}});
        }
        // The old token stopped working with the rotation.
        bool clear_failed = false;
        if (auto cleared = store.clear(token); !cleared) {
          clear_failed = true;
          log::warn(kLogTarget, "could not clear expired local session token",
                    {{"clear_error", cleared.error().display()}});
        }
        return C{C::Connect{std::move(credentials.game_ticket), clear_failed, true}};
      }
      return C{C::Connect{std::move(credentials.game_ticket), true, false}};
    }

    // Refused: what does the store hold now?
    auto again = store.load();
    if (!again) {
      log::warn(kLogTarget, "could not inspect remembered sign-in after refresh rejection",
                {{"error", again.error().display()}});
      return C{C::SavedSessionUnavailable{true, true}};
    }
    if (!*again || **again == token) {
      if (auto cleared = store.clear(*again); !cleared) {
        log::warn(kLogTarget, "could not clear expired remembered sign-in", {{"error", cleared.error().display()}});
        return C{C::SavedSessionUnavailable{true, true}};
      }
      return C{C::SavedSessionExpired{}};
    }
    // Someone rotated the session meanwhile; that token gets one refresh, never more.
    if (reread) return C{C::SavedSessionUnavailable{true, false}};
    token = std::move(**again);
  }
}

}  // namespace

std::string AuthFlowKind::debug_name() const {
  switch (tag) {
    case Tag::Browser: return "Browser(" + std::string(auth_client::debug_name(screen)) + ")";
    case Tag::CheckSavedSession: return "CheckSavedSession";
    case Tag::PlaySavedSession: return "PlaySavedSession";
    case Tag::ForgetSession: return "ForgetSession";
  }
  return "CheckSavedSession";
}

std::shared_ptr<SessionStore> make_os_session_store() { return std::make_shared<OsSessionStore>(); }

AuthFlowResult run_auth_flow_body(const AuthFlowRequest& request, auth_client::CancelReceiver& cancel,
                                  const AuthFlowServices& services) {
  // An exception would end the whole program from this thread: it becomes the flow's failure.
  try {
    CancelWatch watch(cancel);
    FlowStore store(request.auth_url, services, watch);
    switch (request.kind.tag) {
      case AuthFlowKind::Tag::CheckSavedSession: return check_saved_session(store);
      case AuthFlowKind::Tag::Browser: return browser_sign_in(request, services, store, watch);
      case AuthFlowKind::Tag::PlaySavedSession: return play_saved_session(request, services, store);
      case AuthFlowKind::Tag::ForgetSession: return forget_session(request, services, store);
    }
    return std::string("unknown sign-in flow");
  } catch (const std::exception& e) {
    return "sign-in worker failed: " + std::string(e.what());
  } catch (...) {
    return std::string("sign-in worker failed");
  }
}

void run_auth_flow(const AuthFlowRequest& request, auth_client::CancelReceiver& cancel,
                   const AuthFlowServices& services) {
  AuthFlowResult result = run_auth_flow_body(request, cancel, services);
  if (!request.proxy) return;
  try {
    (void)request.proxy->send_event(AppUserEvent::AuthFlowFinished{request.flow_id, std::move(result)});
  } catch (...) {
    // The loop could not take the event (out of memory): the flow's slot stays until cancelled.
  }
}

std::pair<bool, bool> persist_browser_session(std::string_view auth_url, const std::optional<std::string>& auth_ca,
                                              const std::optional<std::string>& new_token,
                                              const AuthFlowServices& services, auth_client::CancelReceiver& cancel) {
  AuthFlowRequest request;
  request.kind = AuthFlowKind::browser(auth_client::AuthScreen::Login);
  request.auth_url = std::string(auth_url);
  request.auth_ca = auth_ca;
  CancelWatch watch(cancel);
  FlowStore store(request.auth_url, services, watch);
  return persist(request, services, store, new_token);
}

}  // namespace kestrove::app
