#include "client/hud/chat.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "client/hud/hud_math.hpp"
#include "client/hud/span_writer.hpp"
#include "content/chat/chat.hpp"
#include "core/text.hpp"

namespace kestrove::hud {

namespace {

// The characters typed text may not bring into the draft: C0 controls, DEL and C1 controls.
bool is_typed_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The end of the UTF-8 character that starts at `pos`.
std::size_t after_char(std::string_view s, std::size_t pos) {
  text::decode_scalar(s, pos);
  return pos;
}

// The draft's characters counted as insert counts what it appends: every byte that is not UTF-8
// is one character (it decodes as U+FFFD), so the draft never holds more than four bytes for
// each of its kMaxDraftChars characters.
std::size_t count_draft_chars(std::string_view draft) {
  std::size_t chars = 0;
  for (std::size_t pos = 0; pos < draft.size(); ++chars) text::decode_scalar(draft, pos);
  return chars;
}

}  // namespace

ChatLine ChatLine::system(std::string text) {
  return ChatLine{.text = std::move(text), .speaker = Speaker{Speaker::System{}}, .channel = protocol::ChatChannel::System};
}

ChatLine ChatLine::zone(std::string speaker_name, std::string text, bool from_local_player) {
  Speaker speaker = from_local_player ? Speaker{Speaker::You{}} : Speaker{Speaker::Player{std::move(speaker_name)}};
  return ChatLine{.text = std::move(text), .speaker = std::move(speaker), .channel = protocol::ChatChannel::Zone};
}

void ChatState::push(ChatLine line) {
  if (text::is_blank(line.text)) return;
  if (lines.size() >= kMaxChatLines) lines.pop_front();
  lines.push_back(std::move(line));
  // Scrolled back: the lines on screen stay in place as the new one arrives below them.
  if (scroll_offset != 0) scroll_offset = std::min(scroll_offset + 1, lines.size() - 1);
}

bool ChatState::insert(std::string_view typed) {
  std::size_t chars = count_draft_chars(draft);
  const std::size_t before = draft.size();
  std::size_t pos = 0;
  while (pos < typed.size() && chars < kMaxDraftChars) {
    const std::size_t start = pos;
    const char32_t c = text::decode_scalar(typed, pos);
    if (is_typed_control(c)) continue;
    draft.append(typed.substr(start, pos - start));
    ++chars;
  }
  return draft.size() != before;
}

bool ChatState::backspace() {
  if (draft.empty()) return false;
  // The last character starts at the last byte that is not a UTF-8 continuation byte.
  std::size_t start = draft.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(draft[start]) & 0xC0) == 0x80) --start;
  // A malformed tail (continuation bytes without their lead) goes one byte at a time.
  if (after_char(draft, start) != draft.size()) start = draft.size() - 1;
  draft.erase(start);
  return true;
}

bool ChatState::scroll(std::int32_t delta, std::size_t max) {
  const std::size_t before = scroll_offset;
  const std::size_t moved = saturating_add(scroll_offset, -static_cast<std::int64_t>(delta));
  scroll_offset = std::min(moved, max);
  return scroll_offset != before;
}

std::optional<std::string> ChatState::take_draft() {
  std::string typed = std::move(draft);
  draft.clear();
  std::optional<std::string> sendable = ::kestrove::chat::sanitize_chat_text(typed);
  if (sendable) scroll_offset = 0;
  return sendable;
}

namespace chat {

namespace {

using text::FontWeight;

// Longest speaker name joined with its ": " without a heap buffer; longer names still wrap
// correctly, through a string built for them.
constexpr std::size_t kInlineNameBytes = 126;

struct Measures {
  float s;
  float font;  // F
  float line_height;  // L
  float wrap_width;  // ww
};

FontWeight weight_of(TextStyle style) {
  return style == TextStyle::Heading || style == TextStyle::Emphasis ? FontWeight::Bold : FontWeight::Regular;
}

// One styled run of a chat line before wrapping.
struct SourceSpan {
  std::string_view text;
  TextStyle style;
};

// The spans a line is written with: its speaker's prefix, then the text.
class LineSpans {
 public:
  explicit LineSpans(const ChatLine& line) {
    const bool system_channel = line.channel == protocol::ChatChannel::System;
    const std::string_view channel_prefix = system_channel ? "[System] " : "[Zone] ";
    const TextStyle channel_style = system_channel ? TextStyle::Accent : TextStyle::Info;
    if (std::holds_alternative<Speaker::You>(line.speaker.who)) {
      add("[You]: ", TextStyle::Accent);
    } else if (const auto* player = std::get_if<Speaker::Player>(&line.speaker.who)) {
      add(channel_prefix, channel_style);
      add(joined_name(player->name), TextStyle::Info);
    } else {
      add(channel_prefix, channel_style);
    }
    add(line.text, TextStyle::Body);
  }
  std::span<const SourceSpan> spans() const { return {spans_.data(), count_}; }

