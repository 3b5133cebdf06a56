#include "sample_assets/sample_village.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "sample_assets/glb_writer.hpp"

namespace kestrove::tools {

namespace {

using building::BuildingEdge;
using building::BuildingOpening;
using building::BuildingStyle;
using building::EdgeSide;
using building::OpeningKind;
using zone::TilePosition;
using Vec3 = std::array<float, 3>;
using Rgba = std::array<float, 4>;

// ---- Layout ------------------------------------------------------------------------------------
// 48 x 48 tiles of 2 m: large enough that the default camera sees only village from the spawn,
// with a forest band of kForestBand tiles round the edges.
constexpr std::uint32_t kSize = 48;
constexpr std::uint32_t kForestBand = 5;
// The spawn is in the middle of the square, between the cottage and the inn whose doors open
// onto it; the default camera sees about 16 x 9 tiles round it.
constexpr TilePosition kSpawn{24, 24};
// The square and the two roads through the village.
constexpr std::uint32_t kSquareX0 = 22, kSquareX1 = 26, kSquareY0 = 20, kSquareY1 = 27;
constexpr std::uint32_t kRoadRow = 28;
constexpr std::uint32_t kRoadColumn = 24;
// The pond in the north-east: an ellipse in tile units, with a lane down to it along kLaneRow.
constexpr float kPondX = 38.0f, kPondY = 40.5f, kPondRx = 6.5f, kPondRy = 5.0f;
constexpr std::uint32_t kLaneRow = 38;

constexpr const char* kOak = "models/trees/oak_tree.glb";
constexpr const char* kPine = "models/trees/pine_tree.glb";
constexpr const char* kBush = "models/bushes/green_bush.glb";
constexpr const char* kBerryBush = "models/bushes/berry_bush.glb";
constexpr const char* kGrass = "models/grass/grass_tuft.glb";
constexpr const char* kStoneRock = "models/rocks/stone_rock.glb";
constexpr const char* kMossyBoulder = "models/rocks/mossy_boulder.glb";
constexpr const char* kCrate = "models/props/wooden_crate.glb";

// A value in [0, 1) from three integers, the same on every machine.
float noise(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
  std::uint64_t v = (std::uint64_t{x} * 0x9E3779B1u) ^ (std::uint64_t{y} * 0x85EBCA77u) ^ (std::uint64_t{salt} << 40);
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdULL;
  v ^= v >> 33;
  v *= 0xc4ceb9fe1a85ec53ULL;
  v ^= v >> 33;
  return static_cast<float>(v & 0xffffffu) / 16777216.0f;
}

// Noise that changes slowly: the lattice values `cell` tiles apart, blended between them.
float smooth_noise(std::uint32_t x, std::uint32_t y, std::uint32_t cell, std::uint32_t salt) {
  const std::uint32_t cx = x / cell, cy = y / cell;
  const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
  const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
  const float sx = fx * fx * (3.0f - 2.0f * fx), sy = fy * fy * (3.0f - 2.0f * fy);
  const auto lerp = [](float a, float b, float t) { return a + (b - a) * t; };
  return lerp(lerp(noise(cx, cy, salt), noise(cx + 1, cy, salt), sx),
              lerp(noise(cx, cy + 1, salt), noise(cx + 1, cy + 1, salt), sx), sy);
}

BuildingOpening at(std::uint32_t x, std::uint32_t y, EdgeSide side, OpeningKind kind) { return {{{x, y}, side}, kind}; }

std::vector<TilePosition> rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  std::vector<TilePosition> out;
  for (std::uint32_t i = x; i < x + w; ++i) {
    for (std::uint32_t j = y; j < y + h; ++j) out.push_back({i, j});
  }
  return out;
}

std::vector<TilePosition> line(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
  return rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

constexpr auto kDoor = OpeningKind::Door;
constexpr auto kWindow = OpeningKind::Window;

// Houses round the square, each with its door towards a road and a short path to it.
std::vector<std::pair<building::ZoneBuilding, std::vector<TilePosition>>> village_houses() {
  std::vector<std::pair<building::ZoneBuilding, std::vector<TilePosition>>> out;
  const auto add = [&](BuildingStyle style, std::vector<TilePosition> tiles, std::uint8_t storeys,
                       std::vector<BuildingOpening> openings, BuildingEdge chimney, std::vector<TilePosition> path) {
    std::sort(tiles.begin(), tiles.end());
    building::ZoneBuilding b;
    b.style = style;
    b.tiles = std::move(tiles);
    b.storeys = storeys;
    b.openings = std::move(openings);
    b.chimney = chimney;
    out.emplace_back(std::move(b), std::move(path));
  };
  // A thatched cottage west of the square, its door onto it.
  add(BuildingStyle::WoodThatch, rect(18, 21, 4, 4), 1,
      {at(21, 22, EdgeSide::East, kDoor), at(21, 24, EdgeSide::East, kWindow), at(19, 24, EdgeSide::North, kWindow),
       at(18, 22, EdgeSide::West, kWindow)},
      {{19, 21}, EdgeSide::South}, {});
  // The timber-framed inn east of the square, two storeys on a stone ground floor.
  add(BuildingStyle::WoodThatch, rect(27, 21, 4, 4), 2,
      {at(27, 23, EdgeSide::West, kDoor), at(27, 21, EdgeSide::West, kWindow), at(29, 24, EdgeSide::North, kWindow),
       at(30, 22, EdgeSide::East, kWindow)},
      {{28, 21}, EdgeSide::South}, {});
  // The long stone house, an L, south-west of the square.
  {
    auto tiles = rect(9, 11, 8, 4);
    const auto wing = rect(9, 15, 4, 4);
    tiles.insert(tiles.end(), wing.begin(), wing.end());
    add(BuildingStyle::StoneTiled, std::move(tiles), 1,
        {at(14, 14, EdgeSide::North, kDoor), at(15, 14, EdgeSide::North, kWindow), at(11, 11, EdgeSide::South, kWindow),
         at(14, 11, EdgeSide::South, kWindow), at(16, 12, EdgeSide::East, kWindow), at(12, 17, EdgeSide::East, kWindow),
         at(10, 18, EdgeSide::North, kWindow)},
        {{9, 13}, EdgeSide::West}, line(14, 14, 15, kRoadRow - 1));
  }
  // The warden's tower south-east of the square.
  add(BuildingStyle::StoneCastle, rect(30, 11, 4, 4), 2,
      {at(30, 12, EdgeSide::West, kDoor), at(31, 14, EdgeSide::North, kWindow), at(33, 13, EdgeSide::East, kWindow),
       at(32, 11, EdgeSide::South, kWindow)},
      {{33, 12}, EdgeSide::East}, line(25, 29, 12, 12));
  // A stone cottage north-east of the crossing.
  add(BuildingStyle::StoneTiled, rect(27, 31, 4, 4), 1,
      {at(27, 32, EdgeSide::West, kDoor), at(28, 34, EdgeSide::North, kWindow), at(30, 32, EdgeSide::East, kWindow),
       at(29, 31, EdgeSide::South, kWindow)},
      {{30, 34}, EdgeSide::North}, line(25, 26, 32, 32));
  // The woodcutter's cottage north-west of the crossing.
  add(BuildingStyle::WoodThatch, rect(17, 31, 4, 4), 1,
      {at(20, 32, EdgeSide::East, kDoor), at(18, 34, EdgeSide::North, kWindow), at(17, 32, EdgeSide::West, kWindow),
       at(19, 31, EdgeSide::South, kWindow)},
      {{17, 33}, EdgeSide::West}, line(21, 23, 32, 32));
  return out;
}

bool in_pond(float x, float y, float grow) {
  const float dx = (x - kPondX) / (kPondRx + grow);
  const float dy = (y - kPondY) / (kPondRy + grow);
  return dx * dx + dy * dy <= 1.0f;
}

}  // namespace

zone::ZoneDefinition village_zone() {
  zone::ZoneDefinition z;
  z.id = kStartZoneId;
  z.tile_size = 2.0f;
  z.spawn = kSpawn;
  z.player_asset = kSamplePlayerPath;
  z.tile_types["grass"] = {zone::ground_preset(zone::GroundTilePreset::Grass).color, true};
  z.tile_types["meadow"] = {{0.24f, 0.37f, 0.19f, 1.0f}, true};
  z.tile_types["forest-floor"] = {{0.15f, 0.25f, 0.12f, 1.0f}, true};
  z.tile_types["dirt-path"] = {zone::ground_preset(zone::GroundTilePreset::DirtPath).color, true};
  z.tile_types["stone-path"] = {zone::ground_preset(zone::GroundTilePreset::StonePath).color, true};
  z.tile_types["shore"] = {{0.5f, 0.45f, 0.31f, 1.0f}, true};
  z.tile_types["water"] = {{0.1f, 0.24f, 0.4f, 1.0f}, false};
  z.tiles.assign(kSize, std::vector<std::string>(kSize, "grass"));
  auto tile = [&](std::uint32_t x, std::uint32_t y) -> std::string& { return z.tiles[y][x]; };

  // Meadow patches in the open ground, forest floor round the edges.
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::uint32_t edge = std::min({x, y, kSize - 1 - x, kSize - 1 - y});
      if (edge < kForestBand) {
        tile(x, y) = "forest-floor";
      } else if (smooth_noise(x, y, 6, 1) > 0.62f) {
        tile(x, y) = "meadow";
      }
    }
  }
  // The pond with its shore, and a path down to it.
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const float cx = static_cast<float>(x) + 0.5f;
      const float cy = static_cast<float>(y) + 0.5f;
      if (in_pond(cx, cy, 0.0f)) {
        tile(x, y) = "water";
      } else if (in_pond(cx, cy, 1.2f)) {
        tile(x, y) = "shore";
      }
    }
  }
  // Roads: east-west through the square, north-south from the south forest to the north one, and
  // a lane to the pond; the square itself is paved.
  for (std::uint32_t x = 2; x < kSize - 2; ++x) tile(x, kRoadRow) = "dirt-path";
  for (std::uint32_t y = 2; y < kSize - 2; ++y) tile(kRoadColumn, y) = "dirt-path";
  for (std::uint32_t x = kRoadColumn + 1; x <= 31; ++x) tile(x, kLaneRow) = "dirt-path";
  for (const auto& t : line(kSquareX0, kSquareX1, kSquareY0, kSquareY1)) tile(t.tile_x, t.tile_y) = "stone-path";

  const auto houses = village_houses();
  std::vector<std::vector<bool>> house_near(kSize, std::vector<bool>(kSize, false));
  for (const auto& [house, path] : houses) {
    for (const auto& t : path) tile(t.tile_x, t.tile_y) = "dirt-path";
    for (const auto& t : house.tiles) {
      for (std::uint32_t dy = 0; dy < 5; ++dy) {
        for (std::uint32_t dx = 0; dx < 5; ++dx) {
          const std::uint32_t nx = t.tile_x + dx - 2;
          const std::uint32_t ny = t.tile_y + dy - 2;
          if (nx < kSize && ny < kSize) house_near[ny][nx] = true;
        }
      }
    }
    z.buildings.push_back(house);
  }

  // The tiles people and chests stand on stay clear of solid models.
  std::vector<TilePosition> keep_clear{kSpawn};
  game_content::GameContent content;
  add_village_content(content);
  for (const auto& n : content.npcs) keep_clear.push_back(n.position);
  for (const auto& o : content.objects) keep_clear.push_back(o.position);
  const auto kept = [&](std::uint32_t x, std::uint32_t y) {
    return std::any_of(keep_clear.begin(), keep_clear.end(), [&](const TilePosition& p) {
      return std::max(p.tile_x, x) - std::min(p.tile_x, x) <= 1 && std::max(p.tile_y, y) - std::min(p.tile_y, y) <= 1;
    });
  };
  const auto house_tile = [&](std::uint32_t x, std::uint32_t y) { return z.building_at({x, y}).has_value(); };

  const auto place = [&](const char* path, std::uint32_t x, std::uint32_t y, float scale, std::uint32_t salt) {
    zone::ZoneAssetPlacement p;
    p.path = path;
    p.tile_x = x;
    p.tile_y = y;
    // Offsets and turns in steps that JSON writes exactly.
    p.offset = {std::round((noise(x, y, salt + 1) - 0.5f) * 0.5f * 64.0f) / 64.0f, 0.0f,
                std::round((noise(x, y, salt + 2) - 0.5f) * 0.5f * 64.0f) / 64.0f};
    const float s = std::round(scale * (0.85f + 0.4f * noise(x, y, salt + 3)) * 32.0f) / 32.0f;
    p.scale = {s, s, s};
    p.rotation_degrees = std::floor(noise(x, y, salt + 4) * 72.0f) * 5.0f;
    z.assets.push_back(std::move(p));
  };
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const std::string& type = tile(x, y);
      if (house_tile(x, y) || kept(x, y)) continue;
      if (type == "forest-floor") {
        if (noise(x, y, 10) < 0.38f) place(noise(x, y, 11) < 0.55f ? kPine : kOak, x, y, 1.0f, 20);
        else if (noise(x, y, 12) < 0.2f) place(kBush, x, y, 1.0f, 30);
        continue;
      }
      if (type == "grass" || type == "meadow") {
        const bool by_house = house_near[y][x];
        if (!by_house && noise(x, y, 13) < 0.035f) {
          place(noise(x, y, 14) < 0.5f ? kOak : kPine, x, y, 0.9f, 40);
        } else if (by_house && noise(x, y, 15) < 0.16f) {
          place(noise(x, y, 16) < 0.35f ? kBerryBush : kBush, x, y, 0.9f, 50);
        } else if (noise(x, y, 17) < 0.025f) {
          place(noise(x, y, 18) < 0.5f ? kStoneRock : kMossyBoulder, x, y, 0.6f, 60);
        } else if (noise(x, y, 19) < 0.12f) {
          place(kGrass, x, y, 1.0f, 70);
        }
        continue;
      }
      if (type == "shore" && noise(x, y, 21) < 0.12f) place(kStoneRock, x, y, 0.7f, 80);
    }
  }
  // Crates stacked by the tower.
  place(kCrate, 29, 14, 1.0f, 90);
  z.assets.back().display_name = "Supply crate";
  place(kCrate, 34, 10, 1.0f, 91);

  // A clear day: the sun due south at noon, 45 degrees up, white and strong against a softer blue
  // ambient light, so shadows are crisp; a blue sky paling towards the horizon. The sun stands low
  // and orange at sunrise and sunset, and its wide glow and a haze that scatters its light forward
  // make dawn and dusk warm. The night sky is a deep blue; the moon shines with about a third of
  // the sun's strength, so the sun is kept moderate and the ambient light carries the day's
  // brightness. Exposure is a little lower and the white balance cooler than the defaults, since
  // the moon's light and the night's ambient light are lilac.
  environment::ZoneEnvironment& e = z.environment;
  e.sun = {180.0f, 45.0f, {1.0f, 0.96f, 0.9f}, 2.0f};
  e.ambient = {{0.75f, 0.85f, 1.0f}, {0.5f, 0.45f, 0.35f}, 0.45f};
  e.sky.day = {{0.12f, 0.28f, 0.7f}, {0.3f, 0.5f, 0.85f}, {0.55f, 0.7f, 0.9f}};
  e.sky.night = {{0.003f, 0.008f, 0.03f}, {0.008f, 0.02f, 0.06f}, {0.02f, 0.04f, 0.09f}};
  e.sky.intensity = 1.0f;
  e.sky.sun_glow = 3.0f;
  e.sky.cloud_coverage = 0.35f;
  e.fog.color = {0.78f, 0.8f, 0.84f};
  e.fog.density = 0.01f;
  e.fog.height_falloff = 0.2f;
  e.fog.ambient_scattering = 0.8f;
  e.fog.sun_scattering = 0.5f;
  e.fog.anisotropy = 0.7f;
  e.post.exposure_ev = -0.85f;
  e.post.contrast = 1.1f;
  e.post.saturation = 1.15f;
  e.post.white_balance = {0.9f, 0.97f, 1.0f};
  e.post.vignette = 0.25f;
  e.post.bloom_intensity = 0.2f;
  e.post.bloom_threshold = 1.2f;
  return z;
}

