#pragma once
// The sample asset tree the running system needs: the starting zone, the game content file, a
// few tiny models with their side files, and the menu pictures and HUD icon atlas. Every file is
// generated here with the project's own writers, so regenerating always gives the same bytes.

#include <span>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "sample_assets/glb_writer.hpp"

namespace kestrove::zone {
struct ZoneDefinition;
}

namespace kestrove::tools {

struct GeneratedFile {
  std::string path;  // relative to the "assets" folder
  std::string bytes;
};

// The sample player: a skinned villager with the clips "Idle" (two seconds) and "Walk" (one
// second), at this path below "assets".
inline constexpr const char* kSamplePlayerPath = "models/characters/player.glb";
std::string sample_player_glb();

// One generated model with the contents of its side file.
struct ModelFile {
  const char* path;  // below "assets"
  SimpleMesh mesh;
  const char* name;
  const char* examine;
  bool blocks;
};
// Each model's GLB file followed by its side file, in order.
Result<std::vector<GeneratedFile>> model_files(std::span<const ModelFile> models);
// The zone, validated, as its file "zones/<id>.json".
Result<GeneratedFile> zone_file(const zone::ZoneDefinition& zone);

// Every sample file, in a fixed order.
Result<std::vector<GeneratedFile>> sample_asset_files();

}  // namespace kestrove::tools