 private:
  void add(std::string_view text, TextStyle style) { spans_[count_++] = {text, style}; }
  std::string_view joined_name(std::string_view name) {
    constexpr std::string_view kSuffix = ": ";
    if (name.size() <= kInlineNameBytes) {
      std::copy(name.begin(), name.end(), name_buffer_.begin());
      std::copy(kSuffix.begin(), kSuffix.end(), name_buffer_.begin() + static_cast<std::ptrdiff_t>(name.size()));
      return {name_buffer_.data(), name.size() + kSuffix.size()};
    }
    long_name_.assign(name);
    long_name_.append(kSuffix);
    return long_name_;
  }

  std::array<SourceSpan, 3> spans_{};
  std::size_t count_ = 0;
  std::array<char, kInlineNameBytes + 2> name_buffer_{};
  std::string long_name_;
};

// The character at `pos`, advancing past it; ASCII without a call, which is most chat text.
inline char32_t next_scalar(std::string_view s, std::size_t& pos) {
  const auto b = static_cast<unsigned char>(s[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  return text::decode_scalar(s, pos);
}

inline bool is_space(char32_t c) { return c == U' ' || (c > 0x7F || c < 0x20 ? text::is_white_space(c) : false); }

// Splits a line's spans into rows no wider than the wrap width, never breaking a word: each row
// is told to the sink as a new row followed by its pieces (a word, with or without one space
// after it). Returns the number of rows.
template <class Sink>
std::size_t wrap_line(const ChatLine& line, const Measures& m, const hud_render::TextMeasure& measure, Sink& sink) {
  const LineSpans source(line);
  std::size_t rows = 0;
  bool row_started = false;  // the current row holds a piece
  float x = 0.0f;
  for (const SourceSpan& span : source.spans()) {
    const FontWeight weight = weight_of(span.style);
    const float space_width = measure(" ", m.font, weight);
    const bool ends_with_space = !span.text.empty() && span.text.back() == ' ';
    // Words: runs between Unicode white space.
    std::size_t pos = 0;
    std::string_view word;
    auto next_word = [&]() -> bool {
      std::size_t start = pos;
      std::size_t after = pos;
      while (pos < span.text.size() && is_space(next_scalar(span.text, after))) pos = start = after;
      if (pos >= span.text.size()) return false;
      // `after` is past the word's first character.
      pos = after;
      while (pos < span.text.size()) {
        after = pos;
        if (is_space(next_scalar(span.text, after))) break;
        pos = after;
      }
      word = span.text.substr(start, pos - start);
      return true;
    };
    bool have = next_word();
    while (have) {
      const std::string_view current = word;
      have = next_word();
      const float word_width = measure(current, m.font, weight);
      if (x > 0.0f && x + word_width > m.wrap_width) {
        ++rows;
        row_started = false;
        x = 0.0f;
      }
      if (!row_started) {
        sink.row();
        row_started = true;
      }
      const bool spaced = have || ends_with_space;
      sink.piece(current, spaced, span.style);
      x += word_width + (spaced ? space_width : 0.0f);
    }
  }
  if (row_started) ++rows;
  return rows;
}

struct CountRows {
  void row() {}
  void piece(std::string_view, bool, TextStyle) {}
};

// Writes the rows of one line as RichText elements, leaving out its first `skip` rows.
class EmitRows {
 public:
  EmitRows(HudLayout& layout, const Measures& m, float x, float first_y, std::size_t skip)
      : layout_(layout), m_(m), x_(x), y_(first_y), skip_(skip) {}

  void row() {
    finish();
    if (skip_ > 0) {
      --skip_;
      current_ = nullptr;
      return;
    }
    HudElement::RichText& row = layout_.next<HudElement::RichText>();
    row.size = m_.font;
    row.rect = {x_, y_, m_.wrap_width, m_.line_height};
    y_ += m_.line_height;
    current_ = &row;
    writer_.start(row.spans);
  }
  void piece(std::string_view word, bool spaced, TextStyle style) {
    if (current_ == nullptr) return;
    HudString& text = writer_.text_for(style);
    text.append(word);
    if (spaced) text.append(" ");
  }
  void finish() {
    if (current_ != nullptr) writer_.finish();
    current_ = nullptr;
  }
  float next_y() const { return y_; }

 private:
  HudLayout& layout_;
  const Measures& m_;
  float x_;
  float y_;
  std::size_t skip_;
  HudElement::RichText* current_ = nullptr;
  SpanWriter writer_;
};

}  // namespace

void compose_content(HudLayout& layout, const HudRect& content, float scale, const ChatState& chat, bool focused,
                     bool minimized, const hud_render::TextMeasure& measure) {
  const float s = scale;
  const float x = content.x;
  const float y = content.y;
  const float w = content.width;
  const float h = content.height;
  const float font = 17.0f * s;
  const float p = std::max(0.0f, min3(6.0f * s, w / 2.0f, h / 2.0f));
  const float x0 = x + p;
  const float y0 = y + p;
  const float iw = w - 2.0f * p;
  const float ih = h - 2.0f * p;

  // The input row: "[You]:", the text field and "SEND".
  const float row_h = 32.0f * s;
  const float y_in = y0 + ih - row_h;
  const float label_w = measure("[You]:", font, FontWeight::Regular);
  const float send_w = 64.0f * s;
  layout.push(HudElement::Text{.size = font,
                               .rect = {x0, y_in, label_w + 6.0f * s, row_h},
                               .text = "[You]:",
                               .style = TextStyle::Accent,
                               .align = TextAlign::Left});
  HudElement::TextInput& input = layout.next<HudElement::TextInput>();
  input.rect = {x0 + label_w + 6.0f * s, y_in, std::max(0.0f, iw - (label_w + 6.0f * s) - send_w - 8.0f * s), row_h};
  input.text = chat.draft;
  input.placeholder = focused ? std::string_view() : kPlaceholder;
  input.focused = focused;
  input.action = HudAction::chat(ChatControl::Focus);
  layout.push(HudElement::TextButton{.rect = {x0 + iw - send_w, y_in, send_w, row_h},
                                     .label = "SEND",
                                     .tone = ButtonTone::Normal,
                                     .action = HudAction::chat(ChatControl::Send)});
  if (minimized) return;

  // The history above it.
  const float hh = std::max(0.0f, y_in - 8.0f * s - y0);
  const Measures m{s, font, 1.3f * font, std::max(1.0f, iw - 7.0f * s - 8.0f * s)};
  const float visible_f = std::floor(hh / m.line_height);
  const std::size_t visible = visible_f > 0.0f ? static_cast<std::size_t>(visible_f) : 0;

  // Only the newest kMaxChatLines lines take part, however the history was filled.
  const std::size_t total = std::min(chat.lines.size(), kMaxChatLines);
  // Row counts per line (by age: 0 the newest), counted at most once per composition.
  std::array<std::size_t, kMaxChatLines> rows_of{};
  std::array<bool, kMaxChatLines> counted{};
  CountRows count_only;
  auto rows_for = [&](std::size_t age) {
    if (!counted[age]) {
      rows_of[age] = wrap_line(chat.lines[chat.lines.size() - 1 - age], m, measure, count_only);
      counted[age] = true;
    }
    return rows_of[age];
  };

  // How many of the newest lines fit whole; the rest can be scrolled to.
  std::size_t fitting = 0;
  std::size_t sum = 0;
  for (std::size_t age = 0; age < total; ++age) {
    sum += rows_for(age);
    if (sum > visible) break;
    ++fitting;
  }
  const std::size_t max_offset = total - fitting;
  const std::size_t offset = std::min(chat.scroll_offset, max_offset);
  layout.push_scroll_area({.rect = {x0, y0, iw, hh}, .limit = max_offset, .target = ScrollTarget::Chat});

  // The lines on screen: past the `offset` newest, older ones until the rows fill the area.
  std::size_t gathered = 0;
  std::size_t oldest_age = offset;  // one past the oldest line taken
  while (oldest_age < total && gathered < visible) gathered += rows_for(oldest_age++);
  const std::size_t shown = std::min(gathered, visible);
  const std::size_t skip_top = gathered - shown;  // rows of the oldest line above the area
  EmitRows emit(layout, m, x0, y0 + hh - static_cast<float>(shown) * m.line_height, skip_top);
  for (std::size_t age = oldest_age; age-- > offset;) {
    wrap_line(chat.lines[chat.lines.size() - 1 - age], m, measure, emit);
    emit.finish();
  }

  if (max_offset > 0) {
    const float track_x = x0 + iw - 7.0f * s;
    const float thumb_h =
        std::max(16.0f * s, static_cast<float>(std::max<std::size_t>(fitting, 1)) * hh / static_cast<float>(total));
    const float along = 1.0f - static_cast<float>(offset) / static_cast<float>(max_offset);
    const float thumb_y = y0 + std::max(0.0f, hh - thumb_h) * along;
    layout.push(HudElement::Scrollbar{.track = {track_x, y0, 7.0f * s, hh}, .thumb = {track_x, thumb_y, 7.0f * s, thumb_h}});
  }
}

}  // namespace chat

}  // namespace kestrove::hud