// ---- Models --------------------------------------------------------------------------------------

namespace {

// Unit directions of a ring of n corners, written out so that no maths library takes part.
constexpr std::array<std::array<float, 2>, 7> kRing7{{{1.0000f, 0.0000f},
                                                       {0.6235f, 0.7818f},
                                                       {-0.2225f, 0.9749f},
                                                       {-0.9010f, 0.4339f},
                                                       {-0.9010f, -0.4339f},
                                                       {-0.2225f, -0.9749f},
                                                       {0.6235f, -0.7818f}}};

// A seven-sided prism from y0 to y1 (a trunk), without its caps.
void trunk(SimpleMesh& m, float r0, float r1, float y0, float y1, Rgba color) {
  const Vec3 inside{0, (y0 + y1) / 2, 0};
  for (std::size_t i = 0; i < kRing7.size(); ++i) {
    const auto& a = kRing7[i];
    const auto& b = kRing7[(i + 1) % kRing7.size()];
    const Vec3 p0{a[0] * r0, y0, a[1] * r0}, p1{b[0] * r0, y0, b[1] * r0};
    const Vec3 q0{a[0] * r1, y1, a[1] * r1}, q1{b[0] * r1, y1, b[1] * r1};
    add_flat_triangle(m, p0, p1, q1, inside, color);
    add_flat_triangle(m, p0, q1, q0, inside, color);
  }
}

// A seven-sided cone from a ring at y0 to a tip at y1, with its base.
void cone(SimpleMesh& m, float r, float y0, float y1, Vec3 centre, Rgba side, Rgba base) {
  const Vec3 tip{centre[0], y1, centre[2]};
  const Vec3 middle{centre[0], y0, centre[2]};
  const Vec3 inside{centre[0], y0 + (y1 - y0) * 0.3f, centre[2]};
  for (std::size_t i = 0; i < kRing7.size(); ++i) {
    const auto& a = kRing7[i];
    const auto& b = kRing7[(i + 1) % kRing7.size()];
    const Vec3 p0{centre[0] + a[0] * r, y0, centre[2] + a[1] * r};
    const Vec3 p1{centre[0] + b[0] * r, y0, centre[2] + b[1] * r};
    add_flat_triangle(m, p0, p1, tip, inside, side);
    add_flat_triangle(m, p0, p1, middle, {inside[0], y1, inside[2]}, base);
  }
}

// A lumpy ball: a seven-sided ring between two caps, each corner pushed out by its own amount.
void blob(SimpleMesh& m, Vec3 c, float r, float height, float seed, Rgba top, Rgba bottom) {
  std::array<Vec3, 7> ring{};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const float k = 0.85f + 0.3f * noise(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(seed * 100.0f), 5);
    ring[i] = {c[0] + kRing7[i][0] * r * k, c[1], c[2] + kRing7[i][1] * r * k};
  }
  const Vec3 up{c[0], c[1] + height * 0.55f, c[2]};
  const Vec3 down{c[0], c[1] - height * 0.45f, c[2]};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const Vec3& a = ring[i];
    const Vec3& b = ring[(i + 1) % ring.size()];
    add_flat_triangle(m, a, b, up, c, top);
    add_flat_triangle(m, a, b, down, c, bottom);
  }
}

