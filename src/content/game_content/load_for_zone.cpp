// The zone-facing entry points, kept apart from the checks themselves: they are the only part of
// the content code that needs the zone's walkability.

#include "core/file.hpp"
#include "content/game_content/game_content.hpp"
#include "content/game_content/validation.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::game_content {

Status GameContent::validate_for_zone(const zone::ZoneDefinition& zone) const {
  return detail::validate(*this, zone.id, [&](TilePosition p) { return zone.is_walkable(p); });
}

Result<GameContent> GameContent::load_for_zone(const zone::ZoneDefinition& zone) {
  const std::string path(kGameContentPath);
  auto text = file::read_text(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("read game content from {}", path)));
  auto content = parse_game_content(*text);
  if (!content) return fail(std::move(content.error()).context(fmt::format("parse game content from {}", path)));
  KS_CHECK(content->apply_zone_tile_offset(zone));
  KS_CHECK(content->validate_for_zone(zone));
  return std::move(*content);
}

}  // namespace kestrove::game_content
