#include "config/settings/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "config/settings/config_test_support.hpp"

namespace kestrove::settings {
namespace {

using testing::EnvGuard;
using testing::LogCapture;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kLogTarget = "kestrove_online::settings";

constexpr std::string_view kDefaultLayout =
    "music_volume_percent = 100\n"
    "draw_distance_meters = 100\n"
    "show_fps_counter = false\n"
    "show_roofs = true\n"
    "\n"
    "[display]\n"
    "mode = \"windowed\"\n"
    "window_width = 1920\n"
    "window_height = 1080\n"
    "\n"
    "[hud]\n"
    "chat_transparency_percent = 20\n"
    "rotate_minimap_with_camera = true\n"
    "\n"
    "[hud.chat_window]\n"
    "mode = \"normal\"\n"
    "\n"
    "[hud.dock_window]\n"
    "mode = \"normal\"\n";

// Each test gets its own home and configuration folders, never the user's.
class GameSettingsTest : public ::testing::Test {
 protected:
  TempDir home;
  EnvGuard env;
  LogCapture log{kLogTarget};

  void SetUp() override {
    env.set("HOME", home.path());
    env.set("XDG_CONFIG_HOME", home.file("config"));
  }
  std::string settings_path() const { return home.file("config/kestrove-online/settings.toml"); }
  std::string file(std::string_view name) const { return home.file(name); }
};

TEST_F(GameSettingsTest, DefaultValueIsWrittenAsTheNineteenLines) {
  auto text = GameSettings{}.to_toml_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kDefaultLayout);
}

TEST_F(GameSettingsTest, WindowSizeIsWrittenOverFourLines) {
  GameSettings s;
  s.hud.chat_window = {WindowMode::Maximized, std::array<std::uint16_t, 2>{420, 260}};
  s.display.mode = DisplayMode::WindowedBorderless;
  auto text = s.to_toml_text();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[display]\nmode = \"windowed_borderless\"\n"), std::string::npos);
  EXPECT_NE(text->find("\n\n[hud.chat_window]\nmode = \"maximized\"\nsize = [\n    420,\n    260,\n]\n\n"
                       "[hud.dock_window]\nmode = \"normal\"\n"),
            std::string::npos)
      << *text;
}

struct ReadCase {
  const char* text;
  std::function<void(const GameSettings&)> check;  // null: the defaults with `error`
  std::string error{};                             // the sentence, or "parse" for the parse phrase
};

