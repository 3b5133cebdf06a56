/*
 * Checks how the player chooses, pauses, skips and silences music, against a fake audio backend.
 * Each test builds a Rig, drives the player through calls such as set_zone, apply and update, and
 * compares what the player reports or what the fake recorded. Two sources compete for the output:
 * a track selected through a jukebox control wins over the zone's own track, and a change of zone
 * drops the selection. Time does not pass by itself, so a test sets the position and the finished
 * flag of the current track, and the player reacts only at the next update().
 */
#include "client/music/music_player.hpp"

#include <gtest/gtest.h>

#include "client/music/fake_audio.hpp"
#include "server/log_capture.hpp"

namespace kestrove::music {
namespace {

using hud::JukeboxControl;
using namespace std::chrono_literals;

// What the player starts in the zone "mistwood_start"; "river_crossing" has no music. A Rig built
// from a count does not hold this path, which lets a test play a track from outside the catalogue.
constexpr const char* kZoneTrack = "assets/music/Beneath_the_Leafy_Canopy.mp3";

// from_paths keeps the order it is given, so the path at index i carries the number i: index 7 is
// t007.mp3 and index 300 is t300.mp3.
std::vector<std::string> track_paths(std::size_t n) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < n; ++i) paths.push_back(fmt::format("assets/music/t{:03}.mp3", i));
  return paths;
}

// The player owns its FakeAudio, while the test keeps the state behind it through the shared
// pointer. A test can therefore arrange faults before a call and read the record afterwards, even
// once the player has closed its output.
struct Rig {
  std::shared_ptr<test::FakeAudioState> audio = std::make_shared<test::FakeAudioState>();
  std::unique_ptr<MusicPlayer> player;

  explicit Rig(std::vector<std::string> paths) {
    player = std::make_unique<MusicPlayer>(TrackCatalog::from_paths(std::move(paths)),
                                           std::make_unique<test::FakeAudio>(audio));
  }
  explicit Rig(std::size_t n) : Rig(track_paths(n)) {}

  // Copies the path into a string of its own, so a result does not hang on the player's storage.
  // No value means that no track is active.
  std::optional<std::string> playing() const {
    auto p = player->active_path();
    return p ? std::optional<std::string>(std::string(*p)) : std::nullopt;
  }
  // The active track reaches its end after playing for a while.
  void end_track() {
    // The position has to leave 0 first: a track that finishes at position 0 counts as one that
    // decoded to nothing, which brings a warning instead of a normal end. There must be a current
    // track, and the player notices the end only in update().
    audio->current->position = 3s;
    audio->current->finished = true;
  }
};

TEST(MusicPlayer, ZoneDecidesTheMusicWithoutASelection) {
  Rig rig(track_paths(2));
  rig.player->set_zone("mistwood_start");
  EXPECT_EQ(rig.playing(), kZoneTrack);
  // outputs_opened counts every opening so far, while outputs_open further down counts those open
  // at the moment.
  EXPECT_EQ(rig.audio->outputs_opened, 1);

  rig.player->set_zone("mistwood_start");  // the same zone: the track goes on
  EXPECT_EQ(rig.audio->opened.size(), 1u);

  rig.player->set_zone("river_crossing");  // no music there
  EXPECT_EQ(rig.playing(), std::nullopt);
  // No zone at all is a different input from a zone without music, but both end in silence.
  rig.player->set_zone(std::nullopt);
  EXPECT_EQ(rig.playing(), std::nullopt);
  EXPECT_EQ(rig.audio->outputs_open, 1) << "the output stays open until stop()";
}

