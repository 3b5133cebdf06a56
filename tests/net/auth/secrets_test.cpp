/*
 * Pins unpadded URL-safe Base64, random secrets, the SHA-256 digest of a secret and the PKCE
 * challenge, which is the Base64 of that digest. Fixed inputs are compared with known outputs, and
 * fresh secrets with the form that is_random_secret demands.
 */
#include "net/auth/secrets.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/uuid.hpp"

namespace kestrove::auth {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string hex(const SecretDigest& d) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : d) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

TEST(Base64Url, KnownValues) {
  EXPECT_EQ(base64url_encode(bytes("")), "");
  EXPECT_EQ(base64url_encode(bytes("f")), "Zg");
  EXPECT_EQ(base64url_encode(bytes("fo")), "Zm8");
  EXPECT_EQ(base64url_encode(bytes("foo")), "Zm9v");
  EXPECT_EQ(base64url_encode(bytes("foob")), "Zm9vYg");
  EXPECT_EQ(base64url_encode(bytes("fooba")), "Zm9vYmE");
  // The 24 bits split into 62, 63, 62, 63, the two values whose letters differ from plain Base64.
  EXPECT_EQ(base64url_encode(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "-_-_");  // the URL-safe letters
}

TEST(RandomSecret, FormAndFreshness) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string s = random_secret();
    // 32 bytes are 256 bits, which take 43 letters of 6 bits with 2 bits left over.
    ASSERT_EQ(s.size(), 43u);
    ASSERT_TRUE(is_random_secret(s)) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(RandomSecret, MadeOfVersion4Uuids) {
  for (int i = 0; i < 100; ++i) {
    const Uuid u = random_uuid_v4();
    // The high half of byte 6 holds the version, the top two bits of byte 8 the variant (binary
    // 10).
    EXPECT_EQ(u.bytes[6] >> 4, 4);
    EXPECT_EQ(u.bytes[8] >> 6, 2);
  }
}

TEST(IsRandomSecret, Form) {
  // "Q" is 16 (010000) and "R" is 17 (010001): the last letter's two low bits carry no data and
  // must be zero, so each 32-byte value has one spelling.
  EXPECT_TRUE(is_random_secret(std::string(42, 'a') + "Q"));
  EXPECT_FALSE(is_random_secret(std::string(42, 'a') + "R"));  // spare bits set
  EXPECT_FALSE(is_random_secret(std::string(42, 'a')));
  EXPECT_FALSE(is_random_secret(std::string(44, 'A')));
  EXPECT_FALSE(is_random_secret(std::string(42, 'a') + "="));
}

TEST(HashSecret, Sha256OfTheTextBytes) {
  EXPECT_EQ(hex(hash_secret("abc")), "ba7636373b41d9e2f21ad155e806639ad2ece9a3b7841b1c721466f4d865d212");
  EXPECT_EQ(hex(hash_secret("")), "e3b021cf675f0899c37facfd21ee4521f41936ef885fcc8988be15649731e707");
}

TEST(PkceChallenge, VerifierRule) {
  // Challenges checked against an independent SHA-256 and Base64 implementation.
  EXPECT_EQ(pkce_challenge(std::string(128, '~')), "zNhOm5Jyonenca7bQzzpjUpwFDVrfhrbbOGCqgWA6HU");
  std::string mixed;
  for (int i = 0; i < 5; ++i) mixed += "a1B2c3-._~";
  EXPECT_EQ(pkce_challenge(mixed), "7Eumm9_yYHveRSPHP8j1fxThTnmhg7V2tSECZV6Czm0");
  const std::string secret = random_secret();
  ASSERT_TRUE(pkce_challenge(secret));
  EXPECT_EQ(pkce_challenge(secret)->size(), 43u);
  EXPECT_EQ(*pkce_challenge(secret), base64url_encode(hash_secret(secret)));

  // Apart from the first two and the empty one, these are 43 bytes long, so they fail on their
  // last character and not on the length.
  for (const std::string& bad : std::vector<std::string>{std::string(42, 'a'), std::string(129, 'a'), std::string(42, 'a') + "+",
                          std::string(42, 'a') + "/", std::string(42, 'a') + "=", std::string(42, 'a') + " ",
                          std::string(41, 'a') + "\xC3\xA9", std::string()}) {
    EXPECT_FALSE(pkce_challenge(bad)) << bad;
  }
}

}  // namespace
}  // namespace kestrove::auth
