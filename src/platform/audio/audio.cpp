/*
 * Plays MP3 tracks through SDL_mixer's single music stream and counts decoded samples with mpg123.
 * Mp3Source::open probes a track with mpg123, play() hands its rewound reader to SDL_mixer, and a
 * Playback steers it from there. The mixer's volume, pause and halt calls act on the stream and
 * not on a given track, so the output numbers each start and a Playback uses them only while its
 * number is the latest. count_samples stands apart, with its own descriptor and decoder, and
 * touches no SDL state.
 */
#include "platform/audio/audio.hpp"

#include <SDL.h>
#include <SDL_mixer.h>
#include <fcntl.h>
#include <mpg123.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "core/file.hpp"

namespace kestrove::audio {

namespace {

// SDL_mixer has one device and one music stream per process: this marks the output as taken.
std::atomic<bool> g_output_open{false};

std::string sdl_message() {
  const char* text = SDL_GetError();
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown SDL error");
}

// count_samples may run on another thread while a track is being opened, so the first use can come
// from two threads at once; call_once lets one do the setup while the other waits.
void init_mpg123_once() {
  static std::once_flag once;
  // A no-op since mpg123 1.27, but older libraries need it before the first handle.
  std::call_once(once, [] { (void)mpg123_init(); });
}

// The constructor cannot report failure, so whoever makes one must check handle for null before
// use.
struct Mpg123Handle {
  mpg123_handle* handle = nullptr;
  Mpg123Handle() {
    init_mpg123_once();
    int err = MPG123_OK;
    handle = mpg123_new(nullptr, &err);
    if (handle != nullptr) {
      // Gapless: the LAME header's encoder delay and padding are dropped, so sample counts are exact.
      // Quiet: mpg123's notes about damaged frames would otherwise go to standard error.
      (void)mpg123_param(handle, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0);
    }
  }
  Mpg123Handle(const Mpg123Handle&) = delete;
  Mpg123Handle& operator=(const Mpg123Handle&) = delete;
  ~Mpg123Handle() {
    if (handle != nullptr) {
      mpg123_close(handle);
      mpg123_delete(handle);
    }
  }
  std::string message() const {
    const char* text = handle != nullptr ? mpg123_strerror(handle) : nullptr;
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("mpg123 failed");
  }
};

// mpg123 reading through an SDL_RWops, so the probe and the playback share one buffered reader.
mpg123_ssize_t rw_read(void* handle, void* buffer, size_t bytes) {
  const size_t n = SDL_RWread(static_cast<SDL_RWops*>(handle), buffer, 1, bytes);
  return static_cast<mpg123_ssize_t>(n);
}
off_t rw_seek(void* handle, off_t offset, int whence) {
  const int sdl_whence = whence == SEEK_SET ? RW_SEEK_SET : whence == SEEK_CUR ? RW_SEEK_CUR : RW_SEEK_END;
  const Sint64 at = SDL_RWseek(static_cast<SDL_RWops*>(handle), offset, sdl_whence);
  return at < 0 ? off_t{-1} : static_cast<off_t>(at);
}

struct Format {
  long rate = 0;
  int channels = 0;
  int encoding = 0;
};

// The format of the first decodable frame; false when there is none.
bool probe_format(mpg123_handle* h, Format& f) {
  return mpg123_getformat(h, &f.rate, &f.channels, &f.encoding) == MPG123_OK;
}

}  // namespace

// ---- Mp3Source ----------------------------------------------------------------------------------

Result<std::unique_ptr<Mp3Source>> Mp3Source::open(const std::string& path) {
  const std::string open_phrase = fmt::format("open music track {}", path);
  const std::string decode_phrase = fmt::format("decode music track {}", path);
  if (path.find('\0') != std::string::npos) return fail(Error("path holds a NUL byte").context(open_phrase));
  SDL_RWops* file = SDL_RWFromFile(path.c_str(), "rb");
  if (file == nullptr) return fail(Error(sdl_message()).context(open_phrase));
  Format format;
  {
    Mpg123Handle probe;
    if (probe.handle == nullptr) {
      SDL_RWclose(file);
      return fail(Error("mpg123 could not make a decoder").context(decode_phrase));
    }
    // No cleanup function is passed, so closing the probe leaves the file open for playback.
    bool decoded = mpg123_replace_reader_handle(probe.handle, rw_read, rw_seek, nullptr) == MPG123_OK &&
                   mpg123_open_handle(probe.handle, file) == MPG123_OK && probe_format(probe.handle, format);
    if (!decoded) {
      Error e = Error(probe.message()).context(decode_phrase);
      SDL_RWclose(file);
      return fail(std::move(e));
    }
  }
  if (format.channels <= 0 || format.rate <= 0) {
    SDL_RWclose(file);
    return fail(Error::format("the decoder reports {} channels at {} Hz", format.channels, format.rate)
                    .context(decode_phrase));
  }
  // The probe has read past the start, and SDL_mixer would otherwise load from there.
  if (SDL_RWseek(file, 0, RW_SEEK_SET) != 0) {
    // Taken before the close, which may replace SDL's error text.
    Error e = Error(sdl_message()).context(open_phrase);
    SDL_RWclose(file);
    return fail(std::move(e));
  }
  return std::unique_ptr<Mp3Source>(new Mp3Source(path, file, static_cast<std::uint32_t>(format.channels),
                                                  static_cast<std::uint32_t>(format.rate)));
}

Mp3Source::~Mp3Source() {
  if (file_ != nullptr) SDL_RWclose(file_);
}

// ---- AudioOutput --------------------------------------------------------------------------------

Result<std::unique_ptr<AudioOutput>> AudioOutput::open_default() {
  constexpr const char* kPhrase = "open the default audio output";
  bool expected = false;
  // Claims the output in one step, so two callers cannot both find it free. Each failure below
  // gives the claim back, or no later attempt could succeed.
  if (!g_output_open.compare_exchange_strong(expected, true)) {
    return fail(Error("an audio output is already open in this process").context(kPhrase));
  }
  // Must be set before SDL starts, which would otherwise install its own SIGINT and SIGTERM
  // handlers.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    Error e = Error(sdl_message()).context(kPhrase);
    g_output_open = false;
    return fail(std::move(e));
  }
  (void)Mix_Init(MIX_INIT_MP3);
  if (Mix_OpenAudio(kOutputRate, AUDIO_S16SYS, kOutputChannels, kOutputBufferFrames) != 0) {
    Error e = Error(sdl_message()).context(kPhrase);
    Mix_Quit();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    g_output_open = false;
    return fail(std::move(e));
  }
  return std::unique_ptr<AudioOutput>(new AudioOutput());
}