TEST_F(GameSettingsTest, FileTable) {
  auto display = [](DisplayMode mode, std::uint32_t w, std::uint32_t h) {
    return [=](const GameSettings& s) { EXPECT_EQ(s.display, (DisplaySettings{mode, w, h})); };
  };
  const std::string kWindow = "window dimensions must be between 1 and 16384 pixels";
  const std::string kDraw = "draw distance must be between 25 and 200 metres";
  const std::vector<ReadCase> cases = {
      {"", [](const GameSettings& s) { EXPECT_EQ(s, GameSettings{}); }},
      {"music_volume_percent = 40\n",
       [](const GameSettings& s) {
         GameSettings expected;
         expected.music_volume_percent = 40;
         EXPECT_EQ(s, expected);
       }},
      {"music_volume_percent = 101\nshow_roofs = false\n", nullptr, "music volume must be between 0 and 100 percent"},
      {"music_volume_percent = 300\n", nullptr, "parse"},
      {"music_volume_percent = -1\n", nullptr, "parse"},
      {"music_volume_percent = 4.0\n", nullptr, "parse"},
      {"music_volume_percent = \"40\"\n", nullptr, "parse"},
      {"draw_distance_meters = 25\n", [](const GameSettings& s) { EXPECT_EQ(s.draw_distance_meters, 25); }},
      {"draw_distance_meters = 200\n", [](const GameSettings& s) { EXPECT_EQ(s.draw_distance_meters, 200); }},
      {"draw_distance_meters = 24\n", nullptr, kDraw},
      {"draw_distance_meters = 201\n", nullptr, kDraw},
      {"draw_distance_meters = 70000\n", nullptr, "parse"},
      {"[display]\nwindow_width = 16384\n", display(DisplayMode::Windowed, 16384, 1080)},
      {"[display]\nwindow_width = 16385\n", nullptr, kWindow},
      {"[display]\nwindow_width = 0\n", nullptr, kWindow},
      {"[display]\nwindow_height = 0\n", nullptr, kWindow},
      {"[display]\nfullscreen = true\n", display(DisplayMode::Fullscreen, 1920, 1080)},
      {"[display]\nfullscreen = true\nmode = \"windowed\"\n", display(DisplayMode::Windowed, 1920, 1080)},
      {"[display]\nfullscreen = false\n", display(DisplayMode::Windowed, 1920, 1080)},
      {"[display]\nmode = \"windowed_borderless\"\n", display(DisplayMode::WindowedBorderless, 1920, 1080)},
      {"display = { mode = { fullscreen = {} }, window_height = 720 }\n",
       display(DisplayMode::Fullscreen, 1920, 720)},
      {"display.mode.windowed_borderless = []\n", display(DisplayMode::WindowedBorderless, 1920, 1080)},
      {"display = [\"fullscreen\", false, 800]\n", display(DisplayMode::Fullscreen, 800, 1080)},
      {"display = [\"windowed\", true]\n", display(DisplayMode::Windowed, 1920, 1080)},
      {"[display]\nmode = \"Fullscreen\"\n", nullptr, "parse"},
      {"[display]\nmode = \"borderless\"\n", nullptr, "parse"},
      {"[display]\nmode = { fullscreen = 1 }\n", nullptr, "parse"},
      {"[display]\nmode = { fullscreen = {}, windowed = {} }\n", nullptr, "parse"},
      {"[display]\nfullscreen = 1\n", nullptr, "parse"},
      {"unknown = [1, \"a\", { b = 2 }]\n[display]\nrefresh = 60.5\n[hud]\nskin = \"x\"\n"
       "[hud.chat_window]\nopacity = true\n[hud.dock_window.deep]\nz = 1979-05-27\n[other]\nq = 1\n",
       [](const GameSettings& s) { EXPECT_EQ(s, GameSettings{}); }},
      {"[hud.chat_window]\nsize = [0, 300]\n", nullptr, "HUD window sizes must be positive"},
      {"[hud.dock_window]\nsize = [300, 0]\n", nullptr, "HUD window sizes must be positive"},
      {"[hud.chat_window]\nsize = [300]\n", nullptr, "parse"},
      {"[hud.chat_window]\nsize = [300, 70000]\n", nullptr, "parse"},
      {"[hud.chat_window]\nsize = [300, 200, 7]\n",
       [](const GameSettings& s) {
         EXPECT_EQ(s.hud.chat_window.size, (std::array<std::uint16_t, 2>{300, 200}));
         EXPECT_EQ(s.hud.chat_window.mode, WindowMode::Normal);
       }},
      {"[hud.chat_window]\nsize = 5\n", nullptr, "parse"},
      {"[hud]\nchat_transparency_percent = 55\n",
       [](const GameSettings& s) {
         EXPECT_EQ(s.hud.chat_transparency_percent, 55);
         EXPECT_TRUE(s.hud.rotate_minimap_with_camera);
       }},
      {"[hud]\nchat_transparency_percent = 101\n", nullptr, "chat transparency must be between 0 and 100 percent"},
      {"hud = [0, false, [\"closed\"], [\"minimized\", [640, 480]]]\n",
       [](const GameSettings& s) {
         HudSettings expected{0, false, {WindowMode::Closed, std::nullopt},
                              {WindowMode::Minimized, std::array<std::uint16_t, 2>{640, 480}}};
         EXPECT_EQ(s.hud, expected);
       }},
      {"show_fps_counter = \"yes\"\n", nullptr, "parse"},
      {"show_roofs = false\nshow_fps_counter = true\n",
       [](const GameSettings& s) {
         EXPECT_FALSE(s.show_roofs);
         EXPECT_TRUE(s.show_fps_counter);
       }},
      {"music_volume_percent = \n", nullptr, "parse"},
      {"[display]\n[display]\n", nullptr, "parse"},
  };
  const std::string path = file("settings.toml");
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    write_file(path, c.text);
    auto r = GameSettings::load_from_path(path);
    if (c.check) {
      ASSERT_TRUE(r) << r.error().chain();
      c.check(*r);
    } else {
      ASSERT_FALSE(r);
      if (c.error == "parse") {
        EXPECT_EQ(r.error().display(), "parse settings from " + path);
        EXPECT_EQ(r.error().depth(), 2u);
        EXPECT_EQ(r.error().cause().rfind("TOML parse error at line ", 0), 0u) << r.error().cause();
      } else {
        EXPECT_EQ(r.error().chain(), c.error);
      }
    }
  }
}

