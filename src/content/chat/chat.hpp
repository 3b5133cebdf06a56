#pragma once
// The chat text rule, applied by the client before sending and by the server before relaying,
// and the server's per-connection token bucket for chat messages.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove::chat {

// Longest chat text, in Unicode scalar values, after white space has been collapsed.
inline constexpr std::size_t kMaxChatChars = 200;

// Burst and steady rate of the limiter the server keeps per connection: five messages at once,
// then one a second on average.
inline constexpr float kServerChatBurst = 5.0f;
inline constexpr float kServerChatRefillPerSecond = 1.0f;

// The single-line form of a typed text: split at Unicode white space, control characters removed
// from each word, empty words dropped, the rest joined with one space. Absent when nothing
// remains, when the result is longer than kMaxChatChars, or when the input is not UTF-8.
std::optional<std::string> sanitize_chat_text(std::string_view text);

// A token bucket on the monotonic clock. The caller passes the current instant, so the bucket
// itself never reads a clock.
class ChatRateLimiter {
 public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;

  // Created full, with `now` as the last refill.
  ChatRateLimiter(float capacity, float refill_per_second, Instant now);
  ChatRateLimiter(float capacity, float refill_per_second) : ChatRateLimiter(capacity, refill_per_second, Clock::now()) {}

  // Credits the time elapsed since the last call (none when `now` is earlier), then takes one
  // token if a whole one is there.
  bool allow(Instant now);

  Instant last_refill() const { return last_refill_; }
  float capacity() const { return capacity_; }
  float refill_per_second() const { return refill_per_second_; }
  float tokens() const { return tokens_; }

 private:
  Instant last_refill_;
  float capacity_;
  float refill_per_second_;
  float tokens_;
};

}  // namespace kestrove::chat
