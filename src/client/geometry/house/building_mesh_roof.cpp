// Roofs: the roof blocks over the house's roof rectangles, pitched roofs with thatch or slates,
// ridge beams, barge boards and gable ends, and the castle's flat roof with its parapet.

#include <algorithm>
#include <cmath>
#include <limits>

#include "client/geometry/house/building_mesh.hpp"

namespace kestrove::geometry::building_mesh {

namespace {

using building::BuildingStyle;
using building::TileRect;
using zone::TilePosition;

// The roof surface starts this far above the wall top over the wall line.
constexpr float kRoofRise = 0.12f;

struct RoofStyle {
  Color roof;
  Color trim;
  float row_length;       // longest covering row along the slope
  float ridge_half_width;
  float ridge_top;        // above ridge_y
  float barge_top;        // above the roof surface
};
constexpr RoofStyle kThatchRoof{{0.52f, 0.45f, 0.27f, 1.0f}, {0.64f, 0.56f, 0.35f, 1.0f}, 0.4f, 0.13f, 0.24f, 0.22f};
constexpr RoofStyle kSlateRoof{{0.08f, 0.09f, 0.12f, 1.0f}, {0.36f, 0.25f, 0.15f, 1.0f}, 0.3f, 0.11f, 0.18f, 0.1f};
// The thickest thatch bundle and the thickest slate stand this far out of the roof surface.
constexpr float kThickestBundle = (0.8f + 0.4f) * 0.16f;
constexpr float kThickestSlate = 0.045f + 0.015f;
constexpr std::array<std::array<float, 3>, 4> kSlateColors{{
    {0.2f, 0.25f, 0.36f}, {0.16f, 0.2f, 0.3f}, {0.25f, 0.3f, 0.42f}, {0.13f, 0.16f, 0.24f}}};

// A point of the (across, height) plane.
using Section = Point2;
Section plus(Section p, Section n, float d) { return {p[0] + n[0] * d, p[1] + n[1] * d}; }

// The chimney stack where it stands on the wall line of a block's end, under its gable.
struct GableChimney {
  bool at_start = false;
  bool at_end = false;
};

GableChimney chimney_on_gable(const Gable& g, const BuildingEdge& chimney) {
  using building::EdgeSide;
  const auto x = static_cast<float>(chimney.tile.tile_x);
  const auto y = static_cast<float>(chimney.tile.tile_y);
  const bool ridge_along_x = g.axis == 1;
  const float across = ridge_along_x ? y : x;
  GableChimney c;
  if (across < g.across[0] || across + 1.0f > g.across[1]) return c;
  if (ridge_along_x) {
    c.at_start = !g.open_start && chimney.side == EdgeSide::West && x == g.along[0];
    c.at_end = !g.open_end && chimney.side == EdgeSide::East && x + 1.0f == g.along[1];
  } else {
    c.at_start = !g.open_start && chimney.side == EdgeSide::South && y == g.along[0];
    c.at_end = !g.open_end && chimney.side == EdgeSide::North && y + 1.0f == g.along[1];
  }
  return c;
}

// A closed end whose gable carries the chimney overhangs the wall line only this far, so that its
// roof, covering and barge boards (0.03 to either side) end inside the stack, which stands 0.25
// out, behind the grooves of 0.02 between its courses: nothing of the roof crosses its face.
constexpr float kChimneyGableOverhang = 0.19f;
// There the ridge beam ends this far out: short of the roof's end, and inside the stack where the
// stack stands on the ridge line.
constexpr float kBeamInStack = 0.14f;

// Where an open end of a block runs on into its neighbour and one side of the block is flush with
// a closed gable end of that neighbour, that side's roof would come out in front of the gable (its
// eave lies 0.35 outside the wall line, the gable's face 0.1 outside it): there the slope's part
// beyond the gable face starts (or stops) at the block's own wall line instead.
struct RunOnCut {
  std::array<bool, 2> start{};  // by side
  std::array<bool, 2> end{};
  bool any(int side) const { return start[static_cast<std::size_t>(side)] || end[static_cast<std::size_t>(side)]; }
};

RunOnCut run_on_cut(const HouseLayout& layout, std::span<const Gable> blocks, std::size_t index) {
  const Gable& w = blocks[index];
  RunOnCut cut;
  for (const bool far_end : {false, true}) {
    if (!(far_end ? w.open_end : w.open_start)) continue;
    // The row of tiles the open end runs on into, just beyond the block.
    const auto row = static_cast<std::uint32_t>(far_end ? w.along[1] : w.along[0] - 1.0f);
    for (const int side : {0, 1}) {
      const auto column = static_cast<std::uint32_t>(side == 0 ? w.across[0] : w.across[1] - 1.0f);
      const zone::TilePosition tile = w.axis == 1 ? zone::TilePosition{row, column} : zone::TilePosition{column, row};
      const auto holder = std::find_if(layout.roof_rects.begin(), layout.roof_rects.end(),
                                       [&](const building::TileRect& r) { return r.contains(tile); });
      const auto n = static_cast<std::size_t>(holder - layout.roof_rects.begin());
      if (n >= blocks.size() || n == index || blocks[n].axis == w.axis) continue;
      const Gable& neighbour = blocks[n];
      const bool flush = side == 0 ? !neighbour.open_start && neighbour.along[0] == w.across[0]
                                   : !neighbour.open_end && neighbour.along[1] == w.across[1];
      (far_end ? cut.end : cut.start)[static_cast<std::size_t>(side)] = flush;
    }
  }
  return cut;
}

// One roof block seen as two slopes; the notation of the roof stage.
struct Block {
  const Gable& g;
  float a0, a1, c0, c1, mid, half, s0, E;
  RunOnCut cut;

