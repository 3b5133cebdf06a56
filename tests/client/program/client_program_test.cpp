// kestrove-client as a child process on Xvfb with lavapipe and the validation layer
// (scripts/with-services): started in the world without a server, it shows the sample zone's
// ground under the spawn tile, logs no validation message, and ends with status 0 and its
// settings written when it gets SIGTERM. The working directory's ".env" sets only the names it
// may; one in the parent folder is never read. On a 1280x720 screen without a window manager a
// first start shows the whole title on the screen, and a larger window asked for in the settings
// asks its question on the screen and goes back where it was on Revert (real X input, xdotool).
// Minimised under a window manager in the world it waits instead of spinning, and draws again
// once restored. Under openbox the first start and every display mode keep the whole window,
// title bar included, on the screen. The screenshots are kept as test artefacts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/hud/hud_action.hpp"
#include "client/hud/screens.hpp"
#include "client/math/orbit_camera.hpp"
#include "client/hud/hud_test_support.hpp"
#include "support/glade_zone.hpp"
#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "support/x_window.hpp"
#include "world/zone/zone.hpp"

extern char** environ;

namespace kestrove {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window's size in this test: small, so that the software driver draws quickly.
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;
// Bounds many times what a run needs on a loaded machine; they only keep a fault from hanging.
constexpr auto kStartBound = 120s;
constexpr auto kExitBound = 60s;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with its output in files and an environment of its own.
struct Child {
  pid_t pid = -1;
  std::string out;
  std::string err;

  static Child spawn(const std::string& cwd, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& out_path, const std::string& err_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Child c;
    c.out = out_path;
    c.err = err_path;
    const int rc = posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) c.pid = -1;
    return c;
  }

  // The exit status, or -1 when it did not end within the bound (it is killed then).
  int wait(std::chrono::seconds bound) {
    int status = 0;
    if (test::wait_until("the client's end", [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound, 20ms)) {
      pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
    return -1;
  }

  Child() = default;
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::move(o.out)), err(std::move(o.err)) {}
  Child& operator=(Child&& o) noexcept {
    if (this != &o) {
      end();
      pid = std::exchange(o.pid, -1);
      out = std::move(o.out);
      err = std::move(o.err);
    }
    return *this;
  }
  ~Child() { end(); }

 private:
  void end() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

// The variables of this process the client may see: the display, the Vulkan driver and layer
// set-up, the shader cache. Nothing of KESTROVE_ leaks in.
std::vector<std::string> base_environment(const std::string& config_home) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    for (std::string_view keep : {"DISPLAY=", "VK_", "MESA_", "LP_NUM_THREADS=", "HOME=", "XDG_RUNTIME_DIR=", "XAUTHORITY=",
                                  "ASAN_OPTIONS=", "UBSAN_OPTIONS="}) {
      if (v.starts_with(keep)) env.emplace_back(v);
    }
  }
  env.push_back("XDG_CONFIG_HOME=" + config_home);
  env.push_back("SDL_VIDEODRIVER=x11");
  env.push_back("SDL_AUDIODRIVER=dummy");
  env.push_back("NO_COLOR=1");
  return env;
}

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// An X window dump (xwd) of 24/32-bit TrueColor pixels.
struct Screenshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Rgb> pixels;
  Rgb at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

std::optional<Screenshot> read_xwd(const std::string& bytes) {
  auto be32 = [&](std::size_t off) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + off;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (bytes.size() < 100) return std::nullopt;
  const std::uint32_t header = be32(0), width = be32(16), height = be32(20), byte_order = be32(28);
  const std::uint32_t bpp = be32(44), line = be32(48), rmask = be32(56), gmask = be32(60), bmask = be32(64);
  const std::uint32_t ncolors = be32(76);
  // Windows dump at 32 bits a pixel; the root window of a 24-bit screen at 24, packed.
  if (bpp != 32 && bpp != 24) return std::nullopt;
  const std::uint32_t bytes_per_pixel = bpp / 8;
  const std::size_t data = std::size_t{header} + std::size_t{ncolors} * 12;
  if (bytes.size() < data + std::size_t{line} * height) return std::nullopt;
  auto channel = [](std::uint32_t v, std::uint32_t mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1u) == 0) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<int>((v >> shift) & mask);
  };
  Screenshot s{width, height, {}};
  s.pixels.resize(std::size_t{width} * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p =
          reinterpret_cast<const unsigned char*>(bytes.data()) + data + std::size_t{y} * line + x * bytes_per_pixel;
      std::uint32_t v = 0;
      for (std::uint32_t i = 0; i < bytes_per_pixel; ++i) {
        v |= std::uint32_t{p[i]} << (8 * (byte_order == 0 ? i : bytes_per_pixel - 1 - i));
      }
      s.pixels[std::size_t{y} * width + x] = {channel(v, rmask), channel(v, gmask), channel(v, bmask)};
    }
  }
  return s;
}

std::optional<Screenshot> capture_window(const std::string& display, const std::string& title, const std::string& path) {
  const std::string command =
      "xwd -display " + display + " -silent -name '" + title + "' -out '" + path + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return read_xwd(read_file(path));
}

void write_png(const Screenshot& s, const std::string& path) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(s.pixels.size() * 3);
  for (const Rgb& p : s.pixels) {
    rgb.push_back(static_cast<std::uint8_t>(p.r));
    rgb.push_back(static_cast<std::uint8_t>(p.g));
    rgb.push_back(static_cast<std::uint8_t>(p.b));
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  EXPECT_NE(stbi_write_png(path.c_str(), static_cast<int>(s.width), static_cast<int>(s.height), 3, rgb.data(),
                           static_cast<int>(s.width) * 3),
            0);
}

// Where a ground point of the sample zone lands in the client's first view of it: the orbit
// camera as it starts, around the spawn tile.
std::pair<std::uint32_t, std::uint32_t> project(const zone::ZoneDefinition& z, const math::Vec3& p) {
  const math::Vec3 target = math::spawn_target(z);
  const auto frame = math::make_world_camera_frame(math::OrbitCamera{}, kWidth, kHeight, target, 100.0f);
  const auto ndc = math::transform_point(frame.view_projection, p);
  EXPECT_TRUE(ndc);
  if (!ndc) return {0, 0};
  return {static_cast<std::uint32_t>(((*ndc)[0] * 0.5f + 0.5f) * kWidth),
          static_cast<std::uint32_t>(((*ndc)[1] * 0.5f + 0.5f) * kHeight)};
}

