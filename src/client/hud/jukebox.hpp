#pragma once
// The Jukebox tab of the dock: the music tracks found on disk, the current one marked "Playing"
// or "Paused", previous / play-pause / next buttons, a seek bar and the playing position. The
// music player fills the view and carries out the HudAction::Jukebox actions the panel yields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/hud/hud_layout.hpp"

namespace kestrove::hud {

struct JukeboxTrack {
  std::string title;
  std::optional<std::uint32_t> duration_seconds;  // absent until measured
  friend bool operator==(const JukeboxTrack&, const JukeboxTrack&) = default;
};

// What the music player reports, compared field by field by the HUD cache.
struct JukeboxView {
  std::optional<std::size_t> current;  // index into tracks of the loaded track
  std::vector<JukeboxTrack> tracks;  // catalogue order
  std::uint32_t position_seconds = 0;  // playing position of the current track
  bool playing = false;  // false when paused or stopped
  friend bool operator==(const JukeboxView&, const JukeboxView&) = default;
};

struct JukeboxState {
  std::optional<float> seek_preview;  // 0..1 while the seek bar is dragged
  std::size_t scroll = 0;  // list rows scrolled past

  // scroll + delta, saturating, then at most `max`; true when it changed.
  bool scroll_by(std::int32_t delta, std::size_t max);
  // The preview becomes the fraction clamped to 0..1; true when there was none or it changed.
  bool preview_seek(float fraction);
  friend bool operator==(const JukeboxState&, const JukeboxState&) = default;
};

namespace jukebox {

// "m:ss": minutes unpadded, seconds as two digits ("2:05", "60:00").
std::string format_time(std::uint32_t seconds);

// Appends the heading, the track rows (each row of track i plays track i), the scroll area (always)
// and scrollbar, the three buttons, the seek bar and the time.
void compose(HudLayout& layout, const HudRect& content, float scale, const JukeboxView& view,
             const JukeboxState& state);

}  // namespace jukebox

}  // namespace kestrove::hud
