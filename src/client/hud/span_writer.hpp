#pragma once
// Writes the spans of one rich-text line into the spans an element held before, reusing their
// strings, so that composing the same lines again allocates nothing.

#include <cstddef>
#include <vector>

#include "client/hud/hud_layout.hpp"

namespace kestrove::hud {

class SpanWriter {
 public:
  void start(std::vector<TextSpan>& spans) {
    spans_ = &spans;
    count_ = 0;
  }
  // The text a piece of `style` goes on: the last span's when it has that style, else a new
  // (empty) span's.
  HudString& text_for(TextStyle style) {
    std::vector<TextSpan>& spans = *spans_;
    if (count_ > 0 && spans[count_ - 1].style == style) return spans[count_ - 1].text;
    if (count_ == spans.size()) spans.emplace_back();
    TextSpan& span = spans[count_++];
    span.style = style;
    span.text.clear();
    return span.text;
  }
  // Drops the spans left over from before.
  void finish() { spans_->resize(count_); }

 private:
  std::vector<TextSpan>* spans_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace kestrove::hud
