/*
 * Turns HUD actions and slots into short readable text such as "Window(Resize, Chat)". The
 * action's kind picks the format, and its payload bytes index name tables whose order has to
 * follow the enums in the header. A slot settles its two non-action states itself and passes only
 * real actions on.
 */
#include "client/hud/hud_action.hpp"

#include <fmt/format.h>

namespace kestrove::hud {

namespace {

// Indexed by the numeric enum value, so a new enumerator needs its name at the same position.
constexpr const char* kMenuNames[] = {"Play",     "SignIn", "CreateAccount", "SignOut",          "Reconnect",
                                      "Continue", "Settings", "Back",        "Exit",             "ReturnToTitle",
                                      "EntityMenuOption", "CloseEntityMenu"};
constexpr const char* kWindowOpNames[] = {"Minimize", "Maximize", "Close", "Resize"};
constexpr const char* kWindowNames[] = {"Chat", "Dock"};
constexpr const char* kDockTabNames[] = {"Backpack", "Character", "Quests", "Jukebox", "Settings"};
constexpr const char* kChatNames[] = {"Focus", "Send"};
constexpr const char* kJukeboxNames[] = {"PlayTrack", "TogglePlay", "Previous", "Next", "Seek"};
constexpr const char* kSettingsNames[] = {"ToggleDisplayModeDropdown", "SelectDisplayMode", "ToggleResolutionDropdown",
                                          "SelectResolution",          "KeepDisplay",       "RevertDisplay",
                                          "MusicVolume",               "ChatTransparency",  "DrawDistance",
                                          "RotateMinimap",             "FpsCounter",        "Roofs"};

// N comes from the table itself, so a value past its end is printed as a number: 5 with the two
// window names gives "#5".
template <std::size_t N>
std::string name_of(const char* const (&names)[N], std::uint8_t value) {
  return value < N ? std::string(names[value]) : fmt::format("#{}", value);
}

}  // namespace

std::string HudAction::describe() const {
  switch (kind()) {
    case HudActionKind::Menu:
      if (*menu_action() == MenuAction::EntityMenuOption) return fmt::format("Menu(EntityMenuOption {})", second_);
      return fmt::format("Menu({})", name_of(kMenuNames, first_));
    case HudActionKind::Window:
      return fmt::format("Window({}, {})", name_of(kWindowOpNames, first_), name_of(kWindowNames, second_));
    case HudActionKind::DockTab: return fmt::format("DockTab({})", name_of(kDockTabNames, first_));
    case HudActionKind::Chat: return fmt::format("Chat({})", name_of(kChatNames, first_));
    case HudActionKind::Jukebox:
      // The track number is kept in the 32-bit width field, as a byte could not hold indices above
      // 255.
      if (*jukebox_control() == JukeboxControl::PlayTrack) return fmt::format("Jukebox(PlayTrack {})", width_);
      return fmt::format("Jukebox({})", name_of(kJukeboxNames, first_));
    case HudActionKind::Settings: break;
  }
  // Dereferencing is valid only for tags 0..11, yet kind() reports Settings for every tag it does
  // not list.
  switch (*settings_action()) {
    case SettingsAction::SelectDisplayMode: return fmt::format("Settings(SelectDisplayMode {})", first_);
    case SettingsAction::SelectResolution: return fmt::format("Settings(SelectResolution {}x{})", width_, height_);
    // Here the tag itself is the action, so it is the index: tag 6 gives "Settings(MusicVolume)".
    default: return fmt::format("Settings({})", name_of(kSettingsNames, tag_));
  }
}

std::string ActionSlot::describe() const {
  // Both checks must precede the call below: kind() would class tags 254 and 255 as Settings,
  // whose settings_action() is empty.
  if (is_none()) return "none";
  if (is_pass_through()) return "pass-through";
  return raw_.describe();
}

}  // namespace kestrove::hud
