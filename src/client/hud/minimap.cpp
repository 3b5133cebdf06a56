#include "client/hud/minimap.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <string_view>

#include "client/hud/hud_math.hpp"

namespace kestrove::hud {

namespace minimap {

namespace {

// tan 25 degrees: half the camera's 50-degree vertical field of view.
constexpr float kTanHalfVerticalFov = 0.46630767f;
// Narrowest aspect the view cone is worked out for.
constexpr float kMinAspect = 0.0001f;
// Blocked tiles are drawn this much darker.
constexpr float kBlockedShade = 0.55f;
// Neighbouring cells whose edges lie this close join one run.
constexpr float kRunJoinTolerance = 0.01f;
// Where the compass letters sit, in from the ring's outer edge.
constexpr float kCompassInset = 5.0f;

using Color = std::array<float, 4>;

// The tiles' east and north are world X and Z of a right-handed space with Y up: seen from
// above, east lies a quarter turn anticlockwise of north, and a camera looking north has east on
// its left. The map is that view from straight above, turned so that the heading `rotation`
// points up: a heading h is drawn at the screen angle rotation - h, clockwise from up.
float map_angle(float heading, float rotation) { return rotation - heading; }

// Where a world offset lies on the map, in tiles right of and above the centre, and back.
struct MapTurn {
  float sn;  // sin and cos of the map's rotation
  float cs;

