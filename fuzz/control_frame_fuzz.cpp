// The control-frame reader over a stream holding arbitrary bytes. The first byte picks the
// direction (even: client messages, odd: server messages); the rest is the stream. Frames are
// read until the first error; every message read is written again with write_control, and the
// bytes written must equal the frames consumed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/protocol/control_stream.hpp"
#include "support/memory_stream.hpp"

namespace {

template <class M>
void read_frames(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove;
  test::MemoryStream in(codec::Bytes(data, data + size));
  test::MemoryStream out;
  std::size_t consumed = 0;
  for (;;) {
    auto message = protocol::read_control<M>(in).get();
    if (!message) break;
    consumed = in.read_position();
    if (!protocol::write_control(out, *message).get()) std::abort();
  }
  if (out.content().size() != consumed) std::abort();
  if (consumed > 0 && std::memcmp(out.content().data(), data, consumed) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    read_frames<kestrove::protocol::ClientControlMessage>(data + 1, size - 1);
  } else {
    read_frames<kestrove::protocol::ServerControlMessage>(data + 1, size - 1);
  }
  return 0;
}
