#pragma once
// The browser sign-in: an authorization-code exchange with PKCE (S256) whose code comes back to a
// loopback listener.
//
//   1. the account service's origin from the configured URL; a listener on 127.0.0.1;
//   2. a fresh state and PKCE verifier (random secrets) and the verifier's challenge;
//   3. the HTTPS client, built before the browser opens so that a trust problem never leaves a
//      browser tab waiting;
//   4. the browser opens "native/authorize?client_id=…&redirect_uri=…&state=…&code_challenge=…
//      &code_challenge_method=S256&screen=login|signup"; the progress callback runs;
//   5. the listener waits for the browser's callback with the code (wait_for_callback). Meanwhile
//      the page can be opened again (the player closed it): the same attempt's page, so that any
//      of its pages still signs the player in, with the progress callback once more. A default
//      browser that gives up starting after the opener returned ends the wait at once, with the
//      same phrases as a failure to open it;
//   6. the code and verifier are exchanged at "native/exchange" for a game ticket and, when the
//      player asked to be remembered, a remembered-session token.
//
// Everything blocks the calling thread (the sign-in worker). The listener, state and verifier
// live only as long as the call.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "net/auth_client/account_service.hpp"
#include "net/auth_client/callback_listener.hpp"
#include "net/auth_client/http_client.hpp"
#include "platform/browser/browser.hpp"
#include "platform/runtime/channel.hpp"

namespace kestrove::auth_client {

// Which account page the browser opens.
enum class AuthScreen : std::uint8_t { Login, Signup };

// "login" or "signup", the `screen` value of the authorize page.
std::string_view screen_query_value(AuthScreen screen);
// "Login" or "Signup".
std::string_view debug_name(AuthScreen screen);

// Opens a URL in the player's browser.
using BrowserOpener = std::function<Status(const std::string& url)>;

// The phrase over every failure to open the browser; the cause under it says why ("xdg-open
// exited with status 4").
inline constexpr std::string_view kOpenBrowserPhrase = "open the account portal in the browser";

// Asks a waiting sign-in to open its page again, on the login or the signup screen.
using ReopenSender = runtime::UnboundedSender<AuthScreen>;
using ReopenReceiver = runtime::Receiver<AuthScreen>;

// The defaults are the real ones; tests shorten the deadlines and bring their own browser.
struct BrowserAuthOptions {
  CallbackTimings timings{};
  // Empty: the default browser, through browser::open_url with `opener`.
  BrowserOpener open_browser{};
  browser::OpenOptions opener{};
  HttpClientOptions http{};
};

// The authorize page's URL for one attempt.
Result<std::string> authorize_url(const url::Url& origin, std::string_view redirect_uri, std::string_view state,
                                  std::string_view code_challenge, AuthScreen screen);

// Signs the player in through the browser. `on_browser_opened` is called right after the browser
// was asked to open the page, and again after each time it opened the page again for a screen
// taken from `reopen` while the sign-in waits for the callback. Failures carry the phrases of each
// step: those of auth_origin, the listener and build_http_client unchanged, "could not generate a
// valid PKCE challenge", "construct native authorization URL", "open the account portal in the
// browser" (also when the default browser gave up starting later, while the sign-in waited),
// those of wait_for_callback, "construct native authorization exchange URL", "exchange native
// authorization code" (transport), "the account portal rejected the authorization code" (any
// status outside 200-299), "parse game ticket response", and credentials_from_response's.
Result<AuthCredentials> run_browser_auth(std::string_view auth_url, const std::optional<std::string>& auth_ca,
                                         AuthScreen screen, CancelReceiver& cancel,
                                         const std::function<void()>& on_browser_opened,
                                         const BrowserAuthOptions& options = {}, ReopenReceiver* reopen = nullptr);

}  // namespace kestrove::auth_client