// Undoes open_default in reverse; the flag is cleared last so that a new output cannot open while
// this device is still closing.
AudioOutput::~AudioOutput() {
  Mix_HaltMusic();
  Mix_CloseAudio();
  Mix_Quit();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  g_output_open = false;
}

Result<std::unique_ptr<Playback>> AudioOutput::play(std::unique_ptr<Mp3Source> source, float volume) {
  const std::string decode_phrase = fmt::format("decode music track {}", source->path());
  // Taken out of the source first, so that its destructor does not close the reader a second time.
  SDL_RWops* file = std::exchange(source->file_, nullptr);
  // SDL_mixer takes the reader over (and closes it, also on failure).
  Mix_Music* music = Mix_LoadMUSType_RW(file, MUS_MP3, 1);
  // Nothing has been halted yet, so a track that fails to load leaves the previous one playing.
  if (music == nullptr) return fail(Error(sdl_message()).context(decode_phrase));
  Mix_HaltMusic();
  // From here older Playbacks no longer count as sounding. If the first track has serial 1 and
  // this one 2, dropping the first compares 2 with 1 and frees its music without halting this one.
  ++serial_;
  // Owns the music before the start, so a failed start frees it; the new serial lets set_volume
  // act before the first sound.
  std::unique_ptr<Playback> playback(new Playback(this, music, serial_));
  playback->set_volume(volume);
  if (Mix_PlayMusic(music, 0) != 0) return fail(Error(sdl_message()).context(decode_phrase));
  return playback;
}