// Previous and Next wrap; without an active track in the catalogue they start at the ends.
TEST(MusicPlayer, JukeboxControlsWrap) {
  struct Case {
    const char* name;
    std::size_t tracks;
    std::optional<std::size_t> playing;  // catalogue index playing before the control
    JukeboxControl control;
    // Read only for PlayTrack; the rows of the other controls pass 0.
    std::uint32_t index;
    std::optional<std::size_t> selected;  // afterwards; none = nothing selected
  };
  // With three tracks, Next from 2 wraps to 0 and Previous from 0 wraps to 2. An empty catalogue
  // has no end to start from, so nothing gets selected. PlayTrack with index 3 of 3 is one past
  // the last and is ignored, which leaves the earlier selection 0 in place.
  const Case cases[] = {
      {"next from the last", 3, 2, JukeboxControl::Next, 0, 0},
      {"next in the middle", 3, 1, JukeboxControl::Next, 0, 2},
      {"next with nothing playing", 3, std::nullopt, JukeboxControl::Next, 0, 0},
      {"previous from the first", 3, 0, JukeboxControl::Previous, 0, 2},
      {"previous in the middle", 3, 2, JukeboxControl::Previous, 0, 1},
      {"previous with nothing playing", 3, std::nullopt, JukeboxControl::Previous, 0, 2},
      {"next without tracks", 0, std::nullopt, JukeboxControl::Next, 0, std::nullopt},
      {"previous without tracks", 0, std::nullopt, JukeboxControl::Previous, 0, std::nullopt},
      {"play a track", 3, std::nullopt, JukeboxControl::PlayTrack, 1, 1},
      {"play past the end", 3, 0, JukeboxControl::PlayTrack, 3, 0},
      {"play track 300 of 301", 301, std::nullopt, JukeboxControl::PlayTrack, 300, 300},
      {"play without tracks", 0, std::nullopt, JukeboxControl::PlayTrack, 0, std::nullopt},
      {"toggle with nothing playing", 3, std::nullopt, JukeboxControl::TogglePlay, 0, 0},
      {"seek is not a selection", 3, std::nullopt, JukeboxControl::Seek, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.tracks);
    // The starting track is itself set by PlayTrack, so these rows begin with a selection and not
    // just with an active track.
    if (c.playing) rig.player->apply(JukeboxControl::PlayTrack, static_cast<std::uint32_t>(*c.playing));
    rig.player->apply(c.control, c.index);
    EXPECT_EQ(rig.player->selection(), c.selected);
    if (c.selected) {
      EXPECT_EQ(rig.playing(), track_paths(c.tracks)[*c.selected]);
    }
  }
}

// The 32-bit index reaches the player: the row of track 300 plays track 300, not 255 or 44.
TEST(MusicPlayer, PlayTrackTakesIndicesPastOneByte) {
  // With 301 tracks, 300 is the last valid index. Cut to eight bits it would become 44, and
  // clamped to a byte 255; both exist in this catalogue, so the wrong track would play without any
  // refusal.
  Rig rig(301);
  rig.player->apply(JukeboxControl::PlayTrack, 300);
  EXPECT_EQ(rig.playing(), "assets/music/t300.mp3");
  EXPECT_EQ(rig.player->view().current, 300u);
}

// The active track has no catalogue index to step from, so both controls behave as with nothing
// playing: Previous takes the last of three, index 2, and Next takes index 0. The new selection
// then replaces the zone's track.
TEST(MusicPlayer, PreviousWhenTheActiveTrackIsNotInTheCatalogueSelectsTheLast) {
  Rig rig(3);  // the zone's track is not among them
  rig.player->set_zone("mistwood_start");
  ASSERT_EQ(rig.playing(), kZoneTrack);
  rig.player->apply(JukeboxControl::Previous);
  EXPECT_EQ(rig.player->selection(), 2u);

  Rig next(3);
  next.player->set_zone("mistwood_start");
  next.player->apply(JukeboxControl::Next);
  EXPECT_EQ(next.player->selection(), 0u);
}