TEST_F(GameSettingsTest, ReaderMessagesPointAtTheFault) {
  auto r = GameSettings::from_toml_text("[display]\nmode = \"borderless\"\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "TOML parse error at line 2, column 8\n  |\n2 | mode = \"borderless\"\n  |        ^^^^^^^^^^^^\n"
            "unknown variant `borderless`, expected one of `windowed`, `windowed_borderless`, `fullscreen`");
  r = GameSettings::from_toml_text("[hud.chat_window]\nsize = [300]\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            "TOML parse error at line 2, column 8\n  |\n2 | size = [300]\n  |        ^^^^^\n"
            "invalid length 1, expected an array of at least 2 elements");
}

TEST_F(GameSettingsTest, SettingsFilePath) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"/cfg", "/home/p", "/cfg/kestrove-online/settings.toml"},
      {"/cfg/", "/home/p", "/cfg/kestrove-online/settings.toml"},
      {"relative/cfg", "/home/p", "/home/p/.config/kestrove-online/settings.toml"},
      {"", "/home/p/", "/home/p/.config/kestrove-online/settings.toml"},
      {std::nullopt, "/home/p", "/home/p/.config/kestrove-online/settings.toml"},
      {std::nullopt, "home/p", std::nullopt},
      {"cfg", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xdg.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    EnvGuard vars;
    c.xdg ? vars.set("XDG_CONFIG_HOME", *c.xdg) : vars.unset("XDG_CONFIG_HOME");
    c.home ? vars.set("HOME", *c.home) : vars.unset("HOME");
    auto r = settings_file_path();
    if (c.expected) {
      ASSERT_TRUE(r) << r.error().chain();
      EXPECT_EQ(*r, *c.expected);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().chain(), "could not determine the per-user config directory");
    }
  }
}

TEST_F(GameSettingsTest, LoadWithoutFileIsSilent) {
  EXPECT_EQ(GameSettings::load(), GameSettings{});
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(home.file("config")));  // loading creates nothing
}

TEST_F(GameSettingsTest, LoadFailuresGiveTheDefaultsAndOneWarning) {
  std::filesystem::create_directories(home.file("config/kestrove-online"));
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::string path = settings_path();
  const std::vector<Case> cases = {
      {"music_volume_percent = 101\nshow_roofs = false\n", "\"music volume must be between 0 and 100 percent\""},
      {"music_volume_percent = 300\n", "\"parse settings from " + path + "\""},
      {"show_roofs = false\n\xff", "\"read settings from " + path + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    LogCapture capture{kLogTarget};
    write_file(path, c.bytes);
    EXPECT_EQ(GameSettings::load(), GameSettings{});
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"warning|could not load Kestrove settings; using defaults path=" +
                                                         path + " error=" + c.error + " kept_as=" + path + ".invalid"}));
  }
  // A folder in the file's place is nothing a save could keep: the warning names no copy.
  std::filesystem::remove(path);
  std::filesystem::create_directories(path + "/inner");
  LogCapture capture{kLogTarget};
  EXPECT_EQ(GameSettings::load(), GameSettings{});
  EXPECT_EQ(capture.lines(), (std::vector<std::string>{"warning|could not load Kestrove settings; using defaults path=" +
                                                       path + " error=\"read settings from " + path + "\""}));
}

