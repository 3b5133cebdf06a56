/*
 * Checks chat text clean-up and a token-bucket rate limiter. Text goes in as raw bytes and comes
 * back as a cleaned string, or as nullopt when it is refused. The limiter tests pass in each
 * instant themselves, so nothing sleeps or reads a clock, and token counts are compared exactly
 * because values such as 0.5 are exact in a float.
 */
#include "content/chat/chat.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>

namespace kestrove::chat {
namespace {

using namespace std::chrono_literals;

TEST(ChatText, Sanitising) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // The limit of 200 counts characters after clean-up, not bytes: 200 two-byte characters (400
  // bytes) pass, and "a", 300 spaces and "b" shrink to three characters, but 201 one-byte
  // characters are refused.
  const std::string two_hundred(200, 'x');
  std::string two_byte_200;
  for (int i = 0; i < 200; ++i) two_byte_200 += "\xC3\xA9";  // é
  const Case cases[] = {
      {"  hello   world  ", "hello world"},
      {"a\tb\r\nc", "a b c"},
      {"ab\acd", "abcd"},
      {"", std::nullopt},
      {" \t\n\u3000", std::nullopt},
      {"\x01\x02\x7f", std::nullopt},
      {"\xC2\x85\xC2\x80", std::nullopt},            // U+0085 separates, U+0080 is removed
      {"one\xC2\xA0two", "one two"},                 // no-break space
      {"one\xE2\x80\x8Btwo", "one\xE2\x80\x8Btwo"},  // zero-width space is neither
      {"a \x07 b", "a b"},                           // a piece of only controls is dropped
      {two_hundred, two_hundred},
      {two_hundred + "y", std::nullopt},
      {two_byte_200, two_byte_200},
      {"a" + std::string(300, ' ') + "b", "a b"},
      {std::string(100, 'a') + " " + std::string(99, 'b'), std::string(100, 'a') + " " + std::string(99, 'b')},
      {std::string(100, 'a') + " " + std::string(100, 'b'), std::nullopt},
      {"bad \xFF byte", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_chat_text(c.in), c.out) << c.in;
  }
}

TEST(ChatText, SanitisingIsIdempotent) {
  for (const char* s : {"  a\tb  c ", "x\u2028y\x01z", "\xC2\xA0lead"}) {
    auto once = sanitize_chat_text(s);
    ASSERT_TRUE(once) << s;
    EXPECT_EQ(sanitize_chat_text(*once), once);
  }
}

using Instant = ChatRateLimiter::Instant;

TEST(ChatRateLimiter, BurstThenOnePerSecond) {
  const Instant t0{};
  ChatRateLimiter limiter(kServerChatBurst, kServerChatRefillPerSecond, t0);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow(t0)) << i;
  EXPECT_FALSE(limiter.allow(t0));
  EXPECT_TRUE(limiter.allow(t0 + 1s));
  EXPECT_FALSE(limiter.allow(t0 + 1s));
  const Instant later = t0 + 1s + 100s;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(limiter.allow(later)) << i;
  EXPECT_FALSE(limiter.allow(later));
}

TEST(ChatRateLimiter, HalfSecondsAddUp) {
  const Instant t0 = Instant{} + 42s;
  ChatRateLimiter limiter(5.0f, 1.0f, t0);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(limiter.allow(t0));
  // A refused call still credits its half token and moves the refill time. If the time moved but
  // the credit were lost, the next call would find only 0.5 and be refused.
  EXPECT_FALSE(limiter.allow(t0 + 500ms));
  EXPECT_EQ(limiter.tokens(), 0.5f);
  EXPECT_EQ(limiter.last_refill(), t0 + 500ms);
  EXPECT_TRUE(limiter.allow(t0 + 1000ms));
  EXPECT_EQ(limiter.tokens(), 0.0f);
}

TEST(ChatRateLimiter, EarlierInstantCreditsNothing) {
  const Instant t0 = Instant{} + 10s;
  ChatRateLimiter limiter(2.0f, 1.0f, t0);
  // An earlier instant adds nothing, yet the refill time follows it back. The tokens go 2, 1, 0,
  // and the third call is refused.
  EXPECT_TRUE(limiter.allow(t0 - 5s));
  EXPECT_EQ(limiter.tokens(), 1.0f);
  EXPECT_EQ(limiter.last_refill(), t0 - 5s);
  EXPECT_TRUE(limiter.allow(t0 - 6s));
  EXPECT_FALSE(limiter.allow(t0 - 7s));
}

TEST(ChatRateLimiter, NanRefillGivesTheCapacity) {
  const Instant t0{};
  ChatRateLimiter limiter(3.0f, std::numeric_limits<float>::quiet_NaN(), t0);
  // The refill counts as a full bucket: 3 less 1 leaves 2.
  EXPECT_TRUE(limiter.allow(t0 + 1s));
  EXPECT_EQ(limiter.tokens(), 2.0f);
}

}  // namespace
}  // namespace kestrove::chat
