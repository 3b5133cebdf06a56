// Writes the seed corpora of the wire protocol's fuzz targets: valid encodings of the sample
// messages of every variant. Usage: protocol_fuzz_seeds <fuzz/corpus folder>
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/protocol/control_stream.hpp"
#include "net/protocol/wire.hpp"
#include "support/glade_zone.hpp"
#include "support/memory_stream.hpp"
#include "core/json.hpp"
#include "support/sample_messages.hpp"
#include "support/sample_zone.hpp"

namespace {

using namespace kestrove;
namespace fs = std::filesystem;

bool write_file(const fs::path& path, const codec::Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// One file per sample, named seed-00, seed-01, ...; stale seeds of the folder are removed.
template <class Encode, class T>
bool write_corpus(const fs::path& dir, const std::vector<T>& samples, Encode&& encode_one) {
  fs::create_directories(dir);
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind("seed-", 0) == 0) fs::remove(entry.path());
  }
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::string name = fmt::format("seed-{:02}", i);
    auto bytes = encode_one(samples[i]);
    if (!bytes || !write_file(dir / name, *bytes)) {
      std::fprintf(stderr, "could not write %s\n", (dir / name).c_str());
      return false;
    }
  }
  return true;
}

// A stream of every sample's frame, after the byte that picks the direction.
template <class M>
Result<codec::Bytes> frames(std::uint8_t direction, const std::vector<M>& messages) {
  test::MemoryStream s(codec::Bytes{direction});
  for (const auto& m : messages) KS_CHECK(protocol::write_control(s, m).get());
  return s.content();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <fuzz/corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  auto encode_message = [](const auto& m) { return protocol::encode(m); };
  const auto client = test::sample_client_control_messages();
  const auto server = test::sample_server_control_messages();
  bool ok = write_corpus(root / "client_control_message", client, encode_message) &&
            write_corpus(root / "server_control_message", server, encode_message) &&
            write_corpus(root / "client_datagram", test::sample_client_datagrams(), encode_message) &&
            write_corpus(root / "server_datagram", test::sample_server_datagrams(), encode_message) &&
            write_corpus(root / "zone_edit", test::sample_zone_edits(),
                         [](const zone::ZoneEdit& e) { return codec::encode(e, protocol::MAX_MESSAGE_BYTES); });
  // Control streams: all frames of one direction together, and a few frames alone.
  constexpr std::size_t kSingleFrames = 4;
  std::vector<codec::Bytes> streams{frames(0, client).value(), frames(1, server).value()};
  for (std::size_t i = 0; i < kSingleFrames; ++i) {
    streams.push_back(frames(0, std::vector{client[i]}).value());
    streams.push_back(frames(1, std::vector{server[i]}).value());
  }
  ok = ok && write_corpus(root / "control_frame", streams, [](const codec::Bytes& b) { return Result<codec::Bytes>(b); });
  // Joined zone snapshots: the compact JSON of small valid zones, the glade among them with its
  // placed models, house and lighting (the shipped village is too large a seed).
  std::vector<zone::ZoneDefinition> zones{test::sample_zone(), test::sample_zone(5, 4, "stone-path"), test::glade_zone()};
  zones[1].scene_origin = std::array<float, 2>{-3.5f, 8.0f};
  zones[1].environment.fog.density = 0.05f;
  ok = ok && write_corpus(root / "zone_snapshot", zones, [](const zone::ZoneDefinition& z) {
         json::Writer w(json::Layout::Compact);
         z.serialize(w);
         return Result<codec::Bytes>(codec::Bytes(w.buffer().begin(), w.buffer().end()));
       });
  return ok ? 0 : 1;
}
