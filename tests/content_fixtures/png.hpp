#pragma once
// Writes small PNG files for tests: any channel count (grey, grey + alpha, RGB, RGBA) at 8 or 16
// bits, the image data stored uncompressed inside its zlib stream.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::test {

namespace png_detail {

inline std::uint32_t crc32(const std::string& bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

inline void be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

inline void chunk(std::string& out, const char* type, const std::string& data) {
  be32(out, static_cast<std::uint32_t>(data.size()));
  const std::string body = std::string(type, 4) + data;
  out += body;
  be32(out, crc32(body));
}

}  // namespace png_detail

// `samples` holds width x height x channels values, row by row; with 8 bits only the low byte of
// each is written. Channels: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA.
inline std::string png(std::uint32_t width, std::uint32_t height, int channels, int bits,
                       const std::vector<std::uint16_t>& samples) {
  using namespace png_detail;
  static constexpr std::uint8_t kColorType[] = {0, 0, 4, 2, 6};
  std::string raw;
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw += '\0';  // no filter
    for (std::uint32_t x = 0; x < width * static_cast<std::uint32_t>(channels); ++x) {
      const std::uint16_t v = samples[at++];
      if (bits == 16) raw += static_cast<char>(v >> 8);
      raw += static_cast<char>(v & 0xFF);
    }
  }
  std::string z = "\x78\x01";
  for (std::size_t off = 0; off < raw.size() || off == 0; off += 65535) {
    const std::size_t n = std::min<std::size_t>(65535, raw.size() - off);
    z += static_cast<char>(off + n >= raw.size() ? 1 : 0);
    z += static_cast<char>(n & 0xFF);
    z += static_cast<char>(n >> 8);
    z += static_cast<char>(~n & 0xFF);
    z += static_cast<char>((~n >> 8) & 0xFF);
    z += raw.substr(off, n);
    if (raw.empty()) break;
  }
  std::uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);

  std::string ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr += static_cast<char>(bits);
  ihdr += static_cast<char>(kColorType[channels]);
  ihdr += std::string(3, '\0');
  std::string out = "\x89PNG\r\n\x1a\n";
  chunk(out, "IHDR", ihdr);
  chunk(out, "IDAT", z);
  chunk(out, "IEND", "");
  return out;
}

}  // namespace kestrove::test
