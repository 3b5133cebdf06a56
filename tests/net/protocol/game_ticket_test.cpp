/*
 * Pins down which texts count as a game ticket and checks that printing a ticket or credentials
 * does not reveal them. The same rule is tested through GameTicket::parse, through is_secret_form
 * and through the JSON reader, using a small record declared here.
 */
#include "net/protocol/game_ticket.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/json.hpp"
#include "support/sample_messages.hpp"

namespace kestrove::protocol {
namespace {

const std::string kValid(test::kSampleTicket);

TEST(GameTicket, Form) {
  struct Case {
    std::string text;
    bool valid;
  };
  // The form is 43 characters of URL-style Base64 without padding. They carry 43 * 6 = 258 bits
  // for 32 bytes (256 bits), so the two lowest bits of the last character are spare and must be
  // zero: its value has to be a multiple of 4, as with 48, 4 and 0 but not 1 or 63.
  const Case cases[] = {
      {kValid, true},
      {std::string(43, 'A'), true},
      {std::string(42, '_') + "w", true},       // w = 48: spare bits zero
      {std::string(42, '-') + "E", true},       // E = 4
      {std::string(42, 'A') + "B", false},      // B = 1: a spare bit set
      {std::string(42, 'A') + "_", false},      // _ = 63
      {kValid.substr(0, 42), false},
      {kValid + "A", false},
      {"", false},
      {kValid.substr(0, 42) + "=", false},
      {"+" + kValid.substr(1), false},
      {"/" + kValid.substr(1), false},
      {" " + kValid.substr(1), false},
      {kValid.substr(0, 41) + "\xC3\xA9", false},  // 43 bytes, one of them not Base64
  };
  for (const auto& c : cases) {
    auto t = GameTicket::parse(c.text);
    EXPECT_EQ(t.has_value(), c.valid) << c.text;
    // Both entry points must agree on each text, or one would let through what the other refuses.
    EXPECT_EQ(is_secret_form(c.text), c.valid) << c.text;
    if (t) {
      EXPECT_EQ(t->text(), c.text);
    } else {
      EXPECT_EQ(t.error().chain(), "game ticket has an invalid format");
    }
  }
}

TEST(GameTicket, PrintedFormsNeverShowTheSecrets) {
  const GameTicket ticket = test::sample_ticket();
  // 43 characters ending in A, so the token has the valid form too.
  const std::string token = std::string(42, 'z') + "A";
  const AuthCredentials with_token{.game_ticket = ticket, .session_token = token};
  const AuthCredentials without_token{.game_ticket = ticket, .session_token = std::nullopt};

  EXPECT_EQ(fmt::format("{}", ticket), "GameTicket([REDACTED])");
  EXPECT_EQ(fmt::format("{}", with_token),
            "AuthCredentials { game_ticket: GameTicket([REDACTED]), session_token: Some(\"[REDACTED]\") }");
  EXPECT_EQ(fmt::format("{}", without_token),
            "AuthCredentials { game_ticket: GameTicket([REDACTED]), session_token: None }");
  std::ostringstream os;
  os << ticket << ' ' << with_token;
  EXPECT_EQ(os.str().find(kValid), std::string::npos);
  EXPECT_EQ(os.str().find(token), std::string::npos);
  // This is how GoogleTest prints a ticket when an assertion fails, so the secret stays out of
  // test logs as well.
  EXPECT_EQ(testing::PrintToString(ticket), "GameTicket([REDACTED])");
}

struct Answer {
  GameTicket game_ticket;
};

}  // namespace
}  // namespace kestrove::protocol

// A specialisation has to stand in a namespace enclosing the template, so the test's own
// namespaces are closed before it and reopened after it.
template <>
struct kestrove::describe::Record<kestrove::protocol::Answer> {
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip};
  static constexpr auto fields = std::tuple{field("game_ticket", &kestrove::protocol::Answer::game_ticket).required()};
};

namespace kestrove::protocol {
namespace {

TEST(GameTicket, JsonReadingChecksTheForm) {
  auto ok = json::parse<Answer>(R"({"game_ticket":")" + kValid + R"("})");
  ASSERT_TRUE(ok) << ok.error().chain();
  EXPECT_EQ(ok->game_ticket.text(), kValid);
  EXPECT_EQ(json::to_string(*ok, json::Layout::Compact), R"({"game_ticket":")" + kValid + R"("})");

  // Never trimmed.
  auto spaced = json::parse<Answer>(R"({"game_ticket":" )" + kValid.substr(1) + R"("})");
  ASSERT_FALSE(spaced);
  // The space replaces the first character, so the length is still 43. The opening quote is column
  // 16, the text fills 17 to 59 and the closing quote is 60; the error is placed just after it, at
  // 61.
  EXPECT_EQ(spaced.error().chain(), "game ticket has an invalid format at line 1 column 61");

  auto number = json::parse<Answer>(R"({"game_ticket":5})");
  ASSERT_FALSE(number);
  EXPECT_NE(number.error().chain().find("expected a string"), std::string::npos) << number.error().chain();
}

}  // namespace
}  // namespace kestrove::protocol
