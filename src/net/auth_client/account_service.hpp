#pragma once
// What the client and the account service exchange: the service's origin, the JSON bodies of
// "native/exchange", "native/refresh" and "native/revoke", and the check that turns an answer
// into credentials. Every call but "native/authorize" (opened in the browser) is an HTTPS POST
// whose `client_id` is "kestrove-desktop"; a status from 200 to 299 is success.
//
//   {"client_id":"kestrove-desktop","redirect_uri":"http://127.0.0.1:40123/callback",
//    "code":"<43 characters>","code_verifier":"<43 characters>"}          ExchangeRequest
//   {"client_id":"kestrove-desktop","session_token":"<43 characters>"}    SessionRequest
//   {"game_ticket":"<43 characters>","session_token":"<43 characters>"}   ExchangeResponse
//                                                  (session_token may be absent or null)

#include <optional>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/url.hpp"
#include "net/protocol/game_ticket.hpp"

namespace kestrove::auth_client {

// The client's name at the account service.
inline constexpr std::string_view kClientId = "kestrove-desktop";

// The service's endpoints, resolved against its origin.
inline constexpr std::string_view kAuthorizePath = "native/authorize";
inline constexpr std::string_view kExchangePath = "native/exchange";
inline constexpr std::string_view kRefreshPath = "native/refresh";
inline constexpr std::string_view kRevokePath = "native/revoke";

using protocol::AuthCredentials;
using protocol::GameTicket;

struct ExchangeRequest {
  std::string client_id{kClientId};
  std::string redirect_uri;
  std::string code;
  std::string code_verifier;
};

struct SessionRequest {
  std::string client_id{kClientId};
  std::string session_token;
};

// Keys other than these two are ignored; `game_ticket` is required and must have the ticket form.
struct ExchangeResponse {
  GameTicket game_ticket;
  std::optional<std::string> session_token;
};

// The account service's origin: the configured URL parsed ("parse configured authentication
// URL"), required to be https with a host and no user name or password ("authentication URL must
// be an HTTPS origin"; a port is allowed), with its path replaced by "/" and no query or fragment.
Result<url::Url> auth_origin(std::string_view configured);

// An endpoint resolved against the origin.
Result<url::Url> endpoint(const url::Url& origin, std::string_view path);

// Reads an answer body as an ExchangeResponse: strict JSON, only white space after the value.
Result<ExchangeResponse> read_exchange_response(std::string_view body);

// The credentials of an answer; a present `session_token` must have the random secret form, else
// "the account portal returned an invalid remembered session".
Result<AuthCredentials> credentials_from_response(ExchangeResponse response);

// The JSON bodies, compact.
std::string to_json(const ExchangeRequest& request);
std::string to_json(const SessionRequest& request);

}  // namespace kestrove::auth_client

template <>
struct kestrove::describe::Record<kestrove::auth_client::ExchangeRequest> {
  using T = kestrove::auth_client::ExchangeRequest;
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{
      field("client_id", &T::client_id).required(),
      field("redirect_uri", &T::redirect_uri).required(),
      field("code", &T::code).required(),
      field("code_verifier", &T::code_verifier).required(),
  };
};

template <>
struct kestrove::describe::Record<kestrove::auth_client::SessionRequest> {
  using T = kestrove::auth_client::SessionRequest;
  static constexpr RecordOptions options{};
  static constexpr auto fields = std::tuple{
      field("client_id", &T::client_id).required(),
      field("session_token", &T::session_token).required(),
  };
};

template <>
struct kestrove::describe::Record<kestrove::auth_client::ExchangeResponse> {
  using T = kestrove::auth_client::ExchangeResponse;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip};
  static constexpr auto fields = std::tuple{
      field("game_ticket", &T::game_ticket).required(),
      field("session_token", &T::session_token),
  };
};