// Toggle has three outcomes here. An active track is paused; with none active, the zone's track is
// selected if the catalogue holds it; in a zone without music the first track is selected.
TEST(MusicPlayer, ToggleWithNothingPlayingStartsTheZoneTrackByItsCatalogueIndex) {
  Rig rig({"assets/music/A.mp3", kZoneTrack, "assets/music/c.mp3"});
  rig.player->set_zone("mistwood_start");
  // stop() forgets the zone, so entering the same one again counts as a change and starts its
  // track anew.
  rig.player->stop();  // nothing plays, the zone is gone
  rig.player->set_zone("mistwood_start");
  rig.audio->current->finished = false;
  rig.player->apply(JukeboxControl::TogglePlay);  // the zone's track plays: this pauses it
  EXPECT_TRUE(rig.audio->current->paused);

  Rig idle({"assets/music/A.mp3", kZoneTrack, "assets/music/c.mp3"});
  idle.audio->missing.insert(kZoneTrack);
  idle.player->set_zone("mistwood_start");  // the zone's file does not open: silence
  ASSERT_EQ(idle.playing(), std::nullopt);
  // The file can be opened from now on, but nothing retries by itself: the toggle is what starts
  // it.
  idle.audio->missing.clear();
  idle.player->apply(JukeboxControl::TogglePlay);
  // Index 1 is the zone track's place in the list. Falling back to the first track would give 0.
  EXPECT_EQ(idle.player->selection(), 1u);
  EXPECT_EQ(idle.playing(), kZoneTrack);

  Rig elsewhere({"assets/music/A.mp3", kZoneTrack});
  elsewhere.player->set_zone("river_crossing");
  elsewhere.player->apply(JukeboxControl::TogglePlay);
  EXPECT_EQ(elsewhere.player->selection(), 0u);
}

// The count of opened files is the evidence for resuming: a restart would open the file a second
// time, and the count stays 1 throughout.
TEST(MusicPlayer, TogglePausesAndResumesWithoutRestarting) {
  Rig rig(2);
  rig.player->apply(JukeboxControl::PlayTrack, 1);
  rig.player->apply(JukeboxControl::TogglePlay);
  EXPECT_TRUE(rig.audio->current->paused);
  EXPECT_FALSE(rig.player->view().playing);
  rig.player->apply(JukeboxControl::PlayTrack, 1);  // choosing the paused track resumes it
  EXPECT_FALSE(rig.audio->current->paused);
  EXPECT_EQ(rig.audio->opened.size(), 1u);
  rig.player->apply(JukeboxControl::TogglePlay);
  rig.player->apply(JukeboxControl::TogglePlay);
  EXPECT_FALSE(rig.audio->current->paused);
  EXPECT_EQ(rig.audio->opened.size(), 1u);
}

TEST(MusicPlayer, ZoneChangeClearsTheSelectionAndTheSameZoneKeepsIt) {
  Rig rig(3);
  rig.player->set_zone("mistwood_start");
  rig.player->apply(JukeboxControl::PlayTrack, 2);
  rig.player->set_zone("mistwood_start");
  EXPECT_EQ(rig.player->selection(), 2u);
  EXPECT_EQ(rig.playing(), "assets/music/t002.mp3");
  // Two openings: the zone's track, then t002. Entering the same zone again added none.
  EXPECT_EQ(rig.audio->opened.size(), 2u);

  // A zone without music makes the cleared selection audible: had it survived, t002 would go on.
  rig.player->set_zone("river_crossing");
  EXPECT_EQ(rig.player->selection(), std::nullopt);
  EXPECT_EQ(rig.playing(), std::nullopt);
}

TEST(MusicPlayer, ZoneTrackThatIsAlreadyPlayingContinuesIntoTheNewZone) {
  Rig rig({kZoneTrack});
  rig.player->apply(JukeboxControl::PlayTrack, 0);
  rig.player->set_zone("mistwood_start");  // clears the selection; the zone wants the same file
  EXPECT_EQ(rig.player->selection(), std::nullopt);
  EXPECT_EQ(rig.playing(), kZoneTrack);
  // The player compares the wanted path with the active one, so the change from selection to zone
  // does not reopen the file.
  EXPECT_EQ(rig.audio->opened.size(), 1u);
}

