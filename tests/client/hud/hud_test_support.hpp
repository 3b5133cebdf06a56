#pragma once
// Fixtures shared by the interface tests: glyph tables built from a formula (so that layout and
// vertex checks depend on neither a font file nor a rasteriser), a stand-in for the renderer
// around the interface, and cursor helpers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <array>
#include <optional>
#include <unordered_set>

#include "client/hud/layout_dump.hpp"
#include "client/hud/screens.hpp"
#include "client/text/glyph_atlas.hpp"
#include "net/protocol/messages.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::testing {

// Every printable character draws: advance 24 + 4 * (c % 5) (bold 2 wider), a box of
// (advance - 6) x (30 + c % 7) whose bottom sits 8 pixels below the baseline; the space has no
// box. The line runs from ascent 50 to descent -14. The ellipsis and the missing-glyph box draw
// too. Texture rectangles follow the atlas's cell layout.
inline text::GlyphMetrics fixture_glyph(float advance, float w, float h, std::uint32_t cell, text::FontWeight weight) {
  text::GlyphMetrics g;
  g.present = 1;
  g.advance = advance;
  if (w <= 0.0f) return g;
  const auto origin = text::atlas_cell_origin(cell, weight);
  const float x0 = static_cast<float>(origin[0] + text::kAtlasCellInset);
  const float y0 = static_cast<float>(origin[1] + text::kAtlasCellInset);
  const float side = static_cast<float>(text::kAtlasSide);
  g.uv = {(x0 + 0.5f) / side, (y0 + 0.5f) / side, (x0 + w - 0.5f) / side, (y0 + h - 0.5f) / side};
  g.offset = {3.0f, 8.0f - h};
  g.size = {w, h};
  return g;
}

inline text::GlyphTables fixture_glyphs() {
  text::GlyphTables tables;
  for (int weight = 0; weight < 2; ++weight) {
    const auto fw = static_cast<text::FontWeight>(weight);
    text::GlyphTable& t = tables[weight];
    t.size = 64.0f;
    t.ascent = 50.0f;
    t.descent = -14.0f;
    for (std::uint32_t c = 32; c <= 127; ++c) {
      const float advance = 24.0f + 4.0f * static_cast<float>(c % 5) + 2.0f * static_cast<float>(weight);
      const float w = c == 32 ? 0.0f : advance - 6.0f;
      t.glyphs[c] = fixture_glyph(advance, w, 30.0f + static_cast<float>(c % 7), c, fw);
    }
    t.ellipsis = fixture_glyph(40.0f, 34.0f, 8.0f, text::kEllipsisCell, fw);
    t.missing = fixture_glyph(30.0f, 22.0f, 34.0f, text::kMissingGlyphCell, fw);
  }
  return tables;
}

// Stands in for the renderer around the interface: records what screen changes ask of it and
// shows a world that tests set up (a zone, the player's drawn position, snapshot entities, the
// camera) with scripted answers of the cursor picks.
class RecordingHooks : public hud::RendererHooks {
 public:
  int world_hover_cleared = 0;
  int movement_cleared = 0;
  int animation_cleared = 0;
  int hovered_pick_cleared = 0;
  std::vector<std::string> animations;

  text::GlyphTables tables = fixture_glyphs();
  std::optional<zone::ZoneDefinition> zone;
  std::unordered_set<zone::TilePosition> blocked;
  std::optional<std::array<float, 3>> player_position;
  std::vector<protocol::EntitySnapshot> entities;
  std::optional<Uuid> local_player;
  std::vector<std::optional<model_metadata::ModelMetadata>> asset_metadata;  // by placement index
  float camera_yaw = 0.0f;
  float player_facing = 0.0f;
  std::uint64_t zone_version = 1;
  // What the cursor's ray hits, and the entity the by-tile fallback names (by index into
  // `entities`).
  hud::PickedWorldTarget ray_pick;
  std::optional<std::size_t> ground_target;
  int picks = 0;
  int ground_picks = 0;

