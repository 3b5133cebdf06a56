// Music on SDL's disk audio driver (real mixing, samples written to a file at the device's pace).
//
//   BM_StartTrack/five_minutes:1  starting a 5-minute 128 kbps track on the event-loop thread
//                          (goal_start_ms <= 20: it is streamed, never decoded whole);
//                          baseline: decoding that file whole (whole_decode_ms)
//   BM_StartTrack/five_minutes:0  the same for a one-second track
//   BM_FirstSound/five_minutes:1  from the start call to the first non-silent samples in the driver's
//                          output (goal_first_sound_ms <= 100); :0 for the one-second track
//   BM_IterationWhileMeasuring   the music step and the jukebox view of one loop iteration while
//                          the music-durations thread measures 20 five-minute tracks
//                          (goal_iteration_p99_ms <= 1); baseline: the same once all are measured
//
// MP3 files are made at start with sox and lame.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "client/music/music_player.hpp"
#include "platform/audio/audio.hpp"
#include "support/mp3_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace kestrove;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

test::TempDir& scratch() {
  static test::TempDir dir;
  return dir;
}
std::string disk_file() { return scratch().file("disk-audio.raw"); }

double ms_since(Steady::time_point t) { return std::chrono::duration<double, std::milli>(Steady::now() - t).count(); }

void BM_StartTrack(benchmark::State& state) {
  const bool long_track = state.range(0) == 1;
  const std::string path = long_track ? test::Mp3Fixtures::long_5min() : test::Mp3Fixtures::tone_1s();
  // Track 1 is another file, so that every start below really starts the measured one.
  music::MusicPlayer player(music::TrackCatalog::from_paths({path, test::Mp3Fixtures::mono_22k()}),
                            music::system_audio());
  player.apply(hud::JukeboxControl::PlayTrack, 1);  // opens the output outside the timing
  double worst = 0.0;
  double total = 0.0;
  for (auto _ : state) {
    player.apply(hud::JukeboxControl::PlayTrack, 1);
    const auto t = Steady::now();
    player.apply(hud::JukeboxControl::PlayTrack, 0);
    const double ms = ms_since(t);
    if (!player.active_path()) state.SkipWithError("the track did not start");
    worst = std::max(worst, ms);
    total += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
  state.counters[long_track ? "goal_start_ms" : "start_ms"] = total / static_cast<double>(state.iterations());
  if (long_track) {
    const auto t = Steady::now();
    auto whole = audio::count_samples(path);
    state.counters["whole_decode_ms"] = ms_since(t);
    if (!whole) state.SkipWithError("could not decode the track");
  }
}
BENCHMARK(BM_StartTrack)->Arg(1)->Arg(0)->ArgName("five_minutes")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// Reads the driver's file from `offset` on; the offset of the first sample louder than an eighth
// of full scale, or -1.
std::int64_t first_loud_sample(const std::string& file, std::int64_t offset) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(offset);
  std::vector<char> bytes(1 << 16);
  std::int64_t at = offset;
  while (in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || in.gcount() > 0) {
    const auto n = static_cast<std::size_t>(in.gcount()) & ~std::size_t{1};
    for (std::size_t i = 0; i < n; i += 2) {
      const auto s = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                               (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
      if (s > 4096 || s < -4096) return at + static_cast<std::int64_t>(i);
    }
    at += static_cast<std::int64_t>(n);
  }
  return -1;
}

void BM_FirstSound(benchmark::State& state) {
  const bool long_track = state.range(0) == 1;
  const std::string path = long_track ? test::Mp3Fixtures::long_5min() : test::Mp3Fixtures::tone_1s();
  auto output = audio::AudioOutput::open_default();
  if (!output) {
    state.SkipWithError(output.error().chain().c_str());
    return;
  }
  double worst = 0.0;
  double total = 0.0;
  for (auto _ : state) {
    std::this_thread::sleep_for(100ms);  // silence before, so the file has moved on
    std::error_code ec;
    const auto before = static_cast<std::int64_t>(std::filesystem::file_size(disk_file(), ec));
    const auto t = Steady::now();
    auto source = audio::Mp3Source::open(path);
    if (!source) {
      state.SkipWithError(source.error().chain().c_str());
      return;
    }
    auto track = (*output)->play(std::move(*source), 1.0f);
    if (!track) {
      state.SkipWithError(track.error().chain().c_str());
      return;
    }
    double ms = -1.0;
    while (ms_since(t) < 2000.0) {
      if (first_loud_sample(disk_file(), before) >= 0) {
        ms = ms_since(t);
        break;
      }
      std::this_thread::sleep_for(1ms);
    }
    if (ms < 0) state.SkipWithError("no sound reached the driver within 2 s");
    worst = std::max(worst, ms);
    total += ms;
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["worst_ms"] = worst;
  state.counters[long_track ? "goal_first_sound_ms" : "first_sound_ms"] = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstSound)->Arg(1)->Arg(0)->ArgName("five_minutes")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// One loop iteration's music work with the jukebox tab on screen: the end-of-track step and the
// view rebuilt into reused storage.
double iteration_ms(music::MusicPlayer& player, music::JukeboxView& view) {
  const auto t = Steady::now();
  player.update();
  player.view_into(view);
  benchmark::DoNotOptimize(view);
  return ms_since(t);
}

void BM_IterationWhileMeasuring(benchmark::State& state) {
  const std::string folder = scratch().path("twenty");
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 20; ++i) {
    std::error_code ec;
    std::filesystem::create_symlink(test::Mp3Fixtures::long_5min(), folder + "/track" + std::to_string(i) + ".mp3",
                                    ec);
  }
  std::vector<double> measuring;
  std::vector<double> measured;
  for (auto _ : state) {
    music::MusicPlayer player(music::TrackCatalog::load_from(folder), music::system_audio());
    player.apply(hud::JukeboxControl::PlayTrack, 0);
    music::JukeboxView view;
    // Iterations every 16 ms (an animating player) until every length is in.
    const auto& cells = *player.catalog().lengths();
    auto all_measured = [&] {
      for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!cells.get(i)) return false;
      }
      return true;
    };
    while (!all_measured()) {
      measuring.push_back(iteration_ms(player, view));
      std::this_thread::sleep_for(16ms);
    }
    for (int i = 0; i < 200; ++i) {
      measured.push_back(iteration_ms(player, view));
      std::this_thread::sleep_for(1ms);
    }
  }
  auto p99 = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
  };
  state.counters["iterations_while_measuring"] = static_cast<double>(measuring.size());
  state.counters["goal_iteration_p99_ms"] = p99(measuring);
  state.counters["iteration_max_ms"] = measuring.empty() ? 0.0 : *std::max_element(measuring.begin(), measuring.end());
  state.counters["baseline_iteration_p99_ms"] = p99(measured);
}
BENCHMARK(BM_IterationWhileMeasuring)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  // The disk driver: the mixer runs as on a device and its output lands in a file.
  ::setenv("SDL_AUDIODRIVER", "disk", 1);
  ::setenv("SDL_DISKAUDIOFILE", disk_file().c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
