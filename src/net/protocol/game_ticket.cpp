/*
 * Validates game tickets and prints credentials without their secrets. The binary and JSON
 * decoders each read a plain string and pass it to GameTicket::parse, whose one rule is
 * is_secret_form. The printed forms are fixed text, apart from showing whether a session token is
 * present.
 */
#include "net/protocol/game_ticket.hpp"

#include <ostream>

namespace kestrove::protocol {
namespace {

// The value of a URL-safe Base64 character, or -1.
int base64url_value(char c) {
  // The three ranges follow each other: 'A' is 0, 'a' is 26 and '0' is 52, so 'c' gives 28. The
  // padding sign '=' gives -1.
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

bool is_secret_form(std::string_view text) {
  // 43 characters carry 258 bits: 256 for the bytes and two spare bits in the last character,
  // which must be zero for the text to be the canonical encoding of 32 bytes.
  static_assert(kSecretTextLength * 6 == kSecretBytes * 8 + 2);
  // With the length fixed first, the loop is sure to run and to leave the 43rd character's value
  // in `last`.
  if (text.size() != kSecretTextLength) return false;
  int last = 0;
  for (char c : text) {
    last = base64url_value(c);
    if (last < 0) return false;
  }
  // A final 'E' (4) passes; a final 'F' (5) sets a spare bit and fails, so no two accepted texts
  // stand for the same bytes.
  return (last & 0b11) == 0;
}

Error invalid_game_ticket_error() { return Error("game ticket has an invalid format"); }

Result<GameTicket> GameTicket::parse(std::string_view text) {
  if (!is_secret_form(text)) return fail(invalid_game_ticket_error());
  return GameTicket(std::string(text));
}

std::string debug_string(const GameTicket&) { return "GameTicket([REDACTED])"; }

std::string debug_string(const AuthCredentials& c) {
  return fmt::format("AuthCredentials {{ game_ticket: {}, session_token: {} }}", debug_string(c.game_ticket),
                     c.session_token ? "Some(\"[REDACTED]\")" : "None");
}

std::ostream& operator<<(std::ostream& os, const GameTicket& t) { return os << debug_string(t); }
std::ostream& operator<<(std::ostream& os, const AuthCredentials& c) { return os << debug_string(c); }

}  // namespace kestrove::protocol

namespace kestrove {

Status codec::Custom<protocol::GameTicket>::decode(Reader& r, protocol::GameTicket& out) {
  std::string text;
  KS_CHECK(decode_string(r, text));
  // Assigned only once parsing succeeds, so a refused ticket leaves `out` as it was.
  out = KS_TRY(protocol::GameTicket::parse(text));
  return ok();
}

Status json::Custom<protocol::GameTicket>::read(Reader& r, protocol::GameTicket& out) {
  // Looks at the value's first character, so a number or object is reported as a wrong type before
  // any string is read.
  if (r.peek() != '"') return fail(r.type_error("a string"));
  std::string text;
  KS_CHECK(r.read_string(text));
  auto ticket = protocol::GameTicket::parse(text);
  if (!ticket) return fail(r.error(ticket.error().cause()));
  out = std::move(*ticket);
  return ok();
}

}  // namespace kestrove
