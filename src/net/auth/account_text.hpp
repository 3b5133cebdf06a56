#pragma once
// The account text rules: which account page a client may ask for, and the checks and
// normalisations of user names, e-mail addresses and passwords. The account service and every
// other component writing account rows apply exactly these rules and messages, so that the
// database's unique keys mean the same thing to all of them.
//
//   auto name = auth::normalize_username("  Ada_Lovelace ");  // {"Ada_Lovelace", "ada_lovelace"}
//
// Inputs are UTF-8 text; text that is not UTF-8 fails the name and address rules.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kestrove::auth {

// Fewest characters (Unicode scalar values) of a password.
inline constexpr std::size_t kMinPasswordChars = 12;
// Most bytes of a password in UTF-8: bounds the work of hashing it.
inline constexpr std::size_t kMaxPasswordBytes = 128;
// Bytes of a user name after trimming: long enough for a real name, short enough for the HUD.
inline constexpr std::size_t kMinUsernameBytes = 3;
inline constexpr std::size_t kMaxUsernameBytes = 24;
// Bytes of an e-mail address after trimming (RFC 5321's path limit less its angle brackets).
inline constexpr std::size_t kMaxEmailBytes = 254;
// Bytes of the part before the "@" (RFC 5321).
inline constexpr std::size_t kMaxEmailLocalBytes = 64;
// Bytes of one label of the domain (RFC 1035).
inline constexpr std::size_t kMaxDomainLabelBytes = 63;

// The account page a client asks the account service to show: the `screen` query value of the
// browser sign-in.
class RequestedScreen {
 public:
  enum Kind : std::uint8_t { Login, Signup };

  constexpr RequestedScreen(Kind kind) : kind_(kind) {}  // NOLINT: a screen is its kind

  // Exactly "login" or "signup"; anything else fails with "invalid account screen".
  static Result<RequestedScreen> parse(std::string_view text);

  constexpr Kind kind() const { return kind_; }
  // "login" or "signup".
  std::string_view query_value() const;

  friend constexpr bool operator==(RequestedScreen, RequestedScreen) = default;

 private:
  Kind kind_;
};

// A user name or e-mail address as entered (trimmed), and its key: the same text with A-Z
// lowered to a-z and every other character unchanged. The key is what must be unique.
struct NormalizedText {
  std::string text;
  std::string key;

  friend bool operator==(const NormalizedText&, const NormalizedText&) = default;
};

// At least 12 characters ("password must contain at least 12 characters"), then at most 128
// bytes ("password must be at most 128 bytes"). Not trimmed; every character is allowed.
Status validate_password(std::string_view password);

// Trimmed of Unicode white space, then 3 to 24 of A-Z, a-z, 0-9 and "_"; otherwise "username must
// be 3–24 characters using only letters, numbers, and underscores".
Result<NormalizedText> normalize_username(std::string_view username);

// Trimmed of Unicode white space, then a plain address: at most 254 bytes, no control character
// or white space, exactly one "@" with something before it and a domain of dotted labels after
// it, and an address by RFC 5322's grammar (a dot-atom or quoted local part of at most 64
// bytes; domain literals such as "[192.0.2.1]" are not accepted). Non-ASCII letters are allowed
// in both parts (RFC 6531). Every failure is "enter a valid email address".
Result<NormalizedText> normalize_email(std::string_view email);

}  // namespace kestrove::auth
