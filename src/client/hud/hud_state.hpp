#pragma once
// The HUD's own mutable state inside the renderer, reset when a game starts: the chat history
// and draft with its focus, and each panel's scroll offset and open lists.

#include <cstdint>

#include "client/hud/chat.hpp"
#include "client/hud/inventory.hpp"
#include "client/hud/jukebox.hpp"
#include "client/hud/settings_tab.hpp"

namespace kestrove::hud {

struct HudState {
  ChatState chat;  // history, draft and history scroll offset
  bool chat_focused = false;  // typed text goes into the draft
  JukeboxState jukebox;  // seek preview and track-list scroll offset
  SettingsTabState settings;  // settings-row scroll offset and both dropdowns
  InventoryState inventory;  // backpack scroll offset
  friend bool operator==(const HudState&, const HudState&) = default;
};

// The player's stats as the player frame shows them.
struct PlayerVitals {
  std::int64_t health = 0;
  std::int64_t max_health = 0;
  std::int64_t mana = 0;
  std::int64_t max_mana = 0;
  friend bool operator==(const PlayerVitals&, const PlayerVitals&) = default;
};

}  // namespace kestrove::hud
