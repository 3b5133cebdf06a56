/*
 * Feeds literal inputs to the account form parsers and compares both the accepted value and the
 * exact refusal message. Screens and passwords are judged as given, while user names and email
 * addresses first lose the white space at their ends and come back as a pair: the text as typed
 * and a lower-cased key. Inputs sit on both sides of the length limits of names, passwords and
 * whole addresses, so moving one of those by one breaks a case.
 */
#include "net/auth/account_text.hpp"

#include <gtest/gtest.h>

namespace kestrove::auth {
namespace {

const std::string kUsernameRule = "username must be 3–24 characters using only letters, numbers, and underscores";
const std::string kEmailRule = "enter a valid email address";

TEST(RequestedScreenTest, ExactValuesOnly) {
  EXPECT_EQ(RequestedScreen::parse("login")->kind(), RequestedScreen::Login);
  EXPECT_EQ(RequestedScreen::parse("signup")->kind(), RequestedScreen::Signup);
  EXPECT_EQ(RequestedScreen(RequestedScreen::Signup).query_value(), "signup");
  EXPECT_EQ(RequestedScreen(RequestedScreen::Login).query_value(), "login");
  // Matching is exact: another case, outer spaces and near names are refused, and the empty string
  // does not fall back to a default screen.
  for (const std::string& bad : std::vector<std::string>{"Login", "SIGNUP", " login", "login ", "", "sign-up", "register"}) {
    auto r = RequestedScreen::parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().chain(), "invalid account screen");
  }
}

// The lower limit counts characters and the upper one counts bytes, so a password of wide
// characters can meet one long before the other.
TEST(Password, LengthRules) {
  struct Case {
    std::string password;
    std::string error;  // empty: accepted
  };
  const std::string four_byte = "\xF0\x9F\x98\x80";  // one character, four bytes
  std::string twelve_wide;
  std::string eleven_wide;
  for (int i = 0; i < 12; ++i) twelve_wide += four_byte;
  for (int i = 0; i < 11; ++i) eleven_wide += four_byte;
  // The longest mixed case is 158 bytes but just 86 characters (40 + 22 + 12 + 12), which shows
  // that the upper limit is on bytes.
  const Case cases[] = {
      {std::string(12, 'a'), ""},
      {std::string(128, 'a'), ""},
      {"  spaces kept  ", ""},
      {twelve_wide, ""},  // 48 bytes
      {std::string(11, 'a'), "password must contain at least 12 characters"},
      {eleven_wide, "password must contain at least 12 characters"},  // 44 bytes, still too few characters
      {"", "password must contain at least 12 characters"},
      {std::string(129, 'a'), "password must be at most 128 bytes"},
      {std::string(40, 'a') + std::string(22, 'x') + twelve_wide + twelve_wide, "password must be at most 128 bytes"},
      {std::string(11, 'a') + "\xFF", ""},  // a broken byte counts as one character
  };
  for (const Case& c : cases) {
    auto r = validate_password(c.password);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.password << ": " << r.error().chain();
    } else {
      ASSERT_FALSE(r) << c.password;
      EXPECT_EQ(r.error().chain(), c.error);
    }
  }
}

TEST(Username, Normalised) {
  auto r = normalize_username("  Ada_Lovelace1  ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (NormalizedText{"Ada_Lovelace1", "ada_lovelace1"}));
  // Unicode white space is trimmed too.
  EXPECT_EQ(normalize_username("\u3000\tBob\u00A0\n")->text, "Bob");
  EXPECT_EQ(normalize_username("abc")->key, "abc");
  EXPECT_EQ(normalize_username(std::string(24, 'Z'))->key, std::string(24, 'z'));

  // Several of these have an allowed length and fail on one character. The zero-width space sits
  // in the middle of a three-character name, where trimming does not reach it, and the explicit
  // length 4 keeps the NUL that would otherwise end the literal after "ab".
  for (const std::string& bad : std::vector<std::string>{"ab", std::string(25, 'a'), "ada-lovelace", "ada lovelace", "ada.l", "Zoë_x", "",
                          "   ", "a\u200Bb", std::string("ab\0c", 4), "abc\xFF"}) {
    auto n = normalize_username(bad);
    ASSERT_FALSE(n) << bad;
    EXPECT_EQ(n.error().chain(), kUsernameRule);
  }
}

TEST(Email, Normalised) {
  auto r = normalize_email(" Ada.Lovelace@Example.ORG ");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (NormalizedText{"Ada.Lovelace@Example.ORG", "ada.lovelace@example.org"}));
  // Only A-Z are lowered in the key.
  EXPECT_EQ(normalize_email("Zoë@Ünicode.example")->key, "zoë@Ünicode.example");
  // These keep the rule from becoming too narrow: a quoted local part, an apostrophe, a plus tag,
  // a punycode label and a hyphen inside a label are accepted.
  for (const std::string& good : std::vector<std::string>{"a@b.co", "first.last+tag@sub.example.com", "o'brien@example.ie", "\"quoted\"@example.com",
                           "user_name-1@xn--bcher-kva.example", "x@a-b.example"}) {
    EXPECT_TRUE(normalize_email(good)) << good;
  }
}

TEST(Email, Refusals) {
  const std::string long_local(65, 'a');
  // 64 + 1 + 63 + 1 + 63 + 1 + 62 = 255, with a local part of 64 bytes and labels of at most 63,
  // so the total is what is out of range. long_local tests the other limit, with 65 bytes before
  // the "@".
  const std::string long_address = std::string(64, 'a') + "@" + std::string(63, 'b') + "." + std::string(63, 'c') +
                                   "." + std::string(62, 'd');  // 255 bytes
  for (const std::string& bad : std::vector<std::string>{
           "ada.example.org",          // no "@"
           "ada@example",              // no "." after the "@"
           "@example.org",             // nothing before the "@"
           "ada@",                     // nothing after it
           "ada@.example.org",         // "." right after the "@"
           "ada@example.org.",         // "." last
           "ada@b@example.org",        // two "@"
           "ad a@example.org",         // a space inside
           "ada@exa\u00A0mple.org",    // other white space inside
           "ada\x01@example.org",      // a control character
           "ada\u0085@example.org",    // a C1 control character
           "",
           "   ",
           ".ada@example.org",         // a dot-atom may not start with "."
           "ada..l@example.org",       // nor hold two dots in a row
           "ada@example..org",
           "ada@-example.org",         // a label may not start or end with "-"
           "ada@example-.org",
           "ada@exa_mple.org",
           "(comment)ada@example.org",
           "ada@[192.0.2.1]",
           "\"unclosed@example.org",
           "ada@example.org\xFF",
           long_local + "@example.org",
           long_address,
       }) {
    auto r = normalize_email(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().chain(), kEmailRule) << bad;
  }
  // 254 bytes is still an address.
  EXPECT_TRUE(normalize_email(long_address.substr(1)));
}

}  // namespace
}  // namespace kestrove::auth
