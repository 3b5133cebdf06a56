#pragma once
// What a click or a drag on the interface yields, and the action slot of an interactive element.
//
// Compact form (12 bytes, the same for HudAction, ActionSlot and a hovered or pressed control):
//
//   byte   0     tag: 0..11 a Settings action (the byte is the SettingsAction itself),
//                     12 Menu, 13 Window, 14 DockTab, 15 Chat, 16 Jukebox,
//                     254 pass-through (slots only), 255 none (slots only)
//   byte   1     first payload: MenuAction, HudWindowOp, DockTab, ChatControl, JukeboxControl,
//                or the display mode of SelectDisplayMode
//   byte   2     second payload: EntityMenuOption's index, HudWindow
//   byte   3     unused (0)
//   bytes 4..8   SelectResolution's width, or PlayTrack's track index (u32: a catalogue of more
//                than 256 tracks still plays the track of the row clicked)
//   bytes 8..12  SelectResolution's height
//
// Two actions are equal when their variants are and the payload the variant carries is; bytes a
// variant does not use take no part.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrove::hud {

enum class MenuAction : std::uint8_t {
  Play = 0,
  SignIn = 1,
  CreateAccount = 2,
  SignOut = 3,  // also "Forget Saved Login"
  Reconnect = 4,
  Continue = 5,
  Settings = 6,
  Back = 7,
  Exit = 8,
  ReturnToTitle = 9,
  EntityMenuOption = 10,  // carries the option's index
  CloseEntityMenu = 11,
};
enum class HudWindowOp : std::uint8_t { Minimize = 0, Maximize = 1, Close = 2, Resize = 3 };
enum class HudWindow : std::uint8_t { Chat = 0, Dock = 1 };
enum class DockTab : std::uint8_t { Backpack = 0, Character = 1, Quests = 2, Jukebox = 3, Settings = 4 };
enum class ChatControl : std::uint8_t { Focus = 0, Send = 1 };
enum class JukeboxControl : std::uint8_t {
  PlayTrack = 0,  // carries the track's index
  TogglePlay = 1,
  Previous = 2,
  Next = 3,
  Seek = 4,
};
enum class SettingsAction : std::uint8_t {
  ToggleDisplayModeDropdown = 0,
  SelectDisplayMode = 1,  // carries the display mode
  ToggleResolutionDropdown = 2,
  SelectResolution = 3,  // carries width and height
  KeepDisplay = 4,
  RevertDisplay = 5,
  MusicVolume = 6,
  ChatTransparency = 7,
  DrawDistance = 8,
  RotateMinimap = 9,
  FpsCounter = 10,
  Roofs = 11,
};

enum class HudActionKind : std::uint8_t { Menu, Window, DockTab, Chat, Jukebox, Settings };

class ActionSlot;

class HudAction {
 public:
  static constexpr std::uint8_t kMenuTag = 12;
  static constexpr std::uint8_t kWindowTag = 13;
  static constexpr std::uint8_t kDockTabTag = 14;
  static constexpr std::uint8_t kChatTag = 15;
  static constexpr std::uint8_t kJukeboxTag = 16;

  // Menu actions other than EntityMenuOption; EntityMenuOption with index 0.
  static constexpr HudAction menu(MenuAction a) { return HudAction(kMenuTag, static_cast<std::uint8_t>(a)); }
  static constexpr HudAction entity_menu_option(std::uint8_t index) {
    return HudAction(kMenuTag, static_cast<std::uint8_t>(MenuAction::EntityMenuOption), index);
  }
  static constexpr HudAction window(HudWindowOp op, HudWindow w) {
    return HudAction(kWindowTag, static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(w));
  }
  static constexpr HudAction dock_tab(DockTab t) { return HudAction(kDockTabTag, static_cast<std::uint8_t>(t)); }
  static constexpr HudAction chat(ChatControl c) { return HudAction(kChatTag, static_cast<std::uint8_t>(c)); }
  // Jukebox controls other than PlayTrack; PlayTrack with index 0.
  static constexpr HudAction jukebox(JukeboxControl c) {
    return HudAction(kJukeboxTag, static_cast<std::uint8_t>(c));
  }
  static constexpr HudAction play_track(std::uint32_t track) {
    return HudAction(kJukeboxTag, static_cast<std::uint8_t>(JukeboxControl::PlayTrack), 0, track);
  }
  // Settings actions other than the two selections; SelectDisplayMode with mode 0 and
  // SelectResolution with 0 x 0.
  static constexpr HudAction settings(SettingsAction a) { return HudAction(static_cast<std::uint8_t>(a), 0); }
  static constexpr HudAction select_display_mode(std::uint8_t mode) {
    return HudAction(static_cast<std::uint8_t>(SettingsAction::SelectDisplayMode), mode);
  }
  static constexpr HudAction select_resolution(std::uint32_t width, std::uint32_t height) {
    return HudAction(static_cast<std::uint8_t>(SettingsAction::SelectResolution), 0, 0, width, height);
  }

