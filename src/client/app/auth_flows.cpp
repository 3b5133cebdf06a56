// The sign-in flow bodies. The start-up check of the credential store is here; the browser
// sign-in, playing and forgetting the remembered session are filled in by the connected-play
// work and report that they are not available until then.

#include "client/app/auth_flows.hpp"

#include "client/app/app.hpp"

#include "core/log.hpp"
#include "net/auth/secrets.hpp"
#include "net/credential_store/credential_store.hpp"

namespace kestrove::app {

namespace {

using Result_ = std::variant<AuthFlowCompletion, std::string>;

// Looks only at the stored token's form; no network traffic.
Result_ check_saved_session(const AuthFlowRequest& request) {
  auto stored = credential_store::load(request.auth_url);
  if (!stored) {
    log::warn(kLogTarget, "could not access the operating-system credential store",
              {{"error", stored.error().display()}});
    return AuthFlowCompletion{AuthFlowCompletion::SavedSessionUnavailable{false, true}};
  }
  if (!*stored) return AuthFlowCompletion{AuthFlowCompletion::NoSavedSession{}};
  if (auth::is_random_secret(**stored)) return AuthFlowCompletion{AuthFlowCompletion::SavedSessionFound{}};
  if (auto cleared = credential_store::clear(request.auth_url); !cleared) return cleared.error().chain();
  return AuthFlowCompletion{AuthFlowCompletion::SavedSessionExpired{}};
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

void run_auth_flow(const AuthFlowRequest& request, auth_client::CancelReceiver&) {
  Result_ result = request.kind.tag == AuthFlowKind::Tag::CheckSavedSession
                       ? check_saved_session(request)
                       : Result_(std::string("this sign-in is not available in this build yet"));
  if (request.proxy) (void)request.proxy->send_event(AppUserEvent::AuthFlowFinished{request.flow_id, std::move(result)});
}

}  // namespace kestrove::app