  void clear_world_hover() override { ++world_hover_cleared; }
  void clear_player_movement() override { ++movement_cleared; }
  void clear_player_animation() override { ++animation_cleared; }
  void select_player_animation(std::string_view name) override { animations.emplace_back(name); }
  hud::MinimapSource minimap_source() const override {
    return {.zone = zone ? &*zone : nullptr,
            .blocked_tiles = &blocked,
            .player_render_position = player_position,
            .entities = entities,
            .local_player_id = local_player,
            .camera_yaw = camera_yaw,
            .player_facing = player_facing,
            .zone_version = zone_version};
  }
  const text::GlyphTables& glyphs() const override { return tables; }

  bool zone_installed() const override { return zone.has_value(); }
  hud::PickedWorldTarget pick_at_cursor(double, double, std::uint32_t, std::uint32_t) override {
    ++picks;
    return ray_pick;
  }
  const protocol::EntitySnapshot* world_target_at_cursor(double, double, std::uint32_t, std::uint32_t) override {
    ++ground_picks;
    return ground_target ? &entities.at(*ground_target) : nullptr;
  }
  const protocol::EntitySnapshot* entity(const Uuid& id) const override {
    for (const auto& e : entities) {
      if (e.entity_id == id) return &e;
    }
    return nullptr;
  }
  std::optional<Uuid> local_player_id() const override { return local_player; }
  hud::ZoneAssetLookup zone_asset(std::size_t index) const override {
    if (!zone || index >= zone->assets.size()) return {};
    const model_metadata::ModelMetadata* metadata = nullptr;
    if (index < asset_metadata.size() && asset_metadata[index]) metadata = &*asset_metadata[index];
    return {&zone->assets[index], metadata};
  }
  void clear_hovered_world_pick() override { ++hovered_pick_cleared; }
};

// A zone placement of a model on a tile.
inline zone::ZoneAssetPlacement placement(std::string path, std::uint32_t tile_x = 0, std::uint32_t tile_y = 0) {
  zone::ZoneAssetPlacement p;
  p.path = std::move(path);
  p.tile_x = tile_x;
  p.tile_y = tile_y;
  return p;
}

// An entity of a snapshot, its id made from `n`.
inline protocol::EntitySnapshot entity_snapshot(std::uint8_t n, protocol::WorldEntityKind kind, std::string name,
                                                std::int32_t tile_x = 0, std::int32_t tile_y = 0) {
  protocol::EntitySnapshot e;
  e.entity_id.bytes[15] = n;
  e.kind = kind;
  e.display_name = std::move(name);
  e.tile_x = tile_x;
  e.tile_y = tile_y;
  return e;
}

// The click and the hover answer at a layout pixel, queried at the layout's own window size.
inline hud::OptionalAction click(const hud::HudLayout& layout, double x, double y) {
  return layout.action_at(x, y, layout.width(), layout.height());
}
inline hud::OptionalAction hover(const hud::HudLayout& layout, double x, double y) {
  return layout.control_at(x, y, layout.width(), layout.height());
}

// The centre of an element's hit area.
inline std::array<double, 2> centre_of(const hud::HudRect& r) {
  return {static_cast<double>(r.x + r.width / 2.0f), static_cast<double>(r.y + r.height / 2.0f)};
}

// The elements of one kind, in order.
template <class K>
std::vector<const K*> elements_of(std::span<const hud::HudElement> elements) {
  std::vector<const K*> out;
  for (const auto& e : elements) {
    if (const K* k = std::get_if<K>(&e)) out.push_back(k);
  }
  return out;
}
template <class K>
std::vector<const K*> elements_of(const hud::HudLayout& layout) {
  return elements_of<K>(layout.elements());
}

// The first element of a kind that satisfies `pred`; null when none does.
template <class K, class Pred>
const K* find_element(const hud::HudLayout& layout, Pred pred) {
  for (const K* k : elements_of<K>(layout)) {
    if (pred(*k)) return k;
  }
  return nullptr;
}

inline std::string describe(const hud::OptionalAction& a) { return a ? a->describe() : std::string("none"); }

}  // namespace kestrove::testing
