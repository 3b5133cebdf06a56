/*
 * Builds the track list from a folder and fills in the track lengths on a background thread.
 * load_from lists the folder, sorts the paths, passes them to from_paths and starts the measuring
 * thread if there is at least one track. A track and its length cell share one index, so the order
 * has to be settled before the cells are made. The thread works on its own copy of the paths and
 * shares ownership of the cells, which lets the catalogue be moved while it runs. Readers get a
 * length through length_seconds as soon as its cell is set.
 */
#include "client/music/track_catalog.hpp"

#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "platform/audio/audio.hpp"

namespace kestrove::music {

namespace {

// A set cell holds this bit above the 32-bit length; an empty cell is 0.
constexpr std::uint64_t kCellSet = std::uint64_t{1} << 32;

// Folds only ASCII letters, so the answer does not depend on the locale: "a.MP3" matches and
// "a.mpeg" does not. The size test comes first because the last line indexes three characters.
bool is_mp3_name(std::string_view name) {
  const auto ext = path::extension(name);
  if (!ext || ext->size() != 3) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower((*ext)[0]) == 'm' && lower((*ext)[1]) == 'p' && lower((*ext)[2]) == '3';
}

// Normal components only: a leading "." or a root take part as themselves.
std::vector<path::Component> parts(std::string_view p) { return path::components(p); }

}  // namespace

// ---- Length cells -------------------------------------------------------------------------------

DurationCells::DurationCells(std::size_t count)
    : count_(count), cells_(std::make_unique<std::atomic<std::uint64_t>[]>(count)) {
  // Relaxed order is enough because no other thread can reach the cells before the constructor
  // returns.
  for (std::size_t i = 0; i < count; ++i) cells_[i].store(0, std::memory_order_relaxed);
}

std::optional<std::uint32_t> DurationCells::get(std::size_t index) const {
  if (index >= count_) return std::nullopt;
  const std::uint64_t v = cells_[index].load(std::memory_order_acquire);
  if ((v & kCellSet) == 0) return std::nullopt;
  // The cast drops the set bit and keeps the low 32 bits. A measured length of 0 is stored as the
  // bit alone, so it reads as 0 and not as an empty cell.
  return static_cast<std::uint32_t>(v);
}

bool DurationCells::set(std::size_t index, std::uint32_t seconds) {
  if (index >= count_) return false;
  std::uint64_t empty = 0;
  // The exchange succeeds only while the cell is 0, so the first writer wins and a later value is
  // refused. 185 seconds is stored as 0x1000000B9.
  return cells_[index].compare_exchange_strong(empty, kCellSet | seconds, std::memory_order_acq_rel);
}

// ---- Titles, lengths, paths ---------------------------------------------------------------------

std::string title_from_path(std::string_view p) {
  const auto stem = path::file_stem(p);
  if (!stem) return {};
  std::string title = text::to_utf8_lossy(*stem);
  // Underscores are replaced before trimming so that those at the ends go too: "_Intro_.mp3" gives
  // "Intro".
  std::replace(title.begin(), title.end(), '_', ' ');
  return std::string(text::trim(title));
}

Result<std::uint32_t> whole_seconds(std::uint64_t samples, std::uint32_t channels, std::uint32_t sample_rate,
                                    std::string_view p) {
  if (channels == 0 || sample_rate == 0) {
    return fail(Error::format("the decoder reports {} channels at {} Hz", channels, sample_rate)
                    .context(fmt::format("decode {}", p)));
  }
  // Widened before multiplying so the product cannot wrap at 32 bits. Two channels at 44100 Hz
  // make 88200 samples per second, so 1000000 samples give 11 seconds.
  const std::uint64_t per_second = std::uint64_t{channels} * sample_rate;
  // Capped before the cast, because a larger quotient would otherwise wrap to a short length.
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(samples / per_second, std::numeric_limits<std::uint32_t>::max()));
}

Result<std::uint32_t> measure_duration_seconds(const std::string& p, std::stop_token stop) {
  const audio::SampleCount count = KS_TRY(audio::count_samples(p, std::move(stop)));
  return whole_seconds(count.samples, count.channels, count.sample_rate, p);
}

bool same_path(std::string_view a, std::string_view b) { return parts(a) == parts(b); }

