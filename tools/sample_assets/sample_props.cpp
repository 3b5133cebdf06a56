#include "sample_assets/sample_props.hpp"

#include <array>
#include <cstddef>
#include <span>

namespace kestrove::tools {

namespace {

using PropPoint = std::array<float, 3>;
using PropColor = std::array<float, 4>;
// A point of a cross-section: (z, y).
using PropProfilePoint = std::array<float, 2>;

// A flat four-cornered face, corners in order around it.
void prop_quad(SimpleMesh& m, PropPoint a, PropPoint b, PropPoint c, PropPoint d, PropPoint inside, PropColor color) {
  add_flat_triangle(m, a, b, c, inside, color);
  add_flat_triangle(m, a, c, d, inside, color);
}

// An axis-aligned box between two corners, all six faces.
void prop_box(SimpleMesh& m, PropPoint lo, PropPoint hi, PropColor color) {
  const PropPoint c[8] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], lo[1], hi[2]}, {lo[0], lo[1], hi[2]},
                          {lo[0], hi[1], lo[2]}, {hi[0], hi[1], lo[2]}, {hi[0], hi[1], hi[2]}, {lo[0], hi[1], hi[2]}};
  const PropPoint centre{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  const int faces[6][4] = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1}, {1, 5, 6, 2}, {2, 6, 7, 3}, {3, 7, 4, 0}};
  for (const auto& f : faces) prop_quad(m, c[f[0]], c[f[1]], c[f[2]], c[f[3]], centre, color);
}

// A convex cross-section in the (z, y) plane drawn out along X from x0 to x1: its sides between
// consecutive points (the last back to the first only when `closed`) and both end faces.
void prop_extrusion(SimpleMesh& m, std::span<const PropProfilePoint> profile, float x0, float x1,
                    PropProfilePoint centre, bool closed, PropColor color) {
  const PropPoint inside{(x0 + x1) / 2, centre[1], centre[0]};
  const std::size_t n = profile.size();
  for (std::size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
    const PropProfilePoint& a = profile[i];
    const PropProfilePoint& b = profile[(i + 1) % n];
    prop_quad(m, {x0, a[1], a[0]}, {x1, a[1], a[0]}, {x1, b[1], b[0]}, {x0, b[1], b[0]}, inside, color);
  }
  for (const float x : {x0, x1}) {
    const PropPoint middle{x, centre[1], centre[0]};
    for (std::size_t i = 0; i < n; ++i) {
      const PropProfilePoint& a = profile[i];
      const PropProfilePoint& b = profile[(i + 1) % n];
      add_flat_triangle(m, middle, {x, a[1], a[0]}, {x, b[1], b[0]}, inside, color);
    }
  }
}

// ---- Chest ---------------------------------------------------------------------------------------
constexpr float kChestHalfWidth = 0.36f;  // along X
constexpr float kChestHalfDepth = 0.24f;  // along Z
constexpr float kChestBodyTop = 0.3f;
constexpr float kChestLidTop = 0.44f;
// How far the iron bands stand proud of the wood.
constexpr float kChestBandProud = 0.012f;
constexpr float kChestBandHalfWidth = 0.025f;
// Band centres along X.
constexpr float kChestBands[] = {-0.22f, 0.22f};

constexpr PropColor kChestWood{0.34f, 0.18f, 0.07f, 1.0f};
constexpr PropColor kChestLidWood{0.42f, 0.23f, 0.09f, 1.0f};
constexpr PropColor kChestIron{0.1f, 0.1f, 0.11f, 1.0f};
constexpr PropColor kChestBrass{0.78f, 0.56f, 0.17f, 1.0f};
constexpr PropColor kChestKeyhole{0.02f, 0.02f, 0.02f, 1.0f};

// The lid's cross-section, front (+Z) last: upright sides, then a rounded top in five facets.
constexpr std::array<PropProfilePoint, 8> kChestLid{{{-kChestHalfDepth, kChestBodyTop},
                                                     {-kChestHalfDepth, 0.36f},
                                                     {-0.17f, 0.415f},
                                                     {-0.06f, kChestLidTop},
                                                     {0.06f, kChestLidTop},
                                                     {0.17f, 0.415f},
                                                     {kChestHalfDepth, 0.36f},
                                                     {kChestHalfDepth, kChestBodyTop}}};

}  // namespace

