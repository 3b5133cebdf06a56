#pragma once
// The village zone a new player starts in, the server's default zone: a square with roads,
// houses of every style, a pond, a forest round the edges, bushes, rocks and grass, and the
// people and chests of the game content that live there; with the small tree, bush and grass
// models it places.

#include <vector>

#include "content/game_content/game_content.hpp"
#include "core/error.hpp"
#include "sample_assets/sample_assets.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::tools {

// The zone's identifier, which also names its file "zones/mistwood_start.json" and its music.
inline constexpr const char* kStartZoneId = "mistwood_start";

zone::ZoneDefinition village_zone();
// The models the village places besides the shared rocks and crate, each with its side file.
Result<std::vector<GeneratedFile>> village_model_files();
// The village's NPCs, world objects and the items they give, appended to the content.
void add_village_content(game_content::GameContent& content);

}  // namespace kestrove::tools
