#pragma once
// The browser's visit to the sign-in callback: how its request line is judged and what it is
// answered. Only the request line is read; headers and body are not.
//
//   GET /callback?state=<43 characters>&code=<43 characters> HTTP/1.1
//
// The state is compared by the listener, after every other rule has held, so that a request that
// breaks a rule is refused the same way whatever state it carries.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kestrove::auth_client {

// Longest request line read, its line feed included: far above any real callback, and the
// buffer of one read.
inline constexpr std::size_t kMaxRequestLineBytes = 8192;
// Characters of an authorization code: the random secret form.
inline constexpr std::size_t kAuthorizationCodeLength = 43;

struct CallbackRequest {
  std::string code;
  std::string state;
};

// Judges a request line as read (up to and including its line feed, or what came before the end
// of the stream). The first rule that fails gives the error:
//   longer than kMaxRequestLineBytes       "browser callback request line is too large"
//   not UTF-8                              "read browser callback request line"
//   method other than GET                  "callback must use GET"
//   no target / no HTTP version            "callback request has no target" / "... no HTTP version"
//   target not a URL below 127.0.0.1       "parse browser callback target"
//   path other than /callback              "callback used an unexpected path"
//   no `code` / no `state` pair            "callback did not include an authorization code" / "... state"
//   code not 43 of A-Z a-z 0-9 _ -         "callback authorization code has an invalid format"
// The first pair of each name counts; the state is returned unchecked.
Result<CallbackRequest> parse_callback_request_line(std::string_view line);

// True when both texts are equal, comparing every byte whatever the first difference.
bool same_secret(std::string_view a, std::string_view b);

// The whole answer, headers and body.
//   accepted: "200 OK", "<p>Sign-in complete. You can return to Kestrove.</p>"
//   refused:  "400 Bad Request", "<p>This callback was not accepted. Return to Kestrove and try again.</p>"
std::string callback_answer(bool accepted);

}  // namespace kestrove::auth_client