// update() returns false while nothing has ended and true when it dealt with an ended track. A
// selection moves on, here from 1 to 2 and then round to 0, while a zone's track without a
// selection starts over.
TEST(MusicPlayer, EndOfTrackAdvancesTheSelectionOrRepeatsTheZoneTrack) {
  Rig rig(3);
  rig.player->apply(JukeboxControl::PlayTrack, 1);
  EXPECT_FALSE(rig.player->update()) << "nothing ended yet";
  rig.end_track();
  EXPECT_TRUE(rig.player->update());
  EXPECT_EQ(rig.playing(), "assets/music/t002.mp3");
  rig.end_track();
  EXPECT_TRUE(rig.player->update());
  EXPECT_EQ(rig.playing(), "assets/music/t000.mp3") << "after the last comes the first";

  Rig zone(2);
  zone.player->set_zone("mistwood_start");
  zone.end_track();
  EXPECT_TRUE(zone.player->update());
  EXPECT_EQ(zone.playing(), kZoneTrack);
  // Repeating means opening the same file again, hence two equal entries.
  EXPECT_EQ(zone.audio->opened, (std::vector<std::string>{kZoneTrack, kZoneTrack}));
}

// Whether a track made a sound is judged by its position, not by its volume, so a muted track ends
// normally. The volume is set before any track exists and must still reach the one started later.
TEST(MusicPlayer, TracksStillAdvanceAtVolumeZero) {
  Rig rig(2);
  rig.player->set_volume_percent(0);
  rig.player->apply(JukeboxControl::PlayTrack, 0);
  EXPECT_EQ(rig.audio->current->volume, 0.0f);
  rig.end_track();
  EXPECT_TRUE(rig.player->update());
  EXPECT_EQ(rig.playing(), "assets/music/t001.mp3");
}

TEST(MusicPlayer, VolumeIsAPercentAtMostOneHundred) {
  Rig rig(1);
  rig.player->apply(JukeboxControl::PlayTrack, 0);
  rig.player->set_volume_percent(40);
  // 40 percent becomes the factor 0.4, which a float cannot hold exactly, hence the tolerant
  // comparison.
  EXPECT_FLOAT_EQ(rig.audio->current->volume, 0.4f);
  // Anything above 100 is cut to 100, so 250 gives the factor 1.0 and is also reported back as
  // 100.
  rig.player->set_volume_percent(250);
  EXPECT_EQ(rig.player->volume_percent(), 100);
  EXPECT_FLOAT_EQ(rig.audio->current->volume, 1.0f);
}

// A track that ends without its position ever moving decoded to nothing: one warning, and the
// same file is not reopened by every following iteration, nor by entering the same zone again.
TEST(MusicPlayer, TrackThatDecodesToNothingIsNotReopenedUntilTheZoneOrAControlChanges) {
  test::LogCapture log{std::string(kLogTarget)};
  Rig rig({kZoneTrack, "assets/music/b.mp3"});
  rig.player->set_zone("mistwood_start");
  rig.audio->current->finished = true;  // at position 0
  EXPECT_TRUE(rig.player->update());
  // These stand for the iterations that follow: with the failure remembered there is nothing left
  // to do, so each returns false.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(rig.player->update());
  // Entering the same zone is no change and must not lift the remembered failure.
  rig.player->set_zone("mistwood_start");
  EXPECT_EQ(rig.audio->opened.size(), 1u);
  EXPECT_EQ(rig.playing(), std::nullopt);
  const auto warnings = log.starting("warning could not start music");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("error=\"decode music track assets/music/Beneath_the_Leafy_Canopy.mp3\""),
            std::string::npos)
      << warnings[0];

  rig.player->apply(JukeboxControl::PlayTrack, 0);  // the player asks for it: try again
  EXPECT_EQ(rig.audio->opened.size(), 2u);
  // The same silent end again, but now the track is a selection. It advances to index 1 where the
  // zone's track simply fell silent.
  rig.audio->current->finished = true;
  rig.player->update();
  EXPECT_EQ(rig.playing(), "assets/music/b.mp3") << "the jukebox goes on to the next track";
  rig.player->set_zone("river_crossing");
  rig.player->set_zone("mistwood_start");  // a zone change: try again
  // The four openings are the zone's track, the same file through PlayTrack, b.mp3, and the zone's
  // track on coming back. The visit to river_crossing opens nothing.
  EXPECT_EQ(rig.audio->opened.size(), 4u);
  EXPECT_EQ(rig.playing(), kZoneTrack);
}

