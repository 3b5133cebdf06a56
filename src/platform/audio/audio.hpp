#pragma once
// Music output: a small layer of ours over SDL2_mixer (streaming playback on SDL's audio thread)
// and mpg123 (exact sample counts), the only code that includes either.
//
//   auto source = audio::Mp3Source::open("assets/music/a.mp3");    // open + decode the first frame
//   auto output = audio::AudioOutput::open_default();              // the default output device
//   auto track  = (*output)->play(std::move(*source), 0.8f);       // starts at once
//   track->finished();  track->position();  track->seek(12.5f);
//
// SDL_mixer keeps one music stream per process, so there is at most one AudioOutput at a time
// and at most one Playback sounding on it; starting another halts the previous one. Playback is
// streamed: a track is decoded bit by bit on the audio thread, never whole.
//
// Every call is made on one thread (the event loop); count_samples may run on any thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>

#include "core/error.hpp"

struct SDL_RWops;
struct _Mix_Music;

namespace kestrove::audio {

// Output format asked of the device: CD-quality stereo, what every track here is encoded in.
inline constexpr int kOutputRate = 44100;
inline constexpr int kOutputChannels = 2;
// Frames per device buffer: 1024 at 44.1 kHz is 23 ms, short enough that a track is heard within
// a few buffers of its start, long enough that a busy machine does not starve the device.
inline constexpr int kOutputBufferFrames = 1024;

// An MP3 file opened through a buffered reader whose first frame decoded: it reports the stream's
// format and is ready to be played.
class Mp3Source {
 public:
  // Errors: "open music track {}" over the system's message; "decode music track {}" when the file
  // holds no MP3 frame mpg123 can decode.
  static Result<std::unique_ptr<Mp3Source>> open(const std::string& path);

  Mp3Source(const Mp3Source&) = delete;
  Mp3Source& operator=(const Mp3Source&) = delete;
  ~Mp3Source();

  std::uint32_t channels() const { return channels_; }
  std::uint32_t sample_rate() const { return sample_rate_; }
  const std::string& path() const { return path_; }

 private:
  friend class AudioOutput;
  Mp3Source(std::string path, SDL_RWops* file, std::uint32_t channels, std::uint32_t rate)
      : path_(std::move(path)), file_(file), channels_(channels), sample_rate_(rate) {}
  std::string path_;
  SDL_RWops* file_ = nullptr;  // rewound to the start after the probe
  std::uint32_t channels_ = 0;
  std::uint32_t sample_rate_ = 0;
};

class AudioOutput;

// One track playing (or paused) on the output. Dropping it stops it.
class Playback {
 public:
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;
  ~Playback();

  // 0.0 silent .. 1.0 full; values outside are clamped.
  void set_volume(float volume);
  void pause();
  void resume();
  bool paused() const;
  // True once the track has no sound left queued: it reached its end, or another track took the
  // output.
  bool finished() const;
  // How far the decoder has got into the track.
  std::chrono::nanoseconds position() const;
  // Error: "seek music to {} s" over SDL_mixer's message.
  Status seek(float seconds);

 private:
  friend class AudioOutput;
  Playback(AudioOutput* output, _Mix_Music* music, std::uint64_t serial)
      : output_(output), music_(music), serial_(serial) {}
  bool sounding() const;
  AudioOutput* output_ = nullptr;
  _Mix_Music* music_ = nullptr;
  std::uint64_t serial_ = 0;  // which start of the output's music stream this is
};

// The default audio output device with SDL_mixer's music stream on it.
class AudioOutput {
 public:
  // Error: "open the default audio output" over SDL's message (no device, no driver, or an output
  // already open in this process).
  static Result<std::unique_ptr<AudioOutput>> open_default();

  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;
  // Stops the music and closes the device. Playbacks must be dropped first.
  ~AudioOutput();

  // Starts the source at once at the given volume. Error: "decode music track {}" when SDL_mixer
  // cannot decode it after all.
  Result<std::unique_ptr<Playback>> play(std::unique_ptr<Mp3Source> source, float volume);

 private:
  friend class Playback;
  AudioOutput() = default;
  std::uint64_t serial_ = 0;  // bumped by every play(); a Playback of an older serial is over
};

// Samples of a whole MP3 file as mpg123 decodes it, with the format of its first frame. Gapless
// decoding drops the encoder's delay and padding, so a LAME-encoded file counts exactly the
// samples it was made from.
struct SampleCount {
  std::uint64_t samples = 0;  // over all channels
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
};

// Decodes the whole file once. Errors: "open {}" over the system's message; "decode {}" when no
// frame decodes or decoding fails part-way; "measurement stopped" when `stop` was requested.
Result<SampleCount> count_samples(const std::string& path, std::stop_token stop = {});

}  // namespace kestrove::audio
