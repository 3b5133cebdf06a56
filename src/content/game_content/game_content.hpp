#pragma once
// The game server's content file "assets/gameplay/game_content.json": character stats, items,
// non-player characters (NPCs), world objects and the number of inventory slots. Read once at
// server start for the zone it serves, shifted by that zone's world-entity tile offset and
// validated against it; never changed afterwards.
//
// Every record is a JSON object whose keys are all required except an item's `equipment_slot`
// (absent or null: not equippable); unlisted keys and repeated keys are refused. Lists keep the
// file's order, which is the order of every check and every lookup.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/uuid.hpp"
#include "world/tile/tile_position.hpp"

namespace kestrove::zone {
struct ZoneDefinition;
}

namespace kestrove::game_content {

using zone::TilePosition;

// Where the server reads its content, relative to its working folder.
inline constexpr std::string_view kGameContentPath = "assets/gameplay/game_content.json";
// Inventory slot numbers are stored as signed 16-bit numbers in the game-state database.
inline constexpr std::uint16_t kMaxInventoryCapacity = 32767;

// A stat that is the current value of another, its maximum: the player's vitals, which the HUD
// shows as current/maximum.
struct BoundedStat {
  std::string_view current;
  std::string_view maximum;
};
inline constexpr BoundedStat kBoundedStats[] = {{"health", "max_health"}, {"mana", "max_mana"}};

struct StatDefinition {
  std::string id;
  std::string display_name;
  std::int64_t starting_value = 0;
  friend bool operator==(const StatDefinition&, const StatDefinition&) = default;
};

struct ItemDefinition {
  std::string id;
  std::string display_name;
  std::string examine;
  bool stackable = false;
  std::uint16_t max_stack = 0;
  std::optional<std::string> equipment_slot;

  ItemDefinition clone() const { return *this; }
  friend bool operator==(const ItemDefinition&, const ItemDefinition&) = default;
};

struct NpcDefinition {
  std::string id;
  std::string display_name;
  std::string examine;
  std::string zone_id;
  TilePosition position;
  std::int32_t health = 0;
  std::string dialogue;
  friend bool operator==(const NpcDefinition&, const NpcDefinition&) = default;
};

struct ItemReward {
  std::string item_id;
  std::uint16_t quantity = 0;
  friend bool operator==(const ItemReward&, const ItemReward&) = default;
};

struct StatReward {
  std::string stat_id;
  std::int64_t amount = 0;
  friend bool operator==(const StatReward&, const StatReward&) = default;
};

struct WorldObjectDefinition {
  std::string id;
  std::string display_name;
  std::string examine;
  std::string zone_id;
  TilePosition position;
  std::vector<ItemReward> loot;
  StatReward stat_reward;

  WorldObjectDefinition clone() const { return *this; }
  friend bool operator==(const WorldObjectDefinition&, const WorldObjectDefinition&) = default;
};

struct GameContent {
  std::uint16_t inventory_capacity = 0;
  std::vector<StatDefinition> stats;
  std::vector<ItemDefinition> items;
  std::vector<NpcDefinition> npcs;
  std::vector<WorldObjectDefinition> objects;

  friend bool operator==(const GameContent&, const GameContent&) = default;

  // Reads kGameContentPath, shifts the zone's entries by its world-entity tile offset and
  // validates the result against the zone. Errors: "read game content from {}", "parse game
  // content from {}" (each over its cause), a shifting failure, or the first validation failure.
  static Result<GameContent> load_for_zone(const zone::ZoneDefinition& zone);

  // Every check of the content against the zone, in order; the first failure is the result.
  // The last: the world objects' rewards to a bounded stat (kBoundedStats), all opened by one
  // character, never take it above its maximum's starting value ("world object {} can raise stat
  // {} above {}"). Objects of every zone count, as one character may open them all and in any
  // order, so a maximum raised by another object's reward may not have been raised yet.
  Status validate_for_zone(const zone::ZoneDefinition& zone) const;

  // Adds the zone's world-entity tile offset to the positions of its NPCs and world objects.
  // Fails with "NPC {} is outside the adjusted scene" or "world object {} is outside the
  // adjusted scene" when a shifted coordinate leaves the unsigned 32-bit range.
  Status apply_zone_tile_offset(const zone::ZoneDefinition& zone);

  // The first entry with this identifier (compared byte for byte), or none.
  const ItemDefinition* item(std::string_view id) const;
  const NpcDefinition* npc(std::string_view id) const;
  const WorldObjectDefinition* world_object(std::string_view id) const;
  const StatDefinition* stat(std::string_view id) const;
};

// Reads a content document (one JSON object; only white space may follow). Not validated.
Result<GameContent> parse_game_content(std::string_view text);

// The identifier of a content entity: the name-based UUID (version 5, SHA-1) of the text
// "kestrove:{kind}:{id}" in the standard OID namespace. The kinds in use are "npc" and "object".
Uuid stable_entity_id(std::string_view kind, std::string_view id);

}  // namespace kestrove::game_content

namespace kestrove::describe {

template <>
struct Record<game_content::StatDefinition> {
  using T = game_content::StatDefinition;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields = std::tuple{
      field("id", &T::id).required(),
      field("display_name", &T::display_name).required(),
      field("starting_value", &T::starting_value).required(),
  };
};

template <>
struct Record<game_content::ItemDefinition> {
  using T = game_content::ItemDefinition;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields = std::tuple{
      field("id", &T::id).required(),
      field("display_name", &T::display_name).required(),
      field("examine", &T::examine).required(),
      field("stackable", &T::stackable).required(),
      field("max_stack", &T::max_stack).required(),
      field("equipment_slot", &T::equipment_slot).written_if(+[](const T& i) { return i.equipment_slot.has_value(); }),
  };
};

template <>
struct Record<game_content::NpcDefinition> {
  using T = game_content::NpcDefinition;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields = std::tuple{
      field("id", &T::id).required(),
      field("display_name", &T::display_name).required(),
      field("examine", &T::examine).required(),
      field("zone_id", &T::zone_id).required(),
      field("position", &T::position).required(),
      field("health", &T::health).required(),
      field("dialogue", &T::dialogue).required(),
  };
};

template <>
struct Record<game_content::ItemReward> {
  using T = game_content::ItemReward;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields = std::tuple{
      field("item_id", &T::item_id).required(),
      field("quantity", &T::quantity).required(),
  };
};

template <>
struct Record<game_content::StatReward> {
  using T = game_content::StatReward;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields = std::tuple{
      field("stat_id", &T::stat_id).required(),
      field("amount", &T::amount).required(),
  };
};

template <>
struct Record<game_content::WorldObjectDefinition> {
  using T = game_content::WorldObjectDefinition;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields = std::tuple{
      field("id", &T::id).required(),
      field("display_name", &T::display_name).required(),
      field("examine", &T::examine).required(),
      field("zone_id", &T::zone_id).required(),
      field("position", &T::position).required(),
      field("loot", &T::loot).required(),
      field("stat_reward", &T::stat_reward).required(),
  };
};

template <>
struct Record<game_content::GameContent> {
  using T = game_content::GameContent;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse};
  static constexpr auto fields = std::tuple{
      field("inventory_capacity", &T::inventory_capacity).required(),
      field("stats", &T::stats).required(),
      field("items", &T::items).required(),
      field("npcs", &T::npcs).required(),
      field("objects", &T::objects).required(),
  };
};

}  // namespace kestrove::describe
