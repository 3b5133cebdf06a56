#pragma once
// The sample asset tree the running system needs: the starting zone, the game content file, a
// few tiny models with their side files, and the menu pictures and HUD icon atlas. Every file is
// generated here with the project's own writers, so regenerating always gives the same bytes.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace kestrove::tools {

struct GeneratedFile {
  std::string path;  // relative to the "assets" folder
  std::string bytes;
};

// The sample player: a skinned villager with the clips "Idle" (two seconds) and "Walk" (one
// second), at this path below "assets".
inline constexpr const char* kSamplePlayerPath = "models/characters/player.glb";
std::string sample_player_glb();

// Every sample file, in a fixed order.
Result<std::vector<GeneratedFile>> sample_asset_files();

}  // namespace kestrove::tools
