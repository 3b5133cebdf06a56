#pragma once
// Zone edits: the only way a zone changes after loading. Server and clients apply the same
// value with the same code, so the value travels exactly as built, in this binary form:
//
//   u32 variant index, then the variant's fields in order (little-endian, no padding)
//   idx variant              fields                                        bytes
//    0  PaintTiles           u64 n, n x TilePosition, u32 preset           16 + 8n
//    1  SetEnvironment       59 x f32                                      240
//    2  Resize               u32 width, u32 height, u32 direction          16
//    3  PlaceAsset           u64 L, L bytes path, f32 x, f32 z, f32 rot    24 + L
//    4  MoveAsset            u64 index, f32 x, f32 z                       20
//    5  RotateAsset          u64 index, f32 rot                            16
//    6  RemoveAsset          u64 index                                     12
//    7  SetSpawnPoint        u32 tile_x, u32 tile_y                        12
//    8  ClearAssets          u64 n, n x TilePosition                       12 + 8n
//    9  AddBuilding          ZoneBuilding                                  37 + 8t + 16o
//   10  RemoveBuilding       u64 index                                     12
//   11  SetBuildingTiles     u64 index, u64 n, n x TilePosition            20 + 8n
//   12  MoveBuilding         u64 index, i32 dx, i32 dy, u8 quarter_turns   21
//   13  SetBuildingStyle     u64 index, u32 style                          16
//   14  SetBuildingStoreys   u64 index, u8 storeys                         13
//   15  SetBuildingOpening   u64 index, BuildingEdge, u8 0 | u8 1 u32 kind 25 / 29
//
// Nothing is judged while building, encoding or decoding an edit; every check happens when
// it is applied.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "world/building/building.hpp"
#include "core/describe.hpp"
#include "content/environment/environment.hpp"
#include "world/tile/tile_position.hpp"

// The binary codec stays out of this header, which every zone user includes: only the edit's own
// encoder and decoder (zone_edit.cpp) and the wire code include core/codec.hpp.
namespace kestrove::codec {
class Counter;
class Writer;
class Reader;
}  // namespace kestrove::codec

namespace kestrove::zone {

enum class GroundTilePreset : std::uint32_t { Default = 0, Grass = 1, Stone = 2, DirtPath = 3, StonePath = 4 };
enum class SceneResizeDirection : std::uint32_t { North = 0, East = 1, South = 2, West = 3 };

// The variants of ZoneEdit, also reachable as ZoneEdit::PaintTiles and so on.
namespace edits {

struct PaintTiles {
  std::vector<TilePosition> tiles;
  GroundTilePreset preset = GroundTilePreset::Default;
  friend bool operator==(const PaintTiles&, const PaintTiles&) = default;
};
struct SetEnvironment {
  environment::ZoneEnvironment environment{};
  friend bool operator==(const SetEnvironment&, const SetEnvironment&) = default;
};
struct Resize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SceneResizeDirection direction = SceneResizeDirection::North;
  friend bool operator==(const Resize&, const Resize&) = default;
};
struct PlaceAsset {
  std::string path;
  float world_x = 0.0f;
  float world_z = 0.0f;
  float rotation_degrees = 0.0f;
  friend bool operator==(const PlaceAsset&, const PlaceAsset&) = default;
};
struct MoveAsset {
  std::uint64_t placement_index = 0;
  float world_x = 0.0f;
  float world_z = 0.0f;
  friend bool operator==(const MoveAsset&, const MoveAsset&) = default;
};
struct RotateAsset {
  std::uint64_t placement_index = 0;
  float rotation_degrees = 0.0f;
  friend bool operator==(const RotateAsset&, const RotateAsset&) = default;
};
struct RemoveAsset {
  std::uint64_t placement_index = 0;
  friend bool operator==(const RemoveAsset&, const RemoveAsset&) = default;
};
struct SetSpawnPoint {
  TilePosition position{};
  friend bool operator==(const SetSpawnPoint&, const SetSpawnPoint&) = default;
};
struct ClearAssets {
  std::vector<TilePosition> tiles;
  friend bool operator==(const ClearAssets&, const ClearAssets&) = default;
};
struct AddBuilding {
  building::ZoneBuilding building{};
  friend bool operator==(const AddBuilding&, const AddBuilding&) = default;
};
struct RemoveBuilding {
  std::uint64_t building_index = 0;
  friend bool operator==(const RemoveBuilding&, const RemoveBuilding&) = default;
};
struct SetBuildingTiles {
  std::uint64_t building_index = 0;
  std::vector<TilePosition> tiles;
  friend bool operator==(const SetBuildingTiles&, const SetBuildingTiles&) = default;
};
struct MoveBuilding {
  std::uint64_t building_index = 0;
  std::array<std::int32_t, 2> offset{0, 0};
  std::uint8_t quarter_turns = 0;
  friend bool operator==(const MoveBuilding&, const MoveBuilding&) = default;
};
struct SetBuildingStyle {
  std::uint64_t building_index = 0;
  building::BuildingStyle style = building::BuildingStyle::WoodThatch;
  friend bool operator==(const SetBuildingStyle&, const SetBuildingStyle&) = default;
};
struct SetBuildingStoreys {
  std::uint64_t building_index = 0;
  std::uint8_t storeys = 0;
  friend bool operator==(const SetBuildingStoreys&, const SetBuildingStoreys&) = default;
};
struct SetBuildingOpening {
  std::uint64_t building_index = 0;
  building::BuildingEdge edge{};
  std::optional<building::OpeningKind> opening;
  friend bool operator==(const SetBuildingOpening&, const SetBuildingOpening&) = default;
};

}  // namespace edits

