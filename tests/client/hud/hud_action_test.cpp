/*
 * Checks how HUD actions and the slots that hold them compare, read back and describe themselves.
 * distinct_actions lists actions that differ in kind, value or payload, and two checks run over
 * that list: one compares its entries pair by pair, the other looks for the slider that counts as
 * music volume. The rest pin the compact tags, what a getter returns for the wrong kind of action,
 * and the two slots without an action.
 */
#include "client/hud/hud_action.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kestrove::hud {
namespace {

// Every action that differs in what it means; no two may compare equal.
std::vector<HudAction> distinct_actions() {
  std::vector<HudAction> out;
  for (std::uint8_t m = 0; m <= 11; ++m) {
    // This value stands for an option only together with an index, so it is left out here and
    // added below through entity_menu_option.
    if (m == static_cast<std::uint8_t>(MenuAction::EntityMenuOption)) continue;
    out.push_back(HudAction::menu(static_cast<MenuAction>(m)));
  }
  out.push_back(HudAction::entity_menu_option(0));
  out.push_back(HudAction::entity_menu_option(7));
  for (std::uint8_t op = 0; op < 4; ++op) {
    out.push_back(HudAction::window(static_cast<HudWindowOp>(op), HudWindow::Chat));
    out.push_back(HudAction::window(static_cast<HudWindowOp>(op), HudWindow::Dock));
  }
  for (std::uint8_t t = 0; t < 5; ++t) out.push_back(HudAction::dock_tab(static_cast<DockTab>(t)));
  out.push_back(HudAction::chat(ChatControl::Focus));
  out.push_back(HudAction::chat(ChatControl::Send));
  out.push_back(HudAction::play_track(0));
  out.push_back(HudAction::play_track(3));
  // Indices that agree in their low byte must still differ.
  out.push_back(HudAction::play_track(256));
  // 299 is 256 + 43, so it shares its low byte with 43, as 256 does with 0; an index cut to 8 bits
  // would make each pair equal.
  out.push_back(HudAction::play_track(299));
  out.push_back(HudAction::play_track(43));
  for (std::uint8_t j = 1; j < 5; ++j) out.push_back(HudAction::jukebox(static_cast<JukeboxControl>(j)));
  for (std::uint8_t a = 0; a <= 11; ++a) {
    const auto sa = static_cast<SettingsAction>(a);
    if (sa == SettingsAction::SelectDisplayMode || sa == SettingsAction::SelectResolution) continue;
    out.push_back(HudAction::settings(sa));
  }
  out.push_back(HudAction::select_display_mode(0));
  out.push_back(HudAction::select_display_mode(2));
  // The second and third size differ from the first in one dimension each, so a comparison that
  // left out width or height would be caught.
  out.push_back(HudAction::select_resolution(1920, 1080));
  out.push_back(HudAction::select_resolution(1920, 1200));
  out.push_back(HudAction::select_resolution(1280, 1080));
  return out;
}

TEST(HudAction, DistinctActionsNeverCompareEqual) {
  const auto actions = distinct_actions();
  for (std::size_t i = 0; i < actions.size(); ++i) {
    for (std::size_t j = 0; j < actions.size(); ++j) {
      EXPECT_EQ(actions[i] == actions[j], i == j) << actions[i].describe() << " vs " << actions[j].describe();
    }
  }
}

TEST(HudAction, CompactTagsFollowTheFixedValues) {
  // The settings checked here lie within 0 to 11 and the other kinds take 12 to 16, so a new
  // setting numbered after Roofs would run into the menu tag.
  EXPECT_EQ(HudAction::settings(SettingsAction::ToggleDisplayModeDropdown).tag(), 0);
  EXPECT_EQ(HudAction::settings(SettingsAction::Roofs).tag(), 11);
  EXPECT_EQ(HudAction::select_resolution(1, 2).tag(), 3);
  EXPECT_EQ(HudAction::menu(MenuAction::Play).tag(), 12);
  EXPECT_EQ(HudAction::window(HudWindowOp::Close, HudWindow::Dock).tag(), 13);
  EXPECT_EQ(HudAction::dock_tab(DockTab::Quests).tag(), 14);
  EXPECT_EQ(HudAction::chat(ChatControl::Send).tag(), 15);
  EXPECT_EQ(HudAction::jukebox(JukeboxControl::Seek).tag(), 16);
}

TEST(HudAction, PayloadReadsBackOnlyFromItsVariant) {
  const HudAction resize = HudAction::window(HudWindowOp::Resize, HudWindow::Dock);
  EXPECT_EQ(resize.kind(), HudActionKind::Window);
  EXPECT_EQ(resize.window_op(), HudWindowOp::Resize);
  EXPECT_EQ(resize.hud_window(), HudWindow::Dock);
  EXPECT_FALSE(resize.menu_action());
  EXPECT_FALSE(resize.settings_action());

  const HudAction res = HudAction::select_resolution(2560, 1440);
  EXPECT_EQ(res.kind(), HudActionKind::Settings);
  EXPECT_EQ(res.settings_action(), SettingsAction::SelectResolution);
  EXPECT_EQ(res.resolution(), (std::array<std::uint32_t, 2>{2560, 1440}));
  EXPECT_EQ(HudAction::select_display_mode(2).display_mode(), 2);
  EXPECT_EQ(HudAction::entity_menu_option(4).index(), 4);
  EXPECT_EQ(HudAction::play_track(9).track_index(), 9u);
  EXPECT_EQ(HudAction::play_track(299).track_index(), 299u);
  // The largest 32-bit value has to survive, so the index can be neither narrowed nor used as a
  // marker for no track.
  EXPECT_EQ(HudAction::play_track(0xFFFFFFFFu).track_index(), 0xFFFFFFFFu);
  EXPECT_EQ(HudAction::play_track(9).jukebox_control(), JukeboxControl::PlayTrack);
  // Each index reads back only from its own variant.
  EXPECT_EQ(HudAction::play_track(9).index(), 0);
  // 0 is also a valid track index, so a reader has to check the kind first: the 0 returned here
  // only means that this is no track.
  EXPECT_EQ(HudAction::entity_menu_option(4).track_index(), 0u);
  EXPECT_EQ(HudAction::select_resolution(300, 200).track_index(), 0u);
}

TEST(HudAction, OnlyTheMusicVolumeSliderIsMusicVolume) {
  for (const HudAction& a : distinct_actions()) {
    EXPECT_EQ(a.is_music_volume(), a == HudAction::settings(SettingsAction::MusicVolume)) << a.describe();
  }
}

TEST(ActionSlot, NoneAndPassThroughHoldNoAction) {
  const HudAction play = HudAction::menu(MenuAction::Play);
  EXPECT_FALSE(ActionSlot::none().action());
  EXPECT_FALSE(ActionSlot::pass_through().action());
  EXPECT_FALSE(ActionSlot::none().holds(play));
  // An empty slot must not match an empty action; otherwise a control without an action would
  // count as hovered whenever nothing is hovered.
  EXPECT_FALSE(ActionSlot::none().holds(std::nullopt));
  EXPECT_TRUE(ActionSlot(play).holds(play));
  EXPECT_FALSE(ActionSlot(play).holds(std::nullopt));
  // Both hold nothing, so action() cannot tell them apart; code that needs the difference has to
  // compare the slots.
  EXPECT_NE(ActionSlot::none(), ActionSlot::pass_through());
  EXPECT_NE(ActionSlot::none(), ActionSlot(play));
  EXPECT_EQ(ActionSlot(play).action(), play);
}

TEST(HudAction, DescriptionsNameVariantAndPayload) {
  EXPECT_EQ(HudAction::menu(MenuAction::SignIn).describe(), "Menu(SignIn)");
  EXPECT_EQ(HudAction::entity_menu_option(2).describe(), "Menu(EntityMenuOption 2)");
  EXPECT_EQ(HudAction::window(HudWindowOp::Resize, HudWindow::Chat).describe(), "Window(Resize, Chat)");
  EXPECT_EQ(HudAction::select_resolution(1920, 1080).describe(), "Settings(SelectResolution 1920x1080)");
  EXPECT_EQ(HudAction::play_track(1).describe(), "Jukebox(PlayTrack 1)");
  EXPECT_EQ(HudAction::play_track(300).describe(), "Jukebox(PlayTrack 300)");
  EXPECT_EQ(ActionSlot::pass_through().describe(), "pass-through");
}

}  // namespace
}  // namespace kestrove::hud