// At a track's end the jukebox goes on to the next track, and a track that ends without a sound
// or cannot be started is passed over the same way, one warning each.
TEST(MusicPlayer, JukeboxMovesPastTracksThatEndSilentOrCannotStart) {
  test::LogCapture log{std::string(kLogTarget)};
  Rig rig(5);
  // The two faults show at different moments. A silent track starts and becomes active, and its
  // end is seen by the next update(); an undecodable one fails while starting, so the same
  // update() goes straight on to the track after it.
  rig.audio->silent.insert("assets/music/t001.mp3");
  rig.audio->undecodable.insert("assets/music/t003.mp3");
  rig.player->apply(JukeboxControl::PlayTrack, 0);
  rig.end_track();
  EXPECT_TRUE(rig.player->update());
  EXPECT_EQ(rig.playing(), "assets/music/t001.mp3");
  EXPECT_TRUE(rig.player->update()) << "it ended at once, without a sound";
  EXPECT_EQ(rig.playing(), "assets/music/t002.mp3");
  EXPECT_EQ(rig.player->selection(), 2u);
  rig.end_track();
  // One call covers two steps: t003 fails to start and t004 is started in its place.
  EXPECT_TRUE(rig.player->update());
  EXPECT_EQ(rig.playing(), "assets/music/t004.mp3") << "the track that cannot start is passed over";
  EXPECT_EQ(rig.player->view().current, 4u);
  rig.end_track();
  EXPECT_TRUE(rig.player->update());
  EXPECT_EQ(rig.playing(), "assets/music/t000.mp3");
  // t003 does not appear, since a file that cannot be decoded never counts as opened. t001 does,
  // because it started and only then ended.
  EXPECT_EQ(rig.audio->opened, (std::vector<std::string>{"assets/music/t000.mp3", "assets/music/t001.mp3",
                                                         "assets/music/t002.mp3", "assets/music/t004.mp3",
                                                         "assets/music/t000.mp3"}));
  const auto warnings = log.starting("warning could not start music");
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("track=assets/music/t001.mp3"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("error=\"decode music track assets/music/t003.mp3\" track=assets/music/t003.mp3"),
            std::string::npos)
      << warnings[1];
}

// When every track of the catalogue fails in a row, the jukebox falls silent instead of trying
// them again every iteration, until the zone changes or a jukebox control is used.
TEST(MusicPlayer, ARoundOfTracksThatAllFailStopsUntilAskedAgain) {
  test::LogCapture log{std::string(kLogTarget)};
  Rig rig({"assets/music/a.mp3", "assets/music/b.mp3", "assets/music/c.mp3"});
  rig.audio->silent = {"assets/music/a.mp3", "assets/music/b.mp3"};
  rig.audio->missing.insert("assets/music/c.mp3");
  // Starting at b, the round takes three failures. The first update() sees b end silent, fails to
  // open c and wraps to a; the second sees a end silent, which makes three failures for three
  // tracks, so the player gives up.
  rig.player->apply(JukeboxControl::PlayTrack, 1);
  EXPECT_TRUE(rig.player->update());  // b ends silent, c cannot start, a plays
  EXPECT_EQ(rig.playing(), "assets/music/a.mp3");
  EXPECT_TRUE(rig.player->update());  // a ends silent: the round is over
  EXPECT_EQ(rig.playing(), std::nullopt);
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(rig.player->update());
  rig.player->set_zone(std::nullopt);  // the same zone (none) again
  // sync_playback() brings the output in line with what is wanted, but it is not a request and
  // must not begin a new round.
  rig.player->sync_playback();
  EXPECT_EQ(rig.audio->opened, (std::vector<std::string>{"assets/music/b.mp3", "assets/music/a.mp3"}));
  EXPECT_EQ(log.starting("warning could not start music").size(), 3u) << "one warning per failed track";

  // No track is active, so Next starts at index 0, which is a.mp3, the third file opened.
  rig.player->apply(JukeboxControl::Next);  // the player asks again
  EXPECT_EQ(rig.audio->opened.size(), 3u);
  EXPECT_EQ(rig.audio->opened.back(), "assets/music/a.mp3");

  // A zone change asks again too (a zone with music, which then plays).
  Rig zoned({"assets/music/a.mp3", kZoneTrack});
  zoned.audio->silent = {"assets/music/a.mp3", kZoneTrack};
  zoned.player->apply(JukeboxControl::PlayTrack, 0);
  // Two updates use up the round of two: the first passes from a.mp3 to the zone's track, the
  // second finds that one silent too.
  EXPECT_TRUE(zoned.player->update());
  EXPECT_TRUE(zoned.player->update());
  EXPECT_EQ(zoned.playing(), std::nullopt);
  zoned.audio->silent.clear();
  zoned.player->set_zone("mistwood_start");
  EXPECT_EQ(zoned.playing(), kZoneTrack);
}