// A tagged union over the variants; it derives from its std::variant so that std::visit and
// std::get work on it directly and the variants read as ZoneEdit::PaintTiles and so on.
struct ZoneEdit
    : std::variant<edits::PaintTiles, edits::SetEnvironment, edits::Resize, edits::PlaceAsset, edits::MoveAsset,
                   edits::RotateAsset, edits::RemoveAsset, edits::SetSpawnPoint, edits::ClearAssets,
                   edits::AddBuilding, edits::RemoveBuilding, edits::SetBuildingTiles, edits::MoveBuilding,
                   edits::SetBuildingStyle, edits::SetBuildingStoreys, edits::SetBuildingOpening> {
  using variant::variant;
  using PaintTiles = edits::PaintTiles;
  using SetEnvironment = edits::SetEnvironment;
  using Resize = edits::Resize;
  using PlaceAsset = edits::PlaceAsset;
  using MoveAsset = edits::MoveAsset;
  using RotateAsset = edits::RotateAsset;
  using RemoveAsset = edits::RemoveAsset;
  using SetSpawnPoint = edits::SetSpawnPoint;
  using ClearAssets = edits::ClearAssets;
  using AddBuilding = edits::AddBuilding;
  using RemoveBuilding = edits::RemoveBuilding;
  using SetBuildingTiles = edits::SetBuildingTiles;
  using MoveBuilding = edits::MoveBuilding;
  using SetBuildingStyle = edits::SetBuildingStyle;
  using SetBuildingStoreys = edits::SetBuildingStoreys;
  using SetBuildingOpening = edits::SetBuildingOpening;

  friend bool operator==(const ZoneEdit&, const ZoneEdit&) = default;

  // The two passes of the binary encoder: a counting sink (codec::Counter, which fails when the
  // enclosing message's budget runs out) and a writing sink (codec::Writer).
  bool serialize(codec::Counter& sink) const;
  bool serialize(codec::Writer& sink) const;
  // Reads one edit at the reader's position, leaving whatever follows it.
  static Result<ZoneEdit> deserialize(codec::Reader& reader);
};

// Whether the edit is one that adds, removes or reshapes a house (its tiles, place, style,
// storeys or openings): the edits after which the houses are weighed against the house budget
// and drawn anew. Every other edit leaves each house as it was (a resize shifts them with the
// grid, where they stay in place in the world).
bool changes_houses(const ZoneEdit& edit);

// What a successful application changed.
struct ZoneEditOutcome {
  std::optional<std::size_t> placement_index;
  // PaintTiles: every cell whose shown colour changed, once each, ascending tile_y then tile_x.
  std::vector<TilePosition> ground_tiles;
  // Indices of removed placements as they were before the edit, highest first.
  std::vector<std::size_t> removed_placements;
  std::array<std::int32_t, 2> content_shift{0, 0};
  bool changed = false;
  friend bool operator==(const ZoneEditOutcome&, const ZoneEditOutcome&) = default;
};