TEST_F(GameSettingsTest, TheFirstSaveKeepsAFileThatDidNotLoadBesideIt) {
  std::filesystem::create_directories(home.file("config/kestrove-online"));
  const std::string kept = settings_path() + ".invalid";
  write_file(kept, "an older copy\n");
  const std::vector<std::string> broken = {
      // One value out of range, after the player's other settings.
      "show_roofs = false\ndraw_distance_meters = 150\n[display]\nwindow_width = 1280\nwindow_height = 0\n",
      "show_roofs = false\n[display]\nmode = \"Fullscreen\"\n",  // a value of the wrong case
      "show_roofs = false\n[display\n",                           // malformed
      "show_roofs = false\n# caf\xe9\n",                          // not UTF-8
      std::string("show_roofs = false\n\0", 20),                   // a torn write
  };
  for (const std::string& bytes : broken) {
    SCOPED_TRACE(bytes);
    write_file(settings_path(), bytes);
    GameSettings s = GameSettings::load();
    ASSERT_EQ(s, GameSettings{});
    s.music_volume_percent = 30;  // a change made after the start
    ASSERT_TRUE(s.save());
    EXPECT_EQ(read_file(kept), bytes);  // the older copy is replaced
    auto written = GameSettings::load_from_path(settings_path());
    ASSERT_TRUE(written) << written.error().chain();
    EXPECT_EQ(written->music_volume_percent, 30u);
    // The next save replaces a file that loads: the copy stays as the first save left it.
    s.music_volume_percent = 31;
    ASSERT_TRUE(s.save());
    EXPECT_EQ(read_file(kept), bytes);
  }
}

TEST_F(GameSettingsTest, ASaveOverAFileThatLoadsOrOverNoneKeepsNoCopy) {
  const std::string kept = settings_path() + ".invalid";
  ASSERT_TRUE(GameSettings{}.save());  // no file yet
  EXPECT_FALSE(std::filesystem::exists(kept));
  write_file(settings_path(), "music_volume_percent = 40\nunknown = 1\n");
  GameSettings s = GameSettings::load();
  ASSERT_EQ(s.music_volume_percent, 40u);
  ASSERT_TRUE(s.save());
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST_F(GameSettingsTest, ASaveThatCannotKeepTheFileLeavesItAsItWas) {
  std::filesystem::create_directories(home.file("config/kestrove-online"));
  const std::string kept = settings_path() + ".invalid";
  const std::string bytes = "music_volume_percent = 101\nshow_roofs = false\n";
  write_file(settings_path(), bytes);
  std::filesystem::create_directories(kept + "/taken");  // a folder where the copy goes
  auto saved = GameSettings{}.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().display(), "keep the settings that did not load as " + kept);
  EXPECT_EQ(read_file(settings_path()), bytes);
}