bool has_display() {
  const char* d = ::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

TEST(ClientProgram, StartsInTheWorldShowsTheSpawnGroundAndExitsCleanlyOnSigterm) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run the client program tests under scripts/with-services";
  // A screen of its own: a window dump shows what lies on top, and without a window manager
  // every test's window opens in the same corner.
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24");
  ASSERT_TRUE(x) << "Xvfb did not start";
  test::TempDir dir;
  // parent/.env would break the start if it were read; parent/work is the working directory.
  dir.write("parent/.env", "KESTROVE_AUTH_URL=http://not-an-https-origin\nKESTROVE_START_IN_WORLD=maybe\n");
  dir.write("parent/work/.env",
            "KESTROVE_START_IN_WORLD=1\n"
            "PATH=/from-dotenv\n"
            "LD_PRELOAD=/from-dotenv/evil.so\n");
  // The tests' glade, whose spawn tile is one plain ground colour: the default village spawns on
  // cobbles, whose stones and joints differ from point to point.
  dir.write("parent/work/server_settings.toml", std::string("default_zone = \"") + test::kGladeZoneId + "\"\n");
  const std::string work = dir.path("parent/work");
  test::link_assets_with_the_glade(std::filesystem::path(KESTROVE_SOURCE_DIR) / "assets",
                                   dir.root() / "parent/work/assets");
  const std::string config_home = dir.path("config");
  dir.write("config/kestrove-online/settings.toml",
            "[display]\nmode = \"windowed\"\nwindow_width = " + std::to_string(kWidth) +
                "\nwindow_height = " + std::to_string(kHeight) + "\n");

  std::vector<std::string> env = base_environment(config_home);
  std::erase_if(env, [](const std::string& v) { return v.starts_with("DISPLAY="); });
  env.push_back("DISPLAY=" + x->display());
  env.push_back("PATH=/usr/bin:/bin");
  Child client = Child::spawn(work, {KESTROVE_CLIENT_BINARY}, env, dir.path("out.log"), dir.path("err.log"));
  ASSERT_GT(client.pid, 0);

  // Started: the log says so.
  bool ended_early = false;
  (void)test::wait_until(
      "the client's start",
      [&] {
        int status = 0;
        ended_early = ::waitpid(client.pid, &status, WNOHANG) != 0;
        return ended_early || read_file(client.out).find("Kestrove app started") != std::string::npos;
      },
      kStartBound, 50ms);
  ASSERT_FALSE(ended_early) << "the client ended early:\n" << read_file(client.out) << read_file(client.err);
  const std::string started = read_file(client.out);
  ASSERT_NE(started.find("Kestrove app started"), std::string::npos) << started << read_file(client.err);
  EXPECT_NE(started.find("starting directly in the world after loading the server scene"), std::string::npos);
  // The working directory's file set the one name it may; the others are named, never their values.
  EXPECT_NE(started.find("read the environment file path=.env set=KESTROVE_START_IN_WORLD"), std::string::npos)
      << started;
  EXPECT_NE(started.find("names=PATH,LD_PRELOAD"), std::string::npos) << started;
  EXPECT_EQ(started.find("/from-dotenv"), std::string::npos);

  // The glade on screen: the ground of the spawn tile, beside the player standing on it.
  auto z = test::glade_zone_loaded();
  ASSERT_TRUE(z) << z.error().chain();
  const auto centre = z->tile_center(z->spawn);
  const float quarter = z->tile_size * 0.35f;
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> ground = {
      project(*z, {centre[0] - quarter, 0.0f, centre[2] - quarter}),
      project(*z, {centre[0] + quarter, 0.0f, centre[2] - quarter}),
  };
  const std::string title = "Kestrove Online";
  std::optional<Screenshot> shot;
  auto drawn = [&](const Screenshot& s) {
    if (s.width != kWidth || s.height != kHeight) return false;
    // The clear colour (about 53, 67, 75 in sRGB) and black mean nothing was drawn there.
    for (const auto& [x, y] : ground) {
      const Rgb p = s.at(x, y);
      if (p.r + p.g + p.b < 30 || (std::abs(p.r - 53) + std::abs(p.g - 67) + std::abs(p.b - 75) < 12)) return false;
    }
    return true;
  };
  (void)test::wait_until(
      "the spawn tile drawn",
      [&] {
        shot = capture_window(x->display(), title, dir.path("shot.xwd"));
        return shot && drawn(*shot);
      },
      kStartBound, 200ms);
  ASSERT_TRUE(shot) << "no window named " << title;
  write_png(*shot, std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/client_start_in_world.png");
  ASSERT_TRUE(drawn(*shot)) << "the spawn tile's ground was never drawn";
  // Both points lie on the same ground tile: the same ground colour, within the lighting's slope.
  const Rgb a = shot->at(ground[0].first, ground[0].second);
  const Rgb b = shot->at(ground[1].first, ground[1].second);
  EXPECT_LT(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 24)
      << a.r << "," << a.g << "," << a.b << " vs " << b.r << "," << b.g << "," << b.b;

  ASSERT_EQ(::kill(client.pid, SIGTERM), 0);
  const int status = client.wait(kExitBound);
  const std::string out = read_file(client.out);
  EXPECT_EQ(status, 0) << out << read_file(client.err);
  EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
  const std::string saved = read_file(config_home + "/kestrove-online/settings.toml");
  EXPECT_NE(saved.find("window_width = " + std::to_string(kWidth)), std::string::npos) << saved;
  EXPECT_NE(saved.find("[hud]"), std::string::npos) << saved;
}

// The main thread's CPU time so far (user and system), from /proc; none when it cannot be read.
std::optional<double> main_thread_cpu_seconds(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may hold spaces: the fields are counted after its end.
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(end + 2));
  std::vector<std::string> f;
  for (std::string v; fields >> v;) f.push_back(v);
  // utime and stime are the 14th and 15th fields of the line, the 12th and 13th after the name.
  if (f.size() < 13) return std::nullopt;
  return static_cast<double>(std::stoull(f[11]) + std::stoull(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// In the world, its player idling (an animation that asks for frames), minimised by the window
// manager as a player does it: the client waits for events instead of turning a core, and once
// restored it draws the world again.
TEST(ClientProgram, MinimisedInTheWorldItWaitsAndDrawsAgainOnceRestored) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run the client program tests under scripts/with-services";
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1280x720x24", test::WindowManager::openbox);
  ASSERT_TRUE(x) << "Xvfb or openbox did not start";
  test::TempDir dir;
  dir.write("work/.env", "KESTROVE_START_IN_WORLD=1\n");
  std::filesystem::create_symlink(std::filesystem::path(KESTROVE_SOURCE_DIR) / "assets", dir.root() / "work/assets");
  const std::string config_home = dir.path("config");
  dir.write("config/kestrove-online/settings.toml", "[display]\nmode = \"windowed\"\nwindow_width = " +
                                                        std::to_string(kWidth) + "\nwindow_height = " +
                                                        std::to_string(kHeight) + "\n");
  std::vector<std::string> env = base_environment(config_home);
  std::erase_if(env, [](const std::string& v) { return v.starts_with("DISPLAY="); });
  env.push_back("DISPLAY=" + x->display());
  env.push_back("PATH=/usr/bin:/bin");
  Child client = Child::spawn(dir.path("work"), {KESTROVE_CLIENT_BINARY}, env, dir.path("out.log"), dir.path("err.log"));
  ASSERT_GT(client.pid, 0);
  auto log = [&] { return read_file(client.out) + read_file(client.err); };
  const std::string title = "Kestrove Online";
  auto xdotool = [&](const std::string& args) {
    return std::system(("DISPLAY=" + x->display() + " xdotool search --sync --name '" + title + "' " + args +
                        " >/dev/null 2>&1")
                           .c_str()) == 0;
  };
  // The world is drawn: the middle of the window is neither black nor the clear colour.
  auto world_drawn = [&](const Screenshot& s) {
    if (s.width != kWidth || s.height != kHeight) return false;
    const Rgb p = s.at(kWidth / 2, kHeight * 3 / 4);
    return p.r + p.g + p.b >= 30 && std::abs(p.r - 53) + std::abs(p.g - 67) + std::abs(p.b - 75) >= 12;
  };
  auto capture_drawn = [&] {
    std::optional<Screenshot> shot;
    (void)test::wait_until(
        "the world drawn",
        [&] {
          shot = capture_window(x->display(), title, dir.path("shot.xwd"));
          if (shot && world_drawn(*shot)) return true;
          // The client's window opens only once the window manager has mapped it.
          x->nudge_window_manager();
          return false;
        },
        kStartBound, 200ms);
    return shot;
  };
  const std::optional<Screenshot> before = capture_drawn();
  ASSERT_TRUE(before && world_drawn(*before)) << "the world was never drawn\n" << log();

  ASSERT_TRUE(xdotool("windowminimize"));
  // Settled once the window manager has taken the window off the screen.
  ASSERT_TRUE(test::wait_until(
      "the window off the screen",
      [&] {
        return test::command_output("xwininfo -display " + x->display() + " -name '" + title + "' 2>/dev/null")
                   .find("Map State: IsUnMapped") != std::string::npos;
      },
      kStartBound, 50ms));
  const std::optional<double> cpu_start = main_thread_cpu_seconds(client.pid);
  const auto wall_start = Clock::now();
  std::this_thread::sleep_for(3s);
  const std::optional<double> cpu_end = main_thread_cpu_seconds(client.pid);
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  ASSERT_TRUE(cpu_start && cpu_end);
  // A state check, not a speed goal: waiting uses a small share of a core, spinning all of it.
  const double share = (*cpu_end - *cpu_start) / wall;
  EXPECT_LT(share, 0.25) << "the main thread used " << (*cpu_end - *cpu_start) << " s of CPU in " << wall << " s";

  ASSERT_TRUE(xdotool("windowactivate"));
  const std::optional<Screenshot> after = capture_drawn();
  ASSERT_TRUE(after);
  write_png(*after, std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/client_restored_in_world.png");
  EXPECT_TRUE(world_drawn(*after)) << "nothing drawn after the window was restored\n" << log();

  ASSERT_EQ(::kill(client.pid, SIGTERM), 0);
  EXPECT_EQ(client.wait(kExitBound), 0) << log();
  EXPECT_EQ(log().find("Validation"), std::string::npos) << log();
}

// ---- The window on a 1280x720 screen without a window manager --------------------------------

constexpr std::uint32_t kScreenWidth = 1280;
constexpr std::uint32_t kScreenHeight = 720;
const std::string kTitle = "Kestrove Online";

// A client started on a private 1280x720 screen from a working folder of its own, with the
// assets and, when given, a settings file; it shows the title menu (no sign-in is remembered).
// Started again in the world, it shows the tests' glade without a server.
struct ScreenClient {
  std::optional<test::PrivateXServer> x;
  test::TempDir dir;
  std::string config_home = dir.path("config");
  // Made in place: a Child that goes kills its process.
  Child child;
  // When the client was started.
  Clock::time_point started_at = Clock::now();
  // What the game drew is judged from its window's own content, not from the screen: under
  // mutter, which composites the screen, on a busy machine the screen may keep a frame the game
  // has long replaced (seen for a minute after a change of display mode, the game's window
  // holding the open list of display modes and the screen the closed one).
  bool own_content = false;

  // Unreadable: the settings file has mode 000, and the client runs without the capabilities that
  // let root read it anyway (setpriv lowers its bounding set), as a player who may not read it.
  enum class Settings { Readable, Unreadable };

  explicit ScreenClient(const std::optional<std::string>& settings, Settings access = Settings::Readable,
                        test::WindowManager manager = test::WindowManager::none)
      : x(test::PrivateXServer::start("1280x720x24", manager)), child(launch(settings, access)) {}
  ScreenClient(const std::optional<std::string>& settings, test::WindowManager manager)
      : ScreenClient(settings, Settings::Readable, manager) {}
  Child launch(const std::optional<std::string>& settings, Settings access) const {
    if (!x) return Child{};
    dir.mkdir("work");
    std::filesystem::create_symlink(std::filesystem::path(KESTROVE_SOURCE_DIR) / "assets", dir.root() / "work/assets");
    if (settings) dir.write("config/kestrove-online/settings.toml", *settings);
    std::vector<std::string> args = {KESTROVE_CLIENT_BINARY};
    if (access == Settings::Unreadable) {
      std::filesystem::permissions(config_home + "/kestrove-online/settings.toml", std::filesystem::perms::none);
      args.insert(args.begin(), {"/usr/bin/setpriv", "--bounding-set", "-dac_override,-dac_read_search"});
    }
    return Child::spawn(dir.path("work"), args, environment(), dir.path("out.log"), dir.path("err.log"));
  }
  // The client of before has ended: a new player's first start (no settings file) straight into
  // the world, the glade at its spawn tile, from a working folder of its own.
  void start_in_world() {
    std::filesystem::remove(config_home + "/kestrove-online/settings.toml");
    dir.write("world/.env", "KESTROVE_START_IN_WORLD=1\n");
    dir.write("world/server_settings.toml", std::string("default_zone = \"") + test::kGladeZoneId + "\"\n");
    test::link_assets_with_the_glade(std::filesystem::path(KESTROVE_SOURCE_DIR) / "assets", dir.root() / "world/assets");
    child = Child::spawn(dir.path("world"), {KESTROVE_CLIENT_BINARY}, environment(), dir.path("world-out.log"),
                         dir.path("world-err.log"));
    started_at = Clock::now();
  }
  std::vector<std::string> environment() const {
    std::vector<std::string> env = base_environment(config_home);
    std::erase_if(env, [](const std::string& v) { return v.starts_with("DISPLAY="); });
    env.push_back("DISPLAY=" + x->display());
    env.push_back("PATH=/usr/bin:/bin");
    return env;
  }
  std::string log() const { return read_file(child.out) + read_file(child.err); }
  // Runs xdotool against the client's window; false when it failed.
  bool xdotool(const std::string& args) const {
    return std::system(("DISPLAY=" + x->display() + " xdotool search --sync --name '" + kTitle + "' " + args +
                        " >/dev/null 2>&1")
                           .c_str()) == 0;
  }
  // The window's place and size once it is `wanted`, else the last one seen.
  std::optional<window::Rect> geometry_once(const std::optional<window::Rect>& wanted) const {
    return test::x_window_geometry_when(x->display(), kTitle, wanted, kStartBound);
  }
  std::optional<Screenshot> capture() const { return capture_window(x->display(), kTitle, dir.path("shot.xwd")); }
  // The whole screen, window manager's frame and all.
  std::optional<Screenshot> capture_screen() const {
    const std::string path = dir.path("screen.xwd");
    if (std::system(("xwd -display " + x->screen_display() + " -silent -root -out '" + path + "' 2>/dev/null").c_str()) !=
        0) {
      return std::nullopt;
    }
    return read_xwd(read_file(path));
  }
  // The window's drawable area cut from the whole screen, where the X server has it: under a
  // window manager a dump of the window by name may find its frame. (Under weston the XWayland
  // screen's places are the output's, which fills the Xvfb screen.)
  std::optional<Screenshot> capture_client() const {
    if (own_content) return capture();
    const std::optional<window::Rect> at = test::x_window_geometry(x->display(), kTitle);
    const std::optional<Screenshot> screen = capture_screen();
    if (!at || !screen) return std::nullopt;
    // A part off the screen (weston may put the window partly past its edge) is black.
    Screenshot s{at->width, at->height, {}};
    s.pixels.reserve(std::size_t{at->width} * at->height);
    for (std::uint32_t y = 0; y < at->height; ++y) {
      for (std::uint32_t x = 0; x < at->width; ++x) {
        const std::int64_t sx = std::int64_t{at->x} + x;
        const std::int64_t sy = std::int64_t{at->y} + y;
        const bool shown = sx >= 0 && sy >= 0 && sx < screen->width && sy < screen->height;
        s.pixels.push_back(shown ? screen->at(static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy)) : Rgb{});
      }
    }
    return s;
  }
  template <class F>
  std::optional<Screenshot> capture_client_once(F done) const {
    std::optional<Screenshot> shot;
    if (test::wait_until(
            "the window's drawable area as awaited",
            [&] {
              shot = capture_client();
              return shot && done(*shot);
            },
            kStartBound, 100ms)) {
      return shot;
    }
    return std::nullopt;
  }
  // Clicks the middle of the control `rect_for` lays out for the window's size, at the place and
  // size the X server has for the window at the moment of the click: the pointer is moved there,
  // and again when the window has changed meanwhile (on a busy machine a manager may carry out a
  // size the game asked for seconds later).
  template <class F>
  bool click_on(F rect_for) const {
    constexpr int kAims = 10;  // a window that keeps changing for longer is a failure of its own
    std::optional<window::Rect> aimed;
    for (int aim = 0; aim < kAims; ++aim) {
      const std::optional<window::Rect> client = test::x_window_geometry(x->display(), kTitle);
      if (!client) return false;
      if (client == aimed) {
        return std::system(("DISPLAY=" + x->screen_display() + " xdotool click 1 >/dev/null 2>&1").c_str()) == 0;
      }
      const std::optional<hud::HudRect> at = rect_for(window::InnerSize{client->width, client->height});
      if (!at) return false;
      if (!point_at(client->x + static_cast<int>(at->x + at->width / 2), client->y + static_cast<int>(at->y + at->height / 2))) {
        return false;
      }
      aimed = client;
      std::this_thread::sleep_for(300ms);
    }
    return false;
  }
  // Moves the pointer to a point of the screen, over the game's window. Where the game's X server
  // is not the screen's (weston's XWayland), the pointer the game sees is the compositor's, which
  // weston's X11 output moves by the motion of the screen's pointer, not to its place: one that
  // stood elsewhere when the output first saw the screen's pointer (or was held at an edge the
  // screen's was not) keeps that offset. A move into both far corners takes it up, as each edge
  // holds the one pointer that would pass it, and the move is made again.
  bool point_at(int px, int py) const {
    const std::string where = std::to_string(px) + " " + std::to_string(py);
    const auto move = [&](const std::string& to) {
      return std::system(("DISPLAY=" + x->screen_display() + " xdotool mousemove " + to + " >/dev/null 2>&1").c_str()) ==
             0;
    };
    if (!move(where)) return false;
    if (x->display() == x->screen_display()) return true;
    const std::string expected = "x:" + std::to_string(px) + " y:" + std::to_string(py) + " ";
    return static_cast<bool>(test::wait_until(
        "the game's pointer at " + where,
        [&] {
          if (test::command_output("DISPLAY=" + x->display() + " xdotool getmouselocation 2>/dev/null").starts_with(expected)) {
            return true;
          }
          (void)move("0 0");
          (void)move(std::to_string(kScreenWidth - 1) + " " + std::to_string(kScreenHeight - 1));
          (void)move(where);
          return false;
        },
        test::kWaitDeadline, 100ms));
  }
  // The first capture for which `done` holds; the last one taken when none did in time.
  template <class F>
  std::optional<Screenshot> capture_once(F done) const {
    std::optional<Screenshot> shot;
    (void)test::wait_until(
        "the window as awaited",
        [&] {
          shot = capture();
          return shot && done(*shot);
        },
        kStartBound, 100ms);
    return shot;
  }
};

// The menu as the client lays it out for a window of this size: the same composition its clicks
// are tested against.
hud::UiState menu_state(hud::UiScreen screen) {
  hud::UiState ui;
  ui.screen = screen;
  int w = 0, h = 0, n = 0;
  if (stbi_info((std::string(KESTROVE_SOURCE_DIR) + "/assets/menu-title.png").c_str(), &w, &h, &n) != 0) {
    ui.title_size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  }
  return ui;
}

// The rectangle of the first element of the layout that carries `action`.
std::optional<hud::HudRect> control_rect(const hud::UiState& ui, window::InnerSize size, const hud::HudAction& action) {
  const std::optional<hud::HudLayout> layout = ui.screen_layout(size.width, size.height);
  if (!layout) return std::nullopt;
  for (const hud::HudElement& e : layout->elements()) {
    const hud::ActionSlot* slot = e.action_slot();
    if (slot != nullptr && slot->holds(action)) return *e.hit_rect();
  }
  return std::nullopt;
}

std::string centre_of(const hud::HudRect& r) {
  return std::to_string(static_cast<int>(r.x + r.width / 2)) + " " + std::to_string(static_cast<int>(r.y + r.height / 2));
}

bool near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= tolerance;
}

// A point on a button's face, away from its border and its centred label.
Rgb face_of(const Screenshot& s, const hud::HudRect& r) {
  return s.at(static_cast<std::uint32_t>(r.x + r.width * 0.08f), static_cast<std::uint32_t>(r.y + r.height * 0.5f));
}

// The share of pixels of `area` (0 to 1) that differ between two captures of one size.
double changed_share(const Screenshot& a, const Screenshot& b, const hud::HudRect& area) {
  if (a.width != b.width || a.height != b.height) return 1.0;
  const auto x0 = static_cast<std::uint32_t>(std::max(area.x, 0.0f));
  const auto y0 = static_cast<std::uint32_t>(std::max(area.y, 0.0f));
  const auto x1 = std::min(a.width, static_cast<std::uint32_t>(std::max(area.x + area.width, 0.0f)));
  const auto y1 = std::min(a.height, static_cast<std::uint32_t>(std::max(area.y + area.height, 0.0f)));
  std::size_t changed = 0;
  std::size_t all = 0;
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x, ++all) changed += near(a.at(x, y), b.at(x, y), 12) ? 0 : 1;
  }
  return all == 0 ? 0.0 : static_cast<double>(changed) / static_cast<double>(all);
}

