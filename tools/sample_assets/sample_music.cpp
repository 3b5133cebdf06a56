#include "sample_assets/sample_music.hpp"

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/file.hpp"
#include "core/process.hpp"

namespace kestrove::tools {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = kSampleMusicRate;
// One beat: 27,000 samples (about 98 beats a minute); eight bars of four beats.
constexpr std::size_t kBeat = 27000;
constexpr std::size_t kHalfBeat = kBeat / 2;
constexpr std::size_t kBars = 8;
constexpr std::size_t kLength = kBars * 4 * kBeat;

// sin(2 pi cycles) from a polynomial after folding into [-pi/2, pi/2]: only +, -, x and floor,
// so every machine computes the same samples (error below 1e-6).
double sine(double cycles) {
  double x = (cycles - std::floor(cycles)) * 2.0 * kPi;  // [0, 2 pi)
  if (x > kPi) x -= 2.0 * kPi;                            // (-pi, pi]
  if (x > kPi / 2) x = kPi - x;
  if (x < -kPi / 2) x = -kPi - x;
  const double x2 = x * x;
  return x * (1.0 - x2 / 6.0 * (1.0 - x2 / 20.0 * (1.0 - x2 / 42.0 * (1.0 - x2 / 72.0))));
}

// Note frequencies in hertz, written out rather than computed from the equal-tempered formula.
constexpr double G2 = 98.00, A2 = 110.00, B2 = 123.47, D3 = 146.83;
constexpr double G3 = 196.00, A3 = 220.00, B3 = 246.94, Cs4 = 277.18, D4 = 293.66, E4 = 329.63, Fs4 = 369.99;
constexpr double G4 = 392.00, A4 = 440.00, B4 = 493.88, Cs5 = 554.37, D5 = 587.33, E5 = 659.26, Fs5 = 739.99;
constexpr double A5 = 880.00;

struct Note {
  double hz;
  std::size_t halves;  // length in half beats
};

// The melody, bar by bar: D, Bm, G, A, D, Bm, G to A, D. A frequency of 0 is a rest.
const std::vector<std::vector<Note>> kMelody = {
    {{A4, 1}, {D5, 1}, {Fs5, 2}, {E5, 2}, {D5, 2}},   {{B4, 2}, {D5, 1}, {B4, 1}, {Fs4, 4}},
    {{G4, 1}, {B4, 1}, {D5, 2}, {E5, 2}, {D5, 2}},    {{Cs5, 2}, {E5, 2}, {A4, 4}},
    {{Fs5, 1}, {A5, 1}, {Fs5, 2}, {E5, 2}, {D5, 2}},  {{D5, 2}, {B4, 2}, {Fs4, 2}, {A4, 2}},
    {{B4, 2}, {D5, 2}, {Cs5, 2}, {E5, 2}},            {{D5, 6}, {0.0, 2}},
};
const double kBass[kBars] = {D3, B2, G2, A2, D3, B2, G2, D3};
const std::vector<std::vector<double>> kPads = {
    {D4, Fs4, A4}, {B3, D4, Fs4}, {G3, B3, D4}, {A3, Cs4, E4}, {D4, Fs4, A4}, {B3, D4, Fs4}, {G3, B3, D4}, {D4, Fs4, A4},
};

// A struck tone from `start` for `length` samples: a short linear attack, an exponential decay
// (one multiplication a sample) and a linear release over its last `release` samples.
void strike(std::vector<double>& out, std::size_t start, std::size_t length, double hz, double amplitude,
            double decay_per_sample, const double (&harmonics)[3]) {
  constexpr std::size_t kAttack = 441;   // 10 ms
  constexpr std::size_t kRelease = 1323;  // 30 ms
  double env = 1.0;
  for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
    const double t = static_cast<double>(start + i) / kRate;
    double level = env;
    if (i < kAttack) level *= static_cast<double>(i) / kAttack;
    if (length - i < kRelease) level *= static_cast<double>(length - i) / kRelease;
    const double wave = harmonics[0] * sine(hz * t) + harmonics[1] * sine(2.0 * hz * t) + harmonics[2] * sine(3.0 * hz * t);
    out[start + i] += amplitude * level * wave;
    env *= decay_per_sample;
  }
}

