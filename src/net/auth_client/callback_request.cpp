/*
 * Judges the request line of a browser's visit and builds the text it is answered with, touching
 * no socket itself. The listener's wait hands over the bytes it collected; they are checked as
 * UTF-8, cut into words, parsed as a URL and searched for the two form values. A refusal comes
 * back as an error that the wait turns into the refusing answer. An accepted request still has to
 * pass same_secret on its state before its code is used.
 */
#include "net/auth_client/callback_request.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/text.hpp"
#include "core/url.hpp"

namespace kestrove::auth_client {
namespace {

bool is_code_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Splits valid UTF-8 at runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view s) {
  // `start` is npos between words. For "GET /callback" the space at 3 closes the piece from 0, and
  // the slash at 4 opens the next. The decoder moves `pos` on, so `here` keeps where the character
  // began.
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  std::size_t start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t here = pos;
    const bool space = text::is_white_space(text::decode_scalar(s, pos));
    if (space && start != std::string_view::npos) {
      parts.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  // A line cut off by the end of the stream may lack trailing white space, which leaves its last
  // word still open here.
  if (start != std::string_view::npos) parts.push_back(s.substr(start));
  return parts;
}

}  // namespace

Result<CallbackRequest> parse_callback_request_line(std::string_view line) {
  if (line.size() > kMaxRequestLineBytes) return fail("browser callback request line is too large");
  if (!text::is_valid_utf8(line)) {
    return fail(Error("stream did not contain valid UTF-8").context("read browser callback request line"));
  }
  const std::vector<std::string_view> parts = split_white_space(line);
  if (parts.empty() || parts[0] != "GET") return fail("callback must use GET");
  if (parts.size() < 2) return fail("callback request has no target");
  if (parts.size() < 3) return fail("callback request has no HTTP version");

  // The target is only a path and query, so a fixed origin goes before it to make the full URL the
  // parser needs.
  const url::Url target = KS_TRY_CTX("parse browser callback target", url::parse(fmt::format("http://127.0.0.1{}", parts[1])));
  if (target.path_text() != "/callback") return fail("callback used an unexpected path");

  const std::vector<url::FormPair> pairs = url::form_urldecode(target.query.value_or(""));
  const url::FormPair* code = nullptr;
  const url::FormPair* state = nullptr;
  for (const url::FormPair& p : pairs) {
    // The pointers refer into `pairs`, which therefore has to outlive them; the result copies both
    // values.
    if (!code && p.name == "code") code = &p;
    if (!state && p.name == "state") state = &p;
  }
  if (!code) return fail("callback did not include an authorization code");
  if (!state) return fail("callback did not include state");
  if (code->value.size() != kAuthorizationCodeLength) return fail("callback authorization code has an invalid format");
  for (char c : code->value) {
    if (!is_code_char(c)) return fail("callback authorization code has an invalid format");
  }
  return CallbackRequest{code->value, state->value};
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Differing bits pile up in `diff` and are never cleared: 'a' against 'b' leaves 3, whatever
  // follows. Equal lengths are needed first, as one index walks both texts.
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string callback_answer(bool accepted) {
  const std::string_view status = accepted ? "200 OK" : "400 Bad Request";
  const std::string_view body = accepted ? "<p>Sign-in complete. You can return to Kestrove.</p>"
                                         : "<p>This callback was not accepted. Return to Kestrove and try again.</p>";
  // The visited URL holds the code, so no-referrer keeps it out of later requests' Referer
  // headers. Content-Length counts the body's bytes alone.
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Referrer-Policy: no-referrer\r\nConnection: close\r\nContent-Length: {}\r\n\r\n{}",
      status, body.size(), body);
}

}  // namespace kestrove::auth_client
