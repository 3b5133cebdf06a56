/*
 * Refreshes or revokes a remembered session through one shared helper, which derives the origin,
 * builds a client for that call and POSTs the token as JSON. Each public function then judges the
 * status itself, and only a refresh goes on to parse the body into credentials. Nothing is kept
 * between calls.
 */
#include "net/auth_client/saved_session.hpp"

namespace kestrove::auth_client {
namespace {

// The origin, the client and the POST of a SessionRequest; `transport` names a failed request.
Result<HttpResponse> post_session(std::string_view auth_url, const std::optional<std::string>& auth_ca,
                                  std::string_view path, std::string_view session_token,
                                  const HttpClientOptions& http, const char* transport) {
  // The origin comes first, so a bad auth_url fails before root certificates are loaded or a
  // connection is made.
  const url::Url origin = KS_TRY(auth_origin(auth_url));
  HttpClient client = KS_TRY(build_http_client(auth_ca, http));
  const url::Url target = KS_TRY(endpoint(origin, path));
  const SessionRequest request{.session_token = std::string(session_token)};
  // Only a failed transfer gets the transport phrase; a 401 or 500 comes back as a value.
  return with_context(client.post_json(target.serialize(), to_json(request)), transport);
}

}  // namespace

Result<std::optional<AuthCredentials>> refresh_saved_session(std::string_view auth_url,
                                                             const std::optional<std::string>& auth_ca,
                                                             std::string_view session_token,
                                                             const HttpClientOptions& http) {
  const HttpResponse response = KS_TRY(
      post_session(auth_url, auth_ca, kRefreshPath, session_token, http, "refresh remembered native session"));
  // The one status with a meaning of its own: the token is no longer accepted.
  if (response.status == 401) return std::optional<AuthCredentials>();
  // The 401 test has to stay above this one, which would otherwise turn a refused token into an
  // error.
  if (response.status < 200 || response.status > 299) {
    return fail("the account portal could not refresh the remembered session");
  }
  ExchangeResponse answer = KS_TRY_CTX("parse remembered session response", read_exchange_response(response.body));
  return std::optional<AuthCredentials>(KS_TRY(credentials_from_response(std::move(answer))));
}

Status revoke_saved_session(std::string_view auth_url, const std::optional<std::string>& auth_ca,
                            std::string_view session_token, const HttpClientOptions& http) {
  const HttpResponse response =
      KS_TRY(post_session(auth_url, auth_ca, kRevokePath, session_token, http, "revoke remembered native session"));
  // A 401 and a 500 give the same error here, so callers cannot tell a refused token apart.
  if (response.status < 200 || response.status > 299) {
    return fail("the account portal could not revoke the remembered session");
  }
  return ok();
}

}  // namespace kestrove::auth_client