// A soft held chord tone over a whole bar, swelling in and out.
void hold(std::vector<double>& out, std::size_t start, std::size_t length, double hz, double amplitude) {
  const std::size_t swell = length / 4;
  for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
    const double t = static_cast<double>(start + i) / kRate;
    double level = 1.0;
    if (i < swell) level = static_cast<double>(i) / swell;
    if (length - i < swell) level = static_cast<double>(length - i) / swell;
    out[start + i] += amplitude * level * sine(hz * t);
  }
}

void put_u16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A folder of its own below the system's temporary folder, removed with what it holds.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrove-music-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

}  // namespace

std::vector<std::int16_t> sample_music_pcm() {
  std::vector<double> mix(kLength, 0.0);
  constexpr double kMelodyTimbre[3] = {1.0, 0.3, 0.1};
  constexpr double kBassTimbre[3] = {1.0, 0.2, 0.0};
  for (std::size_t bar = 0; bar < kBars; ++bar) {
    const std::size_t bar_start = bar * 4 * kBeat;
    std::size_t at = bar_start;
    for (const Note& n : kMelody[bar]) {
      const std::size_t length = n.halves * kHalfBeat;
      if (n.hz > 0.0) strike(mix, at, length, n.hz, 0.26, 0.99996, kMelodyTimbre);
      at += length;
    }
    for (std::size_t beat : {0u, 2u}) {
      strike(mix, bar_start + beat * kBeat, 2 * kBeat, kBass[bar], 0.22, 0.99994, kBassTimbre);
    }
    for (double hz : kPads[bar]) hold(mix, bar_start, 4 * kBeat, hz, 0.045);
  }
  // 50 ms fades at both ends, so the loop joins without a click.
  constexpr std::size_t kFade = 2205;
  for (std::size_t i = 0; i < kFade; ++i) {
    const double f = static_cast<double>(i) / kFade;
    mix[i] *= f;
    mix[kLength - 1 - i] *= f;
  }
  std::vector<std::int16_t> pcm(kLength);
  for (std::size_t i = 0; i < kLength; ++i) {
    double v = mix[i] * 1.35;
    v = v > 1.0 ? 1.0 : v < -1.0 ? -1.0 : v;
    const double scaled = v * 32767.0;
    pcm[i] = static_cast<std::int16_t>(scaled >= 0.0 ? scaled + 0.5 : scaled - 0.5);
  }
  return pcm;
}

// RIFF WAVE, 16-bit PCM, mono:
//   "RIFF" u32 size "WAVE"  "fmt " u32 16  u16 1 (PCM)  u16 channels  u32 rate  u32 bytes/s
//   u16 block align  u16 bits   "data" u32 bytes  samples...
std::string wav_file(const std::vector<std::int16_t>& samples, std::uint32_t rate) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  std::string s = "RIFF";
  put_u32(s, 36 + data_bytes);
  s += "WAVEfmt ";
  put_u32(s, 16);
  put_u16(s, 1);
  put_u16(s, 1);
  put_u32(s, rate);
  put_u32(s, rate * 2);
  put_u16(s, 2);
  put_u16(s, 16);
  s += "data";
  put_u32(s, data_bytes);
  for (std::int16_t v : samples) put_u16(s, static_cast<std::uint16_t>(v));
  return s;
}

Result<std::string> sample_music_mp3() {
  constexpr const char* kPhrase = "encode the sample music with lame";
  ScratchDir dir;
  if (dir.path.empty()) return fail(Error("could not make a temporary folder").context(kPhrase));
  const std::string wav = dir.path + "/tune.wav";
  const std::string mp3 = dir.path + "/tune.mp3";
  {
    std::ofstream out(wav, std::ios::binary);
    const std::string bytes = wav_file(sample_music_pcm(), kSampleMusicRate);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return fail(Error("could not write " + wav).context(kPhrase));
  }
  // Mono, 64 kbps constant bit rate, no tags: the bytes depend on the samples alone.
  const int status = process::run_quietly({"lame", "--quiet", "--noreplaygain", "-m", "m", "-b", "64", wav, mp3});
  if (status != 0) {
    return fail(Error(status < 0 ? std::string("lame could not be run (is it installed?)")
                                 : "lame exited with status " + std::to_string(status))
                    .context(kPhrase));
  }
  return with_context(file::read_bytes(mp3), kPhrase);
}

}  // namespace kestrove::tools
