#pragma once
// The notice the in-world HUD shows for as long as the game connection is not as it should be: a
// wooden panel at the top of the screen, between the player frame and the minimap, with a line
// that says what is wrong and one that says what the player can do. It stays while the state
// lasts (a chat line would scroll away) and covers the windows but not a modal.

#include <cstdint>
#include <string_view>

#include "client/hud/hud_layout.hpp"
#include "client/text/text_metrics.hpp"

namespace kestrove::hud {

enum class ConnectionNotice : std::uint8_t {
  // The connection is up, but the server has sent nothing for a few seconds.
  Interrupted = 0,
  // The connection has ended: nothing the player does reaches the server any more.
  Lost = 1,
  // The server ended the connection because the account signed in on another one, which now
  // plays the character: getting back in takes the game back from there.
  SignedInElsewhere = 2,
};

namespace connection_notice {

inline constexpr std::string_view kInterruptedHeading = "The connection to the server is interrupted.";
inline constexpr std::string_view kInterruptedDetail = "Waiting for the server to answer…";
inline constexpr std::string_view kLostHeading = "You are no longer connected to the server.";
inline constexpr std::string_view kLostDetail = "Press Escape and choose Reconnect to server.";
inline constexpr std::string_view kSignedInElsewhereHeading = "Your account was signed in elsewhere.";
inline constexpr std::string_view kSignedInElsewhereDetail =
    "Press Escape and choose Play Here Instead to end the game there.";

// The notice's two lines.
std::string_view heading(ConnectionNotice notice);
std::string_view detail(ConnectionNotice notice);

// Measures of the panel, in interface units.
inline constexpr float kFrame = 10.0f;
inline constexpr float kPadding = 14.0f;  // beside the lines, inside the frame
inline constexpr float kHeadingSize = 18.0f;
inline constexpr float kDetailSize = 15.0f;
inline constexpr float kHeight = 78.0f;  // as high as the player frame's panel
inline constexpr float kTop = 26.0f;  // below the window's margin, level with the player frame's panel
inline constexpr float kGap = 12.0f;  // to the player frame and the minimap beside it

// Appends the panel and its lines, as wide as the longer line needs (at most the window's width
// less its margins). It sits at the top, centred on the window, where it fits between `left` (the
// player frame's right edge) and `right` (the minimap's left edge); else centred between them when
// it fits there; else centred on the window at `below` (under both). The panel is an opaque region.
void compose(HudLayout& layout, ConnectionNotice notice, float width, float s, float left, float right, float below,
             const hud_render::TextMeasure& measure);

}  // namespace connection_notice
}  // namespace kestrove::hud