SimpleMesh oak_tree() {
  SimpleMesh m{"oak_tree", {}, {}, {}, {1, 1, 1, 1}, {}};
  const Rgba bark{0.3f, 0.2f, 0.12f, 1.0f};
  trunk(m, 0.11f, 0.08f, 0.0f, 1.25f, bark);
  const Rgba leaf{0.16f, 0.36f, 0.12f, 1.0f};
  const Rgba shade{0.09f, 0.22f, 0.07f, 1.0f};
  blob(m, {0.0f, 1.55f, 0.0f}, 0.75f, 0.95f, 0.1f, leaf, shade);
  blob(m, {0.28f, 1.95f, 0.12f}, 0.5f, 0.7f, 0.2f, {0.2f, 0.42f, 0.14f, 1.0f}, shade);
  blob(m, {-0.25f, 1.85f, -0.18f}, 0.48f, 0.65f, 0.3f, {0.18f, 0.38f, 0.13f, 1.0f}, shade);
  return m;
}

SimpleMesh pine_tree() {
  SimpleMesh m{"pine_tree", {}, {}, {}, {1, 1, 1, 1}, {}};
  trunk(m, 0.09f, 0.06f, 0.0f, 0.7f, {0.28f, 0.18f, 0.1f, 1.0f});
  const Rgba base{0.05f, 0.14f, 0.06f, 1.0f};
  cone(m, 0.75f, 0.5f, 1.6f, {0, 0, 0}, {0.08f, 0.24f, 0.1f, 1.0f}, base);
  cone(m, 0.58f, 1.1f, 2.2f, {0, 0, 0}, {0.09f, 0.27f, 0.11f, 1.0f}, base);
  cone(m, 0.4f, 1.7f, 2.8f, {0, 0, 0}, {0.1f, 0.3f, 0.12f, 1.0f}, base);
  return m;
}

