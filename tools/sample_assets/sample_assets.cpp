#include "sample_assets/sample_assets.hpp"

#include "core/json.hpp"
#include "core/toml.hpp"
#include "content/game_content/game_content.hpp"
#include "content/model_metadata/model_metadata.hpp"
#include "sample_assets/glb_writer.hpp"
#include "sample_assets/menu_images.hpp"
#include "sample_assets/sample_music.hpp"
#include "sample_assets/sample_props.hpp"
#include "sample_assets/sample_village.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::tools {

namespace {

using Vec3 = std::array<float, 3>;

// A box standing on the ground: half-width `hx`, half-depth `hz`, height `h`.
SimpleMesh box(std::string name, float hx, float hz, float h, std::array<float, 4> color) {
  SimpleMesh m{std::move(name), {}, {}, {}, color, {}};
  const Vec3 c[8] = {{-hx, 0, -hz}, {hx, 0, -hz}, {hx, 0, hz}, {-hx, 0, hz},
                     {-hx, h, -hz}, {hx, h, -hz}, {hx, h, hz}, {-hx, h, hz}};
  const Vec3 centre{0, h / 2, 0};
  // Two triangles per face, each face's corners in order around it.
  const int faces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
  for (const auto& f : faces) {
    add_flat_triangle(m, c[f[0]], c[f[1]], c[f[2]], centre);
    add_flat_triangle(m, c[f[0]], c[f[2]], c[f[3]], centre);
  }
  return m;
}

// A low, irregular rock: a ring on the ground, a smaller ring above it and a peak, with radii
// from a fixed list so that every run gives the same shape. `corners` picks which of the seven
// ring corners to use, in order: all of them for the rock itself, fewer for a coarser stand-in
// with the same outline.
SimpleMesh rock(std::string name, float scale, std::array<float, 4> color,
                std::initializer_list<int> corners = {0, 1, 2, 3, 4, 5, 6}) {
  SimpleMesh m{std::move(name), {}, {}, {}, color, {}};
  constexpr int kCorners = 7;
  constexpr float kLow[kCorners] = {0.42f, 0.36f, 0.45f, 0.38f, 0.44f, 0.33f, 0.40f};
  constexpr float kHigh[kCorners] = {0.28f, 0.30f, 0.24f, 0.31f, 0.26f, 0.29f, 0.25f};
  // Directions of the ring corners (cosine, sine), written out so that no maths library takes
  // part and every machine writes the same bytes; the upper ring is turned by 0.3 radians.
  constexpr float kLowDir[kCorners][2] = {{1.0000f, 0.0000f},   {0.6235f, 0.7818f},   {-0.2225f, 0.9749f},
                                          {-0.9010f, 0.4339f},  {-0.9010f, -0.4339f}, {-0.2225f, -0.9749f},
                                          {0.6235f, -0.7818f}};
  constexpr float kHighDir[kCorners][2] = {{0.9553f, 0.2955f},   {0.3646f, 0.9312f},  {-0.5007f, 0.8656f},
                                           {-0.9889f, 0.1483f},  {-0.7325f, -0.6808f}, {0.0755f, -0.9971f},
                                           {0.8267f, -0.5627f}};
  std::vector<Vec3> low, high;
  for (int i : corners) {
    low.push_back({kLowDir[i][0] * kLow[i] * scale, 0.0f, kLowDir[i][1] * kLow[i] * scale});
    high.push_back({kHighDir[i][0] * kHigh[i] * scale, 0.22f * scale, kHighDir[i][1] * kHigh[i] * scale});
  }
  const Vec3 bottom{0, 0, 0};
  const Vec3 peak{0.03f * scale, 0.38f * scale, -0.02f * scale};
  const Vec3 centre{0, 0.15f * scale, 0};
  const std::size_t sides = low.size();
  for (std::size_t i = 0; i < sides; ++i) {
    const std::size_t j = (i + 1) % sides;
    add_flat_triangle(m, bottom, low[i], low[j], centre);
    add_flat_triangle(m, low[i], high[i], low[j], centre);
    add_flat_triangle(m, low[j], high[i], high[j], centre);
    add_flat_triangle(m, high[i], peak, high[j], centre);
  }
  return m;
}

Result<std::string> side_file(std::string name, std::string examine, bool blocks) {
  return toml::to_string(model_metadata::ModelMetadata{std::move(name), std::move(examine), blocks});
}

// JPEG quality of the menu background: no visible blocks at full-window size.
constexpr int kMenuBackgroundQuality = 90;

constexpr const char* kStoneRock = "models/rocks/stone_rock.glb";
constexpr const char* kMossyBoulder = "models/rocks/mossy_boulder.glb";
constexpr const char* kMossyBoulderLod1 = "models/rocks/mossy_boulder.lod1.glb";
constexpr const char* kCrate = "models/props/wooden_crate.glb";

game_content::GameContent game_content_file() {
  using namespace game_content;
  GameContent c;
  c.inventory_capacity = 28;
  c.stats = {{"health", "Health", 10}, {"max_health", "Max health", 10}, {"mana", "Mana", 5}, {"max_mana", "Max mana", 5}};
  c.items = {{"mistcap_mushroom", "Mistcap mushroom", "A pale mushroom that grows where the fog lingers.", true, 20,
              std::nullopt},
             {"oak_staff", "Oak staff", "A walking staff of seasoned oak.", false, 1, std::string("main_hand")}};
  // The warden keeps the north road where the lane turns off to the pond, and the old chest
  // stands at the road's end in the forest: both on road tiles, which the village keeps free of
  // models.
  c.npcs = {{"old_warden", "Old warden", "A weathered man leaning on his spear.", kStartZoneId, {24, 37}, 30,
             "The fog rolls in from the pond every evening. Keep to the path."}};
  c.objects = {{"mossy_chest", "Mossy chest", "An old chest, green with moss.", kStartZoneId, {24, 45},
                {{"mistcap_mushroom", 3}, {"oak_staff", 1}}, {"max_mana", 2}}};
  add_village_content(c);
  return c;
}

}  // namespace