// The kind of a component decides before its text, and a path that is a prefix of another sorts
// first: "a/b" comes before "a/b/c".
bool path_less(std::string_view a, std::string_view b) {
  const auto pa = parts(a);
  const auto pb = parts(b);
  return std::lexicographical_compare(pa.begin(), pa.end(), pb.begin(), pb.end(),
                                      [](const path::Component& x, const path::Component& y) {
                                        if (x.kind != y.kind) return x.kind < y.kind;
                                        return x.text < y.text;
                                      });
}

// ---- Catalogue ----------------------------------------------------------------------------------

TrackCatalog::TrackCatalog() : lengths_(std::make_shared<DurationCells>(0)) {}
// The source is left with a null lengths_, so length_seconds must not be called on it until it is
// assigned a new catalogue.
TrackCatalog::TrackCatalog(TrackCatalog&&) noexcept = default;
// Replacing a catalogue that is still measuring blocks: assigning to the jthread first asks the
// old thread to stop and joins it.
TrackCatalog& TrackCatalog::operator=(TrackCatalog&&) noexcept = default;
TrackCatalog::~TrackCatalog() = default;  // std::jthread asks the thread to stop, then joins it

TrackCatalog TrackCatalog::load() { return load_from(std::string(kMusicFolder)); }

TrackCatalog TrackCatalog::load_from(const std::string& folder) {
  std::vector<std::string> paths;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) {
    const Error e = Error(file::os_error_text(ec.value())).context(fmt::format("read {}", folder));
    log::warn(kLogTarget, "could not list the music tracks", {{"error", e.display()}});
    return TrackCatalog();
  }
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;  // an entry that cannot be read ends the listing's readable part
    const std::string name = it->path().filename().string();
    if (is_mp3_name(name)) paths.push_back(folder + "/" + name);
  }
  // Directory iteration has no specified order; sorting gives the same indices on each start for
  // the same files.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) { return path_less(a, b); });
  TrackCatalog catalog = from_paths(std::move(paths));
  if (catalog.size() > 0) catalog.measure_durations_in_background();
  return catalog;
}

TrackCatalog TrackCatalog::from_paths(std::vector<std::string> paths) {
  TrackCatalog catalog;
  catalog.lengths_ = std::make_shared<DurationCells>(paths.size());
  catalog.tracks_.reserve(paths.size());
  for (auto& p : paths) {
    // The title has to be made before the path is moved from on the next line.
    std::string title = title_from_path(p);
    catalog.tracks_.push_back({std::move(p), std::move(title)});
  }
  return catalog;
}

// Searches in list order with same_path, so "assets//music/a.mp3" finds "assets/music/a.mp3", and
// the first of two equal paths wins.
std::optional<std::size_t> TrackCatalog::index_of(std::string_view p) const {
  for (std::size_t i = 0; i < tracks_.size(); ++i) {
    if (same_path(tracks_[i].path, p)) return i;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> TrackCatalog::length_seconds(std::size_t index) const { return lengths_->get(index); }

void TrackCatalog::measure_durations_in_background() {
  // A thread that has finished but was not joined is still joinable, so a repeated call does
  // nothing until wait_for_durations has joined it.
  if (measuring_.joinable()) return;
  std::vector<std::string> paths;
  paths.reserve(tracks_.size());
  for (const auto& t : tracks_) paths.push_back(t.path);
  try {
    // The captures hold nothing that points into the catalogue, which may be moved during the run.
    measuring_ = std::jthread([paths = std::move(paths), cells = lengths_](std::stop_token stop) {
      for (std::size_t i = 0; i < paths.size() && !stop.stop_requested(); ++i) {
        auto seconds = measure_duration_seconds(paths[i], stop);
        if (seconds) {
          cells->set(i, *seconds);
        } else if (!stop.stop_requested()) {
          log::debug(kLogTarget, "no track length", {{"error", seconds.error().display()}, {"path", paths[i]}});
        }
      }
    });
  } catch (const std::system_error& e) {
    log::warn(kLogTarget, "could not start measuring music track lengths", {{"error", std::string(e.what())}});
    return;
  }
  // A name is a nicety: a refusal is ignored.
  (void)::pthread_setname_np(measuring_.native_handle(), std::string(kDurationThreadName).c_str());
}

void TrackCatalog::wait_for_durations() {
  if (measuring_.joinable()) measuring_.join();
}

}  // namespace kestrove::music
