#pragma once
// The chat window's history and draft, and the composition of the window's content: the
// word-wrapped history with its scroll area and scrollbar, and the input row ("[You]:", the text
// field, "SEND"). The window frame around it is the HUD windows' (hud_windows.hpp).
//
// The application turns each received chat message into a ChatLine (ChatLine::system for the
// system channel, ChatLine::zone for the zone channel) and appends it with ChatState::push; typed
// text reaches the draft through insert and backspace, and Enter or "SEND" takes it with
// take_draft.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "client/hud/hud_layout.hpp"
#include "client/text/text_metrics.hpp"
#include "net/protocol/messages.hpp"

namespace kestrove::hud {

// Most lines the history keeps: older ones are dropped as new ones arrive.
inline constexpr std::size_t kMaxChatLines = 100;
// Longest draft, in characters (Unicode scalar values): what one chat message may carry.
inline constexpr std::size_t kMaxDraftChars = 200;

// Who said a line: the system (no name), the local player (no name kept) or another player.
struct Speaker {
  struct System {
    friend bool operator==(const System&, const System&) = default;
  };
  struct You {
    friend bool operator==(const You&, const You&) = default;
  };
  struct Player {
    std::string name;
    friend bool operator==(const Player&, const Player&) = default;
  };
  std::variant<System, You, Player> who;
  friend bool operator==(const Speaker&, const Speaker&) = default;
};

struct ChatLine {
  std::string text;  // as received; not sanitised again here
  Speaker speaker;
  protocol::ChatChannel channel = protocol::ChatChannel::System;

  // Speaker System on the system channel.
  static ChatLine system(std::string text);
  // The zone channel: Speaker You for the local player's own line (the name is dropped), else
  // the named player.
  static ChatLine zone(std::string speaker_name, std::string text, bool from_local_player);

  friend bool operator==(const ChatLine&, const ChatLine&) = default;
};

struct ChatState {
  std::deque<ChatLine> lines;  // oldest first, at most kMaxChatLines
  std::string draft;  // at most kMaxDraftChars characters
  std::size_t scroll_offset = 0;  // whole lines scrolled back from the newest; 0 follows it

  // Appends a line; a line whose text is blank is dropped. The oldest line goes when the
  // history is full. While scrolled back, the offset grows by one (at most lines - 1) so that
  // the lines on screen stay where they are.
  void push(ChatLine line);
  // Appends typed text: characters below U+0020 and from U+007F to U+009F are skipped, the rest
  // taken in order until the draft holds kMaxDraftChars characters. True when the draft grew.
  bool insert(std::string_view text);
  // Removes the draft's last character (all of its UTF-8 bytes). False on an empty draft.
  bool backspace();
  // offset - delta, saturating at 0 and above, then at most `max`. Positive delta moves towards
  // the newest line. True when the offset changed.
  bool scroll(std::int32_t delta, std::size_t max);
  // Empties the draft and returns its sanitised text; none (and the offset kept) when nothing
  // sendable remains. A sent text brings the view back to the newest line.
  std::optional<std::string> take_draft();

  friend bool operator==(const ChatState&, const ChatState&) = default;
};

namespace chat {

// The placeholder of the idle text field.
inline constexpr std::string_view kPlaceholder = "Press Enter to chat";

// Appends the chat window's content into `content` (the rectangle the window frame leaves) at
// interface scale `scale`. A minimised window gets only the input row. The history's rows
// reuse the storage the layout's slots held before, so a steady composition allocates nothing.
void compose_content(HudLayout& layout, const HudRect& content, float scale, const ChatState& chat, bool focused,
                     bool minimized, const hud_render::TextMeasure& measure);

}  // namespace chat

}  // namespace kestrove::hud
