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

// What a write under the store lock found there and whether it wrote.
struct Replacement {
  bool written = false;              // false: the entry held another value and was left alone
  std::optional<std::string> found;  // the entry as the write found it (none: empty)
};

// One flow's view of the store: reads as they are, writes under the lock that all flows share.
// Each write compares and sets: under the lock it reads the entry again and writes only while the
// entry still holds what the flow started from (`expected`; none for an empty entry), so that a
// flow never deletes or overwrites a token that another flow stored after the flow's own read.
// What the write found comes back, for the flow to decide about the token it could not keep.
class FlowStore {
 public:
  FlowStore(std::string_view user, const AuthFlowServices& services, CancelWatch& cancel)
      : user_(user), services_(services), cancel_(cancel) {}
  Result<std::optional<std::string>> load() { return services_.store->load(user_); }

  // Writes `desired` (a token, or none to delete the entry) while the entry holds `expected`.
  Result<Replacement> replace(const std::optional<std::string>& expected, const std::optional<std::string>& desired) {
    std::lock_guard lock(*services_.store_writes);
    return replace_locked(expected, desired);
  }

  // For a flow whose outcome replaces every earlier remembered session (a new sign-in, a sign-out):
  // while the player still waits for it, it writes `desired` whatever the entry holds now and
  // gives what it found, which the caller revokes when it is another token; an entry that cannot
  // be read counts as `expected`. A cancelled flow only replaces what it started from, as replace.
  Result<Replacement> take_over(const std::optional<std::string>& expected, const std::optional<std::string>& desired) {
    std::lock_guard lock(*services_.store_writes);
    // Looked at under the lock: a flow started after the cancel writes after this one.
    if (cancel_.cancelled()) return replace_locked(expected, desired);
    auto now = services_.store->load(user_);
    KS_CHECK(write(desired));
    return Replacement{true, now ? std::move(*now) : expected};
  }

