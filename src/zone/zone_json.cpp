/*
 * Turns a zone into JSON and back by handing both directions to the json helpers.
 */
#include "core/json.hpp"
#include "zone/zone.hpp"

namespace kestrove::zone {

void ZoneDefinition::serialize(json::Writer& writer) const { json::write_value(writer, *this); }

Result<ZoneDefinition> parse_zone_json(std::string_view text) { return json::parse<ZoneDefinition>(text); }

}  // namespace kestrove::zone
