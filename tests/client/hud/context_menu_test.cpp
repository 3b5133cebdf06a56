/*
 * Checks the context menu from its data to the clicks on it. for_entity and for_zone_asset build a
 * ContextMenuState, compose lays that state out as a modal panel, and UiState opens, refreshes,
 * closes and answers it. The UiState tests reach the world through RecordingHooks, which hold the
 * zone, the entities and the prepared pick results and count the picks. Steps within one of these
 * tests build on each other, since the menu left by one call decides what the next call does.
 */
#include "client/hud/context_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/hud/screens.hpp"
#include "hud_test_support.hpp"

namespace kestrove::hud {
namespace {

using protocol::WorldEntityKind;
using testing::entity_snapshot;
using testing::RecordingHooks;
using Kind = EntityMenuOptionKind;

// Flattens the options to plain pairs, so one vector comparison checks labels, kinds, count and
// order together.
std::vector<std::pair<std::string, Kind>> options_of(const ContextMenuState& menu) {
  std::vector<std::pair<std::string, Kind>> out;
  for (const auto& o : menu.options) out.emplace_back(o.label, o.kind);
  return out;
}

// In this table Examine and Cancel end each list, and an Interact entry comes first where the kind
// has one. Its label depends on the kind, while a player has none and an object loses its "Open"
// once it is opened.
TEST(ContextMenuState, OptionsByEntityKind) {
  using O = std::vector<std::pair<std::string, Kind>>;
  struct Case {
    WorldEntityKind kind;
    bool opened;
    O options;
  };
  const Case cases[] = {
      {WorldEntityKind::Player, false, {{"Examine", Kind::Examine}, {"Cancel", Kind::Cancel}}},
      {WorldEntityKind::Npc, false, {{"Talk to", Kind::Interact}, {"Examine", Kind::Examine}, {"Cancel", Kind::Cancel}}},
      {WorldEntityKind::Object, false, {{"Open", Kind::Interact}, {"Examine", Kind::Examine}, {"Cancel", Kind::Cancel}}},
      {WorldEntityKind::Object, true, {{"Examine", Kind::Examine}, {"Cancel", Kind::Cancel}}},
      {WorldEntityKind::GroundDrop, false, {{"Take", Kind::Interact}, {"Examine", Kind::Examine}, {"Cancel", Kind::Cancel}}},
  };
  for (const Case& c : cases) {
    auto e = entity_snapshot(7, c.kind, "Old chest");
    e.opened = c.opened;
    // The position is a pair of fractions of the screen, not pixels, and is stored as given. The
    // layout tests below turn 0.1 of 1000 into 100.
    const ContextMenuState menu = ContextMenuState::for_entity(e, {0.25f, 0.5f});
    EXPECT_EQ(options_of(menu), c.options) << static_cast<int>(c.kind) << " opened " << c.opened;
    EXPECT_EQ(menu.title, "Old chest");
    EXPECT_EQ(menu.target, ContextMenuTarget{ContextMenuTarget::Entity{e.entity_id}});
    EXPECT_EQ(menu.position, (std::array<float, 2>{0.25f, 0.5f}));
  }
}

// The title comes from the first source present: the placement's display name, then the side
// file's name, then the file stem. For the stem, the directories and extension go, '_' and '-'
// become spaces and the first letter is raised, so "models/trees/old_oak-tree.glb" gives "Old oak
// tree".
TEST(ContextMenuState, ZoneAssetTitleFromPlacementSideFileOrStem) {
  zone::ZoneAssetPlacement placement;
  placement.path = "models/trees/old_oak-tree.glb";
  EXPECT_EQ(ContextMenuState::for_zone_asset(4, placement, nullptr, {}).title, "Old oak tree");
  const model_metadata::ModelMetadata side{.name = "Great oak", .examine = "Very old."};
  const ContextMenuState from_side = ContextMenuState::for_zone_asset(4, placement, &side, {});
  EXPECT_EQ(from_side.title, "Great oak");
  // The target keeps the placement index passed in, here 4, and not the path or the title.
  EXPECT_EQ(from_side.target, ContextMenuTarget{ContextMenuTarget::ZoneAsset{4}});
  EXPECT_EQ(options_of(from_side), (std::vector<std::pair<std::string, Kind>>{{"Examine", Kind::Examine}, {"Cancel", Kind::Cancel}}));
  // Set last, because from here on the display name hides both other sources, even with the side
  // file still passed.
  placement.display_name = "The Oak";
  EXPECT_EQ(ContextMenuState::for_zone_asset(4, placement, &side, {}).title, "The Oak");
}

// A digit maps to the zero-based option before it: 1 gives option 0 and 9 gives option 8. In both
// rows 0 follows 9 in key code but picks nothing, so the range has to stop at 38 and at 97.
TEST(ContextMenuKeys, DigitsOfBothRowsPickOptions) {
  struct Case {
    PhysicalKey key;
    std::optional<std::size_t> option;
  };
  const Case cases[] = {{30, 0}, {32, 2}, {38, 8}, {39, std::nullopt},  // top row 1, 3, 9, 0
                        {89, 0}, {91, 2}, {97, 8}, {98, std::nullopt},  // keypad 1, 3, 9, 0
                        {4, std::nullopt}, {13, std::nullopt}};        // A, J
  for (const Case& c : cases) EXPECT_EQ(context_menu::entity_menu_option_for_key(c.key), c.option) << c.key;
}

// --- layout ---

struct Menu {
  // A 1000 x 800 layout keeps the expected numbers round: position {0.1, 0.1} lands at pixel 100,
  // 80.
  HudLayout layout{1000, 800};
  explicit Menu(const ContextMenuState& menu, float scale = 1.0f) {
    // Static, so the glyph tables are built once for all menus and outlive the measure function
    // made from them.
    static const text::GlyphTables tables = testing::fixture_glyphs();
    context_menu::compose(layout, 1000, 800, scale, menu, hud_render::text_measure(tables));
  }
  // Relies on compose adding the panel before any other element; std::get throws if another kind
  // comes first.
  const HudElement::Panel& panel() const { return std::get<HudElement::Panel>(layout.elements()[0]); }
};

ContextMenuState npc_menu(std::array<float, 2> position, std::string name = "Fisher") {
  return ContextMenuState::for_entity(entity_snapshot(1, WorldEntityKind::Npc, std::move(name)), position);
}

// Three options give a height of 55 + 3 * 28 = 139. The rows start 10 + 30 below the panel's top,
// at y 120, 148 and 176, and are inset by 10 on each side.
TEST(ContextMenuCompose, PanelTitleAndNumberedOptions) {
  const Menu m(npc_menu({0.1f, 0.1f}));
  ASSERT_TRUE(m.layout.modal());
  // The modal starts at element 0, so the whole menu belongs to it, and its dismiss action is what
  // a click outside returns.
  EXPECT_EQ(m.layout.modal()->first_element, 0u);
  EXPECT_EQ(m.layout.modal()->dismiss, HudAction::menu(MenuAction::CloseEntityMenu));
  const HudRect panel = m.panel().rect;
  EXPECT_FLOAT_EQ(panel.x, 100.0f);
  EXPECT_FLOAT_EQ(panel.y, 80.0f);
  EXPECT_FLOAT_EQ(panel.height, 55.0f + 3 * 28.0f);
  const text::GlyphTables tables = testing::fixture_glyphs();
  const auto measure = hud_render::text_measure(tables);
  float option = 0;
  for (const char* label : {"Talk to", "Examine", "Cancel"}) option = std::max(option, measure(label, 17, text::FontWeight::Bold));
  // The width follows the wider of the title and the widest option row. A row counts its number as
  // a "9" plus a gap of 10, whichever digit it really shows, so the panel's width does not depend
  // on the digits.
  const float widest = std::max(measure("Fisher", 17, text::FontWeight::Bold), measure("9", 17, text::FontWeight::Bold) + 10 + option);
  EXPECT_FLOAT_EQ(panel.width, 40.0f + widest);
  EXPECT_EQ(m.layout.regions(), std::vector<HudRect>{panel});
  const auto options = testing::elements_of<HudElement::ContextOption>(m.layout);
  ASSERT_EQ(options.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The number shown counts from 1, the action from 0: the row labelled 2 sends option 1.
    EXPECT_EQ(options[i]->index, i + 1);
    EXPECT_EQ(options[i]->action, ActionSlot(HudAction::entity_menu_option(static_cast<std::uint8_t>(i))));
    EXPECT_EQ(options[i]->rect, (HudRect{110, 80 + 10 + 30 + 28.0f * i, panel.width - 20, 28}));
  }
  // Clicks: an option, the panel's background, outside.
  EXPECT_EQ(testing::click(m.layout, 130, 80 + 10 + 30 + 28 + 14), HudAction::entity_menu_option(1));
  // Inside the panel but left of the rows, which start at x 110. The background takes the click
  // without an action, so the menu is not dismissed.
  EXPECT_FALSE(testing::click(m.layout, 105, 85));
  EXPECT_EQ(testing::click(m.layout, 900, 700), HudAction::menu(MenuAction::CloseEntityMenu));
}

// The cursor is at 980, 784 here. A panel 139 high would end at 923, below the 800 of the layout,
// so it is placed to end at the cursor instead; the same happens sideways.
TEST(ContextMenuCompose, FlipsAtTheEdgesAndCapsItsWidth) {
  const Menu right_edge(npc_menu({0.98f, 0.98f}));
  const HudRect r = right_edge.panel().rect;
  EXPECT_FLOAT_EQ(r.right(), 980.0f);  // to the left of the cursor
  EXPECT_FLOAT_EQ(r.bottom(), 784.0f);  // and above it
  const Menu wide(npc_menu({0.5f, 0.2f}, std::string(200, 'W')));
  EXPECT_FLOAT_EQ(wide.panel().rect.width, 600.0f);  // 0.6 of the layout
  // 500 + 600 runs past the edge: flipped to 500 - 600, which is raised to 0.
  EXPECT_FLOAT_EQ(wide.panel().rect.x, 0.0f);
}

// --- choosing the target ---

struct World {
  // One player, one NPC and one drop share tile 4, 4, and the zone holds one asset. The
  // ground_target values used below are indexes into entities: 1 is the fisher, 2 the coins.
  RecordingHooks hooks;
  UiState ui;
  World() {
    hooks.zone = zone::ZoneDefinition{};
    hooks.zone->assets.push_back(testing::placement("models/rocks/boulder.glb"));
    hooks.entities = {entity_snapshot(1, WorldEntityKind::Player, "Ada", 4, 4),
                      entity_snapshot(2, WorldEntityKind::Npc, "Fisher", 4, 4),
                      entity_snapshot(3, WorldEntityKind::GroundDrop, "Coins", 4, 4)};
    ui.screen = UiScreen::InWorld;
  }
  // A cursor over the world, away from the HUD's windows and frame (and from a menu opened at
  // the other spot).
  bool open() { return ui.open_entity_menu(800, 300, 1600, 900, hooks); }
  bool open_elsewhere() { return ui.open_entity_menu(600, 500, 1600, 900, hooks); }
};

// The ground pick is a fallback for two cases: the ray finds nothing, or it hits the player's own
// model while the local id is unknown. A ray hit on an entity that is no longer in the snapshot
// still counts as a hit, so it opens nothing rather than the drop on the tile.
TEST(EntityMenu, RayPickWinsAndTheGroundFallbackTakesTheTileTarget) {
  struct Case {
    std::string name;
    PickedWorldTarget::Kind ray;
    std::size_t picked_entity;  // index into the world's entities
    bool local_known;
    std::optional<std::size_t> ground;
    std::optional<std::string> title;
    int ground_picks;
  };
  const Case cases[] = {
      {"ray hits the NPC", PickedWorldTarget::Kind::Entity, 1, false, 2, "Fisher", 0},
      {"nothing on the ray: the tile's drop", PickedWorldTarget::Kind::Nothing, 0, false, 2, "Coins", 1},
      {"nothing anywhere", PickedWorldTarget::Kind::Nothing, 0, false, std::nullopt, std::nullopt, 1},
      {"own model, id known", PickedWorldTarget::Kind::LocalPlayer, 0, true, 2, "Ada", 0},
      {"own model, id unknown: fallback", PickedWorldTarget::Kind::LocalPlayer, 0, false, 2, "Coins", 1},
      {"ray entity gone: no fallback", PickedWorldTarget::Kind::Entity, 9, false, 2, std::nullopt, 0},
      {"zone asset", PickedWorldTarget::Kind::ZoneAsset, 0, false, 2, "Boulder", 0},
  };
  for (const Case& c : cases) {
    World w;
    w.hooks.ray_pick.kind = c.ray;
    w.hooks.ray_pick.placement = 0;
    // Index 9 is past the three entities, so that case gets id 99, which none of them has.
    w.hooks.ray_pick.entity = c.picked_entity < w.hooks.entities.size() ? w.hooks.entities[c.picked_entity].entity_id
                                                                          : entity_snapshot(99, WorldEntityKind::Npc, "").entity_id;
    if (c.local_known) w.hooks.local_player = w.hooks.entities[0].entity_id;
    w.hooks.ground_target = c.ground;
    EXPECT_EQ(w.open(), c.title.has_value()) << c.name;
    EXPECT_EQ(w.ui.context_menu.has_value(), c.title.has_value()) << c.name;
    if (c.title) {
      EXPECT_EQ(w.ui.context_menu->title, *c.title) << c.name;
      // Pixel 800, 300 on 1600 x 900 is stored as the fractions 0.5 and 0.333.
      EXPECT_EQ(w.ui.context_menu->position, (std::array<float, 2>{0.5f, 300.0f / 900.0f})) << c.name;
      EXPECT_EQ(w.hooks.hovered_pick_cleared, 1) << c.name;
    }
    EXPECT_EQ(w.hooks.ground_picks, c.ground_picks) << c.name;
  }
}

TEST(EntityMenu, OpenReplaceAndCloseOnEmptyGround) {
  World w;
  w.hooks.ground_target = 2;
  // Set beforehand to show that opening a menu drops the hover on whatever control was under the
  // cursor.
  w.ui.hovered_control = HudAction::chat(ChatControl::Send);
  EXPECT_TRUE(w.open());
  EXPECT_FALSE(w.ui.hovered_control);
  EXPECT_EQ(options_of(*w.ui.context_menu)[0].first, "Take");
  // The target changes before the click. If the click reached the world, the first option would
  // become "Talk to", so an unchanged "Take" proves that the open menu kept it.
  w.hooks.ground_target = 1;
  EXPECT_FALSE(w.open());  // a right-click on the open menu itself changes nothing
  EXPECT_EQ(options_of(*w.ui.context_menu)[0].first, "Take");
  EXPECT_TRUE(w.open_elsewhere());  // another target replaces it
  EXPECT_EQ(options_of(*w.ui.context_menu)[0].first, "Talk to");
  w.hooks.ground_target.reset();
  // The return value tells whether anything changed, not whether a menu is open: closing returns
  // true as well.
  EXPECT_TRUE(w.open_elsewhere());  // a click on nothing closes the open menu
  EXPECT_FALSE(w.ui.context_menu);
  EXPECT_FALSE(w.open());  // and with none open changes nothing
  w.hooks.zone.reset();
  // A ground target is set again so that the missing zone is the one reason for the refusal.
  w.hooks.ground_target = 2;
  EXPECT_FALSE(w.open());  // no zone, no target
}

TEST(EntityMenu, NothingOpensOverAWindowOrDuringADisplayCountdown) {
  World w;
  w.hooks.ground_target = 1;
  // Over the chat window: bottom left.
  EXPECT_FALSE(w.ui.open_entity_menu(100, 800, 1600, 900, w.hooks));
  // The HUD's windows are tested before the world, so a click on the chat does not even start a
  // pick.
  EXPECT_EQ(w.hooks.picks, 0);
  EXPECT_FALSE(w.ui.context_menu);

  EXPECT_TRUE(w.ui.set_display_countdown(15));
  EXPECT_FALSE(w.open());
  EXPECT_FALSE(w.ui.context_menu);
  EXPECT_TRUE(w.ui.set_display_countdown(std::nullopt));
  EXPECT_TRUE(w.open());
  // The countdown starting closes the open menu, so the confirmation is the only modal.
  EXPECT_TRUE(w.ui.set_display_countdown(15));
  EXPECT_FALSE(w.ui.context_menu);
  // Setting the value it already has reports no change.
  EXPECT_FALSE(w.ui.set_display_countdown(15));

  // A fresh world, because the countdown still running in the first one would refuse the menu by
  // itself.
  World paused;
  paused.ui.screen = UiScreen::Paused;
  paused.hooks.ground_target = 1;
  EXPECT_FALSE(paused.open());
}

TEST(EntityMenu, ChoosingAnOptionClosesTheMenu) {
  World w;
  w.hooks.ground_target = 1;
  ASSERT_TRUE(w.open());
  // The fisher has options 0 to 2, so 3 is the first index out of range.
  EXPECT_FALSE(w.ui.select_entity_menu_option(3));  // past the options: stays open
  ASSERT_TRUE(w.ui.context_menu);
  const auto chosen = w.ui.select_entity_menu_option(0);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->kind, Kind::Interact);
  EXPECT_EQ(chosen->target, ContextMenuTarget{ContextMenuTarget::Entity{w.hooks.entities[1].entity_id}});
  EXPECT_FALSE(w.ui.context_menu);
  // The first choice has taken the menu away, so a second choice finds nothing and closing reports
  // no change.
  EXPECT_FALSE(w.ui.select_entity_menu_option(0));
  EXPECT_FALSE(w.ui.close_entity_menu());
}

// Refreshing looks the target up again in the current snapshot and returns whether the menu
// changed. The title follows the entity, the position stays, and a target that is gone closes the
// menu.
TEST(EntityMenu, FollowsNewSnapshots) {
  World w;
  w.hooks.ground_target = 2;
  ASSERT_TRUE(w.open());
  const ContextMenuState opened = *w.ui.context_menu;
  EXPECT_FALSE(w.ui.refresh_entity_menu(w.hooks));  // the same snapshot: nothing changes
  w.hooks.entities[2].display_name = "Gold coins";
  w.hooks.entities[2].tile_x = 6;  // moved: the menu stays where it was opened
  EXPECT_TRUE(w.ui.refresh_entity_menu(w.hooks));
  EXPECT_EQ(w.ui.context_menu->title, "Gold coins");
  EXPECT_EQ(w.ui.context_menu->position, opened.position);
  w.hooks.entities.pop_back();  // picked up by someone else
  // The hovered option vanishes with the menu, so the refresh has to clear this too, or the hover
  // would point at a control that no longer exists.
  w.ui.hovered_control = HudAction::entity_menu_option(0);
  EXPECT_TRUE(w.ui.refresh_entity_menu(w.hooks));
  EXPECT_FALSE(w.ui.context_menu);
  EXPECT_FALSE(w.ui.hovered_control);
  EXPECT_FALSE(w.ui.refresh_entity_menu(w.hooks));

  // A zone asset's menu closes when its placement goes.
  w.hooks.ray_pick.kind = PickedWorldTarget::Kind::ZoneAsset;
  ASSERT_TRUE(w.open());
  EXPECT_FALSE(w.ui.refresh_entity_menu(w.hooks));
  // The boulder was the zone's one asset, so emptying the list removes the target while the zone
  // itself stays.
  w.hooks.zone->assets.clear();
  EXPECT_TRUE(w.ui.refresh_entity_menu(w.hooks));
  EXPECT_FALSE(w.ui.context_menu);
}

// The text comes from the metadata at the same index as the placement. An index past the end or a
// missing zone returns false and adds no line, which the final count of 1 confirms.
TEST(EntityMenu, ExamineZoneAssetWritesASystemLine) {
  World w;
  w.hooks.asset_metadata = {model_metadata::ModelMetadata{.name = "Boulder", .examine = "A mossy boulder."}};
  EXPECT_TRUE(w.ui.examine_zone_asset(0, w.hooks));
  ASSERT_EQ(w.ui.hud.chat.lines.size(), 1u);
  EXPECT_EQ(w.ui.hud.chat.lines.back(), ChatLine::system("A mossy boulder."));
  EXPECT_FALSE(w.ui.examine_zone_asset(1, w.hooks));
  w.hooks.zone.reset();
  EXPECT_FALSE(w.ui.examine_zone_asset(0, w.hooks));
  EXPECT_EQ(w.ui.hud.chat.lines.size(), 1u);
}

}  // namespace
}  // namespace kestrove::hud