  explicit Block(const Gable& gable, const GableChimney& chimney = {}, const RunOnCut& run_on = {})
      : g(gable),
        a0(gable.along[0]),
        a1(gable.along[1]),
        c0(gable.across[0]),
        c1(gable.across[1]),
        mid((c0 + c1) * 0.5f),
        half((c1 - c0) * 0.5f),
        s0(a0 - (gable.open_start ? half : (chimney.at_start ? kChimneyGableOverhang : kGableOverhang))),
        E(a1 + (gable.open_end ? half : (chimney.at_end ? kChimneyGableOverhang : kGableOverhang))),
        cut(run_on) {}

  // The grid point at along s, across c, height y.
  Point3 at(float s, Section p) const { return g.axis == 1 ? Point3{s, p[1], p[0]} : Point3{p[0], p[1], s}; }
  // The along range of a side's slope beyond a neighbour's gable face: cut back to the wall lines.
  float cut_from(int side) const { return cut.start[static_cast<std::size_t>(side)] ? a0 : s0; }
  float cut_to(int side) const { return cut.end[static_cast<std::size_t>(side)] ? a1 : E; }
};

// One slope of a block: side 0 falls towards c0, side 1 towards c1.
struct Slope {
  float e;      // the eave line
  float span;   // from the eave line to the ridge, across
  Section n;    // outward unit normal
  float eave_y;
  float ridge_y;
  float length;  // along the slope from the eave line to the ridge

