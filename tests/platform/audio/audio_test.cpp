// The real audio layer on SDL's dummy driver (no device, real timing) and its disk driver (the
// mixed samples are written to a file, which the test reads back).

#include "platform/audio/audio.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "client/music/music_player.hpp"
#include "server/log_capture.hpp"
#include "support/mp3_fixtures.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

namespace kestrove::audio {
namespace {

using namespace std::chrono_literals;
using test::Mp3Fixtures;


// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { old_ ? (void)::setenv(name_, old_->c_str(), 1) : (void)::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(AudioLayer, SourcesReportTheirFormatOrWhyTheyCannotPlay) {
  auto tone = Mp3Source::open(Mp3Fixtures::tone_1s());
  ASSERT_TRUE(tone) << tone.error().chain();
  EXPECT_EQ((*tone)->channels(), 2u);
  EXPECT_EQ((*tone)->sample_rate(), 44100u);
  auto mono = Mp3Source::open(Mp3Fixtures::mono_22k());
  ASSERT_TRUE(mono) << mono.error().chain();
  EXPECT_EQ((*mono)->channels(), 1u);
  EXPECT_EQ((*mono)->sample_rate(), 22050u);

  auto cut = Mp3Source::open(Mp3Fixtures::truncated());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().display(), "decode music track " + Mp3Fixtures::truncated());
  test::TempDir dir;
  auto missing = Mp3Source::open(dir.file("gone.mp3"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "open music track " + dir.file("gone.mp3"));
  auto text = Mp3Source::open(dir.write("notes.mp3", "just some words, no frames at all"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), "decode music track " + dir.file("notes.mp3"));
}

TEST(AudioLayer, SampleCountsAreExact) {
  auto tone = count_samples(Mp3Fixtures::tone_1s());
  ASSERT_TRUE(tone) << tone.error().chain();
  EXPECT_EQ(tone->samples, 88200u);
  EXPECT_EQ(tone->channels, 2u);
  EXPECT_EQ(tone->sample_rate, 44100u);
  auto silent = count_samples(Mp3Fixtures::no_sound());
  ASSERT_TRUE(silent) << silent.error().chain();
  EXPECT_EQ(silent->samples, 0u);

  std::stop_source stop;
  stop.request_stop();
  auto stopped = count_samples(Mp3Fixtures::tone_1s(), stop.get_token());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().display(), "measurement stopped");
}

TEST(AudioLayer, OnlyOneOutputAtATime) {
  auto first = AudioOutput::open_default();
  ASSERT_TRUE(first) << first.error().chain();
  auto second = AudioOutput::open_default();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "open the default audio output");
  first->reset();
  auto again = AudioOutput::open_default();
  EXPECT_TRUE(again) << "closing the output frees it";
}

TEST(AudioLayer, NoDeviceIsAnError) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
  auto output = AudioOutput::open_default();
  ASSERT_FALSE(output);
  EXPECT_EQ(output.error().display(), "open the default audio output");
}

TEST(AudioLayer, PlaybackPausesSeeksAndEnds) {
  auto output = AudioOutput::open_default();
  ASSERT_TRUE(output) << output.error().chain();
  auto track = (*output)->play(std::move(*Mp3Source::open(Mp3Fixtures::tone_1s())), 1.0f);
  ASSERT_TRUE(track) << track.error().chain();
  Playback& p = **track;
  EXPECT_FALSE(p.finished());
  p.pause();
  EXPECT_TRUE(p.paused());
  EXPECT_FALSE(p.finished()) << "a paused track has sound left";
  const auto held = p.position();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(p.position(), held);
  p.resume();
  EXPECT_FALSE(p.paused());
  ASSERT_TRUE(p.seek(0.5f)) << "seeking within the track";
  EXPECT_GE(p.position(), 500ms);
  EXPECT_TRUE(test::wait_until("the track's end", [&] { return p.finished(); }));
  EXPECT_GT(p.position(), 900ms) << "it played to its end";

  // Another track takes the output: the first counts as finished and nothing it does reaches
  // the new one.
  auto next = (*output)->play(std::move(*Mp3Source::open(Mp3Fixtures::tone_1s())), 1.0f);
  ASSERT_TRUE(next);
  auto third = (*output)->play(std::move(*Mp3Source::open(Mp3Fixtures::tone_1s())), 1.0f);
  ASSERT_TRUE(third);
  EXPECT_TRUE((*next)->finished());
  (*next)->pause();
  EXPECT_FALSE((*third)->paused());
  next->reset();
  EXPECT_FALSE((*third)->finished()) << "dropping an older track does not stop the newer one";
}