  constexpr HudActionKind kind() const {
    switch (tag_) {
      case kMenuTag: return HudActionKind::Menu;
      case kWindowTag: return HudActionKind::Window;
      case kDockTabTag: return HudActionKind::DockTab;
      case kChatTag: return HudActionKind::Chat;
      case kJukeboxTag: return HudActionKind::Jukebox;
      default: return HudActionKind::Settings;
    }
  }
  // The payload, when the action is of that variant.
  constexpr std::optional<MenuAction> menu_action() const { return as<MenuAction>(kMenuTag); }
  constexpr std::optional<HudWindowOp> window_op() const { return as<HudWindowOp>(kWindowTag); }
  constexpr std::optional<HudWindow> hud_window() const {
    if (tag_ != kWindowTag) return std::nullopt;
    return static_cast<HudWindow>(second_);
  }
  constexpr std::optional<DockTab> dock_tab() const { return as<DockTab>(kDockTabTag); }
  constexpr std::optional<ChatControl> chat_control() const { return as<ChatControl>(kChatTag); }
  constexpr std::optional<JukeboxControl> jukebox_control() const { return as<JukeboxControl>(kJukeboxTag); }
  constexpr std::optional<SettingsAction> settings_action() const {
    if (tag_ > kLastSettings) return std::nullopt;
    return static_cast<SettingsAction>(tag_);
  }
  // EntityMenuOption's option index (0 for other actions).
  constexpr std::uint8_t index() const { return tag_ == kMenuTag ? second_ : 0; }
  // PlayTrack's track index (0 for other actions).
  constexpr std::uint32_t track_index() const {
    return tag_ == kJukeboxTag && first_ == static_cast<std::uint8_t>(JukeboxControl::PlayTrack) ? width_ : 0;
  }
  // SelectDisplayMode's mode (0 for other actions).
  constexpr std::uint8_t display_mode() const { return tag_ <= kLastSettings ? first_ : 0; }
  // SelectResolution's width and height.
  constexpr std::array<std::uint32_t, 2> resolution() const { return {width_, height_}; }

  // The music volume slider: the application applies its value live while it is dragged.
  constexpr bool is_music_volume() const { return tag_ == static_cast<std::uint8_t>(SettingsAction::MusicVolume); }

  constexpr std::uint8_t tag() const { return tag_; }

  friend constexpr bool operator==(const HudAction& a, const HudAction& b) {
    if (a.tag_ != b.tag_) return false;
    switch (a.tag_) {
      case kMenuTag:
        return a.first_ == b.first_ &&
               (a.first_ != static_cast<std::uint8_t>(MenuAction::EntityMenuOption) || a.second_ == b.second_);
      case kWindowTag: return a.first_ == b.first_ && a.second_ == b.second_;
      case kDockTabTag:
      case kChatTag: return a.first_ == b.first_;
      case kJukeboxTag:
        return a.first_ == b.first_ &&
               (a.first_ != static_cast<std::uint8_t>(JukeboxControl::PlayTrack) || a.width_ == b.width_);
      case static_cast<std::uint8_t>(SettingsAction::SelectDisplayMode): return a.first_ == b.first_;
      case static_cast<std::uint8_t>(SettingsAction::SelectResolution):
        return a.width_ == b.width_ && a.height_ == b.height_;
      default: return true;
    }
  }

  // "Menu(Play)", "Window(Resize, Chat)", "Settings(SelectResolution 1920x1080)".
  std::string describe() const;

 private:
  friend class ActionSlot;
  static constexpr std::uint8_t kLastSettings = static_cast<std::uint8_t>(SettingsAction::Roofs);

  constexpr HudAction(std::uint8_t tag, std::uint8_t first, std::uint8_t second = 0, std::uint32_t width = 0,
                      std::uint32_t height = 0)
      : tag_(tag), first_(first), second_(second), width_(width), height_(height) {}

  template <class E>
  constexpr std::optional<E> as(std::uint8_t tag) const {
    if (tag_ != tag) return std::nullopt;
    return static_cast<E>(first_);
  }

  std::uint8_t tag_;
  std::uint8_t first_;
  std::uint8_t second_;
  std::uint8_t unused_ = 0;
  std::uint32_t width_;
  std::uint32_t height_;
};
static_assert(sizeof(HudAction) == 12);

// The action slot of an interactive element: an action; none (the element takes the pointer and
// yields nothing, as a "Coming soon" dock tab does); or pass-through (hit tests ignore the element
// and go on beneath it).
class ActionSlot {
 public:
  static constexpr ActionSlot none() { return ActionSlot(kNoneTag); }
  static constexpr ActionSlot pass_through() { return ActionSlot(kPassThroughTag); }
  constexpr ActionSlot(HudAction action) : raw_(action) {}  // NOLINT: implicit

  constexpr bool is_none() const { return raw_.tag_ == kNoneTag; }
  constexpr bool is_pass_through() const { return raw_.tag_ == kPassThroughTag; }
  constexpr std::optional<HudAction> action() const {
    if (is_none() || is_pass_through()) return std::nullopt;
    return raw_;
  }
  // Whether the slot holds this very action (never for none or pass-through).
  constexpr bool holds(const std::optional<HudAction>& action) const {
    return action.has_value() && !is_none() && !is_pass_through() && raw_ == *action;
  }

  friend constexpr bool operator==(const ActionSlot& a, const ActionSlot& b) { return a.raw_ == b.raw_; }

  // "none", "pass-through" or the action's description.
  std::string describe() const;

 private:
  static constexpr std::uint8_t kPassThroughTag = 254;
  static constexpr std::uint8_t kNoneTag = 255;
  constexpr explicit ActionSlot(std::uint8_t tag) : raw_(tag, 0) {}

  HudAction raw_;
};
static_assert(sizeof(ActionSlot) == 12);

// A hovered or pressed control, or the answer of a hit test.
using OptionalAction = std::optional<HudAction>;

}  // namespace kestrove::hud