// A new player's first start on a 1280x720 screen: the window is the screen's size at its
// corner, not the default 1920x1080 reaching past it, and the title shows all four buttons.
TEST(ClientProgram, FirstStartOnA1280x720ScreenShowsTheWholeTitleOnIt) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run the client program tests under scripts/with-services";
  ScreenClient client(std::nullopt);
  ASSERT_TRUE(client.x) << "Xvfb did not start";
  ASSERT_TRUE(client.child.pid > 0);
  const window::Rect screen{0, 0, kScreenWidth, kScreenHeight};
  EXPECT_EQ(client.geometry_once(screen), screen) << client.log();

  // Every title button lies on the screen, Exit included.
  const hud::UiState title = menu_state(hud::UiScreen::Title);
  const window::InnerSize size{kScreenWidth, kScreenHeight};
  const std::optional<hud::HudRect> exit = control_rect(title, size, hud::HudAction::menu(hud::MenuAction::Exit));
  const std::optional<hud::HudRect> settings =
      control_rect(title, size, hud::HudAction::menu(hud::MenuAction::Settings));
  ASSERT_TRUE(exit && settings);
  for (const hud::MenuAction action : {hud::MenuAction::SignIn, hud::MenuAction::CreateAccount,
                                       hud::MenuAction::Settings, hud::MenuAction::Exit}) {
    const std::optional<hud::HudRect> r = control_rect(title, size, hud::HudAction::menu(action));
    ASSERT_TRUE(r);
    EXPECT_GE(r->x, 0.0f);
    EXPECT_GE(r->y, 0.0f);
    EXPECT_LE(r->x + r->width, float(kScreenWidth));
    EXPECT_LE(r->y + r->height, float(kScreenHeight));
  }
  // Drawn: the Exit button has the face of the Settings button, not the menu picture beside the
  // panel.
  const std::optional<Screenshot> shot = client.capture_once([&](const Screenshot& s) {
    return s.width == kScreenWidth && s.height == kScreenHeight && near(face_of(s, *exit), face_of(s, *settings), 12) &&
           !near(face_of(s, *exit), s.at(static_cast<std::uint32_t>(exit->x) - 30, static_cast<std::uint32_t>(exit->y)), 12);
  });
  ASSERT_TRUE(shot) << "no window named " << kTitle;
  write_png(*shot, std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/client_title_1280x720.png");
  EXPECT_EQ(shot->width, kScreenWidth);

  ASSERT_EQ(::kill(client.child.pid, SIGTERM), 0);
  EXPECT_EQ(client.child.wait(kExitBound), 0) << client.log();
  EXPECT_EQ(client.log().find("Validation"), std::string::npos) << client.log();
  const std::string saved = read_file(client.config_home + "/kestrove-online/settings.toml");
  EXPECT_NE(saved.find("window_width = 1280\nwindow_height = 720\n"), std::string::npos) << saved;
}

