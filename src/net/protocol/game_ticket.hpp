#pragma once
// The one-time game login ticket and the credentials a sign-in yields.
//
// A ticket is 43 characters of URL-safe Base64 without padding that decode to exactly 32 bytes
// (the spare low bits of the last character zero). It travels as a plain string in both the JSON
// and the binary form, and is validated wherever it is decoded. Its text never reaches a log line
// or a debug print: every printed form, fmt and iostream alike, shows "GameTicket([REDACTED])".

#include <fmt/format.h>

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

namespace kestrove::protocol {

// Characters of a random secret: 32 bytes in URL-safe Base64 without padding.
inline constexpr std::size_t kSecretTextLength = 43;
// Bytes a random secret decodes to.
inline constexpr std::size_t kSecretBytes = 32;

// True when `text` has the random secret form: 43 URL-safe Base64 characters without padding that
// decode to exactly 32 bytes. The form of game tickets and remembered-session tokens.
bool is_secret_form(std::string_view text);

// "game ticket has an invalid format"
Error invalid_game_ticket_error();

class GameTicket {
 public:
  // An empty ticket, as a message holds before it is filled; it never passes `parse`.
  GameTicket() = default;

  // Checks the ticket form; no trimming.
  static Result<GameTicket> parse(std::string_view text);

  // The ticket text, for the wire and for hashing. Never log it.
  const std::string& text() const { return text_; }

  friend bool operator==(const GameTicket&, const GameTicket&) = default;

 private:
  explicit GameTicket(std::string text) : text_(std::move(text)) {}
  std::string text_{};
};

// The result of a sign-in or a session refresh.
struct AuthCredentials {
  GameTicket game_ticket{};
  // When present, in the random secret form (checked where the credentials are built).
  std::optional<std::string> session_token{};

  friend bool operator==(const AuthCredentials&, const AuthCredentials&) = default;
};

// "GameTicket([REDACTED])"
std::string debug_string(const GameTicket&);
// "AuthCredentials { game_ticket: GameTicket([REDACTED]), session_token: Some(\"[REDACTED]\") }",
// or "... session_token: None }" without a token.
std::string debug_string(const AuthCredentials&);

// For test frameworks and streams: the same redacted forms.
std::ostream& operator<<(std::ostream&, const GameTicket&);
std::ostream& operator<<(std::ostream&, const AuthCredentials&);

}  // namespace kestrove::protocol

// Binary form: a string; decoding applies the ticket rule as soon as the string has been read.
template <>
struct kestrove::codec::Custom<kestrove::protocol::GameTicket> {
  template <class Sink>
  static bool encode(Sink& s, const protocol::GameTicket& t) {
    return encode_value(s, t.text());
  }
  static Status decode(Reader& r, protocol::GameTicket& out);
};

// JSON form: a string, validated as it is read.
template <>
struct kestrove::json::Custom<kestrove::protocol::GameTicket> {
  static Status read(Reader& r, protocol::GameTicket& out);
  static void write(Writer& w, const protocol::GameTicket& t) { w.string(t.text()); }
};

template <>
struct fmt::formatter<kestrove::protocol::GameTicket> : fmt::formatter<std::string_view> {
  auto format(const kestrove::protocol::GameTicket& t, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kestrove::protocol::debug_string(t), ctx);
  }
};

template <>
struct fmt::formatter<kestrove::protocol::AuthCredentials> : fmt::formatter<std::string_view> {
  auto format(const kestrove::protocol::AuthCredentials& c, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kestrove::protocol::debug_string(c), ctx);
  }
};