  Slope(const Block& b, int side) : eave_y(b.g.eave_y), ridge_y(b.g.ridge_y) {
    const float sigma = side == 0 ? -1.0f : 1.0f;
    e = side == 0 ? b.c0 - kEaveOverhang : b.c1 + kEaveOverhang;
    span = b.mid - e;
    const float k = std::sqrt(b.g.slope * b.g.slope + 1.0f);
    n = {sigma * b.g.slope / k, 1.0f / k};
    length = std::hypot(b.mid - (b.c0 - kEaveOverhang), ridge_y - eave_y);
  }
  Section S(float f) const { return {e + span * f, eave_y + (ridge_y - eave_y) * f}; }
  // The fraction of the way to the ridge at the face of a gable wall on this side's wall line.
  float gable_face() const { return (kEaveOverhang - kHalfWall) / std::abs(span); }
  // Whether something reaching from fraction f down the slope by `hang` and out of the surface by
  // `lift` comes out beyond the gable face.
  bool beyond_gable_face(float f, float hang, float lift) const {
    const float out = S(f - hang / length)[0] + lift * n[0];
    const float face = S(gable_face())[0];
    return n[0] < 0.0f ? out < face : out > face;
  }
};

void plain(Builder& b, const QuadCorners& q, const Color& color) { b.quad(q, QuadUvs{}, color, std::nullopt); }

void add_slabs(Builder& b, const Block& k, const RoofStyle& style) {
  const float T = k.g.thickness;
  for (int side = 0; side < 2; ++side) {
    const Slope sl(k, side);
    const Section bottom = sl.S(0.0f);
    const Section top = sl.S(1.0f);
    const Section under_bottom = plus(bottom, sl.n, -T);
    const Section under_top = plus(top, sl.n, -T);
    if (k.cut.any(side)) {
      // The strip from the gable face up runs the whole length, the strip below it between the
      // cut ends, closed there.
      const Section face = sl.S(sl.gable_face());
      const Section under_face = plus(face, sl.n, -T);
      const float from = k.cut_from(side);
      const float to = k.cut_to(side);
      plain(b, {k.at(k.s0, face), k.at(k.E, face), k.at(k.E, top), k.at(k.s0, top)}, style.roof);
      plain(b, {k.at(from, bottom), k.at(to, bottom), k.at(to, face), k.at(from, face)}, style.roof);
      plain(b, {k.at(k.s0, under_face), k.at(k.E, under_face), k.at(k.E, under_top), k.at(k.s0, under_top)},
            style.trim);
      plain(b, {k.at(from, under_bottom), k.at(to, under_bottom), k.at(to, under_face), k.at(from, under_face)},
            style.trim);
      plain(b, {k.at(from, under_bottom), k.at(to, under_bottom), k.at(to, bottom), k.at(from, bottom)}, style.trim);
      const auto at = static_cast<std::size_t>(side);
      for (const auto& [cut, s] : {std::pair{k.cut.start[at], from}, std::pair{k.cut.end[at], to}}) {
        if (!cut) continue;
        plain(b, {k.at(s, under_bottom), k.at(s, under_face), k.at(s, face), k.at(s, bottom)}, style.trim);
      }
    } else {
      plain(b, {k.at(k.s0, bottom), k.at(k.E, bottom), k.at(k.E, top), k.at(k.s0, top)}, style.roof);
      plain(b, {k.at(k.s0, under_bottom), k.at(k.E, under_bottom), k.at(k.E, under_top), k.at(k.s0, under_top)},
            style.trim);
      plain(b, {k.at(k.s0, under_bottom), k.at(k.E, under_bottom), k.at(k.E, bottom), k.at(k.s0, bottom)},
            style.trim);
    }
    for (const auto& [closed, s] : {std::pair{!k.g.open_start, k.s0}, std::pair{!k.g.open_end, k.E}}) {
      if (!closed) continue;
      plain(b, {k.at(s, under_bottom), k.at(s, under_top), k.at(s, top), k.at(s, bottom)}, style.trim);
    }
  }
}

// The hash of a covering row's key [block x, block y, side, row] followed by one or two words.
struct RowKey {
  std::array<std::uint32_t, 4> prefix;
  RowKey(std::uint32_t x, std::uint32_t y, std::uint32_t side, std::uint32_t row) : prefix{x, y, side, row} {}
  float operator()(std::initializer_list<std::uint32_t> tail) const {
    std::array<std::uint32_t, 6> words{prefix[0], prefix[1], prefix[2], prefix[3], 0, 0};
    std::size_t n = 4;
    for (std::uint32_t w : tail) {
      if (n < words.size()) words[n++] = w;
    }
    return building_textures::hash(std::span<const std::uint32_t>(words.data(), n));
  }
};

std::uint32_t rows_of(float length, float row_length) {
  const float rows = std::ceil(length / row_length);
  return rows >= 1.0f ? static_cast<std::uint32_t>(rows) : 1u;
}

void add_thatch(Builder& b, const Block& k) {
  if (k.E <= k.s0) return;
  const float T = k.g.thickness;
  for (std::uint32_t side = 0; side < 2; ++side) {
    const Slope sl(k, static_cast<int>(side));
    const std::uint32_t rows = rows_of(sl.length, kThatchRoof.row_length);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const RowKey h{k.g.origin[0], k.g.origin[1], side, r};
      const float upper_f = static_cast<float>(r + 1) / static_cast<float>(rows);
      const float lower_f = static_cast<float>(r) / static_cast<float>(rows);
      const Section row_top = sl.S(upper_f);
      const Section Q = plus(row_top, sl.n, 0.02f);
      const auto base = [&](std::uint32_t j) { return sl.S(lower_f - 0.18f * h({j, 1}) / sl.length); };
      // A row that would come out beyond a neighbour's gable face keeps to the cut ends.
      const bool cut = k.cut.any(static_cast<int>(side)) && sl.beyond_gable_face(lower_f, 0.18f, kThickestBundle);
      const float from = cut ? k.cut_from(static_cast<int>(side)) : k.s0;
      const float to = cut ? k.cut_to(static_cast<int>(side)) : k.E;
      float bj = from;
      Section Bj = base(0);
      for (std::uint32_t j = 0;; ++j) {
        float next = bj + 0.08f + 0.14f * h({j, 2});
        const bool last = next >= to - 0.04f;
        if (last) next = to;
        const Section Bn = base(j + 1);
        const float t = (0.8f + 0.4f * h({j, 4})) * 0.16f;
        const Section Rj = plus(Bj, sl.n, t);
        const Section Rn = plus(Bn, sl.n, t);
        const float grey = std::clamp(1.0f + (h({j}) - 0.5f) * 2.0f * 0.08f, 0.0f, 1.0f);
        const Color color{grey, grey, grey, 1.0f};
        b.quad({k.at(bj, Rj), k.at(next, Rn), k.at(next, Q), k.at(bj, Q)},
               {{{bj, 0.03f}, {next, 0.03f}, {next, 0.97f}, {bj, 0.97f}}}, color, HouseTexture::Thatch);
        b.quad({k.at(bj, Bj), k.at(next, Bn), k.at(next, Rn), k.at(bj, Rj)},
               {{{bj, 0.01f}, {next, 0.01f}, {next, 0.08f}, {bj, 0.08f}}}, color, HouseTexture::Thatch);
        const auto row_end = [&](float s, Section B, Section R) {
          b.quad({k.at(s, plus(B, sl.n, -T)), k.at(s, plus(row_top, sl.n, -T)), k.at(s, Q), k.at(s, R)},
                 {{{0.1f, 0.03f}, {0.1f, 0.97f}, {0.4f, 0.97f}, {0.4f, 0.03f}}}, color, HouseTexture::Thatch);
        };
        if (j == 0 && !k.g.open_start) row_end(from, Bj, Rj);
        if (last && !k.g.open_end) row_end(to, Bn, Rn);
        if (last) break;
        bj = next;
        Bj = Bn;
      }
    }
  }
}

void add_slates(Builder& b, const Block& k) {
  for (std::uint32_t side = 0; side < 2; ++side) {
    const Slope sl(k, static_cast<int>(side));
    const std::uint32_t rows = rows_of(sl.length, kSlateRoof.row_length);
    for (std::uint32_t r = 0; r < rows; ++r) {
      const RowKey h{k.g.origin[0], k.g.origin[1], side, r};
      // A row that would come out beyond a neighbour's gable face keeps to the cut ends.
      const bool cut = k.cut.any(static_cast<int>(side)) &&
                       sl.beyond_gable_face(static_cast<float>(r) / static_cast<float>(rows), 0.05f, kThickestSlate);
      const float from = cut ? k.cut_from(static_cast<int>(side)) : k.s0;
      const float to = cut ? k.cut_to(static_cast<int>(side)) : k.E;
      float c = r % 2 == 1 ? from - 0.2f : from;  // staggered courses
      if (!(to > c)) continue;
      const Section Q = plus(sl.S(static_cast<float>(r + 1) / static_cast<float>(rows)), sl.n, 0.012f);
      const Section D = sl.S(static_cast<float>(r) / static_cast<float>(rows) - 0.05f / sl.length);
      const Section D1 = plus(D, sl.n, 0.004f);
      for (std::uint32_t i = 0;; ++i) {
        const float next = c + 0.35f + 0.1f * h({i, 1});
        const float t0 = std::max(c, from) + 0.0075f;
        const float t1 = std::min(next, to) - 0.0075f;
        if (t1 - t0 > 0.05f) {
          const float w = 0.045f + 0.015f * h({i, 2});
          const Section D2 = plus(D, sl.n, w);
          const auto index = std::min<std::size_t>(static_cast<std::size_t>(std::floor(4.0f * h({i, 3}))), 3);
          const float f = 1.0f + (h({i}) - 0.5f) * 2.0f * 0.05f;
          const auto& base = kSlateColors[index];
          const Color color{std::clamp(base[0] * f, 0.0f, 1.0f), std::clamp(base[1] * f, 0.0f, 1.0f),
                            std::clamp(base[2] * f, 0.0f, 1.0f), 1.0f};
          plain(b, {k.at(t0, D2), k.at(t1, D2), k.at(t1, Q), k.at(t0, Q)}, color);
          plain(b, {k.at(t0, D1), k.at(t1, D1), k.at(t1, D2), k.at(t0, D2)}, color);
        }
        c = next;
        if (next >= to) break;
      }
    }
  }
}

// The box between two (along, across, height) points; a NaN of the first point wins.
void block_box(Builder& b, const Block& k, Point3 first, Point3 second, const Color& color) {
  const Point3 p = k.at(first[0], {first[1], first[2]});
  const Point3 q = k.at(second[0], {second[1], second[2]});
  Point3 lo{};
  Point3 hi{};
  for (std::size_t i = 0; i < 3; ++i) {
    lo[i] = std::isnan(p[i]) ? p[i] : std::min(p[i], q[i]);
    hi[i] = std::isnan(p[i]) ? p[i] : std::max(p[i], q[i]);
  }
  add_box(b, lo, hi, color);
}

void add_ridge(Builder& b, const Block& k, const RoofStyle& style, const GableChimney& chimney) {
  // At a gable with the chimney the beam ends inside the roof's end, and inside the stack where
  // it runs into it; elsewhere a closed end lets it stand out 0.12.
  const float from = k.g.open_start ? k.s0 : (chimney.at_start ? k.a0 - kBeamInStack : k.s0 - 0.12f);
  const float to = k.g.open_end ? k.E : (chimney.at_end ? k.a1 + kBeamInStack : k.E + 0.12f);
  block_box(b, k, {from, k.mid - style.ridge_half_width, k.g.ridge_y - 0.06f},
            {to, k.mid + style.ridge_half_width, k.g.ridge_y + style.ridge_top}, kTimberColor);
}

void add_barge_boards(Builder& b, const Block& k, const RoofStyle& style) {
  const float T = k.g.thickness;
  for (const auto& [closed, s] : {std::pair{!k.g.open_start, k.s0}, std::pair{!k.g.open_end, k.E}}) {
    if (!closed) continue;
    for (int side = 0; side < 2; ++side) {
      const Slope sl(k, side);
      const Section p0 = plus(sl.S(0.0f), sl.n, -(T + 0.04f));
      const Section p3 = plus(sl.S(0.0f), sl.n, style.barge_top);
      const Section v{sl.span, k.g.ridge_y - k.g.eave_y};
      const Section p1{p0[0] + v[0], p0[1] + v[1]};
      const Section p2{p3[0] + v[0], p3[1] + v[1]};
      const std::array<Section, 4> p{p0, p1, p2, p3};
      const auto A = [&](std::size_t i) { return k.at(s - 0.03f, p[i]); };
      const auto B = [&](std::size_t i) { return k.at(s + 0.03f, p[i]); };
      plain(b, {A(0), A(1), A(2), A(3)}, kTimberColor);
      plain(b, {B(0), B(1), B(2), B(3)}, kTimberColor);
      for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t j = (i + 1) % 4;
        plain(b, {A(i), A(j), B(j), B(i)}, kTimberColor);
      }
    }
  }
}

