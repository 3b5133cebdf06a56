/*
 * Pins down how a music folder becomes a catalogue: which files count as tracks, their order and
 * titles, how paths compare and how lengths are measured. load_from lists the folder at once and
 * leaves the measuring to a background thread, which reports through cells that can be written
 * once. A length is therefore unknown until its cell is filled, and stays unknown for a file that
 * cannot be measured. Code that needs the lengths of a loaded folder has to call
 * wait_for_durations() first.
 */
#include "client/music/track_catalog.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "server/log_capture.hpp"
#include "support/mp3_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::music {
namespace {

// Keeps the catalogue's order, so comparing the result checks the sorting as well as the choice of
// files.
std::vector<std::string> paths_of(const TrackCatalog& c) {
  std::vector<std::string> out;
  for (const auto& t : c.tracks()) out.push_back(t.path);
  return out;
}
std::vector<std::string> titles_of(const TrackCatalog& c) {
  std::vector<std::string> out;
  for (const auto& t : c.tracks()) out.push_back(t.title);
  return out;
}

// Only names whose last extension is three characters, "mp3" in any case, stay; upper-case names
// sort first; sub-folders are not entered.
TEST(TrackCatalog, KeepsMp3FilesSortedByPath) {
  test::TempDir dir;
  for (const char* name : {"b.mp3", "A.MP3", "notes.txt", "c.mp3.bak", "d.mp", "e.mp3x", "f.Mp3", "sub/g.mp3"}) {
    // The content "x" is no MP3 data: files are chosen by name alone, and one that cannot be
    // measured still stays in the list.
    dir.write(std::string("music/") + name, "x");
  }
  const std::string folder = dir.path("music");
  TrackCatalog c = TrackCatalog::load_from(folder);
  EXPECT_EQ(paths_of(c), (std::vector<std::string>{folder + "/A.MP3", folder + "/b.mp3", folder + "/f.Mp3"}));
  EXPECT_EQ(titles_of(c), (std::vector<std::string>{"A", "b", "f"}));
}

TEST(TrackCatalog, FolderThatCannotBeListedGivesAnEmptyCatalogueAndAWarning) {
  test::LogCapture log{std::string(kLogTarget)};
  test::TempDir dir;
  // Nothing has created this folder. The failure is logged once and the caller gets a usable
  // catalogue of size 0.
  TrackCatalog c = TrackCatalog::load_from(dir.path("music"));
  EXPECT_EQ(c.size(), 0u);
  const auto lines = log.starting("warning could not list the music tracks");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("error=\"read " + dir.path("music") + "\""), std::string::npos) << lines[0];
}

TEST(TrackCatalog, TitlesComeFromFileNames) {
  // The last extension goes, underscores turn into spaces and those at the ends are trimmed.
  // ".mp3" counts as a name without an extension, a trailing slash leaves the folder's name, and
  // the byte ff, which is invalid in UTF-8, becomes the replacement character ef bf bd.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"assets/music/Beneath_the_Leafy_Canopy.mp3", "Beneath the Leafy Canopy"},
      {"assets/music/__Night_Watch__.mp3", "Night Watch"},
      {"assets/music/live.at.dawn.mp3", "live.at.dawn"},
      {"assets/music/.mp3", ".mp3"},
      {"assets/music/", "music"},
      {"", ""},
      {"assets/music/caf\xff.mp3", "caf\xef\xbf\xbd"},
  };
  for (const auto& [p, title] : cases) EXPECT_EQ(title_from_path(p), title) << p;
}

TEST(TrackCatalog, PathsCompareByComponent) {
  EXPECT_TRUE(same_path("assets/music/a.mp3", "assets//music/a.mp3"));
  EXPECT_FALSE(same_path("assets/music/a.mp3", "assets/music/A.mp3"));
  // Case is not folded: "Z" is 5A and "a" is 61, so upper case comes first.
  EXPECT_TRUE(path_less("assets/music/Z.mp3", "assets/music/a.mp3"));
  // Comparing whole strings would give the opposite order, since "." (2E) comes before "/" (2F).
  EXPECT_TRUE(path_less("assets/music/a/z.mp3", "assets/music/a.mp3")) << "the component \"a\" before \"a.mp3\"";

  TrackCatalog c = TrackCatalog::from_paths({"assets/music/a.mp3", "assets/music/b.mp3"});
  EXPECT_EQ(c.index_of("assets//music/b.mp3"), 1u);
  EXPECT_EQ(c.index_of("assets/music/c.mp3"), std::nullopt);
}

