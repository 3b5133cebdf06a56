/*
 * Cleans chat text in one forward pass and limits message rate with a token bucket. The cleaner
 * checks the encoding of the whole input first, then copies the characters it keeps as their
 * original bytes. The limiter carries its balance and last instant from call to call without a
 * lock, so concurrent calls on one limiter need outside locking.
 */
#include "content/chat/chat.hpp"

#include <algorithm>
#include <cmath>

#include "core/text.hpp"

namespace kestrove::chat {

namespace {

// Unicode general category Cc.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::optional<std::string> sanitize_chat_text(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t scalars = 0;
  // Whether the word being read has kept a character yet; a kept word after an earlier kept
  // one is preceded by one space.
  bool word_open = false;
  // Held back until another character is kept, so white space at either end leaves nothing behind.
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_scalar(text, pos);
    if (text::is_white_space(c)) {
      if (word_open) pending_space = true;
      word_open = false;
      continue;
    }
    // Tested after white space, so a tab still separates words, while U+0001 between "a" and "b"
    // vanishes and gives "ab".
    if (is_control(c)) continue;
    if (!word_open) {
      if (pending_space) {
        out.push_back(' ');
        ++scalars;
        pending_space = false;
      }
      word_open = true;
    }
    out.append(text.substr(start, pos - start));
    ++scalars;
    if (scalars > kMaxChatChars) return std::nullopt;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

ChatRateLimiter::ChatRateLimiter(float capacity, float refill_per_second, Instant now)
    : last_refill_(now), capacity_(capacity), refill_per_second_(refill_per_second), tokens_(capacity) {}

bool ChatRateLimiter::allow(Instant now) {
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const nanoseconds elapsed = now > last_refill_ ? std::chrono::duration_cast<nanoseconds>(now - last_refill_)
                                                 : nanoseconds::zero();
  const auto whole = std::chrono::duration_cast<seconds>(elapsed);
  const auto fraction = elapsed - whole;
  const float s = static_cast<float>(fraction.count()) / 1000000000.0f + static_cast<float>(whole.count());
  const float sum = s * refill_per_second_ + tokens_;
  // An infinite refill rate times zero elapsed time is NaN; kept as the balance, it would make
  // each later call refuse.
  tokens_ = std::isnan(sum) ? capacity_ : std::min(sum, capacity_);
  last_refill_ = now;
  if (tokens_ >= 1.0f) {
    tokens_ -= 1.0f;
    return true;
  }
  return false;
}

}  // namespace kestrove::chat
