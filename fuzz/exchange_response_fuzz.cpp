// Feeds arbitrary bytes to the reader of the account service's ticket answers and on to the
// credentials check. Invariants: no crash; accepted credentials carry a ticket and, when present,
// a token of the random secret form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/auth_client/account_service.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto response = auth_client::read_exchange_response(body);
  if (!response) return 0;
  if (!protocol::is_secret_form(response->game_ticket.text())) std::abort();
  auto credentials = auth_client::credentials_from_response(std::move(*response));
  if (credentials && credentials->session_token && !protocol::is_secret_form(*credentials->session_token)) std::abort();
  return 0;
}
