#include "config/settings/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace kestrove {

Status toml::Custom<settings::DisplaySettings>::read(const Document& doc, Node node, settings::DisplaySettings& out) {
  settings::RawDisplaySettings raw;
  KS_CHECK(read_value(doc, node, raw));
  out = raw.to_display_settings();
  return ok();
}

namespace settings {

namespace {

constexpr std::string_view kLogTarget = "kestrove_online::settings";

// The failures of an atomic replace, for the settings file and its invalid copy alike.
constexpr file::AtomicSaveTexts kSettingsSaveTexts{
    .no_file_name = "the settings path names no file",
    .create_context = "create a temporary file in {}",
    .write_context = "write temporary file {}",
    .rename_context = "replace {}",
};

std::string display_path(std::string_view path) { return text::to_utf8_lossy(path); }

bool is_absolute(const char* p) { return p != nullptr && p[0] == '/'; }

std::string without_trailing_slashes(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// The folder part of a file-system path: "" for a bare file name (the working directory), none
// for an empty path or the root.
std::optional<std::string> parent_folder(std::string_view p) {
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return std::nullopt;
  const std::size_t slash = p.rfind('/');
  if (slash == std::string_view::npos) return std::string{};
  std::string_view parent = p.substr(0, slash);
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  if (parent.empty()) return std::string("/");
  return std::string(parent);
}

// Creates the folder and every missing folder above it, each readable by the user alone; folders
// that exist are left as they are.
Status create_folders(const std::string& folder) {
  if (folder.empty() || folder == "/") return ok();
  if (folder.find('\0') != std::string::npos) return fail("file name contained an unexpected NUL byte");
  for (std::size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string prefix = folder.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::mkdir(prefix.c_str(), 0700) != 0) {
        const int err = errno;
        struct stat st {};
        if (err != EEXIST) return fail(file::os_error_text(err));
        if (::stat(prefix.c_str(), &st) != 0) return fail(file::os_error_text(errno));
        if (!S_ISDIR(st.st_mode)) return fail(file::os_error_text(ENOTDIR));
      }
    }
    if (end == std::string::npos) break;
  }
  return ok();
}

// Whether the path names a folder (following symbolic links). A folder where the settings file
// belongs is no settings of the player's: nothing is copied, and the write reports it.
bool settings_path_is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Keeps a file at `path` that does not load as its invalid copy before a save replaces it: the
// load gave the defaults in its place, and the save would write them over every setting the
// player had in it. A missing file, or one that loads, is left to the save. A file whose bytes
// can be read is copied; one that cannot be read (no permission for this user, an I/O error) is
// moved aside whole instead, which needs no read. When even that fails, its content is lost to
// the save rather than the player's current settings: a warning says so, the file is removed so
// that the new one does not take over permissions that kept it from being read, and the save
// goes on.
Status keep_settings_that_did_not_load(const std::string& path) {
  if (settings_path_is_folder(path) || GameSettings::load_from_path(path)) return ok();
  const std::string copy = invalid_copy_path(path);
  const std::string phrase = fmt::format("keep the settings that did not load as {}", display_path(copy));
  auto bytes = file::read_bytes(path);
  if (!bytes) {
    // The rename moves a symbolic link itself: the file it leads to stays as it is, reachable
    // through the copy, and the save writes a file of its own in the link's place.
    if (::rename(path.c_str(), copy.c_str()) == 0) return ok();
    const Error kept_nothing = Error(file::os_error_text(errno)).context(phrase);
    log::warn(kLogTarget, "could not keep the Kestrove settings that did not load; saving over them",
              {{"path", display_path(path)}, {"error", kept_nothing.chain()}});
    (void)::unlink(path.c_str());  // a failure here shows in the write that follows
    return ok();
  }
  if (auto written = file::replace_atomically(copy, *bytes, kSettingsSaveTexts); !written) {
    return fail(std::move(written.error()).context(phrase));
  }
  return ok();
}

}  // namespace

std::string invalid_copy_path(std::string_view settings_path) {
  return fmt::format("{}{}", settings_path, kInvalidCopySuffix);
}

