// Which screens draw the world behind the interface.

#include <gtest/gtest.h>

#include "client/renderer/renderer_state.hpp"

namespace kestrove::renderer {
namespace {

TEST(FrameScreens, TheWorldShowsInGameWhenPausedAndBehindSettingsOpenedFromThePause) {
  using hud::UiScreen;
  struct Case {
    UiScreen screen;
    std::optional<UiScreen> settings_return;
    bool world;
  };
  // Settings shows the world only when it returns to Paused. A return to Title and no return
  // screen at all both hide it, so an empty optional must not count as a pause.
  const Case cases[] = {
      {UiScreen::Title, std::nullopt, false},
      {UiScreen::Connecting, std::nullopt, false},
      {UiScreen::InWorld, std::nullopt, true},
      {UiScreen::Paused, std::nullopt, true},
      {UiScreen::Settings, UiScreen::Paused, true},
      {UiScreen::Settings, UiScreen::Title, false},
      {UiScreen::Settings, std::nullopt, false},
  };
  for (const Case& c : cases) {
    // A new state for each row leaves the fields the table does not name at their defaults.
    hud::UiState ui;
    ui.screen = c.screen;
    ui.settings_return = c.settings_return;
    EXPECT_EQ(screen_shows_world(ui), c.world) << static_cast<int>(c.screen);
  }
}

}  // namespace
}  // namespace kestrove::renderer
