#pragma once
// Shared body of the message decoder fuzz targets: any byte sequence decodes to a message or an
// error, never a crash, an over-read or a large allocation; and a message that decodes encodes
// back to exactly the bytes it came from (the codec is symmetric and every value has one form).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "net/protocol/wire.hpp"

namespace kestrove::fuzz {

template <class M>
int decode_message(const std::uint8_t* data, std::size_t size) {
  const codec::ByteView input(data, size);
  auto message = protocol::decode<M>(input);
  if (!message) return 0;
  auto again = protocol::encode(*message);
  if (!again || again->size() != size || std::memcmp(again->data(), data, size) != 0) std::abort();
  return 0;
}

}  // namespace kestrove::fuzz