TEST(AudioLayer, TrackWithoutSamplesEndsAtPositionZero) {
  auto output = AudioOutput::open_default();
  ASSERT_TRUE(output) << output.error().chain();
  auto source = Mp3Source::open(Mp3Fixtures::no_sound());
  ASSERT_TRUE(source) << source.error().chain();
  auto track = (*output)->play(std::move(*source), 1.0f);
  ASSERT_TRUE(track) << track.error().chain();
  EXPECT_TRUE(test::wait_until("the track's end", [&] { return (*track)->finished(); }));
  EXPECT_EQ((*track)->position(), std::chrono::nanoseconds{0});
}

// The disk driver writes what the device would hear: the tone's samples, not silence.
TEST(AudioLayer, RealSamplesReachTheDiskDriver) {
  test::TempDir dir;
  const std::string raw = dir.file("out.raw");
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", raw);
  {
    auto output = AudioOutput::open_default();
    ASSERT_TRUE(output) << output.error().chain();
    auto track = (*output)->play(std::move(*Mp3Source::open(Mp3Fixtures::tone_1s())), 1.0f);
    ASSERT_TRUE(track) << track.error().chain();
    ASSERT_TRUE(test::wait_until("the track's end", [&] { return (*track)->finished(); }));
    std::this_thread::sleep_for(100ms);  // the last buffers leave the mixer
  }
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::int16_t> samples;
  std::int16_t s = 0;
  while (in.read(reinterpret_cast<char*>(&s), sizeof s)) samples.push_back(s);
  std::size_t loud = 0;
  for (std::int16_t v : samples) loud += (v > 8000 || v < -8000) ? 1 : 0;
  // A 440 Hz sine at half scale is above a quarter of full scale for two thirds of the time:
  // about 58,800 of the 88,200 samples of one second in stereo.
  EXPECT_GT(loud, 50000u) << samples.size() << " samples written";
}

// Further loop iterations start nothing.
void expect_stays_silent(music::MusicPlayer& player) {
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(player.update());
  }
  EXPECT_FALSE(player.active_path().has_value());
}

// The player over the real layer: a track that decodes to nothing is one warning, not a file
// reopened at every loop iteration.
TEST(AudioLayer, PlayerDoesNotReopenATrackThatDecodesToNothing) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path("assets/music"));
  std::filesystem::copy_file(Mp3Fixtures::no_sound(), dir.path("assets/music/Beneath_the_Leafy_Canopy.mp3"));
  test::ScopedChdir cwd(dir.root());
  test::LogCapture log{std::string(music::kLogTarget)};
  music::MusicPlayer player(music::TrackCatalog::load(), music::system_audio());
  player.set_zone("mistwood_start");
  ASSERT_TRUE(player.active_path().has_value());
  ASSERT_TRUE(test::wait_until("the silent track's end", [&] { return player.update(); }));
  expect_stays_silent(player);
  EXPECT_EQ(log.starting("warning could not start music").size(), 1u);
}