// The gable triangle at along-position s.
QuadCorners triangle(const Block& k, float s, float wall_top, float apex) {
  return {k.at(s, {k.c0, wall_top}), k.at(s, {k.c1, wall_top}), k.at(s, {k.mid, apex}), k.at(s, {k.mid, apex})};
}

void add_gable_ends(Builder& b, const Block& k, const HouseLayout& layout) {
  const float wall_top = layout.wall_top;
  const float apex = k.g.ridge_y - 0.02f;
  for (const bool far_end : {false, true}) {
    if (far_end ? k.g.open_end : k.g.open_start) continue;
    const float line = far_end ? k.a1 : k.a0;
    const float out = far_end ? 1.0f : -1.0f;
    if (layout.top_masonry) {
      for (const float offset : {0.1f, -0.1f}) {
        const QuadCorners q = triangle(k, line + out * offset, wall_top, apex);
        b.quad(q, stone_uvs(q, quad_normal(q), HouseTexture::Stone), kWhite, HouseTexture::Stone);
      }
      add_stone_gable(b, k.g, far_end, wall_top);
    } else {
      add_roof_timbers(b, k.g, far_end, wall_top);
    }
  }
}

void add_flat_roof(Builder& b, const HouseLayout& layout) {
  const float h = layout.wall_top - 0.03f;
  b.reserve_quads(layout.house->tiles.size(), HouseTexture::Flagstone);
  for (const TilePosition& t : layout.house->tiles) {
    const auto x = static_cast<float>(t.tile_x);
    const auto z = static_cast<float>(t.tile_y);
    const QuadCorners q{{{x, h, z}, {x + 1.0f, h, z}, {x + 1.0f, h, z + 1.0f}, {x, h, z + 1.0f}}};
    b.quad(q, stone_uvs(q, quad_normal(q), HouseTexture::Flagstone), kWhite, HouseTexture::Flagstone);
  }
}

