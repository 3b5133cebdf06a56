#pragma once
// A short formatted text without a heap allocation: the value texts, counts and times the
// interface composes every time (cut to the buffer if ever longer).

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace kestrove::hud {

class ShortText {
 public:
  // Room for the longest such text ("Native: 4294967295 x 4294967295").
  static constexpr std::size_t kBytes = 48;

  template <class... Args>
  explicit ShortText(fmt::format_string<Args...> f, Args&&... args) {
    size_ = fmt::format_to_n(buffer_.data(), buffer_.size(), f, std::forward<Args>(args)...).size;
    size_ = std::min(size_, buffer_.size());
  }
  std::string_view view() const { return {buffer_.data(), size_}; }
  operator std::string_view() const { return view(); }  // NOLINT: implicit

 private:
  std::array<char, kBytes> buffer_{};
  std::size_t size_ = 0;
};

}  // namespace kestrove::hud