// A player's settings file that the client may not read (left by a run as another user): the
// start shows the title as a first start does, and the save at exit still writes the settings in
// use, with the old file kept beside them.
TEST(ClientProgram, AnUnreadableSettingsFileStillGetsTheSettingsWrittenAtExit) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run the client program tests under scripts/with-services";
  const std::string old = "music_volume_percent = 40\n[display]\nwindow_width = 1000\nwindow_height = 600\n";
  ScreenClient client(old, ScreenClient::Settings::Unreadable);
  ASSERT_TRUE(client.x) << "Xvfb did not start";
  ASSERT_TRUE(client.child.pid > 0);
  const window::Rect screen{0, 0, kScreenWidth, kScreenHeight};
  EXPECT_EQ(client.geometry_once(screen), screen) << client.log();  // the defaults, fitted to the screen
  // Drawn once the Settings button shows its face.
  const std::optional<hud::HudRect> settings = control_rect(
      menu_state(hud::UiScreen::Title), {kScreenWidth, kScreenHeight}, hud::HudAction::menu(hud::MenuAction::Settings));
  ASSERT_TRUE(settings);
  const std::optional<Screenshot> shot = client.capture_once([&](const Screenshot& s) {
    return s.width == kScreenWidth && s.height == kScreenHeight && !near(face_of(s, *settings), Rgb{}, 12);
  });
  ASSERT_TRUE(shot) << "no window named " << kTitle;
  write_png(*shot, std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/client_title_unreadable_settings.png");
  EXPECT_FALSE(near(face_of(*shot, *settings), Rgb{}, 12)) << "the title was never drawn";

  ASSERT_EQ(::kill(client.child.pid, SIGTERM), 0);
  EXPECT_EQ(client.child.wait(kExitBound), 0) << client.log();
  const std::string log = client.log();
  EXPECT_NE(log.find("could not load Kestrove settings; using defaults"), std::string::npos) << log;
  EXPECT_EQ(log.find("could not save Kestrove settings"), std::string::npos) << log;
  const std::string folder = client.config_home + "/kestrove-online/";
  const std::string saved = read_file(folder + "settings.toml");  // this test may read any file
  EXPECT_NE(saved.find("window_width = 1280\nwindow_height = 720\n"), std::string::npos) << saved;
  EXPECT_EQ(read_file(folder + "settings.toml.invalid"), old);
}