float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }

}  // namespace

std::optional<RoofParams> roof_params(BuildingStyle style, float wall_top) {
  switch (style) {
    case BuildingStyle::WoodThatch:
      return RoofParams{1.0f, 0.35f, wall_top, style};
    case BuildingStyle::StoneTiled:
      return RoofParams{0.85f, 0.18f, wall_top, style};
    case BuildingStyle::StoneCastle:
      break;
  }
  return std::nullopt;
}

Gable::Gable(const TileRect& rect, const RoofParams& params, const TileSet& tiles, std::span<const TileRect> rects) {
  constexpr std::uint64_t kLast = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t x = rect.x;
  const std::uint64_t y = rect.y;
  const std::uint64_t w = rect.width;
  const std::uint64_t h = rect.height;
  const auto in_house = [&tiles](std::int64_t tx, std::int64_t ty) {
    if (tx < 0 || ty < 0 || tx > static_cast<std::int64_t>(kLast) || ty > static_cast<std::int64_t>(kLast)) return false;
    return tiles.contains({static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty)});
  };
  const auto column = [&](std::int64_t cx) {
    for (std::uint64_t j = y; j < y + h; ++j) {
      if (!in_house(cx, static_cast<std::int64_t>(j))) return false;
    }
    return true;
  };
  const auto row = [&](std::int64_t ry) {
    for (std::uint64_t i = x; i < x + w; ++i) {
      if (!in_house(static_cast<std::int64_t>(i), ry)) return false;
    }
    return true;
  };
  const auto sx = static_cast<std::int64_t>(x);
  const auto sy = static_cast<std::int64_t>(y);
  const bool west = column(sx - 1);
  const bool east = column(sx + static_cast<std::int64_t>(w));
  const bool south = row(sy - 1);
  const bool north = row(sy + static_cast<std::int64_t>(h));
  // The smaller side of the first rectangle holding a tile; 0 for none.
  const auto neighbour = [&rects](std::int64_t tx, std::int64_t ty) -> std::uint64_t {
    if (tx < 0 || ty < 0 || tx > static_cast<std::int64_t>(kLast) || ty > static_cast<std::int64_t>(kLast)) return 0;
    const TilePosition p{static_cast<std::uint32_t>(tx), static_cast<std::uint32_t>(ty)};
    for (const TileRect& r : rects) {
      if (r.contains(p)) return std::min(r.width, r.height);
    }
    return 0;
  };
  const bool x_fits = (!west || h <= neighbour(sx - 1, sy)) && (!east || h <= neighbour(sx + static_cast<std::int64_t>(w), sy));
  const bool y_fits =
      (!south || w <= neighbour(sx, sy - 1)) && (!north || w <= neighbour(sx, sy + static_cast<std::int64_t>(h)));
  const bool x_joined = west || east;
  const bool y_joined = south || north;
  if (x_joined && x_fits && !y_joined) {
    axis = 1;
  } else if (y_joined && y_fits && !x_joined) {
    axis = 0;
  } else {
    axis = w >= h ? 1 : 0;
  }
  const auto fx = static_cast<float>(rect.x);
  const auto fy = static_cast<float>(rect.y);
  const auto fw = static_cast<float>(rect.width);
  const auto fh = static_cast<float>(rect.height);
  if (axis == 1) {
    along = {fx, fx + fw};
    across = {fy, fy + fh};
    open_start = west && x_fits;
    open_end = east && x_fits;
  } else {
    along = {fy, fy + fh};
    across = {fx, fx + fw};
    open_start = south && y_fits;
    open_end = north && y_fits;
  }
  origin = {rect.x, rect.y};
  slope = params.slope;
  thickness = params.thickness;
  eave_y = (params.wall_top + kRoofRise) + (-kEaveOverhang * params.slope);
  ridge_y = (across[1] - across[0]) * params.slope * 0.5f + (params.wall_top + kRoofRise);
}

