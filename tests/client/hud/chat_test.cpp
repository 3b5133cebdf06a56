/*
 * Exercises the chat window from its stored state to the elements drawn for it. The first tests
 * drive ChatState directly: history, scroll offset and the draft being typed. The later ones pass
 * such a state to compose_content through the Composed helper and inspect the resulting layout.
 * The offset counts lines back from the newest, so 0 follows the conversation, and the limit found
 * while composing is what keeps it in range on screen. Expected positions are worked out at scale
 * 1 from a padding of 6, an input row of 32 and a gap of 8.
 */
#include "client/hud/chat.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using testing::elements_of;

ChatState with_lines(std::size_t n, std::size_t offset = 0) {
  ChatState chat;
  for (std::size_t i = 0; i < n; ++i) chat.push(ChatLine::system("line " + std::to_string(i)));
  chat.scroll_offset = offset;
  return chat;
}

TEST(ChatState, PushKeepsTheNewestHundredAndDropsBlankLines) {
  ChatState chat = with_lines(kMaxChatLines);
  chat.push(ChatLine::system("newest"));
  ASSERT_EQ(chat.lines.size(), kMaxChatLines);
  EXPECT_EQ(chat.lines.front().text, "line 1");
  EXPECT_EQ(chat.lines.back().text, "newest");
  chat.push(ChatLine::system(" \t\u00a0 "));  // Unicode white space only
  EXPECT_EQ(chat.lines.back().text, "newest");
  EXPECT_EQ(chat.lines.size(), kMaxChatLines);
}

// With an offset above 0 a push adds one to it, so the same lines stay in view: 3 becomes 4. At 0
// the view follows the new line. In a full history the oldest line goes away, so the offset stops
// at kMaxChatLines - 1.
TEST(ChatState, PushWhileScrolledBackKeepsTheViewInPlace) {
  struct Case {
    std::size_t lines, offset, after;
  };
  const Case cases[] = {{10, 3, 4}, {10, 0, 0}, {2, 1, 2}, {kMaxChatLines, kMaxChatLines - 1, kMaxChatLines - 1}};
  for (const Case& c : cases) {
    ChatState chat = with_lines(c.lines, c.offset);
    chat.push(ChatLine::system("more"));
    EXPECT_EQ(chat.scroll_offset, c.after) << c.lines << " lines at offset " << c.offset;
  }
}

TEST(ChatState, InsertTable) {
  struct Case {
    std::string name;
    std::string draft;
    std::string typed;
    std::string after;
    bool changed;
  };
  // The draft limit is 200 characters, so these two sit one below it and right on it.
  const std::string d199(199, 'a');
  const std::string d200(200, 'a');
  // Control characters are removed first and the rest is added until the draft is full. 198
  // letters leave room for two of the three accented ones, although those take four bytes. An
  // incomplete sequence such as E2 82 counts as two characters, so 198 + 2 is full already.
  const Case cases[] = {
      {"tab between letters", "", "a\tb", "ab", true},
      {"C1 control U+0085 dropped, no-break space kept", "", "x\u0085y\u00a0z", "xy\u00a0z", true},
      {"DEL dropped", "", "a\x7f", "a", true},
      {"only controls", "hi", "\r\n", "hi", false},
      {"199 characters take one more", d199, "xyz", d199 + "x", true},
      {"full draft", d200, "x", d200, false},
      {"room counts characters, not bytes", std::string(198, 'a'), "\u00e9\u00e9\u00e9", std::string(198, 'a') + "\u00e9\u00e9", true},
      {"a byte that is not UTF-8 counts as one character", std::string(199, '\x80'), "xyz", std::string(199, '\x80') + "x", true},
      {"a broken sequence counts byte by byte", std::string(198, 'a') + "\xE2\x82", "x", std::string(198, 'a') + "\xE2\x82", false},
  };
  for (const Case& c : cases) {
    ChatState chat;
    chat.draft = c.draft;
    // The result tells whether the draft grew. Input made of control characters alone, or typed
    // into a full draft, gives false.
    EXPECT_EQ(chat.insert(c.typed), c.changed) << c.name;
    EXPECT_EQ(chat.draft, c.after) << c.name;
  }
}

