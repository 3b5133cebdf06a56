#pragma once
// The bodies of the sign-in flows, run on their worker thread. Each ends by posting exactly one
// AppUserEvent::AuthFlowFinished with its flow id; when the event loop has ended, the post is
// refused and the result dropped.
//
// A cancelled flow still runs to its end (only the browser sign-in stops early), and its side
// effects still happen: a refresh it made has already rotated the session at the account service,
// so the rotated token must be stored. Two flows can therefore touch the credential store at once.
// Every write to the store is a compare-and-set under one lock shared by all flows of the
// application: under the lock the entry is read again, and a flow stores or clears only while it
// still holds the token the flow started from. So no flow deletes or overwrites a token that
// another flow stored after its own read, and a token a flow got but cannot keep is revoked at
// the account service, never left valid in memory only. A sign-in or sign-out the player still
// waits for replaces whatever the entry holds by then, and revokes a token it replaced.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "client/app/ports.hpp"
#include "net/auth_client/browser_auth.hpp"
#include "net/auth_client/callback_listener.hpp"

namespace kestrove::app {

// The credential store as the flows use it; the real one is credential_store's.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  virtual Result<std::optional<std::string>> load(std::string_view user) = 0;
  virtual Status store(std::string_view user, std::string_view token) = 0;
  virtual Status clear(std::string_view user) = 0;
};

// The operating system's credential store.
std::shared_ptr<SessionStore> make_os_session_store();

// What every flow of one application shares: the store and the lock its writes take.
struct AuthFlowServices {
  std::shared_ptr<SessionStore> store;
  std::shared_ptr<std::mutex> store_writes = std::make_shared<std::mutex>();
  // The browser sign-in's options (the real browser and deadlines unless a test brings its own).
  auth_client::BrowserAuthOptions browser{};
};

// The error of a store write skipped because another flow changed the entry after this flow read it.
inline constexpr std::string_view kStoreChangedError = "another sign-in changed the remembered session meanwhile";

// A flow's outcome: its completion, or its whole error chain as text.
using AuthFlowResult = std::variant<AuthFlowCompletion, std::string>;

// Runs one flow's body and returns its outcome; nothing escapes (an exception becomes the flow's
// error). A browser sign-in opens its page again for each screen `reopen` brings while it waits.
AuthFlowResult run_auth_flow_body(const AuthFlowRequest& request, auth_client::CancelReceiver& cancel,
                                  const AuthFlowServices& services, auth_client::ReopenReceiver* reopen = nullptr);

// run_auth_flow_body, then the one AuthFlowFinished post.
void run_auth_flow(const AuthFlowRequest& request, auth_client::CancelReceiver& cancel,
                   const AuthFlowServices& services, auth_client::ReopenReceiver* reopen = nullptr);

// After a browser sign-in: brings the store up to date with the new remembered-session token (or
// its absence). Gives (remembered, storage failed); failures never become errors.
std::pair<bool, bool> persist_browser_session(std::string_view auth_url, const std::optional<std::string>& auth_ca,
                                              const std::optional<std::string>& new_token,
                                              const AuthFlowServices& services, auth_client::CancelReceiver& cancel);

}  // namespace kestrove::app