TEST(MusicPlayer, FailedStartsWarnAndTryAgainOnTheNextChange) {
  test::LogCapture log{std::string(kLogTarget)};
  Rig rig({"assets/music/a.mp3", "assets/music/b.mp3"});
  rig.audio->undecodable.insert("assets/music/a.mp3");
  rig.player->apply(JukeboxControl::PlayTrack, 0);
  EXPECT_EQ(rig.playing(), std::nullopt);
  // A failed start keeps the selection where the control put it; the player does not move on to
  // b.mp3 within the same call.
  EXPECT_EQ(rig.player->selection(), 0u);
  EXPECT_EQ(rig.audio->outputs_opened, 0) << "the file is opened before the device";

  // The file of b.mp3 is fine here and the device is what fails, so the warning names the output
  // and not the file.
  rig.audio->no_device = true;
  rig.player->apply(JukeboxControl::PlayTrack, 1);
  EXPECT_EQ(rig.playing(), std::nullopt);

  rig.audio->no_device = false;
  rig.player->set_zone("mistwood_start");  // the zone's file is missing; the selection is gone
  // Missing only from here on, so the call above started the track without a warning. Leaving for
  // river_crossing lets it go, and coming back has to open it again, which gives the third
  // warning.
  rig.audio->missing.insert(kZoneTrack);
  rig.player->set_zone("river_crossing");
  rig.player->set_zone("mistwood_start");

  const auto warnings = log.starting("warning could not start music");
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("error=\"decode music track assets/music/a.mp3\" track=assets/music/a.mp3"),
            std::string::npos)
      << warnings[0];
  EXPECT_NE(warnings[1].find("error=\"open the default audio output\" track=assets/music/b.mp3"), std::string::npos)
      << warnings[1];
  EXPECT_NE(warnings[2].find("error=\"open music track assets/music/Beneath_the_Leafy_Canopy.mp3\""),
            std::string::npos)
      << warnings[2];
}

// stop() clears zone and selection and closes the output. With neither left to ask for music,
// update() and sync_playback() keep quiet, and only a new request opens the output again.
TEST(MusicPlayer, StopSilencesAndClosesTheOutputUntilAskedAgain) {
  Rig rig(2);
  rig.player->set_zone("mistwood_start");
  rig.player->apply(JukeboxControl::PlayTrack, 1);
  rig.player->stop();
  EXPECT_EQ(rig.playing(), std::nullopt);
  EXPECT_EQ(rig.player->zone(), std::nullopt);
  EXPECT_EQ(rig.player->selection(), std::nullopt);
  EXPECT_EQ(rig.audio->outputs_open, 0);
  EXPECT_FALSE(rig.player->update());
  rig.player->sync_playback();
  EXPECT_EQ(rig.playing(), std::nullopt);

  rig.player->apply(JukeboxControl::Next);
  EXPECT_EQ(rig.playing(), "assets/music/t000.mp3");
  EXPECT_EQ(rig.audio->outputs_opened, 2) << "the next track opens the output again";
}