// Typing delivers UTF-8, but nothing else may grow the draft past its limit either: stray bytes
// inserted one at a time stop at kMaxDraftChars of them.
TEST(ChatState, InsertingStrayBytesOneAtATimeStopsAtTheLimit) {
  // A lone continuation byte, a byte that never occurs in UTF-8, and a lead byte without its
  // continuation. Repeating the last does not complete it, so each copy counts as one character.
  for (const char* stray : {"\x80", "\xFF", "\xC3"}) {
    ChatState chat;
    std::size_t grew = 0;
    // Adds up the successful inserts. 1000 attempts go well past the limit, so an insert accepted
    // after the draft filled would raise the count.
    for (int i = 0; i < 1000; ++i) grew += chat.insert(stray);
    EXPECT_EQ(grew, kMaxDraftChars) << text::quote(stray);
    EXPECT_EQ(chat.draft, std::string(kMaxDraftChars, stray[0])) << text::quote(stray);
  }
}

TEST(ChatState, BackspaceRemovesOneWholeCharacter) {
  ChatState chat;
  chat.draft = "a\u00e9\u20ac\U0001F600";  // 1, 2, 3 and 4 bytes
  // The draft has 10 bytes. Removing 4, 3, 2 and then 1 leaves 6, 3, 1 and 0, so a character is
  // removed with its continuation bytes.
  const std::size_t sizes[] = {6, 3, 1, 0};
  for (std::size_t expected : sizes) {
    EXPECT_TRUE(chat.backspace());
    EXPECT_EQ(chat.draft.size(), expected);
  }
  EXPECT_FALSE(chat.backspace());
  // A stray continuation byte goes alone, leaving the character before it whole.
  chat.draft = "\u00e9\x80";
  EXPECT_TRUE(chat.backspace());
  EXPECT_EQ(chat.draft, "\u00e9");
}

TEST(ChatState, ScrollSaturatesAndLimits) {
  struct Case {
    std::size_t offset;
    std::int32_t delta;
    std::size_t max;
    std::size_t after;
    bool changed;
  };
  // A positive delta moves towards the newest line: 3 becomes 2. At 0 it stays put, where unsigned
  // subtraction would wrap. -10 stops at the maximum of 5. The last case has no delta, but its
  // offset of 9 is past the maximum and is pulled back to 5, which counts as a change.
  const Case cases[] = {{0, 1, 5, 0, false}, {0, -10, 5, 5, true}, {3, 1, 5, 2, true}, {3, -1, 5, 4, true},
                        {9, 0, 5, 5, true}};
  for (const Case& c : cases) {
    ChatState chat;
    chat.scroll_offset = c.offset;
    EXPECT_EQ(chat.scroll(c.delta, c.max), c.changed) << c.offset << " " << c.delta;
    EXPECT_EQ(chat.scroll_offset, c.after) << c.offset << " " << c.delta;
  }
}

TEST(ChatState, TakeDraftSanitisesAndEmpties) {
  ChatState chat = with_lines(5, 2);
  chat.draft = "   ";
  // A draft of spaces yields no message, yet it is cleared all the same.
  EXPECT_FALSE(chat.take_draft());
  EXPECT_EQ(chat.draft, "");
  EXPECT_EQ(chat.scroll_offset, 2u);  // nothing sent: the view stays
  chat.draft = "  hello   there ";
  // Outer spaces are cut and inner runs shrink to one. Sending also returns the view to the newest
  // line, so the offset drops from 2 to 0.
  EXPECT_EQ(chat.take_draft(), "hello there");
  EXPECT_EQ(chat.draft, "");
  EXPECT_EQ(chat.scroll_offset, 0u);
}