SimpleMesh chest_model() {
  SimpleMesh m{"chest", {}, {}, {}, {1, 1, 1, 1}, {}};
  const float hx = kChestHalfWidth, hz = kChestHalfDepth;
  prop_box(m, {-hx, 0.0f, -hz}, {hx, kChestBodyTop, hz}, kChestWood);
  const PropProfilePoint lid_centre{0.0f, kChestBodyTop + 0.06f};
  prop_extrusion(m, kChestLid, -hx, hx, lid_centre, true, kChestLidWood);
  // A dark rim where the lid meets the body.
  const float rim = kChestBandProud * 0.5f;
  prop_box(m, {-hx - rim, kChestBodyTop - 0.02f, -hz - rim}, {hx + rim, kChestBodyTop + 0.015f, hz + rim}, kChestIron);

  // Two iron bands over body and lid: the lid's cross-section pushed out by the band's thickness.
  std::array<PropProfilePoint, kChestLid.size()> band{};
  const float out_z = (hz + kChestBandProud) / hz;
  const float out_y = (kChestLidTop - kChestBodyTop + kChestBandProud) / (kChestLidTop - kChestBodyTop);
  for (std::size_t i = 0; i < band.size(); ++i) {
    band[i] = {kChestLid[i][0] * out_z, kChestBodyTop + (kChestLid[i][1] - kChestBodyTop) * out_y};
  }
  for (const float x : kChestBands) {
    const float x0 = x - kChestBandHalfWidth, x1 = x + kChestBandHalfWidth;
    prop_box(m, {x0, 0.0f, -hz - kChestBandProud}, {x1, kChestBodyTop, hz + kChestBandProud}, kChestIron);
    prop_extrusion(m, band, x0, x1, lid_centre, true, kChestIron);
  }

  // The brass lock on the front, with its keyhole, and the hasp reaching up over the lid's edge.
  const float front = hz + kChestBandProud;
  prop_box(m, {-0.055f, kChestBodyTop - 0.1f, hz}, {0.055f, 0.37f, front + 0.008f}, kChestBrass);
  prop_box(m, {-0.012f, kChestBodyTop - 0.07f, front + 0.008f}, {0.012f, kChestBodyTop - 0.025f, front + 0.012f},
           kChestKeyhole);
  prop_box(m, {-0.04f, 0.36f, 0.15f}, {0.04f, 0.41f, front + 0.008f}, kChestBrass);
  return m;
}