std::string sample_player_glb() {
  // A villager 0.91 units tall facing +Z (model units are tiles: 1.8 m in the sample zone), made
  // of boxes, each bound to one of eleven joints. Joint rest positions (model space): hips
  // (0, 0.475, 0); spine 0.1 above; head 0.2 above the spine; shoulders 0.175 above the spine
  // and 0.125 to either side, elbows 0.15 below them; hip joints 0.025 below the hips and 0.055
  // to either side, knees 0.225 below them.
  enum Joint : std::uint8_t {
    kHips, kSpine, kHead, kUpperArmL, kLowerArmL, kUpperArmR, kLowerArmR, kUpperLegL, kLowerLegL, kUpperLegR, kLowerLegR
  };
  SkinnedModel model;
  model.joints = {{"hips", std::nullopt, {0.0f, 0.475f, 0.0f}},      {"spine", kHips, {0.0f, 0.1f, 0.0f}},
                  {"head", kSpine, {0.0f, 0.2f, 0.0f}},              {"upper_arm.L", kSpine, {0.125f, 0.175f, 0.0f}},
                  {"lower_arm.L", kUpperArmL, {0.0f, -0.15f, 0.0f}}, {"upper_arm.R", kSpine, {-0.125f, 0.175f, 0.0f}},
                  {"lower_arm.R", kUpperArmR, {0.0f, -0.15f, 0.0f}}, {"upper_leg.L", kHips, {0.055f, -0.025f, 0.0f}},
                  {"lower_leg.L", kUpperLegL, {0.0f, -0.225f, 0.0f}}, {"upper_leg.R", kHips, {-0.055f, -0.025f, 0.0f}},
                  {"lower_leg.R", kUpperLegR, {0.0f, -0.225f, 0.0f}}};

  SkinnedMesh& mesh = model.mesh;
  mesh.name = "villager";
  const std::array<float, 4> tunic{0.15f, 0.28f, 0.6f, 1.0f}, skin{0.85f, 0.64f, 0.5f, 1.0f},
      belt{0.35f, 0.22f, 0.12f, 1.0f}, trousers{0.3f, 0.25f, 0.18f, 1.0f}, boots{0.15f, 0.1f, 0.07f, 1.0f},
      hair{0.25f, 0.15f, 0.08f, 1.0f};
  add_skinned_box(mesh, {-0.085f, 0.425f, -0.05f}, {0.085f, 0.525f, 0.05f}, belt, kHips);
  add_skinned_box(mesh, {-0.1f, 0.525f, -0.06f}, {0.1f, 0.75f, 0.06f}, tunic, kSpine);
  add_skinned_box(mesh, {-0.06f, 0.765f, -0.06f}, {0.06f, 0.895f, 0.06f}, skin, kHead);
  add_skinned_box(mesh, {-0.0625f, 0.87f, -0.0625f}, {0.0625f, 0.91f, 0.05f}, hair, kHead);
  add_skinned_box(mesh, {-0.015f, 0.81f, 0.06f}, {0.015f, 0.835f, 0.085f}, skin, kHead);  // the nose shows the facing
  for (const float side : {1.0f, -1.0f}) {
    const bool left = side > 0.0f;
    auto x = [&](float a, float b) { return left ? std::array<float, 2>{a, b} : std::array<float, 2>{-b, -a}; };
    const auto arm = x(0.1f, 0.155f), forearm = x(0.1025f, 0.1525f), thigh = x(0.02f, 0.09f), shin = x(0.0225f, 0.0875f);
    add_skinned_box(mesh, {arm[0], 0.6f, -0.03f}, {arm[1], 0.75f, 0.03f}, tunic, left ? kUpperArmL : kUpperArmR);
    add_skinned_box(mesh, {forearm[0], 0.465f, -0.025f}, {forearm[1], 0.6f, 0.025f}, skin, left ? kLowerArmL : kLowerArmR);
    add_skinned_box(mesh, {thigh[0], 0.225f, -0.035f}, {thigh[1], 0.45f, 0.035f}, trousers, left ? kUpperLegL : kUpperLegR);
    add_skinned_box(mesh, {shin[0], 0.04f, -0.0325f}, {shin[1], 0.225f, 0.0325f}, trousers, left ? kLowerLegL : kLowerLegR);
    add_skinned_box(mesh, {thigh[0], 0.0f, -0.035f}, {thigh[1], 0.04f, 0.08f}, boots, left ? kLowerLegL : kLowerLegR);
  }

  // Rotations about X as quaternions (sin(a/2), 0, 0, cos(a/2)), written out so that every
  // machine writes the same bytes: 2, 20 and 30 degrees.
  constexpr float kSin1 = 0.0174524064f, kCos1 = 0.9998476952f;
  constexpr float kSin10 = 0.1736481777f, kCos10 = 0.9848077530f;
  constexpr float kSin15 = 0.2588190451f, kCos15 = 0.9659258263f;
  auto swing = [](std::size_t joint, float s, float c) {
    // Out to +angle, through -angle at half time, and back, over one second.
    return JointChannel{joint, "rotation", {0.0f, 0.5f, 1.0f}, {s, 0, 0, c, -s, 0, 0, c, s, 0, 0, c}};
  };
  // "Idle": a slow breath over two seconds, the hips sinking by 0.01 and the spine leaning 2
  // degrees.
  model.clips.push_back({"Idle",
                         {{kHips, "translation", {0.0f, 1.0f, 2.0f}, {0, 0.475f, 0, 0, 0.465f, 0, 0, 0.475f, 0}},
                          {kSpine, "rotation", {0.0f, 1.0f, 2.0f}, {0, 0, 0, 1, kSin1, 0, 0, kCos1, 0, 0, 0, 1}}}});
  // "Walk": one stride a second, legs swinging 30 degrees and arms 20 degrees against them,
  // the hips rising by 0.015 on every step.
  model.clips.push_back(
      {"Walk",
       {{kHips, "translation", {0.0f, 0.25f, 0.5f, 0.75f, 1.0f},
         {0, 0.475f, 0, 0, 0.49f, 0, 0, 0.475f, 0, 0, 0.49f, 0, 0, 0.475f, 0}},
        swing(kUpperLegL, kSin15, kCos15),
        swing(kUpperLegR, -kSin15, kCos15),
        swing(kUpperArmL, -kSin10, kCos10),
        swing(kUpperArmR, kSin10, kCos10)}});
  return write_skinned_glb(model);
}