// A 1000x600 window asked to become 1280x720: it moves onto the screen whole, the question is on
// it, and Revert puts the window back at its size and place.
TEST(ClientProgram, AResolutionChangeAsksOnScreenAndRevertPutsTheWindowBack) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run the client program tests under scripts/with-services";
  ScreenClient client("[display]\nmode = \"windowed\"\nwindow_width = 1000\nwindow_height = 600\n");
  ASSERT_TRUE(client.x) << "Xvfb did not start";
  ASSERT_TRUE(client.child.pid > 0);
  const window::InnerSize small{1000, 600};
  const std::optional<window::Rect> before = client.geometry_once(std::nullopt);
  ASSERT_TRUE(before) << client.log();
  ASSERT_EQ((window::InnerSize{before->width, before->height}), small);

  // The title settles once the look for a remembered sign-in has ended (no keyring here): a
  // status change while a click is on its way would cancel the click.
  ASSERT_TRUE(test::wait_until(
      "the look for a remembered sign-in ended",
      [&] { return client.log().find("credential store") != std::string::npos; }, kStartBound, 50ms))
      << client.log();
  // A click, then the picture it leads to: most of `watch` changed.
  auto click = [&](const hud::HudRect& at, const hud::HudRect& watch, double share) {
    ASSERT_TRUE(client.xdotool("mousemove --window %1 " + centre_of(at) + " sleep 0.3"));
    const std::optional<Screenshot> shown = client.capture_once([&](const Screenshot& s) { return s.width == small.width; });
    ASSERT_TRUE(shown);
    ASSERT_TRUE(client.xdotool("click 1"));
    const std::optional<Screenshot> now =
        client.capture_once([&](const Screenshot& s) { return changed_share(s, *shown, watch) > share; });
    ASSERT_TRUE(now && changed_share(*now, *shown, watch) > share) << "the click at " << centre_of(at) << " did nothing";
  };
  hud::UiState ui = menu_state(hud::UiScreen::Title);
  const hud::HudRect window_area{0, 0, float(small.width), float(small.height)};
  click(*control_rect(ui, small, hud::HudAction::menu(hud::MenuAction::Settings)), window_area, 0.3);
  ui.screen = hud::UiScreen::Settings;
  ui.current_size = {small.width, small.height};
  ui.display_resolutions = {{1000, 600}, {1280, 720}};
  const auto toggle = control_rect(ui, small, hud::HudAction::settings(hud::SettingsAction::ToggleResolutionDropdown));
  ui.hud.settings.resolution_dropdown_open = true;
  const auto option = control_rect(ui, small, hud::HudAction::select_resolution(1280, 720));
  ASSERT_TRUE(toggle && option);
  click(*toggle, *option, 0.5);
  ASSERT_TRUE(client.xdotool("mousemove --window %1 " + centre_of(*option) + " sleep 0.3 click 1"));

  const window::Rect whole{0, 0, kScreenWidth, kScreenHeight};
  EXPECT_EQ(client.geometry_once(whole), whole) << client.log();
  ASSERT_TRUE(client.xdotool("mousemove --window %1 2 2"));  // no highlight on the question's buttons
  ui.hud.settings.resolution_dropdown_open = false;
  ui.current_size = {kScreenWidth, kScreenHeight};
  ui.display_countdown = 15;
  const window::InnerSize full{kScreenWidth, kScreenHeight};
  const auto keep = control_rect(ui, full, hud::HudAction::settings(hud::SettingsAction::KeepDisplay));
  const auto revert = control_rect(ui, full, hud::HudAction::settings(hud::SettingsAction::RevertDisplay));
  const auto back = control_rect(ui, full, hud::HudAction::menu(hud::MenuAction::Back));
  ASSERT_TRUE(keep && revert && back);
  // The question is drawn: its buttons have the face of the Back button below it.
  const std::optional<Screenshot> asked = client.capture_once([&](const Screenshot& s) {
    return s.width == kScreenWidth && near(face_of(s, *keep), face_of(s, *back), 12) &&
           near(face_of(s, *revert), face_of(s, *back), 12);
  });
  ASSERT_TRUE(asked);
  write_png(*asked, std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/client_display_question_1280x720.png");
  EXPECT_TRUE(near(face_of(*asked, *keep), face_of(*asked, *back), 12)) << "the question is not on screen";

  ASSERT_TRUE(client.xdotool("mousemove --window %1 " + centre_of(*revert) + " sleep 0.3 click 1"));
  EXPECT_EQ(client.geometry_once(before), before) << client.log();
  // The settings again, laid out for the window's own size.
  ui.display_countdown.reset();
  ui.current_size = {small.width, small.height};
  const auto back_again = control_rect(ui, small, hud::HudAction::menu(hud::MenuAction::Back));
  ASSERT_TRUE(back_again);
  const Rgb back_face = face_of(*asked, *back);
  const std::optional<Screenshot> reverted = client.capture_once([&](const Screenshot& s) {
    return s.width == small.width && near(face_of(s, *back_again), back_face, 12);
  });
  ASSERT_TRUE(reverted);
  write_png(*reverted, std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/client_display_reverted_1000x600.png");
  EXPECT_TRUE(near(face_of(*reverted, *back_again), back_face, 12)) << "no frame of the reverted window";

  ASSERT_EQ(::kill(client.child.pid, SIGTERM), 0);
  EXPECT_EQ(client.child.wait(kExitBound), 0) << client.log();
  const std::string out = client.log();
  EXPECT_EQ(out.find("display change was not applied"), std::string::npos) << out;
  EXPECT_EQ(out.find("Validation"), std::string::npos) << out;
  const std::string saved = read_file(client.config_home + "/kestrove-online/settings.toml");
  EXPECT_NE(saved.find("window_width = 1000\nwindow_height = 600\n"), std::string::npos) << saved;
}

// The window named kTitle with its frame round `client` (its drawable area as the X server has
// it): the frame the manager announced, or where it announces none, the window it put the game's
// window in. mutter's frame window also holds invisible borders for resizing, which it leaves out
// of the frame it announces.
std::optional<window::Rect> whole_window(const std::string& display, const std::optional<window::Rect>& client) {
  if (!client) return std::nullopt;
  const std::optional<window::FrameExtents> frame = test::x_frame_extents(display, kTitle);
  if (!frame) return test::x_outer_geometry(display, kTitle);
  return window::Rect{static_cast<std::int32_t>(client->x - std::int64_t{frame->left}),
                      static_cast<std::int32_t>(client->y - std::int64_t{frame->top}),
                      client->width + frame->left + frame->right, client->height + frame->top + frame->bottom};
}

// A window manager the client runs under, and what the test may expect of it.
struct ClientManagerCase {
  test::WindowManager manager;
  // The whole frame fits on the screen: false under weston, whose frame holds a shadow and which
  // places the window itself.
  bool frame_on_screen;
  // The window comes back to its windowed size after fullscreen (i3's tile is its own, the same
  // each time, title bar and border and all).
  bool takes_sizes;
  // The window comes back to its windowed place after fullscreen: weston puts it elsewhere.
  bool takes_places;
  // A window as large as the screen opens maximised, and stays so (kwin).
  bool opens_maximised = false;
  // It composites the screen (mutter): what the game drew is read from its window.
  bool composites = false;
};
void PrintTo(const ClientManagerCase& c, std::ostream* os) { *os << test::window_manager_name(c.manager); }

class ClientUnderAManager : public ::testing::TestWithParam<ClientManagerCase> {};

// Under each manager on a 1280x720 screen: the first start shows the window on the screen, frame
// and all where the manager lets it, with the title drawn at the size the window has (i3 tiles it
// at a size of its own); clicks at the places the controls are drawn at hit them, so the settings
// open and the display mode changes through the dropdown; borderless and exclusive are each undone
// with Revert and kept with Keep, and the window comes back with its windowed size. Then a new
// player's first start straight into the world: the gear at the dock's right edge opens the
// settings tab, and with the manager killed and started again the game lives on and its jukebox
// tab answers. The screenshots of the whole screen are kept.
TEST_P(ClientUnderAManager, TheWindowIsOnTheScreenItsControlsAreWhereTheyAreDrawnAndEveryModeIsKeptOrUndone) {
  if (!has_display()) GTEST_SKIP() << "no DISPLAY: run the client program tests under scripts/with-services";
  const ClientManagerCase& manager = GetParam();
  const std::string name = test::window_manager_name(manager.manager);
  ScreenClient client(std::nullopt, manager.manager);
  ASSERT_TRUE(client.x) << "Xvfb or " << name << " did not start";
  ASSERT_TRUE(client.child.pid > 0);
  client.own_content = manager.composites;
  const std::string& display = client.x->display();
  const window::Rect screen{0, 0, kScreenWidth, kScreenHeight};
  const auto on_screen = [&](const window::Rect& r) {
    return r.x >= 0 && r.y >= 0 && r.x + std::int64_t{r.width} <= screen.width &&
           r.y + std::int64_t{r.height} <= screen.height;
  };
  // The states the manager set on the window (_NET_WM_STATE).
  const auto wm_state = [&] {
    return test::command_output("DISPLAY=" + display + " xprop -name '" + kTitle + "' -notype _NET_WM_STATE 2>/dev/null");
  };
  const std::string artefacts = std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/client_" + name + "_";
  hud::UiState ui = menu_state(hud::UiScreen::Title);
  // The title drawn at `size` and laid out as once the look for a remembered sign-in has ended:
  // a frame from while it still ran (drawn before the log line, or still up since) has its
  // buttons lower, with a border or the gap where a face is looked for. The Settings and Exit
  // buttons have one face above and below their middles, unlike the panel between them and the
  // picture beside it.
  const auto title_drawn = [&](const Screenshot& s, window::InnerSize size) {
    const auto settings_at = control_rect(ui, size, hud::HudAction::menu(hud::MenuAction::Settings));
    const auto exit_at = control_rect(ui, size, hud::HudAction::menu(hud::MenuAction::Exit));
    if (!settings_at || !exit_at || s.width != size.width || s.height != size.height) return false;
    const auto at = [&](const hud::HudRect& r, float down) {
      return s.at(static_cast<std::uint32_t>(r.x + r.width * 0.08f), static_cast<std::uint32_t>(r.y + r.height * down));
    };
    const Rgb face = at(*settings_at, 0.3f);
    const Rgb gap = s.at(static_cast<std::uint32_t>(settings_at->x + settings_at->width * 0.08f),
                         static_cast<std::uint32_t>((settings_at->y + settings_at->height + exit_at->y) / 2));
    const Rgb beside = s.at(static_cast<std::uint32_t>(exit_at->x) - 30, static_cast<std::uint32_t>(exit_at->y));
    return near(at(*settings_at, 0.7f), face, 12) && near(at(*exit_at, 0.3f), face, 12) &&
           near(at(*exit_at, 0.7f), face, 12) && !near(gap, face, 12) && !near(beside, face, 12);
  };
  // The first start has ended once the title is drawn at the size the window has, the window
  // (frame and all, where the manager lets it) on the screen and not fullscreen, and all of it
  // has held still for a second: a manager places a new window in steps (mutter first shrinks
  // one as large as the screen, xfwm4 frames it as if maximised and then again), and the game
  // places it for the frame it gets. kwin opens a window as large as the screen maximised, and
  // it stays so; elsewhere a maximised window has not ended its start.
  ASSERT_TRUE(test::wait_until(
      "the look for a remembered sign-in ended",
      [&] { return client.log().find("credential store") != std::string::npos; }, kStartBound, 50ms))
      << client.log();
  constexpr auto kStill = 1s;
  std::optional<window::Rect> placed;
  std::optional<window::Rect> outer;
  std::optional<window::Rect> last;
  std::optional<Screenshot> shot;
  std::optional<Clock::duration> first_title;
  auto still_since = Clock::now();
  EXPECT_TRUE(test::wait_until(
      "the first start's title drawn at the window's size, the window and its frame on the screen, held still",
      [&] {
        placed = test::x_window_geometry(display, kTitle);
        outer = whole_window(display, placed);
        if (placed != last || !outer) {
          last = placed;
          still_since = Clock::now();
          return false;
        }
        const std::string state = wm_state();
        if (!placed || !on_screen(*placed) || (manager.frame_on_screen && !on_screen(*outer)) || placed->width < 640 ||
            placed->height < 360 || (!manager.opens_maximised && state.find("MAXIMIZED") != std::string::npos) ||
            state.find("FULLSCREEN") != std::string::npos) {
          return false;
        }
        shot = client.capture_client();
        if (!shot || !title_drawn(*shot, {placed->width, placed->height})) return false;
        if (!first_title) first_title = Clock::now() - client.started_at;
        return Clock::now() - still_since >= kStill && test::x_window_geometry(display, kTitle) == placed;
      },
      kStartBound, 50ms))
      << "last seen " << ::testing::PrintToString(placed) << " in " << ::testing::PrintToString(outer) << ", " << wm_state()
      << "\n" << client.log();
  if (const auto whole = client.capture_screen()) write_png(*whole, artefacts + "first_start.png");
  ASSERT_TRUE(placed && shot);
  const window::InnerSize windowed{placed->width, placed->height};
  if (first_title) {
    std::cout << "first title of " << windowed.width << "x" << windowed.height << " drawn "
              << std::chrono::duration_cast<std::chrono::milliseconds>(*first_title).count() << " ms after the start\n";
  }
  const auto settings_button = control_rect(ui, windowed, hud::HudAction::menu(hud::MenuAction::Settings));
  ASSERT_TRUE(settings_button);
  const Rgb button_face = face_of(*shot, *settings_button);
  ASSERT_TRUE(client.click_on([&](window::InnerSize at) {
    return control_rect(ui, at, hud::HudAction::menu(hud::MenuAction::Settings));
  }));
  ui.screen = hud::UiScreen::Settings;

  // Whether the window is as the mode shows it: fullscreen at the screen's whole size, or back
  // from it with its windowed size and place where the manager keeps them (i3 tiles it afresh).
  const auto in_mode = [&](const std::optional<window::Rect>& r, std::uint8_t mode) {
    if (!r) return false;
    const bool fullscreen = wm_state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos;
    if (mode != 0) return fullscreen && *r == screen;
    return !fullscreen && (!manager.takes_sizes || (r->width == windowed.width && r->height == windowed.height)) &&
           (!manager.takes_places || (r->x == placed->x && r->y == placed->y));
  };
  struct Step {
    std::uint8_t mode;
    const char* name;
    bool keep;
  };
  const Step steps[] = {{1, "borderless", true},          {0, "windowed_reverted", false},
                        {0, "windowed", true},            {2, "exclusive_reverted", false},
                        {2, "exclusive", true},           {0, "windowed_again", true}};
  std::uint8_t mode = 0;
  std::optional<window::Rect> seen = placed;
  // Everything is laid out at the size the X server gives the window.
  const auto x_size = [&] { return window::InnerSize{seen->width, seen->height}; };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const window::InnerSize size = x_size();
    ui.display_countdown.reset();
    ui.hud.settings.display_dropdown_open = false;
    const auto toggle = control_rect(ui, size, hud::HudAction::settings(hud::SettingsAction::ToggleDisplayModeDropdown));
    const auto back = control_rect(ui, size, hud::HudAction::menu(hud::MenuAction::Back));
    ui.hud.settings.display_dropdown_open = true;
    const auto option = control_rect(ui, size, hud::HudAction::select_display_mode(step.mode));
    ASSERT_TRUE(toggle && option && back);
    // The settings are drawn at this size before the click.
    const std::optional<Screenshot> closed = client.capture_client_once([&](const Screenshot& s) {
      return s.width == size.width && s.height == size.height && near(face_of(s, *back), button_face, 12);
    });
    ASSERT_TRUE(closed) << "the settings are not drawn\n" << client.log();
    ASSERT_TRUE(client.click_on([&](window::InnerSize at) {
      ui.hud.settings.display_dropdown_open = false;
      return control_rect(ui, at, hud::HudAction::settings(hud::SettingsAction::ToggleDisplayModeDropdown));
    }));
    // The list is drawn open (its option covers what was there) before the option is clicked.
    ASSERT_TRUE(client.capture_client_once([&](const Screenshot& s) { return changed_share(s, *closed, *option) > 0.5; }))
        << "the list of display modes did not open\n" << client.log();
    ASSERT_TRUE(client.click_on([&](window::InnerSize at) {
      ui.hud.settings.display_dropdown_open = true;
      return control_rect(ui, at, hud::HudAction::select_display_mode(step.mode));
    }));
    EXPECT_TRUE(test::wait_until(
        "the window in the mode asked for",
        [&] {
          seen = test::x_window_geometry(display, kTitle);
          return in_mode(seen, step.mode);
        },
        test::kWaitDeadline, 20ms)) << "last seen " << ::testing::PrintToString(seen) << "\n" << client.log();
    ASSERT_TRUE(seen);
    const window::InnerSize shown = x_size();
    ui.hud.settings.display_dropdown_open = false;
    ui.display_countdown = 15;
    const auto keep = control_rect(ui, shown, hud::HudAction::settings(hud::SettingsAction::KeepDisplay));
    const auto revert = control_rect(ui, shown, hud::HudAction::settings(hud::SettingsAction::RevertDisplay));
    const auto back_now = control_rect(ui, shown, hud::HudAction::menu(hud::MenuAction::Back));
    ASSERT_TRUE(keep && revert && back_now);
    // Drawn at the window's size: both buttons have the Back button's face, the gap between them
    // the panel's.
    const auto gap_x = static_cast<std::uint32_t>((keep->x + keep->width + revert->x) / 2);
    const auto gap_y = static_cast<std::uint32_t>(keep->y + keep->height / 2);
    const std::optional<Screenshot> asked = client.capture_client_once([&](const Screenshot& s) {
      return s.width == shown.width && s.height == shown.height && near(face_of(s, *keep), face_of(s, *back_now), 12) &&
             near(face_of(s, *revert), face_of(s, *back_now), 12) && !near(s.at(gap_x, gap_y), face_of(s, *back_now), 12);
    });
    ASSERT_TRUE(asked) << "no question on screen\n" << client.log();
    if (const auto whole = client.capture_screen()) write_png(*whole, artefacts + step.name + "_question.png");
    ASSERT_TRUE(client.click_on([&](window::InnerSize at) {
      return control_rect(ui, at, step.keep ? hud::HudAction::settings(hud::SettingsAction::KeepDisplay)
                                            : hud::HudAction::settings(hud::SettingsAction::RevertDisplay));
    }));
    if (step.keep) mode = step.mode;
    EXPECT_TRUE(test::wait_until(
        step.keep ? "the window kept in the mode" : "the window back in the mode before",
        [&] {
          seen = test::x_window_geometry(display, kTitle);
          return in_mode(seen, mode);
        },
        test::kWaitDeadline, 20ms)) << "last seen " << ::testing::PrintToString(seen) << "\n" << client.log();
    // Answered: the question goes.
    ASSERT_TRUE(seen);
    const window::InnerSize after = x_size();
    ui.display_countdown = 15;
    const auto keep_after = control_rect(ui, after, hud::HudAction::settings(hud::SettingsAction::KeepDisplay));
    ui.display_countdown.reset();
    const auto back_after = control_rect(ui, after, hud::HudAction::menu(hud::MenuAction::Back));
    ASSERT_TRUE(keep_after && back_after);
    shot = client.capture_client_once([&](const Screenshot& s) {
      return s.width == after.width && s.height == after.height &&
             !near(face_of(s, *keep_after), face_of(s, *back_after), 12);
    });
    ASSERT_TRUE(shot) << "the question stays after the answer\n" << client.log();
  }
  if (const auto whole = client.capture_screen()) write_png(*whole, artefacts + "round_trip_end.png");

  ASSERT_EQ(::kill(client.child.pid, SIGTERM), 0);
  EXPECT_EQ(client.child.wait(kExitBound), 0) << client.log();
  const std::string out = client.log();
  EXPECT_EQ(out.find("display change was not applied"), std::string::npos) << out;
  EXPECT_EQ(out.find("exclusive fullscreen is unavailable"), std::string::npos) << out;
  const std::string saved = read_file(client.config_home + "/kestrove-online/settings.toml");
  EXPECT_NE(saved.find("mode = \"windowed\""), std::string::npos) << saved;
  if (manager.takes_sizes) {
    EXPECT_NE(saved.find("window_width = " + std::to_string(windowed.width) + "\nwindow_height = " +
                         std::to_string(windowed.height) + "\n"),
              std::string::npos)
        << saved;
  }

  // A new player's first start straight into the world: the HUD drawn at the size the window has,
  // and the gear at the dock's right edge opens the settings tab, as a click anywhere on what is
  // drawn reaches what is drawn there.
  client.start_in_world();
  ASSERT_GT(client.child.pid, 0);
  hud::UiState world = menu_state(hud::UiScreen::InWorld);
  kestrove::testing::RecordingHooks hooks;
  const auto dock_control = [&](window::InnerSize size, const hud::HudAction& action) -> std::optional<hud::HudRect> {
    const auto layout = world.cached_hud_layout(size.width, size.height, hooks);
    for (const hud::HudElement& e : layout->elements()) {
      const hud::ActionSlot* slot = e.action_slot();
      if (slot != nullptr && slot->holds(action)) return *e.hit_rect();
    }
    return std::nullopt;
  };
  const hud::HudAction gear = hud::HudAction::dock_tab(hud::DockTab::Settings);
  const hud::HudAction jukebox = hud::HudAction::dock_tab(hud::DockTab::Jukebox);
  // The dock's tabs are drawn once the selected one (the jukebox's) has its face, which the
  // others have not; the one selected is told by its face wherever the tabs are laid out.
  const auto faces = [&](const Screenshot& s) -> std::optional<std::pair<Rgb, Rgb>> {
    const auto gear_at = dock_control({s.width, s.height}, gear);
    const auto jukebox_at = dock_control({s.width, s.height}, jukebox);
    if (!gear_at || !jukebox_at) return std::nullopt;
    return std::pair{face_of(s, *gear_at), face_of(s, *jukebox_at)};
  };
  std::optional<window::Rect> in_world;
  std::optional<window::Rect> last_world;
  std::optional<Screenshot> hud_shot;
  auto world_still_since = Clock::now();
  EXPECT_TRUE(test::wait_until(
      "the first start in the world drawn at the window's size, held still",
      [&] {
        in_world = test::x_window_geometry(display, kTitle);
        if (in_world != last_world) {
          last_world = in_world;
          world_still_since = Clock::now();
          return false;
        }
        if (!in_world || !on_screen(*in_world)) return false;
        hud_shot = client.capture_client();
        if (!hud_shot || hud_shot->width != in_world->width || hud_shot->height != in_world->height) return false;
        const auto drawn = faces(*hud_shot);
        return drawn && !near(drawn->first, drawn->second, 12) && Clock::now() - world_still_since >= kStill &&
               test::x_window_geometry(display, kTitle) == in_world;
      },
      kStartBound, 100ms))
      << "last seen " << ::testing::PrintToString(in_world) << "\n" << client.log();
  if (const auto whole = client.capture_screen()) write_png(*whole, artefacts + "first_start_in_world.png");
  ASSERT_TRUE(in_world && hud_shot);
  const window::InnerSize world_size{in_world->width, in_world->height};
  const auto gear_at = dock_control(world_size, gear);
  const auto first_faces = faces(*hud_shot);
  ASSERT_TRUE(gear_at && first_faces);
  const Rgb unselected = first_faces->first;
  const Rgb selected = first_faces->second;
  // The gear lies at the right edge of what is drawn.
  EXPECT_GT(gear_at->x + gear_at->width, world_size.width * 0.9f);
  // A tab is selected once it has the selected face and the other tab the other face.
  const auto selected_tab = [&](const Screenshot& s, bool settings) {
    const auto now = faces(s);
    if (!now) return false;
    const Rgb want_gear = settings ? selected : unselected;
    const Rgb want_jukebox = settings ? unselected : selected;
    return near(now->first, want_gear, 12) && near(now->second, want_jukebox, 12);
  };
  ASSERT_TRUE(client.click_on([&](window::InnerSize at) { return dock_control(at, gear); }));
  EXPECT_TRUE(client.capture_client_once([&](const Screenshot& s) { return selected_tab(s, true); }))
      << "the gear at " << ::testing::PrintToString(gear_at->x) << " did not open the settings tab\n" << client.log();
  if (const auto whole = client.capture_screen()) write_png(*whole, artefacts + "settings_tab.png");

  // The manager dies under the game and another starts (weston's end is its X server's): the game
  // lives on, framed again, and its dock still answers where it is drawn.
  if (manager.manager != test::WindowManager::weston) {
    ASSERT_TRUE(client.x->restart_window_manager());
    int status = 0;
    EXPECT_EQ(::waitpid(client.child.pid, &status, WNOHANG), 0) << "the game ended with the manager\n" << client.log();
    std::optional<window::Rect> held;
    EXPECT_TRUE(test::wait_until(
        "the game's window on the screen under the new manager, drawn at its size with the settings tab",
        [&] {
          const auto at = test::x_window_geometry(display, kTitle);
          if (!at || at != held) {
            held = at;
            return false;
          }
          const std::optional<Screenshot> shown = client.capture_client();
          return on_screen(*at) && shown && shown->width == at->width && shown->height == at->height &&
                 selected_tab(*shown, true);
        },
        kStartBound, 100ms))
        << "last seen " << ::testing::PrintToString(held) << "\n" << client.log();
    if (const auto whole = client.capture_screen()) write_png(*whole, artefacts + "manager_restarted.png");
    ASSERT_TRUE(client.click_on([&](window::InnerSize at) { return dock_control(at, jukebox); }));
    EXPECT_TRUE(client.capture_client_once([&](const Screenshot& s) { return selected_tab(s, false); }))
        << "the jukebox's tab did not answer after the restart\n" << client.log();
    if (const auto whole = client.capture_screen()) write_png(*whole, artefacts + "after_restart.png");
  }

  ASSERT_EQ(::kill(client.child.pid, SIGTERM), 0);
  EXPECT_EQ(client.child.wait(kExitBound), 0) << client.log();
  EXPECT_EQ(client.log().find("Validation"), std::string::npos) << client.log();
}