std::vector<Gable> gables(std::span<const TilePosition> tiles, std::span<const TileRect> rects,
                          const RoofParams& params) {
  const TileSet set(tiles.begin(), tiles.end());
  std::vector<Gable> out;
  out.reserve(rects.size());
  for (const TileRect& rect : rects) out.emplace_back(rect, params, set, rects);
  return out;
}

void add_parapet(Builder& b, const HouseLayout& layout) {
  const float top = layout.wall_top;
  for (const BuildingEdge& edge : layout.perimeter) {
    const EdgeFrame f(edge);
    const auto [lo, hi] = wall_span(edge, layout.perimeter_set);
    const std::uint32_t k0 = rounded_word(f.start[0] * 4.0f);
    const std::uint32_t k1 = rounded_word(f.start[1] * 4.0f);
    // The box between the ground points at (t0, -w) and (t1, +w) on the edge, from y0 to y1.
    const auto block = [&](float t0, float t1, float w, float y0, float y1, const Color& color) {
      const Point3 p = f.point(t0, -w, y0);
      const Point3 q = f.point(t1, w, y1);
      add_bevelled_block(b, {std::min(p[0], q[0]), y0, std::min(p[2], q[2])}, {std::max(p[0], q[0]), y1, std::max(p[2], q[2])},
                         0.02f, color);
    };
    const std::array<std::uint32_t, 3> key{k0, k1, 40};
    std::vector<std::pair<float, float>>& blocks = b.block_scratch;
    block_lengths_into(blocks, lo, hi, key);
    for (std::uint32_t i = 0; i < blocks.size(); ++i) {
      block(blocks[i].first, blocks[i].second, 0.1f, top, top + 0.5f,
            opaque(building_textures::dressed_stone_color({k0, k1, i, 41})));
    }
    const float lo2 = lo != 0.0f ? lo + 0.05f * sign(lo) : lo;
    const float hi2 = hi != 1.0f ? hi + 0.05f * sign(hi - 1.0f) : hi;
    block(lo2, hi2, 0.15f, top + 0.5f, top + 0.6f, opaque(building_textures::dressed_stone_color({k0, k1, 42})));
    block(0.15f, 0.85f, 0.1f, top + 0.6f, top + 1.15f, opaque(building_textures::dressed_stone_color({k0, k1, 43})));
  }
}

