#pragma once
// The context menu a right-button click over the world opens at the cursor for what lies there:
// a world entity of the latest snapshot (a player, an NPC, a world object, an item on the ground)
// or a placed zone asset. It lists what can be done ("Talk to", "Open" or "Take", then "Examine"
// and "Cancel"), is composed as a modal over the HUD and closes when an option is chosen (click
// or digit key), on a click outside it, or on Escape. The application performs the option.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "client/hud/hud_layout.hpp"
#include "client/hud/hud_windows.hpp"
#include "client/text/text_metrics.hpp"
#include "content/model_metadata/model_metadata.hpp"
#include "core/uuid.hpp"
#include "net/protocol/messages.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::hud {

enum class EntityMenuOptionKind : std::uint8_t { Interact = 0, Examine = 1, Cancel = 2 };

struct EntityMenuOption {
  std::string label;
  EntityMenuOptionKind kind = EntityMenuOptionKind::Cancel;
  friend bool operator==(const EntityMenuOption&, const EntityMenuOption&) = default;
};

// What the menu acts on: a world entity by id, or a zone asset by its placement index.
struct ContextMenuTarget {
  struct Entity {
    Uuid id;
    friend bool operator==(const Entity&, const Entity&) = default;
  };
  struct ZoneAsset {
    std::size_t index = 0;
    friend bool operator==(const ZoneAsset&, const ZoneAsset&) = default;
  };
  std::variant<Entity, ZoneAsset> target;
  friend bool operator==(const ContextMenuTarget&, const ContextMenuTarget&) = default;
};

struct ContextMenuState {
  std::string title;
  std::vector<EntityMenuOption> options;  // display order
  ContextMenuTarget target;
  std::array<float, 2> position{};  // cursor when opened, as a fraction of the window (0..1)

  // Title the entity's name; options by kind: Player "Examine", "Cancel"; Npc "Talk to", ...;
  // an Object not yet opened "Open", ...; an opened Object "Examine", "Cancel"; a GroundDrop
  // "Take", "Examine", "Cancel".
  static ContextMenuState for_entity(const protocol::EntitySnapshot& entity, std::array<float, 2> position);
  // Title the placement's name (its own, the side file's, else from the file stem); "Examine",
  // "Cancel".
  static ContextMenuState for_zone_asset(std::size_t index, const zone::ZoneAssetPlacement& placement,
                                         const model_metadata::ModelMetadata* metadata, std::array<float, 2> position);
  // The same, reusing this menu's storage.
  void assign_entity(const protocol::EntitySnapshot& entity, std::array<float, 2> position);
  void assign_zone_asset(std::size_t index, const zone::ZoneAssetPlacement& placement, const model_metadata::ModelMetadata* metadata,
                         std::array<float, 2> position);

  friend bool operator==(const ContextMenuState&, const ContextMenuState&) = default;
};

// The nearest thing the ray under the cursor hits.
struct PickedWorldTarget {
  enum class Kind : std::uint8_t { Nothing, ZoneAsset, LocalPlayer, Entity };
  Kind kind = Kind::Nothing;
  std::size_t placement = 0;  // ZoneAsset
  Uuid entity;  // Entity
};

// A zone placement with its model's side-file metadata (null when the model has none or is not
// loaded).
struct ZoneAssetLookup {
  const zone::ZoneAssetPlacement* placement = nullptr;
  const model_metadata::ModelMetadata* metadata = nullptr;
};

// What the context menu needs of the world the renderer shows. The renderer owns every picking
// rule; the menu only chooses among the answers.
class WorldTargetPicker {
 public:
  virtual ~WorldTargetPicker() = default;
  // Nothing is targeted without an installed zone.
  virtual bool zone_installed() const = 0;
  // The nearest zone asset, local player or snapshot entity along the cursor's ray.
  virtual PickedWorldTarget pick_at_cursor(double x, double y, std::uint32_t width, std::uint32_t height) = 0;
  // The by-tile fallback: the entity standing on the ground tile under the cursor, the most
  // preferred kind winning (a drop, then an object, an NPC, a player); null for none.
  virtual const protocol::EntitySnapshot* world_target_at_cursor(double x, double y, std::uint32_t width,
                                                                 std::uint32_t height) = 0;
  // The entity of that id in the current snapshots; null when it is not there.
  virtual const protocol::EntitySnapshot* entity(const Uuid& id) const = 0;
  virtual std::optional<Uuid> local_player_id() const = 0;
  // Placement `index` of the installed zone; a null placement past the end.
  virtual ZoneAssetLookup zone_asset(std::size_t index) const = 0;
  // Forgets the hovered world pick, so that the hover outline goes while a menu is open.
  virtual void clear_hovered_world_pick() = 0;
};

namespace context_menu {

// The digit keys 1 to 9 of the top row and of the keypad give option 0 to 8; other keys none.
std::optional<std::size_t> entity_menu_option_for_key(PhysicalKey key);

// Opens the modal and appends the menu's panel, title and numbered options at its stored
// position, flipped to the other side of the cursor where it would run past the layout's edge.
void compose(HudLayout& layout, std::uint32_t layout_width, std::uint32_t layout_height, float scale,
             const ContextMenuState& menu, const hud_render::TextMeasure& measure);

// The menu for what lies under the cursor, built into `out` (its storage reused); false when
// nothing is targeted there. The ray's pick wins; without one the target on the ground tile
// under the cursor is taken.
bool menu_for_cursor(ContextMenuState& out, WorldTargetPicker& picker, double x, double y, std::uint32_t width,
                     std::uint32_t height);

// Rebuilds an open menu from the current snapshots for the same target and position: false
// when the rebuilt menu equals the open one; `close` is set when its target is gone.
struct Refresh {
  bool changed = false;
  bool close = false;
};
Refresh refresh(ContextMenuState& menu, const WorldTargetPicker& picker);

}  // namespace context_menu

}  // namespace kestrove::hud