namespace {

// ---- Item bag ----------------------------------------------------------------------------------
// Unit directions of eight corners round the sack, 45 degrees apart, written out so that no
// maths library takes part and every machine writes the same bytes.
constexpr float kBagDiagonal = 0.70710678f;
constexpr std::array<std::array<float, 2>, 8> kBagDirections{{{1.0f, 0.0f},
                                                              {kBagDiagonal, kBagDiagonal},
                                                              {0.0f, 1.0f},
                                                              {-kBagDiagonal, kBagDiagonal},
                                                              {-1.0f, 0.0f},
                                                              {-kBagDiagonal, -kBagDiagonal},
                                                              {0.0f, -1.0f},
                                                              {kBagDiagonal, -kBagDiagonal}}};
// Each corner pushed out or in by its own amount, so the cloth looks slumped and lumpy.
constexpr std::array<float, 8> kBagLumps{1.0f, 0.94f, 1.05f, 0.97f, 1.02f, 0.92f, 1.06f, 0.96f};
// The sack is a little flatter front to back than side to side.
constexpr float kBagDepth = 0.9f;
constexpr float kBagBase = -0.5f;

constexpr PropColor kBagCloth{0.56f, 0.42f, 0.23f, 1.0f};
constexpr PropColor kBagClothShade{0.44f, 0.32f, 0.17f, 1.0f};
constexpr PropColor kBagMouth{0.28f, 0.2f, 0.1f, 1.0f};
constexpr PropColor kBagCord{0.32f, 0.11f, 0.05f, 1.0f};

using PropRing = std::array<PropPoint, 8>;

// A ring of corners round the vertical axis at height y; `raised` lifts every other corner.
PropRing prop_bag_ring(float y, float radius, float lump_share, float raised = 0.0f) {
  PropRing ring{};
  for (std::size_t i = 0; i < ring.size(); ++i) {
    const float r = radius * (1.0f + (kBagLumps[i] - 1.0f) * lump_share);
    ring[i] = {kBagDirections[i][0] * r, y + (i % 2 == 0 ? raised : 0.0f), kBagDirections[i][1] * r * kBagDepth};
  }
  return ring;
}

// The band of faces between two rings, facing away from the axis.
void prop_bag_band(SimpleMesh& m, const PropRing& low, const PropRing& high, PropColor color) {
  const PropPoint inside{0.0f, (low[0][1] + high[0][1]) / 2, 0.0f};
  for (std::size_t i = 0; i < low.size(); ++i) {
    const std::size_t j = (i + 1) % low.size();
    prop_quad(m, low[i], low[j], high[j], high[i], inside, color);
  }
}

// The faces from a ring to one point on the axis, facing away from `inside`.
void prop_bag_fan(SimpleMesh& m, const PropRing& ring, PropPoint apex, PropPoint inside, PropColor color) {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    add_flat_triangle(m, ring[i], ring[(i + 1) % ring.size()], apex, inside, color);
  }
}

}  // namespace

SimpleMesh item_bag_model() {
  SimpleMesh m{"item_bag", {}, {}, {}, {1, 1, 1, 1}, {}};
  // The body from its flattened base up to the gathered neck.
  const PropRing base = prop_bag_ring(kBagBase + 0.03f, 0.3f, 1.0f);
  const PropRing belly = prop_bag_ring(-0.32f, 0.45f, 1.0f);
  const PropRing waist = prop_bag_ring(-0.1f, 0.44f, 1.0f);
  const PropRing shoulder = prop_bag_ring(0.08f, 0.32f, 0.6f);
  const PropRing neck = prop_bag_ring(0.19f, 0.11f, 0.2f);
  prop_bag_fan(m, base, {0.0f, kBagBase, 0.0f}, {0.0f, 0.0f, 0.0f}, kBagClothShade);
  prop_bag_band(m, base, belly, kBagClothShade);
  prop_bag_band(m, belly, waist, kBagCloth);
  prop_bag_band(m, waist, shoulder, kBagCloth);
  prop_bag_band(m, shoulder, neck, kBagCloth);

  // The cord round the neck: a short eight-sided ring with its top.
  const PropRing cord_low = prop_bag_ring(0.16f, 0.135f, 0.0f);
  const PropRing cord_high = prop_bag_ring(0.25f, 0.135f, 0.0f);
  const PropRing cord_inner = prop_bag_ring(0.25f, 0.1f, 0.0f);
  prop_bag_band(m, cord_low, cord_high, kBagCord);
  for (std::size_t i = 0; i < cord_high.size(); ++i) {
    const std::size_t j = (i + 1) % cord_high.size();
    prop_quad(m, cord_high[i], cord_high[j], cord_inner[j], cord_inner[i], {0.0f, 0.0f, 0.0f}, kBagCord);
  }

  // The ruffled mouth above the cord, open to a dark inside.
  const PropRing ruffle = prop_bag_ring(0.39f, 0.22f, 1.0f, 0.05f);
  prop_bag_band(m, cord_inner, ruffle, kBagCloth);
  prop_bag_fan(m, ruffle, {0.0f, 0.33f, 0.0f}, {0.0f, 0.0f, 0.0f}, kBagMouth);
  return m;
}

Result<std::vector<GeneratedFile>> prop_model_files() {
  const ModelFile models[] = {
      {kChestPath, chest_model(), "Chest", "A wooden chest bound with iron, its brass lock worn bright.", true},
      {kItemBagPath, item_bag_model(), "Item bag", "A small sack of burlap, tied with a cord.", false},
  };
  return model_files(models);
}

}  // namespace kestrove::tools