// A file the player may not read (left by a run as another user, or a chmod): its bytes cannot
// be copied, so the save moves it aside whole and writes the settings in use, every save after
// it too. Through a symbolic link, the link is moved and the file it leads to stays untouched.
TEST_F(GameSettingsTest, AnUnreadableFileIsMovedAsideAndTheSaveWritesTheSettingsInUse) {
  std::filesystem::create_directories(home.file("config/kestrove-online"));
  std::filesystem::create_directories(home.file("dotfiles"));
  const std::string path = settings_path();
  const std::string kept = path + ".invalid";
  const std::string bytes = "show_roofs = false\nmusic_volume_percent = 20\n";
  for (const bool linked : {false, true}) {
    SCOPED_TRACE(linked ? "linked" : "plain file");
    std::filesystem::remove(path);
    std::filesystem::remove(kept);
    const std::string real = linked ? home.file("dotfiles/kestrove.toml") : path;
    write_file(real, bytes);
    if (linked) std::filesystem::create_symlink("../../dotfiles/kestrove.toml", path);
    LogCapture capture{kLogTarget};
    {
      testing::UnreadableFile unreadable(real);
      if (!unreadable.reads_fail()) GTEST_SKIP() << "this system lets the test read a file of mode 000";
      GameSettings s = GameSettings::load();
      ASSERT_EQ(s, GameSettings{});
      s.music_volume_percent = 30;  // a change made after the start
      auto saved = s.save();
      ASSERT_TRUE(saved) << saved.error().chain();
      // Readable by the same user that could not read the old one.
      auto written = GameSettings::load_from_path(path);
      ASSERT_TRUE(written) << written.error().chain();
      EXPECT_EQ(written->music_volume_percent, 30u);
      EXPECT_FALSE(std::filesystem::is_symlink(path));
      s.music_volume_percent = 31;
      ASSERT_TRUE(s.save());
      written = GameSettings::load_from_path(path);
      ASSERT_TRUE(written) << written.error().chain();
      EXPECT_EQ(written->music_volume_percent, 31u);
    }
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"warning|could not load Kestrove settings; using defaults path=" + path +
                                        " error=\"read settings from " + path + "\" kept_as=" + kept}));
    EXPECT_EQ(std::filesystem::is_symlink(kept), linked);
    std::filesystem::permissions(kept, std::filesystem::perms::owner_read);  // through a link: its file
    EXPECT_EQ(read_file(kept), bytes);  // the old file, kept whole
  }
}

TEST_F(GameSettingsTest, AnUnreadableFileThatCannotBeKeptIsWarnedAboutAndTheSaveGoesOn) {
  std::filesystem::create_directories(home.file("config/kestrove-online"));
  const std::string path = settings_path();
  const std::string kept = path + ".invalid";
  write_file(path, "show_roofs = false\n");
  std::filesystem::create_directories(kept + "/taken");  // a folder where the old file would go
  testing::UnreadableFile unreadable(path);
  if (!unreadable.reads_fail()) GTEST_SKIP() << "this system lets the test read a file of mode 000";
  GameSettings s = GameSettings::load();
  s.draw_distance_meters = 150;
  LogCapture capture{kLogTarget};
  auto saved = s.save();
  ASSERT_TRUE(saved) << saved.error().chain();
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"warning|could not keep the Kestrove settings that did not load; saving over "
                                      "them path=" + path + " error=\"keep the settings that did not load as " + kept +
                                      ": Is a directory (os error 21)\""}));
  auto written = GameSettings::load_from_path(path);  // the new file does not keep the old one's mode
  ASSERT_TRUE(written) << written.error().chain();
  EXPECT_EQ(*written, s);
  EXPECT_TRUE(std::filesystem::exists(kept + "/taken"));
}

TEST_F(GameSettingsTest, UnnamedFolderOnLoadAndSave) {
  env.unset("XDG_CONFIG_HOME");
  env.set("HOME", "not/absolute");
  EXPECT_EQ(GameSettings::load(), GameSettings{});
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"warning|could not locate the Kestrove settings file "
                                                   "error=\"could not determine the per-user config directory\""}));
  auto saved = GameSettings{}.save();
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().chain(), "could not determine the per-user config directory");
}

TEST_F(GameSettingsTest, SaveCreatesPrivateFoldersAndWritesTheLayout) {
  ASSERT_TRUE(GameSettings{}.save());
  EXPECT_EQ(read_file(settings_path()), std::string(kDefaultLayout));
  for (const char* folder : {"config", "config/kestrove-online"}) {
    struct stat st {};
    ASSERT_EQ(::stat(home.file(folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(home.file("config/kestrove-online"))) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"settings.toml"}));  // no temporary file is left behind
}

