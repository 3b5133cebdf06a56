/*
 * Makes random secrets, hashes them for storage and derives PKCE challenges from them. The Base64
 * encoder serves both ends: it turns 32 random bytes into a secret's text, and the 32-byte digest
 * of a verifier into its challenge, so both are 43 characters long. The functions keep no state
 * between calls.
 */
#include "net/auth/secrets.hpp"

#include <nettle/sha2.h>

#include "core/uuid.hpp"
#include "net/protocol/game_ticket.hpp"

namespace kestrove::auth {

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The exact length, rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One left-over byte gives two characters and two give three, with the unused low bits zero. For
  // 32 bytes, ten full groups make 40 characters and the last two bytes add three.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

std::string random_secret() {
  std::array<std::uint8_t, protocol::kSecretBytes> bytes{};
  // The two UUIDs must fill the array exactly: a larger size would leave zero bytes at the end, a
  // smaller one would be overrun by the copies.
  static_assert(protocol::kSecretBytes == 2 * sizeof(Uuid::bytes));
  const Uuid first = random_uuid_v4();
  const Uuid second = random_uuid_v4();
  std::copy(first.bytes.begin(), first.bytes.end(), bytes.begin());
  std::copy(second.bytes.begin(), second.bytes.end(), bytes.begin() + first.bytes.size());
  return base64url_encode(bytes);
}

bool is_random_secret(std::string_view text) { return protocol::is_secret_form(text); }

// Hashes the characters as given, not the bytes they encode, so a lookup must hash the same
// 43-character text.
SecretDigest hash_secret(std::string_view text) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  SecretDigest digest{};
  sha256_digest(&ctx, digest.size(), digest.data());
  return digest;
}

std::optional<std::string> pkce_challenge(std::string_view verifier) {
  if (verifier.size() < kMinVerifierLength || verifier.size() > kMaxVerifierLength) return std::nullopt;
  for (char c : verifier) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (!unreserved) return std::nullopt;
  }
  return base64url_encode(hash_secret(verifier));
}

}  // namespace kestrove::auth