// ---- Playback -----------------------------------------------------------------------------------

Playback::~Playback() {
  if (sounding()) Mix_HaltMusic();
  Mix_FreeMusic(music_);
}

bool Playback::sounding() const { return output_->serial_ == serial_; }

void Playback::set_volume(float volume) {
  // NaN and both infinities become silence; other values are clamped, so 0.8 gives 0.8 * 128 =
  // 102.4, rounded to 102.
  const float v = std::isfinite(volume) ? std::clamp(volume, 0.0f, 1.0f) : 0.0f;
  if (sounding()) Mix_VolumeMusic(static_cast<int>(std::lround(v * MIX_MAX_VOLUME)));
}

void Playback::pause() {
  if (sounding()) Mix_PauseMusic();
}

void Playback::resume() {
  if (sounding()) Mix_ResumeMusic();
}

bool Playback::paused() const { return sounding() && Mix_PausedMusic() != 0; }

// A paused track still counts as playing in SDL_mixer, so pausing does not finish it.
bool Playback::finished() const { return !sounding() || Mix_PlayingMusic() == 0; }

std::chrono::nanoseconds Playback::position() const {
  const double seconds = Mix_GetMusicPosition(music_);
  // SDL_mixer answers -1 when it cannot tell the position; the negated test turns that, and NaN,
  // into 0.
  if (!(seconds > 0.0)) return std::chrono::nanoseconds{0};
  return std::chrono::nanoseconds{static_cast<std::int64_t>(seconds * 1e9)};
}

Status Playback::seek(float seconds) {
  const std::string phrase = fmt::format("seek music to {} s", seconds);
  // The mixer seeks whatever is on the stream, so without this check a stale Playback would move
  // another track.
  if (!sounding()) return fail(Error("the track no longer plays").context(phrase));
  if (Mix_SetMusicPosition(static_cast<double>(seconds)) != 0) return fail(Error(sdl_message()).context(phrase));
  return ok();
}

// ---- Sample counts ------------------------------------------------------------------------------

Result<SampleCount> count_samples(const std::string& path, std::stop_token stop) {
  const std::string decode_phrase = fmt::format("decode {}", path);
  if (path.find('\0') != std::string::npos) {
    return fail(Error("path holds a NUL byte").context(fmt::format("open {}", path)));
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error(file::os_error_text(errno)).context(fmt::format("open {}", path)));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};

  // Declared after closer, so it is destroyed first and the descriptor outlives the decoder that
  // reads it.
  Mpg123Handle decoder;
  if (decoder.handle == nullptr) return fail(Error("mpg123 could not make a decoder").context(decode_phrase));
  Format format;
  if (mpg123_open_fd(decoder.handle, fd) != MPG123_OK || !probe_format(decoder.handle, format)) {
    return fail(Error(decoder.message()).context(decode_phrase));
  }
  const int bytes_per_sample = mpg123_encsize(format.encoding);
  if (bytes_per_sample <= 0) return fail(Error("the decoder reports an unknown sample encoding").context(decode_phrase));

  SampleCount count;
  count.channels = format.channels > 0 ? static_cast<std::uint32_t>(format.channels) : 0;
  count.sample_rate = format.rate > 0 ? static_cast<std::uint32_t>(format.rate) : 0;
  std::uint64_t bytes = 0;
  for (;;) {
    if (stop.stop_requested()) return fail("measurement stopped");
    off_t frame = 0;
    unsigned char* audio = nullptr;
    size_t done = 0;
    const int rc = mpg123_decode_frame(decoder.handle, &frame, &audio, &done);
    // Added before rc is looked at, so audio delivered along with MPG123_DONE is counted too.
    bytes += done;
    if (rc == MPG123_DONE) break;
    if (rc == MPG123_OK || rc == MPG123_NEW_FORMAT) continue;
    return fail(Error(decoder.message()).context(decode_phrase));
  }
  // One second of 16-bit stereo at 44100 Hz is 176400 bytes, so 88200 samples, both channels
  // together.
  count.samples = bytes / static_cast<std::uint64_t>(bytes_per_sample);
  return count;
}

}  // namespace kestrove::audio