// The jukebox over the real layer with an empty file (it cannot be opened), one that decodes to
// nothing and a broken one (a header, no frame) beside a good tune: after the tune it passes over
// the three, one warning each, and plays the tune again. Without the tune, one round of warnings
// and then silence.
TEST(AudioLayer, JukeboxPassesOverEmptyAndBrokenTracks) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path("music"));
  std::filesystem::copy_file(Mp3Fixtures::tone_1s(), dir.path("music/a_good.mp3"));
  dir.write("music/b_empty.mp3", "");
  std::filesystem::copy_file(Mp3Fixtures::no_sound(), dir.path("music/c_silent.mp3"));
  std::filesystem::copy_file(Mp3Fixtures::truncated(), dir.path("music/d_broken.mp3"));
  {
    test::LogCapture log{std::string(music::kLogTarget)};
    music::MusicPlayer player(music::TrackCatalog::load_from(dir.path("music")), music::system_audio());
    ASSERT_EQ(player.catalog().size(), 4u);
    player.apply(hud::JukeboxControl::PlayTrack, 0);
    ASSERT_EQ(player.active_path(), std::optional<std::string_view>(dir.path("music/a_good.mp3")));
    ASSERT_TRUE(test::wait_until("the tune's end", [&] { return player.update(); }));  // the empty file fails
    EXPECT_EQ(player.active_path(), std::optional<std::string_view>(dir.path("music/c_silent.mp3")));
    ASSERT_TRUE(test::wait_until("the silent track's end", [&] { return player.update(); }));  // the broken file fails
    EXPECT_EQ(player.active_path(), std::optional<std::string_view>(dir.path("music/a_good.mp3")));
    EXPECT_TRUE(test::wait_until("the tune playing again from its start",
                                 [&] { return player.view().playing && player.view().position_seconds == 0; }));
    const auto warnings = log.starting("warning could not start music");
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_NE(warnings[0].find("b_empty.mp3"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[1].find("c_silent.mp3"), std::string::npos) << warnings[1];
    EXPECT_NE(warnings[2].find("d_broken.mp3"), std::string::npos) << warnings[2];
  }
  std::filesystem::remove(dir.path("music/a_good.mp3"));
  test::LogCapture log{std::string(music::kLogTarget)};
  music::MusicPlayer player(music::TrackCatalog::load_from(dir.path("music")), music::system_audio());
  player.apply(hud::JukeboxControl::PlayTrack, 1);  // the silent one
  ASSERT_TRUE(test::wait_until("the silent track's end", [&] { return player.update(); }));
  expect_stays_silent(player);
  EXPECT_EQ(log.starting("warning could not start music").size(), 3u);
}

TEST(AudioLayer, PlayerPlaysTheThreeHundredthTrack) {
  const std::string folder = Mp3Fixtures::folder_of_copies(301);
  music::MusicPlayer player(music::TrackCatalog::load_from(folder), music::system_audio());
  player.apply(hud::JukeboxControl::PlayTrack, 300);
  ASSERT_TRUE(player.active_path().has_value());
  EXPECT_EQ(*player.active_path(), folder + "/track300.mp3");
  EXPECT_EQ(player.view().current, 300u);
}

// The sample zone's own music, from the committed assets (the tests run in the source folder).
TEST(AudioLayer, SampleZoneHasMusic) {
  music::TrackCatalog catalog = music::TrackCatalog::load();
  const auto index = catalog.index_of(music::kStartZoneTrack);
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(catalog.tracks()[*index].title, "Beneath the Leafy Canopy");
  catalog.wait_for_durations();
  EXPECT_EQ(catalog.length_seconds(*index), 19u);

  music::MusicPlayer player(std::move(catalog), music::system_audio());
  player.set_zone("mistwood_start");
  ASSERT_EQ(player.active_path(), std::optional<std::string_view>(music::kStartZoneTrack));
  EXPECT_TRUE(test::wait_until("the zone's track a second in",
                                 [&] { return player.view().playing && player.view().position_seconds >= 1; }));
}

}  // namespace
}  // namespace kestrove::audio