SimpleMesh bush(const char* name, bool berries) {
  SimpleMesh m{name, {}, {}, {}, {1, 1, 1, 1}, {}};
  const Rgba leaf{0.17f, 0.34f, 0.12f, 1.0f};
  const Rgba shade{0.08f, 0.18f, 0.06f, 1.0f};
  blob(m, {0.0f, 0.22f, 0.0f}, 0.36f, 0.46f, 0.4f, leaf, shade);
  blob(m, {0.18f, 0.3f, 0.08f}, 0.22f, 0.3f, 0.5f, {0.2f, 0.38f, 0.14f, 1.0f}, shade);
  if (berries) {
    const Rgba red{0.62f, 0.06f, 0.08f, 1.0f};
    for (const Vec3& c : {Vec3{0.2f, 0.4f, 0.25f}, Vec3{-0.25f, 0.3f, 0.2f}, Vec3{0.1f, 0.45f, -0.28f},
                          Vec3{-0.15f, 0.42f, -0.2f}, Vec3{0.33f, 0.3f, -0.05f}}) {
      blob(m, c, 0.045f, 0.08f, c[0], red, red);
    }
  }
  return m;
}

SimpleMesh grass_tuft() {
  SimpleMesh m{"grass_tuft", {}, {}, {}, {1, 1, 1, 1}, {}};
  // Blades leaning outwards from a small ring, light at the tips, so that they read from above.
  for (std::size_t i = 0; i < kRing7.size(); ++i) {
    const auto& d = kRing7[i];
    const float r = 0.05f + 0.03f * static_cast<float>(i % 3);
    const Vec3 side{-d[1] * 0.06f, 0.0f, d[0] * 0.06f};
    const Vec3 tip{d[0] * (r + 0.2f), 0.2f + 0.04f * static_cast<float>(i % 2), d[1] * (r + 0.2f)};
    const Vec3 a{d[0] * r - side[0], 0.0f, d[1] * r - side[2]};
    const Vec3 b{d[0] * r + side[0], 0.0f, d[1] * r + side[2]};
    add_flat_triangle(m, a, b, tip, {0.0f, 0.3f, 0.0f});
    // The writer may have swapped two corners to face outwards: colour each by where it is.
    for (std::size_t k = m.positions.size() - 3; k < m.positions.size(); ++k) {
      m.colors.push_back(m.positions[k] == tip ? Rgba{0.45f, 0.62f, 0.25f, 1.0f} : Rgba{0.2f, 0.36f, 0.13f, 1.0f});
    }
  }
  return m;
}

}  // namespace

