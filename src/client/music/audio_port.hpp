#pragma once
// What the music player needs of the audio output, as a small interface: the real one forwards
// to the SDL_mixer/mpg123 layer (platform/audio), tests drive the player with a fake.

#include <chrono>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace kestrove::music {

// A track file that opened and decoded, ready to play.
class DecodedTrack {
 public:
  virtual ~DecodedTrack() = default;
};

// A track playing (or paused) on the output. Dropping it stops it.
class TrackPlayer {
 public:
  virtual ~TrackPlayer() = default;
  virtual void set_volume(float volume) = 0;  // 1.0 = full
  virtual void pause() = 0;
  virtual void resume() = 0;
  virtual bool paused() const = 0;
  // No sound left queued: the track ended.
  virtual bool finished() const = 0;
  virtual std::chrono::nanoseconds position() const = 0;
  virtual Status seek(float seconds) = 0;
};

// The open output device. Outlives every player made on it.
class AudioOutputPort {
 public:
  virtual ~AudioOutputPort() = default;
  // Starts the track at once at the given volume.
  virtual Result<std::unique_ptr<TrackPlayer>> play(std::unique_ptr<DecodedTrack> track, float volume) = 0;
};

class AudioPort {
 public:
  virtual ~AudioPort() = default;
  // Errors: "open music track {}", "decode music track {}".
  virtual Result<std::unique_ptr<DecodedTrack>> open_track(const std::string& path) = 0;
  // Error: "open the default audio output".
  virtual Result<std::unique_ptr<AudioOutputPort>> open_output() = 0;
};

// The system's audio output (SDL_mixer on the default device, MP3 through mpg123).
std::unique_ptr<AudioPort> system_audio();

}  // namespace kestrove::music
