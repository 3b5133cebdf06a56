#pragma once
// The starting zone's music: a short looping tune synthesised here and encoded as MP3 with
// Debian's `lame` (3.100). The samples come from plain IEEE arithmetic (no maths library), and
// lame writes the same bytes for the same samples and options, so regenerating gives an
// identical file on every machine with that lame; another lame version would change the bytes.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace kestrove::tools {

// Where the tune goes below "assets": the file the zone "mistwood_start" plays.
inline constexpr const char* kSampleMusicPath = "music/Beneath_the_Leafy_Canopy.mp3";
// Mono at 44.1 kHz: the rate whose LAME header gives an exact length.
inline constexpr std::uint32_t kSampleMusicRate = 44100;

// The tune as 16-bit mono samples.
std::vector<std::int16_t> sample_music_pcm();
// The samples as a RIFF WAVE file.
std::string wav_file(const std::vector<std::int16_t>& samples, std::uint32_t rate);
// The tune encoded by lame. Error: "encode the sample music with lame" over what failed.
Result<std::string> sample_music_mp3();

}  // namespace kestrove::tools