Result<std::vector<GeneratedFile>> model_files(std::span<const ModelFile> models) {
  std::vector<GeneratedFile> files;
  for (const auto& m : models) {
    files.push_back({m.path, write_glb(m.mesh)});
    files.push_back({std::string(m.path) + ".metadata.toml", KS_TRY(side_file(m.name, m.examine, m.blocks))});
  }
  return files;
}

Result<GeneratedFile> zone_file(const zone::ZoneDefinition& zone) {
  KS_CHECK(zone.validate());
  json::Writer writer(json::Layout::Pretty);
  zone.serialize(writer);
  return GeneratedFile{"zones/" + zone.id + ".json", writer.take() + "\n"};
}

Result<std::vector<GeneratedFile>> sample_asset_files() {
  std::vector<GeneratedFile> files;

  files.push_back(KS_TRY(zone_file(village_zone())));

  files.push_back({"gameplay/game_content.json", json::to_string(game_content_file(), json::Layout::Pretty) + "\n"});

  const ModelFile models[] = {
      {kStoneRock, rock("stone_rock", 1.0f, {0.52f, 0.5f, 0.47f, 1.0f}), "Stone rock",
       "A rounded grey stone, cold to the touch.", false},
      {kMossyBoulder, rock("mossy_boulder", 1.6f, {0.33f, 0.42f, 0.28f, 1.0f}), "Mossy boulder",
       "A boulder furred with moss on its northern side.", false},
      {kCrate, box("wooden_crate", 0.35f, 0.35f, 0.7f, {0.55f, 0.4f, 0.22f, 1.0f}), "Wooden crate",
       "A crate of rough planks, nailed shut.", true},
  };
  for (auto& f : KS_TRY(model_files(models))) files.push_back(std::move(f));
  // The boulder's level 1, made by hand: four of the seven ring corners.
  files.push_back({kMossyBoulderLod1, write_glb(rock("mossy_boulder_lod1", 1.6f, {0.33f, 0.42f, 0.28f, 1.0f}, {0, 2, 3, 5}))});
  for (auto& f : KS_TRY(village_model_files())) files.push_back(std::move(f));
  for (auto& f : KS_TRY(prop_model_files())) files.push_back(std::move(f));
  files.push_back({kSamplePlayerPath, sample_player_glb()});
  files.push_back({std::string(kSamplePlayerPath) + ".metadata.toml",
                   KS_TRY(side_file("Adventurer", "A traveller in a blue tunic, ready for the road.", false))});
  files.push_back({"menu-title.png", encode_png(menu_title_picture())});
  files.push_back({"menu-background.jpg", encode_jpeg(menu_background_picture(), kMenuBackgroundQuality)});
  files.push_back({"ui/hud_icons.png", encode_png(hud_icon_atlas_picture())});
  files.push_back({kSampleMusicPath, KS_TRY(sample_music_mp3())});
  return files;
}

}  // namespace kestrove::tools
