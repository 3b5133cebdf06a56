/*
 * Signs a user in through the browser and returns the resulting credentials. It listens on a
 * loopback address, opens the authorization page with that address as the redirect, waits for the
 * code, and exchanges it over HTTPS. The state and the PKCE verifier are made once per run and
 * shared by every page opened in it. The browser sees only the challenge; the verifier itself goes
 * out with the exchange.
 */
#include "net/auth_client/browser_auth.hpp"

#include "net/auth/secrets.hpp"
#include "platform/browser/browser.hpp"

namespace kestrove::auth_client {

std::string_view screen_query_value(AuthScreen screen) { return screen == AuthScreen::Login ? "login" : "signup"; }

std::string_view debug_name(AuthScreen screen) { return screen == AuthScreen::Login ? "Login" : "Signup"; }

Result<std::string> authorize_url(const url::Url& origin, std::string_view redirect_uri, std::string_view state,
                                  std::string_view code_challenge, AuthScreen screen) {
  url::Url u = KS_TRY_CTX("construct native authorization URL", endpoint(origin, kAuthorizePath));
  u.query = url::form_urlencode({
      {"client_id", std::string(kClientId)},
      {"redirect_uri", std::string(redirect_uri)},
      {"state", std::string(state)},
      {"code_challenge", std::string(code_challenge)},
      {"code_challenge_method", "S256"},
      {"screen", std::string(screen_query_value(screen))},
  });
  return u.serialize();
}

Result<AuthCredentials> run_browser_auth(std::string_view auth_url, const std::optional<std::string>& auth_ca,
                                         AuthScreen screen, CancelReceiver& cancel,
                                         const std::function<void()>& on_browser_opened,
                                         const BrowserAuthOptions& options, ReopenReceiver* reopen) {
  const url::Url origin = KS_TRY(auth_origin(auth_url));
  // The listener is bound before any URL is built, because the redirect address is taken from the
  // address it actually received.
  CallbackListener listener = KS_TRY(CallbackListener::bind_loopback());
  const std::string redirect_uri = KS_TRY(callback_uri(listener.local_address()));

  const std::string state = auth::random_secret();
  const std::string verifier = auth::random_secret();
  const std::optional<std::string> challenge = auth::pkce_challenge(verifier);
  if (!challenge) return fail("could not generate a valid PKCE challenge");
  const std::string authorize = KS_TRY(authorize_url(origin, redirect_uri, state, *challenge, screen));

  // Built before the page is opened, so that a client that cannot be set up ends the sign-in
  // before the user sees a browser.
  HttpClient client = KS_TRY(build_http_client(auth_ca, options.http));

  // The default browser's opener is watched while the sign-in waits: one that gives up starting
  // after it returned is a failure to open the page as well.
  browser::OpenedBrowser launched;
  // Used for the first page and for reopened ones, so on_browser_opened runs after each successful
  // opening. With options.open_browser set, launched keeps its default value.
  auto open_page = [&](const std::string& url) -> Status {
    if (options.open_browser) {
      KS_CHECK_CTX(std::string(kOpenBrowserPhrase), options.open_browser(url));
    } else {
      launched = KS_TRY_CTX(std::string(kOpenBrowserPhrase), browser::open_url(url, options.opener));
    }
    if (on_browser_opened) on_browser_opened();
    return ok();
  };
  KS_CHECK(open_page(authorize));

  // Returning a failure from here is how a late browser error is meant to end the wait. Without a
  // reopen channel, that error is all it looks for.
  auto between_polls = [&]() -> Status {
    if (std::optional<Error> late = launched.late_failure()) return fail(std::move(*late).context(std::string(kOpenBrowserPhrase)));
    if (!reopen) return ok();
    // Requests that came together open the page once, for the screen asked for last.
    std::optional<AuthScreen> again;
    while (std::optional<AuthScreen> asked = reopen->try_recv()) again = *asked;
    if (!again) return ok();
    // Only the screen differs from the first URL. Since the redirect, state and challenge are the
    // same, a code obtained through either page fits the one listener and verifier.
    const std::string page = KS_TRY(authorize_url(origin, redirect_uri, state, *challenge, *again));
    return open_page(page);
  };
  const std::string code = KS_TRY(wait_for_callback(listener, state, cancel, options.timings, between_polls));

  const url::Url exchange = KS_TRY_CTX("construct native authorization exchange URL", endpoint(origin, kExchangePath));
  // client_id keeps its default. The redirect address is the same string that was sent in the
  // authorization URL.
  const ExchangeRequest request{.redirect_uri = redirect_uri, .code = code, .code_verifier = verifier};
  const HttpResponse response =
      KS_TRY_CTX("exchange native authorization code", client.post_json(exchange.serialize(), to_json(request)));
  // The status is tested before the body is read, so an error page is reported as a rejection and
  // not as a parse failure. Redirects count as rejections too: 302 is outside 200 to 299.
  if (response.status < 200 || response.status > 299) return fail("the account portal rejected the authorization code");
  ExchangeResponse answer = KS_TRY_CTX("parse game ticket response", read_exchange_response(response.body));
  return credentials_from_response(std::move(answer));
}

}  // namespace kestrove::auth_client