TEST(TrackCatalog, LengthCellsAreWrittenOnce) {
  DurationCells cells(2);
  EXPECT_EQ(cells.get(0), std::nullopt);
  // Both 0 and 4294967295 are lengths a cell must hold, so neither can double as the mark for "not
  // measured yet".
  EXPECT_TRUE(cells.set(0, 0));
  EXPECT_EQ(cells.get(0), 0u) << "a measured length of 0 is a length";
  EXPECT_FALSE(cells.set(0, 7));
  EXPECT_EQ(cells.get(0), 0u);
  EXPECT_TRUE(cells.set(1, 4294967295u));
  EXPECT_EQ(cells.get(1), 4294967295u);
  // Index 2 is one past the two cells: the write is refused and the read finds nothing.
  EXPECT_FALSE(cells.set(2, 1));
  EXPECT_EQ(cells.get(2), std::nullopt);
}

TEST(TrackCatalog, WholeSecondsRoundDownAndRefuseAFormatWithoutChannelsOrRate) {
  struct Case {
    std::uint64_t samples;
    std::uint32_t channels, rate;
    std::optional<std::uint32_t> seconds;
  };
  // Samples are counted over all channels. 88200 in stereo are 44100 frames, one second at 44100
  // Hz; one sample fewer gives 0. 5291999 samples are 2645999 frames, one short of a minute, so
  // 59. The largest count is capped at the 32-bit maximum, and zero channels or a zero rate is an
  // error instead of a division by zero.
  const Case cases[] = {
      {88200, 2, 44100, 1}, {88199, 2, 44100, 0},  {22050, 1, 22050, 1}, {0, 2, 44100, 0},
      {5291999, 2, 44100, 59}, {88200, 0, 44100, std::nullopt}, {88200, 2, 0, std::nullopt},
      {~std::uint64_t{0}, 1, 1, 4294967295u},
  };
  for (const auto& c : cases) {
    auto r = whole_seconds(c.samples, c.channels, c.rate, "x.mp3");
    if (c.seconds) {
      ASSERT_TRUE(r) << c.samples << " " << r.error().chain();
      EXPECT_EQ(*r, *c.seconds) << c.samples;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "decode x.mp3");
    }
  }
}

TEST(TrackCatalog, MeasuresRealFilesExactly) {
  EXPECT_EQ(measure_duration_seconds(test::Mp3Fixtures::tone_1s()), 1u) << "44100 frames exactly, not 44099";
  EXPECT_EQ(measure_duration_seconds(test::Mp3Fixtures::mono_22k()), 1u);
  // A file without sound has the length 0, which is a result and not an error.
  EXPECT_EQ(measure_duration_seconds(test::Mp3Fixtures::no_sound()), 0u);

  // A damaged file gives no partial length. The error names the step that failed, "decode" here
  // and "open" for the missing file below.
  auto truncated = measure_duration_seconds(test::Mp3Fixtures::truncated());
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().display(), "decode " + test::Mp3Fixtures::truncated());
  test::TempDir dir;
  auto missing = measure_duration_seconds(dir.file("gone.mp3"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "open " + dir.file("gone.mp3"));
}

TEST(TrackCatalog, BackgroundThreadFillsTheCellsItCanMeasure) {
  test::LogCapture log{std::string(kLogTarget)};
  test::TempDir dir;
  const std::string folder = dir.path("music");
  std::filesystem::create_directories(folder);
  // The prefixes fix the sorted order, so cells 0, 1 and 2 belong to the tone, the cut file and
  // the mono file.
  std::filesystem::copy_file(test::Mp3Fixtures::tone_1s(), folder + "/a_tone.mp3");
  std::filesystem::copy_file(test::Mp3Fixtures::truncated(), folder + "/b_cut.mp3");
  std::filesystem::copy_file(test::Mp3Fixtures::mono_22k(), folder + "/c_mono.mp3");
  TrackCatalog c = TrackCatalog::load_from(folder);
  // Without this wait the cells might still be empty when they are read.
  c.wait_for_durations();
  EXPECT_EQ(c.length_seconds(0), 1u);
  // The failure in the middle leaves only its own cell empty; the thread goes on to the third
  // file.
  EXPECT_EQ(c.length_seconds(1), std::nullopt);
  EXPECT_EQ(c.length_seconds(2), 1u);
  const auto lines = log.starting("debug no track length");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("error=\"decode " + folder + "/b_cut.mp3\" path=" + folder + "/b_cut.mp3"),
            std::string::npos)
      << lines[0];
}

// More tracks than one byte can count; dropping the catalogue stops and joins its thread.
TEST(TrackCatalog, HoldsThreeHundredTracks) {
  const std::string folder = test::Mp3Fixtures::folder_of_copies(300);
  // Nothing waits for the lengths here, so the catalogue may be destroyed while its thread is
  // still measuring.
  TrackCatalog c = TrackCatalog::load_from(folder);
  ASSERT_EQ(c.size(), 300u);
  EXPECT_EQ(c.tracks()[299].title, "track299");
  EXPECT_EQ(c.index_of(folder + "/track300.mp3"), std::nullopt);
  EXPECT_EQ(c.index_of(folder + "/track299.mp3"), 299u);
}

}  // namespace
}  // namespace kestrove::music