INSTANTIATE_TEST_SUITE_P(EveryManager, ClientUnderAManager,
                         ::testing::Values(ClientManagerCase{test::WindowManager::openbox, true, true, true},
                                           ClientManagerCase{test::WindowManager::openbox_frameless, true, true, true},
                                           ClientManagerCase{test::WindowManager::xfwm4, true, true, true},
                                           ClientManagerCase{test::WindowManager::i3, true, true, true},
                                           ClientManagerCase{test::WindowManager::weston, false, true, false},
                                           ClientManagerCase{test::WindowManager::mutter, true, true, true, false, true},
                                           ClientManagerCase{test::WindowManager::kwin, true, true, true, true}),
                         [](const ::testing::TestParamInfo<ClientManagerCase>& info) {
                           return test::window_manager_name(info.param.manager);
                         });

TEST(ClientProgram, AParentFoldersEnvFileIsNeverRead) {
  test::TempDir dir;
  dir.write("parent/.env", "KESTROVE_START_IN_WORLD=1\n");
  dir.mkdir("parent/work");
  Child c = Child::spawn(dir.path("parent/work"), {KESTROVE_CLIENT_BINARY, "--help"}, base_environment(dir.path("config")),
                         dir.path("out.log"), dir.path("err.log"));
  ASSERT_GT(c.pid, 0);
  EXPECT_EQ(c.wait(kExitBound), 0);
  const std::string out = read_file(c.out);
  EXPECT_EQ(out, "Usage: kestrove-client [--config PATH | -c PATH]\n");
}

TEST(ClientProgram, ABadArgumentEndsWithStatusOneAndTheMessage) {
  test::TempDir dir;
  Child c = Child::spawn(dir.path(), {KESTROVE_CLIENT_BINARY, "--bogus", "--help"}, base_environment(dir.path("config")),
                         dir.path("out.log"), dir.path("err.log"));
  ASSERT_GT(c.pid, 0);
  EXPECT_EQ(c.wait(kExitBound), 1);
  EXPECT_EQ(read_file(c.err), "Error: unknown client argument \"--bogus\"; use --config PATH or -c PATH\n");
  EXPECT_EQ(read_file(c.out), "");
}

}  // namespace
}  // namespace kestrove
