#pragma once
// Random secrets and the rules built on them, shared by everything that handles accounts against
// the same database: the game server's ticket consumption, the account service and the client's
// browser sign-in.
//
// A random secret is 32 bytes, two random version-4 UUIDs back to back, written as 43 characters
// of URL-safe Base64 without padding. Game tickets, remembered-session tokens, sign-in states and
// PKCE verifiers all have this form. The database keeps only the SHA-256 digest of a secret's
// text, never the text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrove::auth {

// Bytes of a SHA-256 digest.
inline constexpr std::size_t kDigestBytes = 32;
// PKCE (RFC 7636) allows verifiers of 43 to 128 unreserved characters.
inline constexpr std::size_t kMinVerifierLength = 43;
inline constexpr std::size_t kMaxVerifierLength = 128;

using SecretDigest = std::array<std::uint8_t, kDigestBytes>;

// URL-safe Base64 (A-Z a-z 0-9 - _) without padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

// A fresh 43-character secret from the operating system's random number generator.
std::string random_secret();

// True exactly when `text` has the secret form: 43 characters that decode to 32 bytes.
bool is_random_secret(std::string_view text);

// The SHA-256 digest of the text's bytes: the key under which a secret is stored.
SecretDigest hash_secret(std::string_view text);

// The S256 code challenge of a PKCE verifier: the URL-safe Base64 of the SHA-256 digest of the
// verifier, 43 characters. None when the verifier is not 43 to 128 characters of A-Z, a-z, 0-9,
// "-", ".", "_" and "~".
std::optional<std::string> pkce_challenge(std::string_view verifier);

}  // namespace kestrove::auth