DisplaySettings RawDisplaySettings::to_display_settings() const {
  DisplaySettings d;
  if (mode) {
    d.mode = *mode;
  } else if (fullscreen.value_or(false)) {
    d.mode = DisplayMode::Fullscreen;
  } else {
    d.mode = DisplayMode::Windowed;
  }
  d.window_width = window_width.value_or(1920);
  d.window_height = window_height.value_or(1080);
  return d;
}

Status GameSettings::validate() const {
  auto dimension_ok = [](std::uint32_t v) { return v >= 1 && v <= kMaxWindowDimension; };
  if (!dimension_ok(display.window_width) || !dimension_ok(display.window_height)) {
    return failf("window dimensions must be between 1 and {} pixels", kMaxWindowDimension);
  }
  if (music_volume_percent > kMaxPercent) return fail("music volume must be between 0 and 100 percent");
  if (draw_distance_meters < kMinDrawDistanceMeters || draw_distance_meters > kMaxDrawDistanceMeters) {
    return failf("draw distance must be between {} and {} metres", kMinDrawDistanceMeters, kMaxDrawDistanceMeters);
  }
  if (hud.chat_transparency_percent > kMaxPercent) return fail("chat transparency must be between 0 and 100 percent");
  for (const WindowLayout* w : {&hud.chat_window, &hud.dock_window}) {
    if (w->size && ((*w->size)[0] < 1 || (*w->size)[1] < 1)) return fail("HUD window sizes must be positive");
  }
  return ok();
}

Result<GameSettings> GameSettings::from_toml_text(std::string_view text) { return toml::parse<GameSettings>(text); }

Result<std::string> GameSettings::to_toml_text() const { return toml::to_string(*this); }

Result<std::string> settings_file_path() {
  std::string base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); is_absolute(xdg)) {
    base = without_trailing_slashes(xdg);
  } else if (const char* home = std::getenv("HOME"); is_absolute(home)) {
    base = without_trailing_slashes(home);
    if (base != "/") base += '/';
    base += ".config";
  } else {
    return fail("could not determine the per-user config directory");
  }
  if (base != "/") base += '/';
  return fmt::format("{}{}/{}", base, kConfigFolderName, kSettingsFileName);
}

Result<GameSettings> GameSettings::load_from_path(const std::string& path) {
  auto text = file::read_text_if_exists(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("read settings from {}", display_path(path))));
  if (!*text) return GameSettings{};
  auto parsed = from_toml_text(**text);
  if (!parsed) return fail(std::move(parsed.error()).context(fmt::format("parse settings from {}", display_path(path))));
  KS_CHECK(parsed->validate());
  return parsed;
}

GameSettings GameSettings::load() {
  auto path = settings_file_path();
  if (!path) {
    log::warn(kLogTarget, "could not locate the Kestrove settings file", {{"error", path.error().display()}});
    return GameSettings{};
  }
  auto loaded = load_from_path(*path);
  if (!loaded) {
    constexpr std::string_view kMessage = "could not load Kestrove settings; using defaults";
    if (settings_path_is_folder(*path)) {
      log::warn(kLogTarget, kMessage, {{"path", display_path(*path)}, {"error", loaded.error().display()}});
    } else {
      // The first save keeps the file there before it writes the defaults.
      log::warn(kLogTarget, kMessage,
                {{"path", display_path(*path)},
                 {"error", loaded.error().display()},
                 {"kept_as", display_path(invalid_copy_path(*path))}});
    }
    return GameSettings{};
  }
  return std::move(*loaded);
}

Status GameSettings::save() const {
  const std::string path = KS_TRY(settings_file_path());
  return save_to_path(path);
}

Status GameSettings::save_to_path(const std::string& path) const {
  KS_CHECK(validate());
  const auto folder = parent_folder(path);
  if (!folder) return fail("settings file path has no parent directory");
  if (auto made = create_folders(*folder); !made) {
    return fail(std::move(made.error()).context(fmt::format("create settings directory {}", display_path(*folder))));
  }
  auto text = to_toml_text();
  if (!text) return fail(std::move(text.error()).context("serialize Kestrove settings"));
  KS_CHECK(keep_settings_that_did_not_load(path));
  if (auto written = file::replace_atomically(path, *text, kSettingsSaveTexts); !written) {
    return fail(std::move(written.error()).context(fmt::format("write settings to {}", display_path(path))));
  }
  return ok();
}

}  // namespace settings
}  // namespace kestrove
