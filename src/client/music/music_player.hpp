#pragma once
// What plays: the track the player chose in the jukebox, or else the current zone's music.
//
//   wanted track = the jukebox selection's catalogue track, when one is selected
//                  (none when the index is past the catalogue's end)
//                = the zone's track otherwise ("mistwood_start" has one; other zones none)
//
// `sync_playback` makes the active track match the wanted one: a track already playing the
// wanted file goes on (paused or not); anything else is dropped and the wanted file started.
// A start that fails logs "could not start music" and leaves silence until the next attempt (a
// zone change, a jukebox control or the end-of-track step).
//
// At the end of a track (`update`) the jukebox selection moves on to the next track, and a track
// that cannot be started there, or that ends with its play position still 0 (it decoded to
// nothing), is passed over the same way with one warning. Once a whole round has failed in a row
// (every catalogue track; without a selection, the zone's one track) nothing starts again until
// the zone changes or a jukebox control is used, so a bad folder never reopens files every loop
// iteration.
//
// Jukebox controls, N tracks, c the catalogue index of the active track:
//   PlayTrack(i)  select i when i < N
//   TogglePlay    pause or resume the active track; with none, select the zone's track when the
//                 zone is "mistwood_start" and the file is in the catalogue, else track 0
//   Previous      select (c - 1) mod N; with no c, N - 1
//   Next          select (c + 1) mod N; with no c, 0
//   Seek          nothing (seek_to_fraction at the end of the drag)
// Selecting runs sync_playback and resumes the active track, so choosing the track that already
// plays only un-pauses it. At a track's end the selection moves to (i + 1) mod N; without one
// the zone's track starts again.
//
// Event-loop thread only. The audio output opens with the first track that starts and stays open
// until stop().

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/music/audio_port.hpp"
#include "client/music/track_catalog.hpp"
#include "client/hud/hud_action.hpp"
#include "client/hud/jukebox.hpp"

namespace kestrove::music {

// The zone whose track TogglePlay starts from when nothing plays, and its track.
inline constexpr std::string_view kStartZone = "mistwood_start";
inline constexpr std::string_view kStartZoneTrack = "assets/music/Beneath_the_Leafy_Canopy.mp3";

// The music of a zone; none for every zone but the starting one.
std::optional<std::string_view> zone_track(std::string_view zone);

// What the jukebox panel shows: `current` is the catalogue index of the active track,
// `position_seconds` its play position truncated (0 when nothing plays), `playing` whether a
// track is active and not paused.
using hud::JukeboxTrack;
using hud::JukeboxView;

class MusicPlayer {
 public:
  // Volume 100, no zone, nothing selected, nothing playing.
  MusicPlayer(TrackCatalog catalog, std::unique_ptr<AudioPort> audio);
  ~MusicPlayer();
  MusicPlayer(const MusicPlayer&) = delete;
  MusicPlayer& operator=(const MusicPlayer&) = delete;

  void sync_playback();
  // The zone whose music plays without a jukebox selection. Another zone clears the selection;
  // the same zone again keeps it and the playing track.
  void set_zone(std::optional<std::string_view> zone);
  // A jukebox control with its track index (PlayTrack only).
  void apply(hud::JukeboxControl control, std::uint32_t index = 0);
  // Seeks the active track to that fraction of its measured length; nothing without a measured
  // length. A refused seek logs "could not seek music" and playback goes on.
  void seek_to_fraction(float fraction);
  void set_volume_percent(std::uint8_t percent);
  // Clears the zone and the selection, drops the active track and closes the output.
  void stop();
  // The end-of-track step: true when the active track had ended and what is wanted now was
  // started (or silence, or a failed start).
  bool update();

  JukeboxView view() const;
  // The same into reused storage (rebuilt every loop iteration while the jukebox is on screen).
  void view_into(JukeboxView& out) const;

  const TrackCatalog& catalog() const { return catalog_; }
  TrackCatalog& catalog() { return catalog_; }
  std::uint8_t volume_percent() const { return volume_; }
  std::optional<std::size_t> selection() const { return selection_; }
  const std::optional<std::string>& zone() const { return zone_; }
  // The path of the active track, when one plays.
  std::optional<std::string_view> active_path() const;
  bool output_open() const { return output_ != nullptr; }

 private:
  struct ActiveTrack {
    std::string path;
    std::unique_ptr<TrackPlayer> player;
  };

  std::optional<std::string> wanted_path() const;
  void select(std::size_t index);
  std::optional<std::size_t> current_index() const;
  void drop_active();
  // Forgets the failed tracks: the player or a new zone asks for music again.
  void retry_failed_tracks();

  TrackCatalog catalog_;
  std::unique_ptr<AudioPort> audio_;
  std::optional<std::size_t> selection_;
  std::unique_ptr<AudioOutputPort> output_;
  std::optional<std::string> zone_;
  std::optional<ActiveTrack> active_;
  std::uint8_t volume_ = 100;
  // Tracks that failed in a row at the end-of-track step (ended without sound or could not
  // start); reset by a track that ends with sound, a zone change or a control.
  std::size_t failures_in_row_ = 0;
  // A whole round failed: nothing starts until the zone changes or a control is used.
  bool round_failed_ = false;
};

}  // namespace kestrove::music
