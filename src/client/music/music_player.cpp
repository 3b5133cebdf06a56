/*
 * Decides which music should sound and keeps at most one active player in line with it. Zone
 * changes, track choices and end-of-track steps alter zone_ or selection_ and then call
 * sync_playback, the one place that opens and starts a track. update must be called repeatedly,
 * since it is what notices that a track has ended. The failure count and round_failed_ keep it
 * from cycling through unplayable tracks without end.
 */
#include "client/music/music_player.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "core/log.hpp"

namespace kestrove::music {

std::optional<std::string_view> zone_track(std::string_view zone) {
  if (zone == kStartZone) return kStartZoneTrack;
  return std::nullopt;
}

MusicPlayer::MusicPlayer(TrackCatalog catalog, std::unique_ptr<AudioPort> audio)
    : catalog_(std::move(catalog)), audio_(std::move(audio)) {}

MusicPlayer::~MusicPlayer() { stop(); }

// The view points into active_, so it is valid only until the active track is dropped or replaced.
std::optional<std::string_view> MusicPlayer::active_path() const {
  if (!active_) return std::nullopt;
  return std::string_view(active_->path);
}

std::optional<std::string> MusicPlayer::wanted_path() const {
  if (selection_) {
    if (*selection_ >= catalog_.size()) return std::nullopt;
    return catalog_.tracks()[*selection_].path;
  }
  if (!zone_) return std::nullopt;
  const auto track = zone_track(*zone_);
  if (!track) return std::nullopt;
  return std::string(*track);
}

// Also none when the active file is not in the catalogue; Previous and Next then start from the
// ends.
std::optional<std::size_t> MusicPlayer::current_index() const {
  if (!active_) return std::nullopt;
  return catalog_.index_of(active_->path);
}

void MusicPlayer::drop_active() { active_.reset(); }

void MusicPlayer::sync_playback() {
  const std::optional<std::string> wanted = wanted_path();
  if (active_ && wanted && same_path(active_->path, *wanted)) return;
  drop_active();
  // Checked after the drop, so a track that is no longer wanted stops even while new starts are
  // held back.
  if (!wanted || round_failed_) return;

  // Gathers the failures of all three steps into one result, logged once below. The track is
  // opened before the output, so an unreadable file does not open the device.
  auto started = [&]() -> Result<std::unique_ptr<TrackPlayer>> {
    auto track = KS_TRY(audio_->open_track(*wanted));
    if (!output_) output_ = KS_TRY(audio_->open_output());
    return output_->play(std::move(track), static_cast<float>(volume_) / 100.0f);
  }();
  if (!started) {
    // The failure is not counted here; update does that for its own attempts.
    log::warn(kLogTarget, "could not start music", {{"error", started.error().display()}, {"track", *wanted}});
    return;
  }
  active_ = ActiveTrack{*wanted, std::move(*started)};
}

void MusicPlayer::set_zone(std::optional<std::string_view> zone) {
  const bool same = zone.has_value() == zone_.has_value() && (!zone || *zone == *zone_);
  if (!same) {
    zone_ = zone ? std::optional<std::string>(std::string(*zone)) : std::nullopt;
    selection_.reset();
    retry_failed_tracks();
  }
  // Runs for an unchanged zone too, which gives an earlier failed start another try unless
  // round_failed_ is set.
  sync_playback();
}

void MusicPlayer::retry_failed_tracks() {
  failures_in_row_ = 0;
  round_failed_ = false;
}

void MusicPlayer::select(std::size_t index) {
  selection_ = index;
  sync_playback();
  // sync_playback leaves a matching track as it is, so a paused one would stay silent without
  // this.
  if (active_) active_->player->resume();
}

void MusicPlayer::apply(hud::JukeboxControl control, std::uint32_t index) {
  using hud::JukeboxControl;
  // Returns before the reset below, so a seek does not lift the block on failed tracks.
  if (control == JukeboxControl::Seek) return;
  // Any control is the player asking again: tracks that failed may be tried anew.
  retry_failed_tracks();
  const std::size_t n = catalog_.size();
  switch (control) {
    case JukeboxControl::PlayTrack:
      if (index < n) select(index);
      return;
    case JukeboxControl::TogglePlay: {
      // Pausing leaves selection_ alone, so zone music remains zone music after a toggle.
      if (active_) {
        if (active_->player->paused()) {
          active_->player->resume();
        } else {
          active_->player->pause();
        }
        return;
      }
      std::size_t start = 0;
      if (zone_ && *zone_ == kStartZone) start = catalog_.index_of(kStartZoneTrack).value_or(0);
      if (start < n) select(start);
      return;
    }
    case JukeboxControl::Previous: {
      if (n == 0) return;
      const auto c = current_index();
      // Adding n first avoids unsigned wrap-around: with 5 tracks, index 0 goes to (0 + 5 - 1) % 5
      // = 4.
      select(c ? (*c + n - 1) % n : n - 1);
      return;
    }
    case JukeboxControl::Next: {
      if (n == 0) return;
      const auto c = current_index();
      select(c ? (*c + 1) % n : 0);
      return;
    }
    case JukeboxControl::Seek: return;
  }
}

void MusicPlayer::seek_to_fraction(float fraction) {
  if (!active_) return;
  const auto index = catalog_.index_of(active_->path);
  if (!index) return;
  const auto length = catalog_.length_seconds(*index);
  if (!length) return;
  // std::clamp would pass NaN through, so it is mapped to the start of the track.
  const float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
  const float seconds = f * static_cast<float>(*length);
  if (auto sought = active_->player->seek(seconds); !sought) {
    log::warn(kLogTarget, "could not seek music", {{"error", sought.error().display()}, {"track", active_->path}});
  }
}

void MusicPlayer::set_volume_percent(std::uint8_t percent) {
  // Stored even in silence, because sync_playback hands it to the next track it starts.
  volume_ = std::min<std::uint8_t>(percent, 100);
  if (active_) active_->player->set_volume(static_cast<float>(volume_) / 100.0f);
}

// The catalogue and volume survive, so a later set_zone or jukebox control can start music and
// reopen the output.
void MusicPlayer::stop() {
  zone_.reset();
  selection_.reset();
  retry_failed_tracks();
  drop_active();  // before the output it plays on
  output_.reset();
}

bool MusicPlayer::update() {
  // With no active track there is nothing to end, so a failed start is not retried on each call.
  if (!active_ || !active_->player->finished()) return false;
  if (active_->player->position() <= std::chrono::nanoseconds::zero()) {
    // Ended without a sample: it decoded to nothing.
    const Error e = Error("the track holds no sound").context(fmt::format("decode music track {}", active_->path));
    log::warn(kLogTarget, "could not start music", {{"error", e.display()}, {"track", active_->path}});
    ++failures_in_row_;
  } else {
    failures_in_row_ = 0;
  }
  drop_active();
  // With a selection the round is the whole catalogue; without one, the zone's track repeats.
  const std::size_t n = catalog_.size();
  // At least 1, so an empty catalogue still has a round that can be used up.
  const std::size_t round = selection_ ? std::max<std::size_t>(n, 1) : 1;
  while (failures_in_row_ < round) {
    // With 3 tracks and selection 2 ending normally, 0, 1 and 2 are tried in turn; if all fail,
    // the count reaches 3 and the loop stops.
    if (selection_) selection_ = n == 0 ? 0 : (*selection_ + 1) % n;
    sync_playback();  // warns when the track cannot start
    // Without a selection there is only the zone's track to try, so one attempt ends the step
    // whether or not it started.
    if (active_ || !selection_) return true;
    ++failures_in_row_;
  }
  round_failed_ = true;
  return true;
}

JukeboxView MusicPlayer::view() const {
  JukeboxView v;
  view_into(v);
  return v;
}

void MusicPlayer::view_into(JukeboxView& out) const {
  const auto& tracks = catalog_.tracks();
  // Resizing and assigning in place lets the vector and the title strings keep their storage
  // between calls.
  out.tracks.resize(tracks.size());
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    out.tracks[i].title.assign(tracks[i].title);
    out.tracks[i].duration_seconds = catalog_.length_seconds(i);
  }
  const auto index = current_index();
  out.current = index;
  out.position_seconds = 0;
  out.playing = false;
  if (active_) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(active_->player->position()).count();
    // Clamped while still signed and 64 bits wide, so a negative position becomes 0 instead of a
    // huge unsigned value.
    out.position_seconds = static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(seconds, 0, std::numeric_limits<std::uint32_t>::max()));
    out.playing = !active_->player->paused();
  }
}

}  // namespace kestrove::music
