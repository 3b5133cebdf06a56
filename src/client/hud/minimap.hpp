#pragma once
// The round map in the HUD's top-right corner: the ground colours of the tiles around the player
// (darker where a solid model stands), markers for zone assets and the entities of the latest
// snapshot, the local player's arrow, the camera's view cone, a ring and the compass letters. It
// turns with the camera when minimap rotation is on (the view direction points up); otherwise
// north (+tile_y) is up. Either way it is the world as seen from above, never its mirror image:
// a tile right of the player on screen lies right of the arrow when the map's up is where the
// camera looks, so with north up, east is on the left.
//
// Map positions are in tile units: x east (+tile_x), y north (+tile_y); the centre of tile
// (tx, ty) is (tx + 0.5, ty + 0.5). Angles are headings in radians, the direction
// (sin a, cos a) in (east, north): 0 north, pi/2 east, as the player's facing.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "client/hud/hud_layout.hpp"
#include "core/uuid.hpp"
#include "net/protocol/messages.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::hud {

enum class MinimapMarkerKind : std::uint8_t {
  LocalPlayer = 0,
  Player = 1,
  Npc = 2,
  Object = 3,  // world objects and ground drops
  Tree = 4,
  Rock = 5,
  Bush = 6,
  Prop = 7,  // every other zone asset
};

struct MinimapMarker {
  std::array<float, 2> position{};  // tile units
  MinimapMarkerKind kind = MinimapMarkerKind::Player;
  friend bool operator==(const MinimapMarker&, const MinimapMarker&) = default;
};

// The value snapshot the HUD cache compares: a changed one recomposes the map.
struct MinimapInputs {
  std::vector<MinimapMarker> markers;  // visible entities other than the local player
  std::uint64_t zone_version = 0;  // the renderer's zone counter: a changed zone recomposes the map
  std::array<float, 2> player_position{};  // drawn position, tile units
  float view_direction = 0.0f;
  float view_half_angle = 0.0f;
  float rotation = 0.0f;  // the view direction when the map turns with the camera, else 0
  float player_facing = 0.0f;
  friend bool operator==(const MinimapInputs&, const MinimapInputs&) = default;
};

// What the renderer shows of the world, from which the inputs are built.
struct MinimapSource {
  const zone::ZoneDefinition* zone = nullptr;  // none installed: no minimap view
  const std::unordered_set<zone::TilePosition>* blocked_tiles = nullptr;  // solid model footprints
  std::optional<std::array<float, 3>> player_render_position;  // world position as drawn
  std::span<const protocol::EntitySnapshot> entities;  // arrival order
  std::optional<Uuid> local_player_id;
  float camera_yaw = 0.0f;  // the orbit camera's yaw
  float player_facing = 0.0f;
  std::uint64_t zone_version = 0;
};

// What the composition reads.
struct MinimapView {
  const MinimapInputs* inputs = nullptr;
  const zone::ZoneDefinition* zone = nullptr;
  const std::unordered_set<zone::TilePosition>* blocked_tiles = nullptr;
};

namespace minimap {

// Tiles across the map's diameter.
inline constexpr float kTilesAcross = 32.0f;
// Rows and columns sampled either side of the player's tile.
inline constexpr int kSampleReach = 17;

// The inputs for a window of that size into `out` (its storage reused); false (and `out` left
// as it was) without a zone or a drawn player position.
bool inputs_into(MinimapInputs& out, const MinimapSource& source, std::uint32_t window_width,
                 std::uint32_t window_height, bool rotate_with_camera);

// Appends the map (cells, asset markers, view cone, entity markers, the player's arrow, ring and
// compass letters) at the top-right corner of `area` and returns its square. Without a view only
// the empty disc, the ring and the letters (north up) are drawn.
HudRect compose(HudLayout& layout, const HudRect& area, float scale, const MinimapView* view);

}  // namespace minimap

}  // namespace kestrove::hud
