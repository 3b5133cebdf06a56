#include "core/json.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {

namespace {

// Bytes a zone takes in the given layout, closely enough that writing it allocates once.
std::size_t estimated_size(const ZoneDefinition& z, json::Layout layout) {
  const bool pretty = layout == json::Layout::Pretty;
  // Per cell: quotes and comma, plus a line feed and six spaces of indentation when pretty.
  const std::size_t per_cell = pretty ? 10 : 3;
  std::size_t total = 8192;  // keys, tile types, environment
  for (const auto& row : z.tiles) {
    total += pretty ? 8 : 3;
    for (const auto& cell : row) total += cell.size() + per_cell;
  }
  for (const auto& p : z.assets) total += p.path.size() + (pretty ? 320 : 128);
  total += z.buildings.size() * 512;
  for (const auto& b : z.buildings) total += (b.tiles.size() + b.openings.size() * 2) * (pretty ? 64 : 28);
  return total;
}

}  // namespace

void ZoneDefinition::serialize(json::Writer& writer) const {
  std::string& buffer = writer.buffer();
  buffer.reserve(buffer.size() + estimated_size(*this, writer.layout()));
  json::write_value(writer, *this);
}

Result<ZoneDefinition> parse_zone_json(std::string_view text) { return json::parse<ZoneDefinition>(text); }

bool is_zone_too_large(const Error& error) { return error.depth() == 1 && error.cause() == kZoneTooLargeText; }

}  // namespace kestrove::zone