Result<std::vector<GeneratedFile>> village_model_files() {
  const ModelFile models[] = {
      {kOak, oak_tree(), "Oak tree", "A broad old oak; its leaves rustle in the mist.", true},
      {kPine, pine_tree(), "Pine tree", "A tall pine smelling of resin.", true},
      {kBush, bush("green_bush", false), "Bush", "A dense green bush.", false},
      {kBerryBush, bush("berry_bush", true), "Berry bush", "Red berries hang among the leaves. Best not eaten.", false},
      {kGrass, grass_tuft(), "Tall grass", "A tuft of tall grass.", false},
  };
  return model_files(models);
}

void add_village_content(game_content::GameContent& c) {
  using namespace game_content;
  c.items.push_back({"river_trout", "River trout", "A speckled trout, still cold from the pond.", true, 10, std::nullopt});
  c.items.push_back({"leather_cap", "Leather cap", "A plain cap of stitched leather.", false, 1, std::string("head")});
  c.items.push_back({"iron_key", "Iron key", "A heavy key. It must open something in the tower.", false, 1, std::nullopt});
  c.npcs.push_back({"village_elder", "Village elder", "A white-bearded woman who knows everyone's business.",
                    kStartZoneId, {23, 26}, 25,
                    "Welcome to Mistwood. The inn is across the square; the warden's tower watches the south road."});
  c.npcs.push_back({"innkeeper", "Innkeeper", "A stout man wiping a tankard.", kStartZoneId, {26, 22}, 30,
                    "Rooms upstairs, soup by the fire. Mind the fog after dark."});
  c.npcs.push_back({"tower_warden", "Tower warden", "A watchful warden in a dented helmet.", kStartZoneId, {29, 13},
                    40, "The tower keeps watch over the south road. Nothing passes without my say."});
  c.npcs.push_back({"fisher", "Fisher", "A patient fisher with a willow rod.", kStartZoneId, {30, 38}, 20,
                    "The trout bite at dawn. And sometimes at dusk, if you are quiet."});
  c.objects.push_back({"cottage_chest", "Cottage chest", "A painted chest by the cottage door.", kStartZoneId,
                       {22, 20}, {{"mistcap_mushroom", 2}, {"leather_cap", 1}}, {"max_health", 1}});
  c.objects.push_back({"fishing_basket", "Fishing basket", "A wicker basket left on the shore.", kStartZoneId,
                       {31, 37}, {{"river_trout", 3}}, {"max_health", 1}});
  c.objects.push_back({"tower_strongbox", "Tower strongbox", "An iron-bound box behind the tower.", kStartZoneId,
                       {34, 15}, {{"iron_key", 1}, {"oak_staff", 1}}, {"max_health", 1}});
}

}  // namespace kestrove::tools