TEST_F(GameSettingsTest, SaveThroughASymbolicLinkKeepsTheLinkAndUpdatesItsFile) {
  // A settings folder kept elsewhere (a dotfiles repository, say) and linked into place.
  std::filesystem::create_directories(home.file("dotfiles"));
  std::filesystem::create_directories(home.file("config/kestrove-online"));
  write_file(home.file("dotfiles/kestrove.toml"), "music_volume_percent = 5\n");
  std::filesystem::create_symlink("../../dotfiles/kestrove.toml", settings_path());
  GameSettings s;
  s.music_volume_percent = 42;
  ASSERT_TRUE(s.save());
  EXPECT_TRUE(std::filesystem::is_symlink(settings_path()));
  auto loaded = GameSettings::load_from_path(home.file("dotfiles/kestrove.toml"));
  ASSERT_TRUE(loaded) << loaded.error().chain();
  EXPECT_EQ(loaded->music_volume_percent, 42u);
}

TEST_F(GameSettingsTest, SaveDropsWhatTheSettingsDoNotDefine) {
  std::filesystem::create_directories(home.file("config/kestrove-online"));
  write_file(settings_path(), "# mine\nunknown = 1\n[display]\nfullscreen = true\n");
  GameSettings loaded = GameSettings::load();
  EXPECT_EQ(loaded.display.mode, DisplayMode::Fullscreen);
  ASSERT_TRUE(loaded.save());
  auto text = read_file(settings_path());
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("[display]\nmode = \"fullscreen\"\n"), std::string::npos);
  EXPECT_EQ(text->find("fullscreen ="), std::string::npos);
  EXPECT_EQ(text->find("unknown"), std::string::npos);
  EXPECT_EQ(text->find('#'), std::string::npos);
}

TEST_F(GameSettingsTest, SaveFailures) {
  const std::string path = file("settings.toml");
  write_file(path, "music_volume_percent = 40\n");
  GameSettings loud;
  loud.music_volume_percent = 150;
  auto r = loud.save_to_path(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "music volume must be between 0 and 100 percent");
  EXPECT_EQ(read_file(path), "music_volume_percent = 40\n");

  for (const char* no_parent : {"", "/", "//"}) {
    r = GameSettings{}.save_to_path(no_parent);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "settings file path has no parent directory");
  }

  // A file where a folder should be.
  r = GameSettings{}.save_to_path(path + "/inner/settings.toml");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "create settings directory " + path + "/inner: Not a directory (os error 20)");

  // A folder where the file should be.
  std::filesystem::create_directories(file("taken/settings.toml/x"));
  r = GameSettings{}.save_to_path(file("taken/settings.toml"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "write settings to " + file("taken/settings.toml"));
}

TEST_F(GameSettingsTest, SaveThenLoadGivesTheSameValue) {
  std::vector<GameSettings> values(5);
  values[1].display = {DisplayMode::Fullscreen, 2560, 1440};
  values[1].music_volume_percent = 0;
  values[1].draw_distance_meters = 25;
  values[2].show_fps_counter = true;
  values[2].show_roofs = false;
  values[2].draw_distance_meters = 200;
  values[2].hud = {100, false, {WindowMode::Maximized, std::array<std::uint16_t, 2>{420, 260}},
                   {WindowMode::Closed, std::array<std::uint16_t, 2>{65535, 1}}};
  values[3].display = {DisplayMode::WindowedBorderless, 1, 16384};
  values[3].hud.dock_window = {WindowMode::Minimized, std::nullopt};
  values[4].hud.chat_transparency_percent = 0;
  values[4].hud.chat_window.size = std::array<std::uint16_t, 2>{1, 1};
  const std::string path = file("round/trip/settings.toml");
  for (const GameSettings& v : values) {
    ASSERT_TRUE(v.save_to_path(path));
    auto back = GameSettings::load_from_path(path);
    ASSERT_TRUE(back) << back.error().chain();
    EXPECT_EQ(*back, v);
  }
}

}  // namespace
}  // namespace kestrove::settings