TEST(ChatLine, ConstructorsPickSpeakerAndChannel) {
  const ChatLine own = ChatLine::zone("Ada", "hi", true);
  // For the player's own line the name is not kept: the speaker is You, whatever name was passed.
  EXPECT_EQ(own.speaker, Speaker{Speaker::You{}});
  EXPECT_EQ(own.channel, protocol::ChatChannel::Zone);
  const ChatLine other = ChatLine::zone("Ada", "hi", false);
  EXPECT_EQ(other.speaker, Speaker{Speaker::Player{"Ada"}});
  const ChatLine system = ChatLine::system(std::string_view("Connected to the server.").data());
  EXPECT_EQ(system.speaker, Speaker{Speaker::System{}});
  EXPECT_EQ(system.channel, protocol::ChatChannel::System);
}

// --- composition ---

// The fixture's glyphs are 24..40 atlas pixels wide; at s = 1 the text is 17 pixels high, so a
// character is about 7.5 pixels wide.
struct Composed {
  HudLayout layout{1000, 1000};
  explicit Composed(const ChatState& chat, HudRect content = {0, 0, 400, 300}, bool focused = false,
                    bool minimized = false, float scale = 1.0f) {
    // The glyph tables are static, so they are built once and outlive each measure made from them.
    static const text::GlyphTables tables = testing::fixture_glyphs();
    chat::compose_content(layout, content, scale, chat, focused, minimized, hud_render::text_measure(tables));
  }
  std::vector<const HudElement::RichText*> rows() const { return elements_of<HudElement::RichText>(layout); }
};

std::string row_text(const HudElement::RichText& row) {
  // Joins the spans without regard to style, so a test can check a row's words wherever the style
  // changes.
  std::string out;
  for (const TextSpan& span : row.spans) out += span.text.str();
  return out;
}

TEST(ChatCompose, MinimisedWindowShowsOnlyTheInputRow) {
  const Composed c(with_lines(5), {0, 0, 400, 300}, false, true);
  ASSERT_EQ(c.layout.elements().size(), 3u);
  EXPECT_EQ(std::get<HudElement::Text>(c.layout.elements()[0]).text, "[You]:");
  const auto& input = std::get<HudElement::TextInput>(c.layout.elements()[1]);
  EXPECT_EQ(input.placeholder, "Press Enter to chat");
  EXPECT_EQ(input.action, ActionSlot(HudAction::chat(ChatControl::Focus)));
  const auto& send = std::get<HudElement::TextButton>(c.layout.elements()[2]);
  EXPECT_EQ(send.label, "SEND");
  EXPECT_EQ(send.action, ActionSlot(HudAction::chat(ChatControl::Send)));
  // A minimised window has no scroll area at all, unlike one that is merely too low for history,
  // which keeps its area.
  EXPECT_TRUE(c.layout.scroll_areas().empty());
}

TEST(ChatCompose, InputRowGeometry) {
  ChatState chat;
  chat.draft = "typing";
  const Composed c(chat, {10, 20, 400, 300}, true);
  const auto& label = std::get<HudElement::Text>(c.layout.elements()[0]);
  const auto& input = std::get<HudElement::TextInput>(c.layout.elements()[1]);
  const auto& send = std::get<HudElement::TextButton>(c.layout.elements()[2]);
  // p = 6; input row 32 high at the bottom of the inner rectangle.
  const float y_in = 20 + 6 + 288 - 32;
  // The inner rectangle starts at 26 and is 288 high, so the row begins at 26 + 288 - 32 = 282.
  EXPECT_FLOAT_EQ(label.rect.y, y_in);
  // The button is 64 wide and ends at the inner right edge: 16 + 388 - 64 = 340. The input fills
  // the space from the label up to 8 before the button, ending at 332.
  EXPECT_FLOAT_EQ(send.rect.x, 16 + 388 - 64);
  EXPECT_FLOAT_EQ(input.rect.x, label.rect.right());
  EXPECT_FLOAT_EQ(input.rect.right(), send.rect.x - 8);
  EXPECT_EQ(input.text, "typing");
  EXPECT_EQ(input.placeholder, "");  // focused: no placeholder
  EXPECT_TRUE(input.focused);
}