// A fraction becomes seconds only through the track's measured length, so a seek without an active
// track or without a known length is dropped before it reaches the audio.
TEST(MusicPlayer, SeekingNeedsAMeasuredLengthInTheCatalogue) {
  Rig rig(2);
  rig.player->seek_to_fraction(0.5f);  // nothing plays
  rig.player->apply(JukeboxControl::PlayTrack, 1);
  rig.player->seek_to_fraction(0.5f);  // not measured yet
  EXPECT_TRUE(rig.audio->seeks.empty());

  // Fills the cell by hand, as a finished measurement would: track 1 lasts 200 seconds.
  rig.player->catalog().lengths()->set(1, 200);
  // The fraction is held between 0 and 1: 0.5 gives 100 seconds, -3 gives 0 and 7 gives 200.
  for (float f : {0.5f, -3.0f, 7.0f}) rig.player->seek_to_fraction(f);
  EXPECT_EQ(rig.audio->seeks, (std::vector<float>{100.0f, 0.0f, 200.0f}));

  // The zone's track is not in this catalogue: it has no length to seek in.
  rig.player->set_zone("mistwood_start");
  rig.player->seek_to_fraction(0.5f);
  EXPECT_EQ(rig.audio->seeks.size(), 3u);
}

TEST(MusicPlayer, RefusedSeekWarnsAndPlaybackGoesOn) {
  test::LogCapture log{std::string(kLogTarget)};
  Rig rig(1);
  // Without a length the seek would be dropped early. With 60 seconds, 0.25 asks the audio for
  // second 15, and the refusal comes from there.
  rig.player->catalog().lengths()->set(0, 60);
  rig.player->apply(JukeboxControl::PlayTrack, 0);
  rig.audio->seek_error = "not seekable";
  rig.player->seek_to_fraction(0.25f);
  EXPECT_EQ(rig.playing(), "assets/music/t000.mp3");
  const auto warnings = log.starting("warning could not seek music");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("error=\"seek music\" track=assets/music/t000.mp3"), std::string::npos) << warnings[0];
}

TEST(MusicPlayer, ViewShowsTheCatalogueTheActiveTrackAndItsPosition) {
  Rig rig({"assets/music/Night_Watch.mp3", "assets/music/Dawn.mp3"});
  // Nothing plays and no length is known yet, but the tracks are already listed, in the order
  // given and with underscores shown as spaces.
  EXPECT_EQ(rig.player->view(), (JukeboxView{std::nullopt, {{"Night Watch", std::nullopt}, {"Dawn", std::nullopt}}, 0,
                                             false}));
  rig.player->catalog().lengths()->set(1, 95);
  rig.player->apply(JukeboxControl::PlayTrack, 1);
  // Whole seconds are cut, not rounded: 61999 ms shows as 61.
  rig.audio->current->position = 61999ms;
  JukeboxView v = rig.player->view();
  EXPECT_EQ(v, (JukeboxView{1u, {{"Night Watch", std::nullopt}, {"Dawn", 95u}}, 61, true}));
  rig.player->apply(JukeboxControl::TogglePlay);
  // view_into refills a view that still holds older values, so every field that changed has to be
  // overwritten, the current index included when it goes back to none.
  rig.player->view_into(v);
  EXPECT_FALSE(v.playing);
  EXPECT_EQ(v.position_seconds, 61u);

  rig.player->set_zone("mistwood_start");  // plays a track outside the catalogue
  rig.player->view_into(v);
  // Playing without a current index is a valid state: the sound comes from a track the list does
  // not contain.
  EXPECT_EQ(v.current, std::nullopt);
  EXPECT_TRUE(v.playing);
}

}  // namespace
}  // namespace kestrove::music