// The tile type a ground preset paints: its ID and the type it (re)sets, always walkable with
// alpha 1. "default" is also the type of the cells a resize adds.
struct GroundPresetType {
  std::string_view id;
  std::array<float, 4> color;
};
inline constexpr std::array<GroundPresetType, 5> kGroundPresets{{
    {"default", {0.34f, 0.34f, 0.34f, 1.0f}},
    {"grass", {0.20f, 0.34f, 0.18f, 1.0f}},
    {"stone", {0.44f, 0.42f, 0.38f, 1.0f}},
    {"dirt-path", {0.36f, 0.27f, 0.16f, 1.0f}},
    {"stone-path", {0.31f, 0.29f, 0.24f, 1.0f}},
}};
inline const GroundPresetType& ground_preset(GroundTilePreset preset) {
  return kGroundPresets[static_cast<std::size_t>(preset)];
}

// The 8-byte form of a lone tile position inside wire messages.
Result<TilePosition> decode_tile_position(codec::Reader& reader);

}  // namespace kestrove::zone

namespace kestrove::describe {

template <>
struct Enum<zone::GroundTilePreset> {
  static constexpr std::array<std::string_view, 5> names{"default", "grass", "stone", "dirt-path", "stone-path"};
};
template <>
struct Enum<zone::SceneResizeDirection> {
  static constexpr std::array<std::string_view, 4> names{"north", "east", "south", "west"};
};

#define KESTROVE_EDIT_RECORD(Name, ...)                                   \
  template <>                                                             \
  struct Record<zone::ZoneEdit::Name> {                                   \
    using T = zone::ZoneEdit::Name;                                       \
    static constexpr RecordOptions options{};                             \
    static constexpr auto fields = std::tuple{__VA_ARGS__};               \
  };

KESTROVE_EDIT_RECORD(PaintTiles, field("tiles", &T::tiles), field("preset", &T::preset))
KESTROVE_EDIT_RECORD(SetEnvironment, field("environment", &T::environment))
KESTROVE_EDIT_RECORD(Resize, field("width", &T::width), field("height", &T::height), field("direction", &T::direction))
KESTROVE_EDIT_RECORD(PlaceAsset, field("path", &T::path), field("world_x", &T::world_x), field("world_z", &T::world_z),
                     field("rotation_degrees", &T::rotation_degrees))
KESTROVE_EDIT_RECORD(MoveAsset, field("placement_index", &T::placement_index), field("world_x", &T::world_x),
                     field("world_z", &T::world_z))
KESTROVE_EDIT_RECORD(RotateAsset, field("placement_index", &T::placement_index),
                     field("rotation_degrees", &T::rotation_degrees))
KESTROVE_EDIT_RECORD(RemoveAsset, field("placement_index", &T::placement_index))
KESTROVE_EDIT_RECORD(SetSpawnPoint, field("position", &T::position))
KESTROVE_EDIT_RECORD(ClearAssets, field("tiles", &T::tiles))
KESTROVE_EDIT_RECORD(AddBuilding, field("building", &T::building))
KESTROVE_EDIT_RECORD(RemoveBuilding, field("building_index", &T::building_index))
KESTROVE_EDIT_RECORD(SetBuildingTiles, field("building_index", &T::building_index), field("tiles", &T::tiles))
KESTROVE_EDIT_RECORD(MoveBuilding, field("building_index", &T::building_index), field("offset", &T::offset),
                     field("quarter_turns", &T::quarter_turns))
KESTROVE_EDIT_RECORD(SetBuildingStyle, field("building_index", &T::building_index), field("style", &T::style))
KESTROVE_EDIT_RECORD(SetBuildingStoreys, field("building_index", &T::building_index), field("storeys", &T::storeys))
KESTROVE_EDIT_RECORD(SetBuildingOpening, field("building_index", &T::building_index), field("edge", &T::edge),
                     field("opening", &T::opening))

#undef KESTROVE_EDIT_RECORD

}  // namespace kestrove::describe