TEST(ChatCompose, PrefixesAndStylesBySpeaker) {
  ChatState chat;
  chat.push(ChatLine::system("Welcome."));
  chat.push(ChatLine::zone("Ada", "hello there", true));
  chat.push(ChatLine::zone("Bo Li", "hi", false));
  const Composed c(chat);
  const auto rows = c.rows();
  ASSERT_EQ(rows.size(), 3u);
  auto spans = [](const HudElement::RichText* row) {
    std::vector<std::pair<std::string, TextStyle>> out;
    for (const TextSpan& s : row->spans) out.emplace_back(s.text.str(), s.style);
    return out;
  };
  using P = std::vector<std::pair<std::string, TextStyle>>;
  EXPECT_EQ(spans(rows[0]), (P{{"[System] ", TextStyle::Accent}, {"Welcome.", TextStyle::Body}}));
  EXPECT_EQ(spans(rows[1]), (P{{"[You]: ", TextStyle::Accent}, {"hello there", TextStyle::Body}}));
  // "[Zone] " and the name share the Info style, so they join one span.
  EXPECT_EQ(spans(rows[2]), (P{{"[Zone] Bo Li: ", TextStyle::Info}, {"hi", TextStyle::Body}}));
  // All fit: no scrollbar and a scroll limit of 0; the rows sit against the bottom.
  EXPECT_TRUE(elements_of<HudElement::Scrollbar>(c.layout).empty());
  ASSERT_EQ(c.layout.scroll_areas().size(), 1u);
  EXPECT_EQ(c.layout.scroll_areas()[0].limit, 0u);
  // The history is 300 - 12 - 32 - 8 = 248 high and starts at 6, so its bottom is at 254. With few
  // lines the free space lies above them.
  EXPECT_FLOAT_EQ(rows[2]->rect.bottom(), 6.0f + 248.0f);  // the history's bottom edge
}

TEST(ChatCompose, WordsWrapAndAreNeverBroken) {
  ChatState chat;
  // 80 characters of about 7.5 pixels come to some 600, against a wrap width of 173.
  const std::string long_word(80, 'w');  // wider than the wrap width
  chat.push(ChatLine::system("short " + long_word + " tail words here"));
  const Composed c(chat, {0, 0, 200, 400});
  const auto rows = c.rows();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(row_text(*rows[0]), "[System] short ");
  EXPECT_EQ(row_text(*rows[1]), long_word + " ");  // alone on its row, whole
  std::string all;
  for (const auto* r : rows) all += row_text(*r);
  // Joining the rows gives back the full text: wrapping neither drops the space at a break nor
  // adds one.
  EXPECT_EQ(all, "[System] short " + long_word + " tail words here");
  // Each row but the overlong one fits the wrap width: 200 - 12 - 7 - 8.
  const text::GlyphTables tables = testing::fixture_glyphs();
  const auto measure = hud_render::text_measure(tables);
  for (const auto* r : rows) {
    float width = 0;
    for (const TextSpan& s : r->spans) width += measure(s.text, 17.0f, text::FontWeight::Regular);
    if (row_text(*r) != long_word + " ") {
      // The space that ends a wrapped row may hang over the edge, so its width is taken off before
      // comparing.
      EXPECT_LE(width - measure(" ", 17.0f, text::FontWeight::Regular), 173.0f);
    }
  }
}