std::vector<Gable> add_roof(Builder& upper, const HouseLayout& layout) {
  const ZoneBuilding& house = *layout.house;
  const auto params = roof_params(house.style, layout.wall_top);
  if (!params) {
    add_flat_roof(upper, layout);
    add_parapet(upper, layout);
    return {};
  }
  std::vector<Gable> blocks = gables(house.tiles, layout.roof_rects, *params);
  for (std::size_t i = 0; i < blocks.size(); ++i) add_roof_block(upper, layout, blocks, i);
  return blocks;
}

void add_roof_block(Builder& upper, const HouseLayout& layout, std::span<const Gable> blocks, std::size_t index) {
  const bool thatch = layout.house->style == BuildingStyle::WoodThatch;
  const RoofStyle& style = thatch ? kThatchRoof : kSlateRoof;
  const GableChimney chimney = chimney_on_gable(blocks[index], layout.house->chimney);
  const Block k(blocks[index], chimney, run_on_cut(layout, blocks, index));
  add_slabs(upper, k, style);
  if (thatch) {
    add_thatch(upper, k);
  } else {
    add_slates(upper, k);
  }
  add_ridge(upper, k, style, chimney);
  add_barge_boards(upper, k, style);
  add_gable_ends(upper, k, layout);
}

void add_roof_timbers(Builder& b, const Gable& g, bool far_end, float wall_top) {
  const Block k(g);
  const float apex = g.ridge_y - 0.02f;
  const float H = apex - wall_top;
  const float line = far_end ? k.a1 : k.a0;
  const float out = far_end ? 1.0f : -1.0f;
  for (const float offset : {0.1f, -0.1f}) plain(b, triangle(k, line + out * offset, wall_top, apex), kInfillColor);
  const float y0 = wall_top + 0.45f * H;
  const float collar = k.half * (apex - (y0 + 0.12f)) / H;
  // Outside the face F (0.1 to 0.13 outward), then inside the face G (0.1 to 0.13 inward).
  for (const float dir : {out, -out}) {
    const float s0 = line + dir * 0.1f;
    const float s1 = line + dir * 0.13f;
    block_box(b, k, {s0, k.c0, wall_top}, {s1, k.c1, wall_top + 0.12f}, kTimberColor);
    block_box(b, k, {s0, k.mid - 0.06f, wall_top + 0.12f}, {s1, k.mid + 0.06f, apex - 0.1f}, kTimberColor);
    block_box(b, k, {s0, k.mid - collar, y0}, {s1, k.mid + collar, y0 + 0.12f}, kTimberColor);
  }
  const float s = line + out * 0.118f;
  const float cl = k.c0 + 0.4f * k.half;
  const float cr = k.c1 - 0.4f * k.half;
  const float foot = wall_top + 0.12f;
  plain(b, {k.at(s, {cl - 0.06f, foot}), k.at(s, {cl + 0.06f, foot}), k.at(s, {k.mid - 0.06f, y0}),
            k.at(s, {k.mid - 0.18f, y0})},
        kTimberColor);
  plain(b, {k.at(s, {cr - 0.06f, foot}), k.at(s, {cr + 0.06f, foot}), k.at(s, {k.mid + 0.18f, y0}),
            k.at(s, {k.mid + 0.06f, y0})},
        kTimberColor);
}

}  // namespace kestrove::geometry::building_mesh
