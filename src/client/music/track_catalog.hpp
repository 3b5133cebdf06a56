#pragma once
// The music tracks found at start-up: every MP3 file directly in "assets/music", sorted by path,
// each with a title made from its file name and a length that the "music-durations" thread
// measures in the background. The list never changes after loading; only the length cells fill
// in, each at most once.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.hpp"

namespace kestrove::music {

inline constexpr std::string_view kLogTarget = "kestrove_online::audio";
// The music folder below the working directory.
inline constexpr std::string_view kMusicFolder = "assets/music";
// The background thread's name (Linux keeps 15 bytes).
inline constexpr std::string_view kDurationThreadName = "music-durations";

struct CatalogTrack {
  std::string path;
  std::string title;
  friend bool operator==(const CatalogTrack&, const CatalogTrack&) = default;
};

// A fixed number of write-once cells holding track lengths in whole seconds, shared by the
// catalogue (which reads them on the event loop) and the measuring thread (which writes each at
// most once). A cell is one atomic word: empty, or set with its value, so reading never waits.
class DurationCells {
 public:
  explicit DurationCells(std::size_t count);
  std::size_t size() const { return count_; }
  // The length, once measured.
  std::optional<std::uint32_t> get(std::size_t index) const;
  // Stores the length when the cell is still empty; false (nothing changed) when it was set
  // already or the index is out of range.
  bool set(std::size_t index, std::uint32_t seconds);

 private:
  std::size_t count_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> cells_;
};

// The file name without its last extension, "_" turned into spaces, white space trimmed:
// "assets/music/Beneath_the_Leafy_Canopy.mp3" gives "Beneath the Leafy Canopy". Bytes that are
// not UTF-8 are replaced. A path without a file name gives "".
std::string title_from_path(std::string_view path);

// Whole seconds of a track: samples over (channels x sample rate), rounded down. A decoder that
// reports 0 channels or 0 Hz fails under "decode {}" with the path rather than dividing by zero.
Result<std::uint32_t> whole_seconds(std::uint64_t samples, std::uint32_t channels, std::uint32_t sample_rate,
                                    std::string_view path);

// Decodes the whole file once and gives its length in whole seconds. Errors: "open {}" and
// "decode {}" with the path.
Result<std::uint32_t> measure_duration_seconds(const std::string& path, std::stop_token stop = {});

// Paths compared component by component ("a//b" and "a/b" are the same file), components in
// byte order, so upper-case names sort before lower-case ones.
bool same_path(std::string_view a, std::string_view b);
bool path_less(std::string_view a, std::string_view b);

class TrackCatalog {
 public:
  // An empty catalogue.
  TrackCatalog();
  // The tracks of "assets/music" below the working directory, lengths being measured. Never
  // fails: a folder that cannot be listed gives an empty catalogue and the warning "could not
  // list the music tracks".
  static TrackCatalog load();
  // The same for another folder.
  static TrackCatalog load_from(const std::string& folder);
  // One track per path, in the order given, with empty length cells; nothing is measured.
  static TrackCatalog from_paths(std::vector<std::string> paths);

  TrackCatalog(TrackCatalog&&) noexcept;
  TrackCatalog& operator=(TrackCatalog&&) noexcept;
  // Asks a running measurement to stop and waits for it (at most one file's frame).
  ~TrackCatalog();

  const std::vector<CatalogTrack>& tracks() const { return tracks_; }
  std::size_t size() const { return tracks_.size(); }
  std::optional<std::size_t> index_of(std::string_view path) const;
  std::optional<std::uint32_t> length_seconds(std::size_t index) const;
  // The length cells, shared with the measuring thread.
  const std::shared_ptr<DurationCells>& lengths() const { return lengths_; }

  // Starts the "music-durations" thread over this catalogue's paths and cells. A thread that
  // cannot be started is logged ("could not start measuring music track lengths"); the lengths
  // then stay empty.
  void measure_durations_in_background();
  // Waits until the measuring thread has gone through every track (tests and benchmarks).
  void wait_for_durations();

 private:
  std::vector<CatalogTrack> tracks_;
  std::shared_ptr<DurationCells> lengths_;
  std::jthread measuring_;
};

}  // namespace kestrove::music