TEST(ChatCompose, ScrollLimitThumbAndOffset) {
  // 300 high: history 300 - 12 - 32 - 8 = 248, rows of 22.1 -> 11 visible; 30 one-row lines.
  ChatState chat = with_lines(30);
  const Composed newest(chat);
  ASSERT_EQ(newest.rows().size(), 11u);
  EXPECT_EQ(row_text(*newest.rows().back()), "[System] line 29");
  ASSERT_EQ(newest.layout.scroll_areas().size(), 1u);
  // 30 lines less the 11 that fit leave 19 steps back.
  EXPECT_EQ(newest.layout.scroll_areas()[0].limit, 19u);
  EXPECT_EQ(newest.layout.scroll_areas()[0].target, ScrollTarget::Chat);
  const auto bars = elements_of<HudElement::Scrollbar>(newest.layout);
  ASSERT_EQ(bars.size(), 1u);
  // The thumb takes the visible share of the track: 11 / 30 of 248, about 90.9.
  EXPECT_FLOAT_EQ(bars[0]->thumb.height, 11.0f * 248.0f / 30.0f);
  EXPECT_FLOAT_EQ(bars[0]->thumb.bottom(), bars[0]->track.bottom());  // offset 0: at the bottom

  chat.scroll_offset = 5;
  const Composed back(chat);
  EXPECT_EQ(row_text(*back.rows().back()), "[System] line 24");
  chat.scroll_offset = 1000;  // clamped to the limit: the oldest line at the top
  const Composed oldest(chat);
  EXPECT_EQ(row_text(*oldest.rows().front()), "[System] line 0");
  // 6 is the top edge of the history, so the thumb has reached the upper end of its track.
  EXPECT_FLOAT_EQ(elements_of<HudElement::Scrollbar>(oldest.layout)[0]->thumb.y, 6.0f);
}

TEST(ChatCompose, TopLineShowsOnlyItsLastRowsWhenItDoesNotFit) {
  ChatState chat;
  std::string many;
  for (int i = 0; i < 60; ++i) many += "word" + std::to_string(i) + " ";
  chat.push(ChatLine::system(many));
  chat.push(ChatLine::system("last"));
  const Composed c(chat, {0, 0, 200, 150});  // history 150 - 12 - 40 = 98: 4 rows
  const auto rows = c.rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(row_text(*rows.back()), "[System] last");
  // "last" takes one of the four rows and the long line gets the other three, filled with its end
  // and not its beginning.
  EXPECT_NE(row_text(*rows[2]).find("word59"), std::string::npos);  // the long line's end
  EXPECT_EQ(c.layout.scroll_areas()[0].limit, 1u);  // only the newest line fits whole
}

TEST(ChatCompose, NoHistoryHeightGivesNoRows) {
  const Composed c(with_lines(3), {0, 0, 400, 40});
  EXPECT_TRUE(c.rows().empty());
  // 40 - 12 leaves 28, less than the input row alone needs. No line fits, so the limit equals the
  // number of lines.
  EXPECT_EQ(c.layout.scroll_areas()[0].limit, 3u);
}

TEST(ChatCompose, RecomposingTheSameChatReusesItsStorage) {
  ChatState chat;
  for (int i = 0; i < 100; ++i) chat.push(ChatLine::system(std::string(190, 'a' + i % 26) + " end"));
  // 200 characters are too long for the small buffer inside a typical std::string, so the text
  // lives on the heap and its address can show reuse.
  chat.draft = std::string(200, 'd');
  static const text::GlyphTables tables = testing::fixture_glyphs();
  HudLayout layout(1920, 1080);
  const auto compose = [&] {
    layout.reset(1920, 1080);
    chat::compose_content(layout, {0, 0, 600, 900}, 1.0f, chat, true, false, hud_render::text_measure(tables));
  };
  compose();
  const HudLayout first = layout;
  compose();
  // Composing again after a reset must give an equal layout; leftovers from the first pass would
  // show up here.
  EXPECT_EQ(layout, first);
  const auto& input = std::get<HudElement::TextInput>(layout.elements()[1]);
  const char* draft_buffer = input.text.data();
  compose();
  // The same address after another pass means the element's text was refilled in place, without a
  // new allocation.
  EXPECT_EQ(std::get<HudElement::TextInput>(layout.elements()[1]).text.data(), draft_buffer);
}

}  // namespace
}  // namespace kestrove::hud
