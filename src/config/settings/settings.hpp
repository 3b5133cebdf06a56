#pragma once
// The player's own preferences: "settings.toml" in the per-user configuration folder
// ($XDG_CONFIG_HOME if absolute, else $HOME/.config, then "kestrove-online").
//
// Loading is forgiving and never fails: a missing file gives the defaults silently; an
// unreadable, malformed or out-of-range file gives the whole default value and one warning
// ("could not load Kestrove settings; using defaults"); keys the settings do not define are
// ignored. Saving validates first, writes the fixed layout through a temporary file and a
// rename, and reports its failure to the caller. A save never replaces a file that does not
// load without keeping it first: its bytes are copied beside it as "settings.toml.invalid"
// (replacing an older copy), and the load warning names that copy, so a typo in one value does
// not cost the player every other setting in the file. A file that cannot be read at all (no
// permission) is moved to that name whole instead; when it cannot be kept either way, a warning
// says so and the save still writes the settings in use, so an old file never costs the player
// the changes made since.
//
// The application owns the value: it loads it when the window is first created and saves it
// after each change and at exit. The music player takes `music_volume_percent`; the renderer
// `show_roofs`, `draw_distance_meters` and the display mode (as a byte); the HUD `hud` and
// `show_fps_counter`.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/toml.hpp"

namespace kestrove::settings {

inline constexpr std::string_view kSettingsFileName = "settings.toml";
// Appended to the settings file's path for the copy of a file that did not load.
inline constexpr std::string_view kInvalidCopySuffix = ".invalid";
// The application's folder inside the per-user configuration folder.
inline constexpr std::string_view kConfigFolderName = "kestrove-online";

// Largest window side accepted: beyond what any display or swapchain offers.
inline constexpr std::uint32_t kMaxWindowDimension = 16384;
inline constexpr std::uint8_t kMaxPercent = 100;
// Draw distance bounds in metres: nearer hides the zone around the player, farther costs too much.
inline constexpr std::uint16_t kMinDrawDistanceMeters = 25;
inline constexpr std::uint16_t kMaxDrawDistanceMeters = 200;

enum class DisplayMode : std::uint8_t { Windowed, WindowedBorderless, Fullscreen };
enum class WindowMode : std::uint8_t { Normal, Minimized, Maximized, Closed };

struct DisplaySettings {
  DisplayMode mode = DisplayMode::Windowed;
  std::uint32_t window_width = 1920;
  std::uint32_t window_height = 1080;
  friend bool operator==(const DisplaySettings&, const DisplaySettings&) = default;
};

// The form the `display` table is read in; never stored or written. `fullscreen` is the older
// way of asking for full screen.
struct RawDisplaySettings {
  std::optional<DisplayMode> mode;
  std::optional<bool> fullscreen;
  std::optional<std::uint32_t> window_width;
  std::optional<std::uint32_t> window_height;

  // A given `mode` wins; else `fullscreen = true` means Fullscreen; else Windowed.
  DisplaySettings to_display_settings() const;
};

// One HUD window: its state and, once the player resized it, its size (width, height) in
// interface units.
struct WindowLayout {
  WindowMode mode = WindowMode::Normal;
  std::optional<std::array<std::uint16_t, 2>> size;
  friend bool operator==(const WindowLayout&, const WindowLayout&) = default;
};

struct HudSettings {
  std::uint8_t chat_transparency_percent = 20;
  bool rotate_minimap_with_camera = true;
  WindowLayout chat_window;
  WindowLayout dock_window;
  friend bool operator==(const HudSettings&, const HudSettings&) = default;
};

struct GameSettings {
  DisplaySettings display;
  std::uint8_t music_volume_percent = 100;
  std::uint16_t draw_distance_meters = 100;
  bool show_fps_counter = false;
  bool show_roofs = true;
  HudSettings hud;

  // The settings from the per-user file; every failure becomes the default value and a warning.
  static GameSettings load();
  // A missing file gives the defaults; otherwise "read settings from {}", "parse settings from
  // {}" or the sentence of the first failed validation rule.
  static Result<GameSettings> load_from_path(const std::string& path);
  // Writes the per-user file.
  Status save() const;
  // Validates, creates the folder chain (0700), keeps a file at `path` that does not load as
  // invalid_copy_path(path) (a failed copy of a readable file: "keep the settings that did not
  // load as {}"; an unreadable file is moved there, or only warned about when it cannot be), and
  // replaces the file atomically.
  Status save_to_path(const std::string& path) const;
  // The sentence of the first rule that fails.
  Status validate() const;

  // The TOML form: reading by the file's rules (without validation), writing in its layout.
  static Result<GameSettings> from_toml_text(std::string_view text);
  Result<std::string> to_toml_text() const;

  friend bool operator==(const GameSettings&, const GameSettings&) = default;
};

// The settings file's path, or "could not determine the per-user config directory". Nothing is
// created here.
Result<std::string> settings_file_path();

// Where a save keeps the file at `settings_path` when that file does not load.
std::string invalid_copy_path(std::string_view settings_path);

}  // namespace kestrove::settings

namespace kestrove {

template <>
struct describe::Enum<settings::DisplayMode> {
  static constexpr std::array<std::string_view, 3> names{"windowed", "windowed_borderless", "fullscreen"};
};

template <>
struct describe::Enum<settings::WindowMode> {
  static constexpr std::array<std::string_view, 4> names{"normal", "minimized", "maximized", "closed"};
};

template <>
struct describe::Record<settings::DisplaySettings> {
  using T = settings::DisplaySettings;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip, .name = "DisplaySettings"};
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode),
      field("window_width", &T::window_width),
      field("window_height", &T::window_height),
  };
};

template <>
struct describe::Record<settings::RawDisplaySettings> {
  using T = settings::RawDisplaySettings;
  static constexpr RecordOptions options{
      .unknown_keys = UnknownKeys::Skip, .array_form = true, .name = "RawDisplaySettings"};
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode),
      field("fullscreen", &T::fullscreen),
      field("window_width", &T::window_width),
      field("window_height", &T::window_height),
  };
};

template <>
struct describe::Record<settings::WindowLayout> {
  using T = settings::WindowLayout;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip, .array_form = true, .name = "WindowLayout"};
  static constexpr auto fields = std::tuple{
      field("mode", &T::mode),
      field("size", &T::size),
  };
};

template <>
struct describe::Record<settings::HudSettings> {
  using T = settings::HudSettings;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip, .array_form = true, .name = "HudSettings"};
  static constexpr auto fields = std::tuple{
      field("chat_transparency_percent", &T::chat_transparency_percent),
      field("rotate_minimap_with_camera", &T::rotate_minimap_with_camera),
      field("chat_window", &T::chat_window),
      field("dock_window", &T::dock_window),
  };
};

template <>
struct describe::Record<settings::GameSettings> {
  using T = settings::GameSettings;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Skip, .name = "GameSettings"};
  static constexpr auto fields = std::tuple{
      field("display", &T::display),
      field("music_volume_percent", &T::music_volume_percent),
      field("draw_distance_meters", &T::draw_distance_meters),
      field("show_fps_counter", &T::show_fps_counter),
      field("show_roofs", &T::show_roofs),
      field("hud", &T::hud),
  };
};

// The `display` table is read as RawDisplaySettings and converted.
template <>
struct toml::Custom<settings::DisplaySettings> {
  static Status read(const Document& doc, Node node, settings::DisplaySettings& out);
};

}  // namespace kestrove
