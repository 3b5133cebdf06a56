// The zone edit decoder on arbitrary bytes: an edit or an error, never a crash; an edit that
// decodes encodes back to exactly the bytes it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/codec.hpp"
#include "net/protocol/messages.hpp"
#include "world/zone/zone_edit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove;
  if (size > protocol::MAX_MESSAGE_BYTES) return 0;
  auto edit = codec::decode<zone::ZoneEdit>(codec::ByteView(data, size));
  if (!edit) return 0;
  auto again = codec::encode(*edit, protocol::MAX_MESSAGE_BYTES);
  if (!again || again->size() != size || std::memcmp(again->data(), data, size) != 0) std::abort();
  return 0;
}