  explicit MapTurn(float rotation) : sn(std::sin(rotation)), cs(std::cos(rotation)) {}
  std::array<float, 2> to_map(float east, float north) const {
    return {sn * north - cs * east, sn * east + cs * north};
  }
  // The same sum: a reflection (the world's east is the map's left) is its own inverse.
  std::array<float, 2> to_world(float right, float up) const { return to_map(right, up); }
};

MinimapMarkerKind kind_of(protocol::WorldEntityKind kind) {
  switch (kind) {
    case protocol::WorldEntityKind::Npc: return MinimapMarkerKind::Npc;
    case protocol::WorldEntityKind::Object:
    case protocol::WorldEntityKind::GroundDrop: return MinimapMarkerKind::Object;
    case protocol::WorldEntityKind::Player: break;
  }
  return MinimapMarkerKind::Player;
}

// The marker of a zone asset, by the folder its model lies in; none for grass.
std::optional<MinimapMarkerKind> asset_kind(std::string_view path) {
  if (path.find("/grass/") != std::string_view::npos) return std::nullopt;
  if (path.find("/trees/") != std::string_view::npos) return MinimapMarkerKind::Tree;
  if (path.find("/rocks/") != std::string_view::npos) return MinimapMarkerKind::Rock;
  if (path.find("/bushes/") != std::string_view::npos) return MinimapMarkerKind::Bush;
  return MinimapMarkerKind::Prop;
}

float asset_marker_size(MinimapMarkerKind kind) {
  switch (kind) {
    case MinimapMarkerKind::Rock: return 5.0f;
    case MinimapMarkerKind::Bush: return 4.0f;
    default: return 6.0f;  // trees and props
  }
}

// A tile coordinate from a sample position: none below 0 or at or beyond 2^32; a non-number
// counts as 0.
std::optional<std::uint32_t> tile_coordinate(float v) {
  if (std::isnan(v)) return 0;
  const float f = std::floor(v);
  if (f < 0.0f || f >= 4294967296.0f) return std::nullopt;
  return static_cast<std::uint32_t>(f);
}

std::optional<Color> sample_color(const MinimapView& view, float sx, float sy) {
  const auto tx = tile_coordinate(sx);
  const auto ty = tile_coordinate(sy);
  if (!tx || !ty) return std::nullopt;
  const auto& rows = view.zone->tiles;
  if (*ty >= rows.size() || *tx >= rows[*ty].size()) return std::nullopt;
  const auto type = view.zone->tile_types.find(rows[*ty][*tx]);
  if (type == view.zone->tile_types.end()) return std::nullopt;
  Color c{type->second.color[0], type->second.color[1], type->second.color[2], 1.0f};
  if (view.blocked_tiles != nullptr && view.blocked_tiles->contains(zone::TilePosition{*tx, *ty})) {
    for (int k = 0; k < 3; ++k) c[k] *= kBlockedShade;
  }
  return c;
}

struct Geometry {
  float s;
  HudRect square;
  std::array<float, 2> centre;
  float radius;  // of the map disc
  float cell;  // side of one tile
};

void push_cells(HudLayout& layout, const Geometry& g, const HudRect& inner, const MinimapView* view) {
  HudElement::MapCells& element = layout.next<HudElement::MapCells>();
  element.rect = inner;
  element.cells.clear();
  if (view == nullptr) return;
  const MinimapInputs& in = *view->inputs;
  const float px = in.player_position[0];
  const float py = in.player_position[1];
  // Without rotation, west runs to the right: the columns' edges fall where the tile edges do,
  // (px - k) cells right of the centre for every whole k.
  const float fx = px - std::ceil(px);
  const float fy = std::floor(py) - py;
  const MapTurn turn(in.rotation);
  const float c = g.cell;
  const float r = g.radius;
  const auto [cx, cy] = g.centre;
  for (int i = -kSampleReach; i <= kSampleReach; ++i) {
    const float fi = static_cast<float>(i);
    const float top = cy - (fi + fy + 1.0f) * c;
    const float bottom = top + c;
    const float dy = cy < top ? top - cy : (cy > bottom ? cy - bottom : 0.0f);
    if (dy >= r) continue;
    const float half_chord = std::sqrt(r * r - dy * dy);
    const float chord_left = cx - half_chord;
    const float chord_right = cx + half_chord;
    std::optional<MapCell> run;
    auto close_run = [&] {
      if (run) element.cells.push_back(*run);
      run.reset();
    };
    for (int j = -kSampleReach; j <= kSampleReach; ++j) {
      const float fj = static_cast<float>(j);
      const float left = cx + (fj + fx) * c;
      if (chord_right <= left || left + c <= chord_left) {
        close_run();
        continue;
      }
      const auto [east, north] = turn.to_world(fj + fx + 0.5f, fi + fy + 0.5f);
      const std::optional<Color> color = sample_color(*view, px + east, py + north);
      if (!color) {
        close_run();
        continue;
      }
      if (run && run->color == *color && std::fabs(run->x + run->width - left) <= kRunJoinTolerance) {
        run->width += c;
        continue;
      }
      close_run();
      run = MapCell{.x = left, .y = top, .width = c, .height = c, .color = *color};
    }
    close_run();
  }
}

// Pushes a marker at its place on the map, or nothing when it lies beyond the ring.
void push_marker(HudLayout& layout, const Geometry& g, const MinimapInputs& in, std::array<float, 2> position,
                 MinimapMarkerKind kind, float size) {
  const auto [right, up] =
      MapTurn(in.rotation).to_map(position[0] - in.player_position[0], position[1] - in.player_position[1]);
  const float ox = g.cell * right;
  const float oy = g.cell * up;
  if (std::hypot(ox, oy) > g.radius - size / 2.0f) return;
  layout.push(HudElement::MapMarkers{.position = {g.centre[0] + ox, g.centre[1] - oy},
                                     .size = size,
                                     .rotation = 0.0f,
                                     .marker = static_cast<std::uint8_t>(kind)});
}

}  // namespace

bool inputs_into(MinimapInputs& out, const MinimapSource& source, std::uint32_t window_width,
                 std::uint32_t window_height, bool rotate_with_camera) {
  if (source.zone == nullptr || !source.player_render_position) return false;
  const zone::ZoneDefinition& zone = *source.zone;
  const auto [ox, oz] = zone.tile_grid_origin();
  const auto& p = *source.player_render_position;
  out.player_position = {(p[0] - ox) / zone.tile_size, (p[2] - oz) / zone.tile_size};
  out.markers.clear();
  for (const protocol::EntitySnapshot& e : source.entities) {
    if (source.local_player_id && e.entity_id == *source.local_player_id) continue;
    out.markers.push_back({.position = {static_cast<float>(e.tile_x) + 0.5f, static_cast<float>(e.tile_y) + 0.5f},
                           .kind = kind_of(e.kind)});
  }
  out.view_direction = std::atan2(-std::sin(source.camera_yaw), -std::cos(source.camera_yaw));
  out.rotation = rotate_with_camera ? out.view_direction : 0.0f;
  const float aspect = static_cast<float>(window_width) / static_cast<float>(std::max<std::uint32_t>(window_height, 1));
  out.view_half_angle = std::atan(std::max(aspect, kMinAspect) * kTanHalfVerticalFov);
  out.player_facing = source.player_facing;
  out.zone_version = source.zone_version;
  return true;
}

HudRect compose(HudLayout& layout, const HudRect& area, float scale, const MinimapView* view) {
  const float s = scale;
  const float d = std::min(std::min(210.0f * s, area.width), area.height);
  const HudRect square{area.x + area.width - d, area.y, d, d};
  const float p = std::max(0.0f, std::min(10.0f * s, d / 2.0f));
  const float n = d - 2.0f * p;
  const Geometry g{.s = s,
                   .square = square,
                   .centre = {square.x + d / 2.0f, square.y + d / 2.0f},
                   .radius = n / 2.0f,
                   .cell = n / kTilesAcross};
  push_cells(layout, g, {square.x + p, square.y + p, n, n}, view);

  float rotation = 0.0f;
  if (view != nullptr) {
    const MinimapInputs& in = *view->inputs;
    rotation = in.rotation;
    for (const zone::ZoneAssetPlacement& placement : view->zone->assets) {
      const std::optional<MinimapMarkerKind> kind = asset_kind(placement.path);
      if (!kind) continue;
      push_marker(layout, g, in,
                  {static_cast<float>(placement.tile_x) + 0.5f + placement.offset[0],
                   static_cast<float>(placement.tile_y) + 0.5f + placement.offset[2]},
                  *kind, asset_marker_size(*kind) * s);
    }
    layout.push(HudElement::ViewCone{.centre = g.centre,
                                     .radius = 2.0f * g.radius / 3.0f,
                                     .direction = map_angle(in.view_direction, in.rotation),
                                     .half_angle = in.view_half_angle});
    for (const MinimapMarker& marker : in.markers) push_marker(layout, g, in, marker.position, marker.kind, 10.0f * s);
    layout.push(HudElement::MapMarkers{.position = g.centre,
                                       .size = 18.0f * s,
                                       .rotation = map_angle(in.player_facing, in.rotation),
                                       .marker = static_cast<std::uint8_t>(MinimapMarkerKind::LocalPlayer)});
  }

  layout.push(HudElement::MapRing{.width = 10.0f * s, .rect = square});

  constexpr float kPi = std::numbers::pi_v<float>;
  constexpr std::array<std::pair<std::string_view, float>, 4> kLetters{
      {{"N", 0.0f}, {"E", kPi / 2.0f}, {"S", kPi}, {"W", -kPi / 2.0f}}};
  const float rho = d / 2.0f - kCompassInset * s;
  const float box = 18.0f * s;
  for (const auto& [letter, angle] : kLetters) {
    const float theta = map_angle(angle, rotation);
    const float lx = g.centre[0] + rho * std::sin(theta);
    const float ly = g.centre[1] - rho * std::cos(theta);
    layout.push(HudElement::Text{.size = 14.0f * s,
                                 .rect = {lx - box / 2.0f, ly - box / 2.0f, box, box},
                                 .text = letter,
                                 .style = TextStyle::Heading,
                                 .align = TextAlign::Center});
  }
  return square;
}

}  // namespace minimap

}  // namespace kestrove::hud
