/*
 * Makes small MP3 files by running sox and then lame, and remembers the path of each under its
 * name, so a later request returns the stored path without encoding again. One process-wide store
 * holds the paths, the temporary folder and the mutex that guards them. The lock is held while the
 * tools run, so threads asking at the same time wait rather than encode twice.
 */
#include "support/mp3_fixtures.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/process.hpp"
#include "support/temp_dir.hpp"

namespace kestrove::test {

namespace {

struct Store {
  std::mutex mutex;
  TempDir dir;
  // Fixture name to file path. Callers keep references to these strings, which later insertions
  // into a std::map leave valid; entries must not be erased or overwritten.
  std::map<std::string, std::string> made;
  int folders = 0;
};

Store& store() {
  static Store s;
  return s;
}

void must(const std::vector<std::string>& argv) {
  if (process::run_quietly(argv) != 0) throw std::runtime_error("could not make an MP3 fixture with " + argv[0]);
}

// sox synthesises a WAV of that rate and channel count with the given effects; lame encodes it
// at that bit rate.
std::string encode(Store& s, const std::string& name, const char* rate, const char* channels,
                   const std::vector<std::string>& effects, const char* kbps) {
  const std::string wav = s.dir.file(name + ".wav");
  const std::string mp3 = s.dir.file(name + ".mp3");
  std::vector<std::string> sox{"sox", "-n", "-r", rate, "-c", channels, wav};
  sox.insert(sox.end(), effects.begin(), effects.end());
  // Throws if sox fails; nothing has been recorded by then, so the next request tries again.
  must(sox);
  must({"lame", "--quiet", "-b", kbps, wav, mp3});
  std::filesystem::remove(wav);
  return mp3;
}

const std::string& fixture(const std::string& name) {
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (auto it = s.made.find(name); it != s.made.end()) return it->second;
  std::string path;
  if (name == "tone_1s") {
    path = encode(s, name, "44100", "2", {"synth", "1.0", "sine", "440", "vol", "0.5"}, "128");
  } else if (name == "mono_22k") {
    path = encode(s, name, "22050", "1", {"synth", "1.0", "sine", "440", "vol", "0.5"}, "64");
  } else if (name == "no_sound") {
    // Trimming to a length of zero leaves a WAV with a header but no samples.
    path = encode(s, name, "44100", "2", {"trim", "0", "0"}, "128");
  } else if (name == "long_5min") {
    path = encode(s, name, "44100", "2", {"synth", "300", "sine", "440", "vol", "0.5"}, "128");
  } else if (name == "short") {
    path = encode(s, name, "44100", "2", {"synth", "0.1", "sine", "660", "vol", "0.5"}, "128");
  } else {
    throw std::runtime_error("unknown MP3 fixture " + name);
  }
  return s.made.emplace(name, std::move(path)).first->second;
}

}  // namespace

const std::string& Mp3Fixtures::tone_1s() { return fixture("tone_1s"); }
const std::string& Mp3Fixtures::mono_22k() { return fixture("mono_22k"); }
const std::string& Mp3Fixtures::no_sound() { return fixture("no_sound"); }
const std::string& Mp3Fixtures::long_5min() { return fixture("long_5min"); }

const std::string& Mp3Fixtures::truncated() {
  // Fetched before locking: fixture() takes the same non-recursive mutex, so calling it under the
  // lock would deadlock.
  const std::string& tone = tone_1s();
  Store& s = store();
  std::lock_guard lock(s.mutex);
  if (auto it = s.made.find("truncated"); it != s.made.end()) return it->second;
  std::ifstream in(tone, std::ios::binary);
  std::string head(300, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  const std::string path = s.dir.write("truncated.mp3", head);
  return s.made.emplace("truncated", path).first->second;
}

std::string Mp3Fixtures::folder_of_copies(std::size_t count) {
  const std::string source = fixture("short");
  Store& s = store();
  std::lock_guard lock(s.mutex);
  // The counter gives each call its own folder: copies0, then copies1.
  const std::string folder = s.dir.file("copies" + std::to_string(s.folders++));
  std::filesystem::create_directories(folder);
  for (std::size_t i = 0; i < count; ++i) {
    // Large enough for any count: 5 letters, up to 20 digits, ".mp3" and the terminator make 30
    // bytes.
    char name[32];
    std::snprintf(name, sizeof name, "track%03zu.mp3", i);
    // Links, not copies, so every track shares the one encoded file.
    std::filesystem::create_symlink(source, std::filesystem::path(folder) / name);
  }
  return folder;
}

}  // namespace kestrove::test
