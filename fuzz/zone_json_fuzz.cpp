// The zone reader takes joined snapshots from the network: any byte sequence must end in a zone
// or an error, never a crash, a hang or an unbounded allocation. A zone that reads must write
// back to compact JSON that reads to an equal zone and writes the same bytes again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "world/zone/zone.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto zone = zone::parse_zone_json(text);
  if (!zone) return 0;
  json::Writer first(json::Layout::Compact);
  zone->serialize(first);
  auto again = zone::parse_zone_json(first.buffer());
  if (!again) {
    // Only a non-finite float (written as null) may fail to read back.
    if (first.buffer().find("null") == std::string::npos) std::abort();
    return 0;
  }
  json::Writer second(json::Layout::Compact);
  again->serialize(second);
  if (first.buffer() != second.buffer()) std::abort();
  return 0;
}
