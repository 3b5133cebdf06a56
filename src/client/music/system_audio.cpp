// The music player's audio port over our SDL_mixer/mpg123 layer.

#include "client/music/audio_port.hpp"
#include "platform/audio/audio.hpp"

namespace kestrove::music {

namespace {

// Carries an opened MP3 source through the port as a DecodedTrack. The member is public because
// SystemOutput::play moves the source out, which leaves the track with a null pointer.
class SystemTrack final : public DecodedTrack {
 public:
  explicit SystemTrack(std::unique_ptr<audio::Mp3Source> source) : source(std::move(source)) {}
  std::unique_ptr<audio::Mp3Source> source;
};

class SystemPlayer final : public TrackPlayer {
 public:
  explicit SystemPlayer(std::unique_ptr<audio::Playback> playback) : playback_(std::move(playback)) {}
  void set_volume(float volume) override { playback_->set_volume(volume); }
  void pause() override { playback_->pause(); }
  void resume() override { playback_->resume(); }
  bool paused() const override { return playback_->paused(); }
  bool finished() const override { return playback_->finished(); }
  std::chrono::nanoseconds position() const override { return playback_->position(); }
  Status seek(float seconds) override { return playback_->seek(seconds); }

 private:
  std::unique_ptr<audio::Playback> playback_;
};

class SystemOutput final : public AudioOutputPort {
 public:
  explicit SystemOutput(std::unique_ptr<audio::AudioOutput> output) : output_(std::move(output)) {}
  // Takes the track for good: its source goes to the output and the emptied track is destroyed,
  // whether or not playback starts. On success the returned player owns the playback.
  Result<std::unique_ptr<TrackPlayer>> play(std::unique_ptr<DecodedTrack> track, float volume) override {
    // The cast is not checked at run time, so the track must be non-null and come from
    // SystemAudio::open_track; another DecodedTrack class here would be undefined behaviour.
    auto& system = static_cast<SystemTrack&>(*track);
    auto playback = KS_TRY(output_->play(std::move(system.source), volume));
    return std::unique_ptr<TrackPlayer>(std::make_unique<SystemPlayer>(std::move(playback)));
  }

 private:
  std::unique_ptr<audio::AudioOutput> output_;
};

class SystemAudio final : public AudioPort {
 public:
  // A file that cannot be opened fails here, before a SystemTrack exists, so a track handed out
  // starts with the source that open gave.
  Result<std::unique_ptr<DecodedTrack>> open_track(const std::string& path) override {
    auto source = KS_TRY(audio::Mp3Source::open(path));
    return std::unique_ptr<DecodedTrack>(std::make_unique<SystemTrack>(std::move(source)));
  }
  Result<std::unique_ptr<AudioOutputPort>> open_output() override {
    auto output = KS_TRY(audio::AudioOutput::open_default());
    return std::unique_ptr<AudioOutputPort>(std::make_unique<SystemOutput>(std::move(output)));
  }
};

}  // namespace

std::unique_ptr<AudioPort> system_audio() { return std::make_unique<SystemAudio>(); }

}  // namespace kestrove::music
