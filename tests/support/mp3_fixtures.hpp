#pragma once
// MP3 files made at test time with sox and lame (Debian's sox, libsox-fmt-mp3 and lame), so no
// audio is committed for the tests. Each fixture is written once per process into a temporary
// folder that lives as long as the process.
//
//   tone_1s      1.000 s, 44.1 kHz stereo, 440 Hz at half scale, 128 kbps CBR: exactly 44100
//                frames (the LAME header carries delay and padding)
//   mono_22k     1.000 s, 22.05 kHz mono, 64 kbps
//   truncated    the first 300 bytes of tone_1s: the header survives, no frame does
//   no_sound     a LAME file made from an empty WAV: it opens and decodes to nothing
//   long_5min    300 s, 44.1 kHz stereo, 128 kbps (the benchmarks)

#include <string>
#include <vector>

namespace kestrove::test {

struct Mp3Fixtures {
  // Paths of the generated files (made on first use); throws std::runtime_error when sox or lame
  // fails.
  static const std::string& tone_1s();
  static const std::string& mono_22k();
  static const std::string& truncated();
  static const std::string& no_sound();
  static const std::string& long_5min();
  // A fresh folder holding `count` copies of a short tune named "track000.mp3" ... ; removed with
  // the process's fixture folder.
  static std::string folder_of_copies(std::size_t count);
};

}  // namespace kestrove::test
