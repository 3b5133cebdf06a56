/*
 * Builds, lays out and refreshes the menu for a picked world target. A pick is turned into a
 * title, a list of options and a target that holds an id or index rather than a pointer, so a
 * refresh can look the target up again and rebuild the menu or ask for it to close. The option
 * tables are shared by building and refreshing, which is how a refresh can tell whether anything
 * differs. The cursor position is stored as a fraction and becomes layout coordinates only when
 * the menu is composed.
 */
#include "client/hud/context_menu.hpp"

#include <algorithm>
#include <array>

#include "client/hud/hud_math.hpp"

namespace kestrove::hud {

namespace {

using protocol::WorldEntityKind;

// The label views string literals, so the constant specs below need no storage of their own.
struct OptionSpec {
  std::string_view label;
  EntityMenuOptionKind kind;
};

constexpr OptionSpec kTalk{"Talk to", EntityMenuOptionKind::Interact};
constexpr OptionSpec kOpen{"Open", EntityMenuOptionKind::Interact};
constexpr OptionSpec kTake{"Take", EntityMenuOptionKind::Interact};
constexpr OptionSpec kExamine{"Examine", EntityMenuOptionKind::Examine};
constexpr OptionSpec kCancel{"Cancel", EntityMenuOptionKind::Cancel};

// A list by value with room for three; count says how many are in use. The span from view() points
// into the list itself, so a temporary's view must be used within the same full expression, as the
// callers here do.
struct OptionList {
  std::array<OptionSpec, 3> options;
  std::size_t count;
  std::span<const OptionSpec> view() const { return {options.data(), count}; }
};

// What can be done with an entity of that kind.
OptionList options_for(const protocol::EntitySnapshot& entity) {
  switch (entity.kind) {
    case WorldEntityKind::Npc: return {{kTalk, kExamine, kCancel}, 3};
    case WorldEntityKind::Object:
      // An opened object loses its first option, so "Examine" moves from number 2 to number 1.
      if (entity.opened) return {{kExamine, kCancel}, 2};
      return {{kOpen, kExamine, kCancel}, 3};
    case WorldEntityKind::GroundDrop: return {{kTake, kExamine, kCancel}, 3};
    case WorldEntityKind::Player: break;
  }
  // Players end here, as does any kind outside the enumerators.
  return {{kExamine, kCancel}, 2};
}

constexpr OptionList kZoneAssetOptions{{kExamine, kCancel}, 2};

// Overwrites both fields of every element after the resize, so nothing of the previous menu
// remains while existing label buffers can be reused.
void assign_options(std::vector<EntityMenuOption>& out, std::span<const OptionSpec> specs) {
  out.resize(specs.size());
  for (std::size_t i = 0; i < specs.size(); ++i) {
    out[i].label.assign(specs[i].label);
    out[i].kind = specs[i].kind;
  }
}

// The four-iterator form also compares lengths, so two options never equal the first two of three.
bool same_options(const std::vector<EntityMenuOption>& options, std::span<const OptionSpec> specs) {
  return std::equal(options.begin(), options.end(), specs.begin(), specs.end(),
                    [](const EntityMenuOption& o, const OptionSpec& s) { return o.label == s.label && o.kind == s.kind; });
}

// None means no metadata at all, while an empty name is still passed on. The view points into the
// metadata, which must outlive its use.
std::optional<std::string_view> side_file_name(const model_metadata::ModelMetadata* metadata) {
  if (metadata == nullptr) return std::nullopt;
  return std::string_view(metadata->name);
}

}  // namespace

void ContextMenuState::assign_entity(const protocol::EntitySnapshot& entity, std::array<float, 2> at) {
  title.assign(entity.display_name);
  assign_options(options, options_for(entity).view());
  target = ContextMenuTarget{ContextMenuTarget::Entity{entity.entity_id}};
  position = at;
}

void ContextMenuState::assign_zone_asset(std::size_t index, const zone::ZoneAssetPlacement& placement,
                                         const model_metadata::ModelMetadata* metadata, std::array<float, 2> at) {
  title = placement.display_name_with_metadata(side_file_name(metadata));
  assign_options(options, kZoneAssetOptions.view());
  target = ContextMenuTarget{ContextMenuTarget::ZoneAsset{index}};
  position = at;
}

ContextMenuState ContextMenuState::for_entity(const protocol::EntitySnapshot& entity, std::array<float, 2> position) {
  ContextMenuState menu;
  menu.assign_entity(entity, position);
  return menu;
}

ContextMenuState ContextMenuState::for_zone_asset(std::size_t index, const zone::ZoneAssetPlacement& placement,
                                                  const model_metadata::ModelMetadata* metadata,
                                                  std::array<float, 2> position) {
  ContextMenuState menu;
  menu.assign_zone_asset(index, placement, metadata, position);
  return menu;
}

namespace context_menu {

// Relies on the codes of digits 1 to 9 being consecutive in both ranges: digit 4 gives 3. The
// result is not checked against a menu, so 8 can come back while only two options are shown.
std::optional<std::size_t> entity_menu_option_for_key(PhysicalKey key) {
  if (key >= keys::kDigit1 && key <= keys::kDigit9) return key - keys::kDigit1;
  if (key >= keys::kKeypad1 && key <= keys::kKeypad9) return key - keys::kKeypad1;
  return std::nullopt;
}

void compose(HudLayout& layout, std::uint32_t layout_width, std::uint32_t layout_height, float scale,
             const ContextMenuState& menu, const hud_render::TextMeasure& measure) {
  const float s = scale;
  const float font = 17.0f * s;
  const float pad = 10.0f * s;
  const float title_h = 30.0f * s;
  const float option_h = 28.0f * s;
  const float W = static_cast<float>(layout_width);
  const float H = static_cast<float>(layout_height);
  using text::FontWeight;

  float widest = 0.0f;
  for (const EntityMenuOption& option : menu.options) widest = std::max(widest, measure(option.label, font, FontWeight::Bold));
  // The "9" stands in for the number in front of each label, so the row's width is number, gap and
  // widest label.
  const float content_w =
      std::max(measure(menu.title, font, FontWeight::Bold), measure("9", font, FontWeight::Bold) + pad + widest);
  const float width = std::min(2.0f * (2.0f * pad) + content_w, 0.6f * W);
  const float n = static_cast<float>(menu.options.size());
  // At scale 1 three options give 5 + 84 + 30 + 20 = 139.
  const float height = 0.5f * pad + n * option_h + title_h + 2.0f * pad;

  // At the cursor, flipped to its other side where the menu would run past the layout's edge.
  auto origin = [](float cursor, float extent, float limit) {
    // With limit 800 and extent 140, a cursor at 700 would end at 840, so the menu starts at 560.
    // In a limit of 200, a cursor at 100 flips to -40, which the next line raises to 0.
    float o = cursor + extent > limit ? cursor - extent : cursor;
    o = std::max(o, 0.0f);
    // A menu larger than the layout starts at 0 and runs past the far edge.
    return std::min(o, std::max(0.0f, limit - extent));
  };
  const float ox = origin(menu.position[0] * W, width, W);
  const float oy = origin(menu.position[1] * H, height, H);

  layout.open_modal(HudAction::menu(MenuAction::CloseEntityMenu));
  const HudRect panel{ox, oy, width, height};
  layout.push(HudElement::Panel{.rect = panel, .frame_width = 10.0f * s, .opacity = 1.0f});
  layout.push_region(panel);
  // Bounded by half of each side so that the inner width cannot go negative in a tiny panel.
  const float g = std::max(0.0f, min3(10.0f * s, width / 2.0f, height / 2.0f));
  const float iw = width - 2.0f * g;
  HudElement::Text& title = layout.next<HudElement::Text>();
  title.size = font;
  title.rect = {ox + g + 10.0f * s, oy + g, std::max(0.0f, iw - 20.0f * s), title_h};
  title.text = menu.title;
  title.style = TextStyle::Emphasis;
  title.align = TextAlign::Center;
  for (std::size_t i = 0; i < menu.options.size(); ++i) {
    const float fi = static_cast<float>(i);
    // The number shown counts from 1 but the action counts from 0, matching what
    // entity_menu_option_for_key returns: the third row shows 3 and carries 2.
    layout.push(HudElement::ContextOption{.rect = {ox + g, oy + g + title_h + fi * option_h, iw, option_h},
                                          .index = static_cast<std::uint8_t>(i + 1),
                                          .label = menu.options[i].label,
                                          .action = HudAction::entity_menu_option(static_cast<std::uint8_t>(i))});
  }
}

// On false, `out` is left as it was, since it is assigned only once a target has been found.
bool menu_for_cursor(ContextMenuState& out, WorldTargetPicker& picker, double x, double y, std::uint32_t width,
                     std::uint32_t height) {
  if (!picker.zone_installed()) return false;
  // Dividing by at least 1 avoids a division by zero in a window without area. A click at 400 of
  // 1600 is stored as 0.25, which compose places at 200 in a layout 800 wide.
  const std::array<float, 2> position{static_cast<float>(x / static_cast<double>(std::max<std::uint32_t>(width, 1))),
                                      static_cast<float>(y / static_cast<double>(std::max<std::uint32_t>(height, 1)))};
  auto entity_menu = [&](const protocol::EntitySnapshot* entity) {
    if (entity == nullptr) return false;
    out.assign_entity(*entity, position);
    return true;
  };
  const PickedWorldTarget picked = picker.pick_at_cursor(x, y, width, height);
  switch (picked.kind) {
    // An entity hit by the ray but absent from the snapshots gives no menu; the ground tile is not
    // tried.
    case PickedWorldTarget::Kind::Entity: return entity_menu(picker.entity(picked.entity));
    case PickedWorldTarget::Kind::LocalPlayer:
      // Without a local player id the switch is left and the ground tile decides.
      if (const std::optional<Uuid> own = picker.local_player_id()) return entity_menu(picker.entity(*own));
      break;
    case PickedWorldTarget::Kind::ZoneAsset: {
      const ZoneAssetLookup asset = picker.zone_asset(picked.placement);
      if (asset.placement == nullptr) return false;
      out.assign_zone_asset(picked.placement, *asset.placement, asset.metadata, position);
      return true;
    }
    case PickedWorldTarget::Kind::Nothing: break;
  }
  // Nothing along the ray: what stands on the ground tile under the cursor.
  return entity_menu(picker.world_target_at_cursor(x, y, width, height));
}

// Only title and options are compared, because target and position carry over unchanged. When the
// target is gone the menu itself is not touched; the caller learns it from `close`.
Refresh refresh(ContextMenuState& menu, const WorldTargetPicker& picker) {
  if (const auto* entity_target = std::get_if<ContextMenuTarget::Entity>(&menu.target.target)) {
    const protocol::EntitySnapshot* entity = picker.entity(entity_target->id);
    if (entity == nullptr) return {.changed = true, .close = true};
    // If an object is opened while its menu shows, the three stored options no longer match the
    // two for an opened one, and the menu is rebuilt in place.
    if (menu.title == entity->display_name && same_options(menu.options, options_for(*entity).view())) return {};
    menu.assign_entity(*entity, menu.position);
    return {.changed = true};
  }
  // Copied out first, because the rebuild below replaces the target it is read from.
  const std::size_t index = std::get<ContextMenuTarget::ZoneAsset>(menu.target.target).index;
  const ZoneAssetLookup asset = picker.zone_asset(index);
  if (asset.placement == nullptr) return {.changed = true, .close = true};
  // Built again each time, since the title can change once the model's metadata becomes available.
  const std::string title = asset.placement->display_name_with_metadata(side_file_name(asset.metadata));
  if (menu.title == title && same_options(menu.options, kZoneAssetOptions.view())) return {};
  menu.assign_zone_asset(index, *asset.placement, asset.metadata, menu.position);
  return {.changed = true};
}

}  // namespace context_menu

}  // namespace kestrove::hud
