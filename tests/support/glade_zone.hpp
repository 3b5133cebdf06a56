#pragma once
// The glade: a small zone of 12 x 10 tiles for the tests that need a real zone but a cheap one,
// or one whose far edge and sky the default camera sees from the spawn. A path runs east along
// row 1 from the spawn (1, 1) and north along column 5 to a pond in the north-east corner; a
// thatched house stands on tiles 6..9 x 2..5 with its door onto the path; the shipped stone rock
// (2, 6), mossy boulder (7, 8) and wooden crate (3, 3), the one solid model, are placed on the
// grass. It is no part of the shipped assets: a test builds it here, and `glade_zone_loaded`
// gives it as its zone file loads, with the models' solidity read from "assets/" below the
// working directory (the repository root for the tests).

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::test {

inline constexpr const char* kGladeZoneId = "mistwood_glade";
inline constexpr std::uint32_t kGladeWidth = 12;
inline constexpr std::uint32_t kGladeHeight = 10;

inline zone::ZoneDefinition glade_zone() {
  using Vec3 = std::array<float, 3>;
  zone::ZoneDefinition z;
  z.id = kGladeZoneId;
  z.tile_size = 2.0f;
  z.spawn = {1, 1};
  z.player_asset = "models/characters/player.glb";
  z.tile_types["grass"] = {{0.2f, 0.34f, 0.18f, 1.0f}, true};
  z.tile_types["path"] = {{0.46f, 0.38f, 0.26f, 1.0f}, true};
  z.tile_types["water"] = {{0.12f, 0.26f, 0.42f, 1.0f}, false};
  z.tiles.assign(kGladeHeight, std::vector<std::string>(kGladeWidth, "grass"));
  // A path from the spawn east along row 1, then north past the house to the pond.
  for (std::uint32_t x = 0; x < kGladeWidth; ++x) z.tiles[1][x] = "path";
  for (std::uint32_t y = 1; y < 7; ++y) z.tiles[y][5] = "path";
  // A pond in the north-east corner.
  for (std::uint32_t y = 7; y < kGladeHeight; ++y) {
    for (std::uint32_t x = 8; x < kGladeWidth; ++x) z.tiles[y][x] = "water";
  }
  z.tiles[7][8] = "grass";

  auto place = [&](std::string path, std::uint32_t x, std::uint32_t y, Vec3 offset, Vec3 scale, float rotation) {
    zone::ZoneAssetPlacement p;
    p.path = std::move(path);
    p.tile_x = x;
    p.tile_y = y;
    p.offset = offset;
    p.scale = scale;
    p.rotation_degrees = rotation;
    z.assets.push_back(std::move(p));
  };
  place("models/rocks/stone_rock.glb", 2, 6, {0.1f, 0.0f, -0.2f}, {1, 1, 1}, 35.0f);
  place("models/rocks/mossy_boulder.glb", 7, 8, {0, 0, 0}, {1.2f, 1.0f, 1.2f}, 120.0f);
  place("models/props/wooden_crate.glb", 3, 3, {0, 0, 0}, {1, 1, 1}, 0.0f);
  z.assets.back().display_name = "Supply crate";

  // A clear day over a misty wood: the sun climbs to 52 degrees, the sky is blue over a pale
  // horizon, the night a deep blue, and the fog a thin cool haze close to the ground.
  environment::ZoneEnvironment& e = z.environment;
  e.sun = {200.0f, 52.0f, {1.0f, 0.9f, 0.76f}, 2.2f};
  e.ambient = {{0.46f, 0.56f, 0.72f}, {0.36f, 0.3f, 0.22f}, 0.45f};
  e.sky.day = {{0.16f, 0.33f, 0.72f}, {0.42f, 0.6f, 0.84f}, {0.78f, 0.82f, 0.86f}};
  e.sky.night = {{0.004f, 0.01f, 0.04f}, {0.015f, 0.03f, 0.075f}, {0.05f, 0.07f, 0.12f}};
  e.sky.intensity = 1.3f;
  e.sky.sun_glow = 0.8f;
  e.sky.cloud_coverage = 0.35f;
  e.fog.color = {0.76f, 0.8f, 0.84f};
  e.fog.density = 0.012f;
  e.fog.height_falloff = 0.2f;
  e.post.exposure_ev = -0.4f;
  e.post.contrast = 1.05f;
  e.post.white_balance = {1.0f, 0.98f, 0.95f};
  e.post.vignette = 0.25f;
  e.post.bloom_intensity = 0.2f;
  e.post.bloom_threshold = 1.2f;

  // A small thatched house east of the path, its door on the south wall facing the path.
  building::ZoneBuilding house;
  house.style = building::BuildingStyle::WoodThatch;
  for (std::uint32_t x = 6; x < 10; ++x) {
    for (std::uint32_t y = 2; y < 6; ++y) house.tiles.push_back({x, y});
  }
  house.openings = {{{{7, 2}, building::EdgeSide::South}, building::OpeningKind::Door},
                    {{{6, 4}, building::EdgeSide::West}, building::OpeningKind::Window}};
  house.chimney = {{9, 5}, building::EdgeSide::North};
  house.storeys = 1;
  z.buildings.push_back(std::move(house));
  return z;
}

// The glade as its zone file reads: checked whole, then each placement's solidity and ground
// points read from its model's side file and footprint.
inline Result<zone::ZoneDefinition> glade_zone_loaded() {
  zone::ZoneDefinition z = glade_zone();
  KS_CHECK(z.validate());
  KS_CHECK(z.resolve_asset_metadata());
  return z;
}

// The glade's zone file, as the server saves a zone: "zones/mistwood_glade.json" below an asset
// folder.
inline std::string glade_zone_file() { return json::to_string(glade_zone(), json::Layout::Pretty) + "\n"; }

// Makes `target` an asset folder for a program a test runs with the glade: every entry of the
// asset folder `source` linked in, except "zones", a folder of its own holding links to the
// shipped zone files and the glade's file beside them.
inline void link_assets_with_the_glade(const std::filesystem::path& source, const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  fs::create_directories(target / "zones");
  for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
    if (entry.path().filename() == "zones") continue;
    fs::create_symlink(fs::absolute(entry.path()), target / entry.path().filename());
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(source / "zones")) {
    fs::create_symlink(fs::absolute(entry.path()), target / "zones" / entry.path().filename());
  }
  const fs::path glade = target / "zones" / (std::string(kGladeZoneId) + ".json");
  std::ofstream out(glade, std::ios::binary | std::ios::trunc);
  out << glade_zone_file();
  if (!out) throw std::runtime_error("cannot write " + glade.string());
}

}  // namespace kestrove::test