 private:
  Result<Replacement> replace_locked(const std::optional<std::string>& expected,
                                     const std::optional<std::string>& desired) {
    auto now = services_.store->load(user_);
    if (!now) return fail(std::move(now.error()));
    if (*now != expected) return Replacement{false, std::move(*now)};
    KS_CHECK(write(desired));
    return Replacement{true, std::move(*now)};
  }
  Status write(const std::optional<std::string>& desired) {
    return desired ? services_.store->store(user_, *desired) : services_.store->clear(user_);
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
  auto cleared = store.replace(*stored, std::nullopt);
  if (!cleared) return cleared.error().chain();
  if (!cleared->written) return std::string(kStoreChangedError);
  return C{C::SavedSessionExpired{}};
}

AuthFlowResult forget_session(const AuthFlowRequest& r, const AuthFlowServices& services, FlowStore& store) {
  auto stored = store.load();
  if (!stored) return stored.error().chain();
  bool revoke_failed = false;
  if (*stored) revoke_failed = !revoke(r, services, **stored).has_value();
  auto cleared = store.take_over(*stored, std::nullopt);
  if (!cleared) return cleared.error().chain();
  if (!cleared->written) return std::string(kStoreChangedError);
  // A token another flow stored after the read is signed out as well.
  if (cleared->found && cleared->found != *stored) {
    revoke_failed = !revoke(r, services, *cleared->found).has_value() || revoke_failed;
  }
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
    auto stored = store.take_over(previous, *new_token);
    if (!stored || !stored->written) {
      const std::string error = stored ? std::string(kStoreChangedError) : stored.error().display();
      log::warn(kLogTarget, "could not save the remembered session", {{"error", error}});
      // No valid token may live only in memory.
      if (auto revoked = revoke(r, services, *new_token); !revoked) {
        log::warn(kLogTarget, "could not revoke the unsaved remembered session",
                  {{"revoke_error", revoked.error().display()}});
      }
      return {stored ? stored->found.has_value() : previous.has_value(), true};
    }
    // What the new token replaced: the previous one, or one another flow stored meanwhile.
    const std::optional<std::string>& replaced = stored->found;
    if (replaced && *replaced != *new_token) {
      if (auto revoked = revoke(r, services, *replaced); !revoked) {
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
  auto cleared = store.take_over(*prior, std::nullopt);
  if (!cleared || !cleared->written) {
    const std::string error = cleared ? std::string(kStoreChangedError) : cleared.error().display();
    log::warn(kLogTarget, "could not clear the prior remembered session", {{"error", error}});
    return {cleared ? cleared->found.has_value() : true, true};
  }
  // A token another flow stored after the read is signed out as well.
  if (cleared->found && cleared->found != *prior) {
    if (auto revoked = revoke(r, services, *cleared->found); !revoked) {
      log::warn(kLogTarget, "could not revoke the prior remembered session", {{"error", revoked.error().display()}});
    }
  }
  return {false, false};
}

AuthFlowResult browser_sign_in(const AuthFlowRequest& r, const AuthFlowServices& services, FlowStore& store,
                               CancelWatch& cancel, auth_client::ReopenReceiver* reopen) {
  const std::uint64_t flow_id = r.flow_id;
  const std::shared_ptr<const AppEventProxy> proxy = r.proxy;
  auto report_browser_opened = [flow_id, proxy] {
    // A refused post (the loop has ended) is ignored.
    if (proxy) (void)proxy->send_event(AppUserEvent::AuthBrowserOpened{flow_id});
  };
  auto credentials = auth_client::run_browser_auth(r.auth_url, r.auth_ca, r.kind.screen, cancel.receiver(),
                                                   report_browser_opened, services.browser, reopen);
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
      auto stored = store.replace(token, rotated);
      if (stored && stored->written) return C{C::Connect{std::move(credentials.game_ticket), true, false}};
      // Not kept: the store failed, or another flow put another token there after this flow's read.
      const std::string error = stored ? std::string(kStoreChangedError) : stored.error().display();
      log::warn(kLogTarget, "could not store rotated remembered session", {{"error", error}});
      if (auto revoked = revoke(r, services, rotated); !revoked) {
        log::warn(kLogTarget, "could not revoke unstored rotated session",
                  {{"revoke_error", revoked.error().display()}});
      }
      // The old token stopped working with the rotation; another flow's token stays.
      bool still_remembered = stored && stored->found.has_value();
      if (!stored) {
        auto cleared = store.replace(token, std::nullopt);
        if (!cleared) {
          log::warn(kLogTarget, "could not clear expired local session token",
                    {{"clear_error", cleared.error().display()}});
        }
        still_remembered = !cleared || (!cleared->written && cleared->found.has_value());
      }
      return C{C::Connect{std::move(credentials.game_ticket), still_remembered, true}};
    }

    // Refused: what does the store hold now?
    auto again = store.load();
    if (!again) {
      log::warn(kLogTarget, "could not inspect remembered sign-in after refresh rejection",
                {{"error", again.error().display()}});
      return C{C::SavedSessionUnavailable{true, true}};
    }
    std::optional<std::string> other = std::move(*again);
    if (!other || *other == token) {
      // Cleared only while it still holds the refused token (or nothing): a token another flow
      // stored in between is the other token below.
      auto cleared = store.replace(other, std::nullopt);
      if (!cleared) {
        log::warn(kLogTarget, "could not clear expired remembered sign-in", {{"error", cleared.error().display()}});
        return C{C::SavedSessionUnavailable{true, true}};
      }
      if (cleared->written || !cleared->found) return C{C::SavedSessionExpired{}};
      other = std::move(cleared->found);
    }
    // Someone rotated the session meanwhile; that token gets one refresh, never more.
    if (reread) return C{C::SavedSessionUnavailable{true, false}};
    token = std::move(*other);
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
                                  const AuthFlowServices& services, auth_client::ReopenReceiver* reopen) {
  // An exception would end the whole program from this thread: it becomes the flow's failure.
  try {
    CancelWatch watch(cancel);
    FlowStore store(request.auth_url, services, watch);
    switch (request.kind.tag) {
      case AuthFlowKind::Tag::CheckSavedSession: return check_saved_session(store);
      case AuthFlowKind::Tag::Browser: return browser_sign_in(request, services, store, watch, reopen);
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
                   const AuthFlowServices& services, auth_client::ReopenReceiver* reopen) {
  AuthFlowResult result = run_auth_flow_body(request, cancel, services, reopen);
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
