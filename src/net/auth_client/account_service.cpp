/*
 * Prepares what is sent to the account service and checks what comes back. A configured URL is
 * first reduced to its origin, against which the endpoint paths are resolved; an answer is parsed
 * and then turned into credentials.
 */
#include "net/auth_client/account_service.hpp"

#include "core/json.hpp"

namespace kestrove::auth_client {

Result<url::Url> auth_origin(std::string_view configured) {
  url::Url u = KS_TRY_CTX("parse configured authentication URL", url::parse(configured));
  if (u.scheme != "https" || !u.host || u.host->empty() || !u.username.empty() || !u.password.empty()) {
    return fail("authentication URL must be an HTTPS origin");
  }
  u.has_opaque_path = false;
  u.opaque_path.clear();
  u.path = {""};
  u.query.reset();
  u.fragment.reset();
  return u;
}

Result<url::Url> endpoint(const url::Url& origin, std::string_view path) { return url::parse(path, origin); }

Result<ExchangeResponse> read_exchange_response(std::string_view body) { return json::parse<ExchangeResponse>(body); }

Result<AuthCredentials> credentials_from_response(ExchangeResponse response) {
  // An absent session token is accepted and stays absent in the credentials; only one that is
  // present is checked.
  if (response.session_token && !protocol::is_secret_form(*response.session_token)) {
    return fail("the account portal returned an invalid remembered session");
  }
  return AuthCredentials{.game_ticket = std::move(response.game_ticket),
                         .session_token = std::move(response.session_token)};
}

std::string to_json(const ExchangeRequest& request) { return json::to_string(request, json::Layout::Compact); }
std::string to_json(const SessionRequest& request) { return json::to_string(request, json::Layout::Compact); }

}  // namespace kestrove::auth_client
