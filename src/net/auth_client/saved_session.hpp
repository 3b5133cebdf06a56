#pragma once
// The remembered session's two calls to the account service. A refresh trades the stored token
// for a fresh game ticket and, normally, a new token (the old one stops working); a revoke ends a
// token. Both block the calling thread (the sign-in worker) and make one request each.

#include <optional>
#include <string>
#include <string_view>

#include "net/auth_client/account_service.hpp"
#include "net/auth_client/http_client.hpp"
#include "core/error.hpp"

namespace kestrove::auth_client {

// POSTs the token to "native/refresh". 401 means the service no longer accepts the token: the
// result is none, not an error. Failures: auth_origin's and build_http_client's unchanged,
// "refresh remembered native session" (transport), "the account portal could not refresh the
// remembered session" (any other status outside 200-299, redirects included), "parse remembered
// session response", and credentials_from_response's.
Result<std::optional<AuthCredentials>> refresh_saved_session(std::string_view auth_url,
                                                             const std::optional<std::string>& auth_ca,
                                                             std::string_view session_token,
                                                             const HttpClientOptions& http = {});

// POSTs the token to "native/revoke"; 200-299 is success and the body is not read. Failures:
// auth_origin's and build_http_client's unchanged, "revoke remembered native session"
// (transport), "the account portal could not revoke the remembered session" (every other status,
// 401 included).
Status revoke_saved_session(std::string_view auth_url, const std::optional<std::string>& auth_ca,
                            std::string_view session_token, const HttpClientOptions& http = {});

}  // namespace kestrove::auth_client
