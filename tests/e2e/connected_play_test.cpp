// One player's whole evening on one machine, with every part real (scripts/with-services): the
// kestrove-server program on a throwaway database, the development account service writing the
// ticket row, the fake browser the client's opener runs, and kestrove-client as a child on an X
// server of its own with lavapipe and the validation layer, driven by real X input (xdotool).
//
// First run: "Sign In" → the browser visit → the village, the server's default zone, after entry
// (screenshot) → a click on a ground tile, which a bot on the same server sees the player reach →
// beside the Cottage chest (a walk there unless the player stands there already), a right-click on
// the chest to open it (screenshot of what it spilled) and another on the chest to take its loot
// into the stored inventory → Escape →
// "Return to Title" → "Exit" with status 0; the database holds the new position. Second
// run: "Play" signs in through the remembered session, with no browser visit, and the player
// stands where they left.
//
// The leaves: Return to Title (then Exit), closing the window and SIGTERM, each in every display
// mode (a window manager on the test's X server carries out the fullscreen ones), all reach the
// server as the player leaving, never as a failed connection.
//
// The server going away: a server that stops answering for a few seconds shows the connection as
// interrupted until the world moves again; one that stops leaves the world on screen with the
// notice that the player is no longer connected, a walk is answered as not sent, and "Reconnect to
// server" on the pause menu brings the player back once the server runs again.
//
// Every click position comes from the client's own layout and camera code, never from a guess.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client/hud/hud_test_support.hpp"
#include "e2e/window_close.hpp"
#include "client/hud/screens.hpp"
#include "client/math/math.hpp"
#include "client/math/orbit_camera.hpp"
#include "client/text/glyph_atlas.hpp"
#include "config/runtime_config/server_settings.hpp"
#include "content/game_content/game_content.hpp"
#include "net/trust/test_support.hpp"
#include "platform/quic/quic.hpp"
#include "server/test_database.hpp"
#include "support/account_rows.hpp"
#include "support/bots/bot.hpp"
#include "support/game_server_thread.hpp"
#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"
#include "support/x_window.hpp"
#include "world/zone/zone.hpp"

extern char** environ;

namespace kestrove {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// Small, so that the software driver draws quickly on a loaded 2-core machine.
constexpr std::uint32_t kWidth = 640;
constexpr std::uint32_t kHeight = 360;
// Bounds many times a normal run's; they only keep a fault from hanging the suite.
constexpr auto kStartBound = 90s;
constexpr auto kStepBound = 60s;
// The fewest steps from the spawn tile to the clicked ground tile: close enough to stay in the
// first view, far enough that reaching it is a walk of several steps.
constexpr std::uint32_t kWalkTiles = 3;
const std::string kWindowTitle = "Kestrove Online";

// Loopback addresses tried for the server before the test gives up on finding a free one.
constexpr int kBindAttempts = 20;

// Whether nothing holds this UDP address now.
bool udp_free(const quic::SocketAddress& address) {
  const std::string text = address.to_string();  // "a.b.c.d:port"
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(address.port());
  if (::inet_pton(AF_INET, text.substr(0, text.rfind(':')).c_str(), &a.sin_addr) != 1) return false;
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return bound;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with its output in a file, in a process group of its own: dropping it (also
// on a failed assertion) stops the whole group, and the child gets SIGKILL if this test process
// dies first, so nothing it started outlives the test.
struct Child {
  pid_t pid = -1;  // also the group's id
  std::string out;
  std::optional<int> status;  // once reaped

  Child() = default;
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::move(o.out)), status(o.status) {}
  Child& operator=(Child&&) = delete;

  static Child spawn(const std::string& cwd, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& out_path) {
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::string program = args.at(0);
    if (program.find('/') == std::string::npos) {
      for (const auto& e : env) {
        if (!e.starts_with("PATH=")) continue;
        std::istringstream dirs(e.substr(5));
        for (std::string d; std::getline(dirs, d, ':');) {
          if (!d.empty() && ::access((d + "/" + program).c_str(), X_OK) == 0) {
            program = d + "/" + program;
            break;
          }
        }
      }
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    Child c;
    c.out = out_path;
    c.pid = ::fork();
    if (c.pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd < 0 || ::chdir(cwd.c_str()) != 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) ::_exit(127);
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    // Also here, so that a stop right after the spawn finds the group.
    if (c.pid > 0) ::setpgid(c.pid, c.pid);
    return c;
  }

  // Reaps the child if it has ended; its exit status is kept.
  bool running() {
    if (pid <= 0 || status) return false;
    int raw = 0;
    if (::waitpid(pid, &raw, WNOHANG) != pid) return true;
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
  }

  // Waits until the output holds `text`; false when the child ends or the bound passes first.
  bool wait_for(std::string_view text, std::chrono::seconds bound) {
    bool found = false;
    (void)test::wait_until(
        "a line of the child's",
        [&] {
          const bool ended = !running();
          found = slurp(out).find(text) != std::string::npos;
          return found || ended;
        },
        bound, 100ms);
    return found;
  }

  // The exit status, or -1 when it did not end within the bound (it is stopped then).
  int wait(std::chrono::seconds bound) {
    (void)test::wait_until("the child's end", [&] { return !running(); }, bound, 50ms);
    const int result = status.value_or(-1);
    stop();
    return result;
  }

  // SIGTERM to the group, SIGKILL to what is left of it after a bound; what the child left
  // behind in its group (the browser it opened) goes too.
  void stop() {
    if (pid <= 0) return;
    if (running()) {
      ::kill(-pid, SIGTERM);
      (void)test::wait_until("the child's end", [&] { return !running(); }, 20s, 50ms);
    }
    ::kill(-pid, SIGKILL);
    if (!status) ::waitpid(pid, nullptr, 0);
    pid = -1;
  }

  ~Child() { stop(); }
};

// The variables of this process a child may see: the display set-up, the Vulkan driver and layer,
// the shader cache, the test's session bus (the keyring), the sanitizers' options.
std::vector<std::string> inherited_environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view v = *e;
    for (std::string_view keep : {"VK_", "MESA_", "LP_NUM_THREADS=", "HOME=", "XDG_RUNTIME_DIR=", "XDG_DATA_HOME=",
                                  "DBUS_SESSION_BUS_ADDRESS=", "PATH=", "ASAN_OPTIONS=", "UBSAN_OPTIONS="}) {
      if (v.starts_with(keep)) env.emplace_back(v);
    }
  }
  return env;
}

int run(const std::string& command) { return std::system(command.c_str()); }

// Real X input on the test's own display. Without a window manager the keyboard follows the
// pointer, so a key press first puts the pointer in the window.
void click(const std::string& display, std::pair<int, int> at, int button = 1) {
  ASSERT_EQ(run("DISPLAY=" + display + " xdotool search --sync --name '" + kWindowTitle +
                "' mousemove --window %1 " + std::to_string(at.first) + " " +
                std::to_string(at.second) + " sleep 0.2 click " + std::to_string(button) + " >/dev/null 2>&1"),
            0);
}
void press(const std::string& display, const std::string& key) {
  ASSERT_EQ(run("DISPLAY=" + display + " xdotool search --sync --name '" + kWindowTitle +
                "' mousemove --window %1 4 4 sleep 0.1 key " + key + " >/dev/null 2>&1"),
            0);
}

// The centre of the menu button with this action, as the client composes that menu for its
// window (of kWidth x kHeight unless told): the same composition the client hit-tests clicks
// against.
std::optional<std::pair<int, int>> menu_button(hud::UiScreen screen, bool remembered, hud::MenuAction action,
                                               std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
  hud::UiState ui;
  ui.screen = screen;
  ui.remembered_sign_in = remembered;
  int w = 0, h = 0, n = 0;
  if (stbi_info((std::string(KESTROVE_SOURCE_DIR) + "/assets/menu-title.png").c_str(), &w, &h, &n) == 0) return {};
  ui.title_size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  const std::optional<hud::HudLayout> layout = ui.screen_layout(width, height);
  if (!layout) return {};
  for (const hud::HudElement& e : layout->elements()) {
    const auto* button = std::get_if<hud::elements::TextButton>(&e);
    if (button == nullptr) continue;
    const int x = static_cast<int>(button->rect.x + button->rect.width / 2);
    const int y = static_cast<int>(button->rect.y + button->rect.height / 2);
    if (layout->action_at(x, y, width, height) == hud::HudAction::menu(action)) return std::pair{x, y};
  }
  return {};
}

// The window pixel a world point lands on with the orbit camera as it starts, around `target`;
// none off the window.
std::optional<std::pair<int, int>> world_pixel(const math::Vec3& target, const math::Vec3& point) {
  const auto frame = math::make_world_camera_frame(math::OrbitCamera{}, kWidth, kHeight, target, 100.0f);
  const auto ndc = math::transform_point(frame.view_projection, point);
  if (!ndc) return std::nullopt;
  const std::pair<int, int> px{static_cast<int>(((*ndc)[0] * 0.5f + 0.5f) * kWidth),
                               static_cast<int>(((*ndc)[1] * 0.5f + 0.5f) * kHeight)};
  if (px.first < 0 || px.second < 0 || px.first >= int{kWidth} || px.second >= int{kHeight}) return std::nullopt;
  return px;
}

// The window pixel a ground tile's centre lands on with the camera as it starts, around the player
// standing on `player` (in the first view after entry, the spawn tile); none when that pixel is off
// the window or the client's own cursor pick there gives another tile.
std::optional<std::pair<int, int>> ground_tile_pixel(const zone::ZoneDefinition& z, zone::TilePosition tile,
                                                     std::optional<zone::TilePosition> player = std::nullopt) {
  const math::Vec3 target = player ? z.tile_center(*player) : math::spawn_target(z);
  const auto centre = z.tile_center(tile);
  const auto px = world_pixel(target, {centre[0], 0.0f, centre[2]});
  if (!px) return std::nullopt;
  const auto picked = math::OrbitCamera{}.tile_at_cursor(z, px->first + 0.5, px->second + 0.5, kWidth, kHeight, target);
  if (!picked || *picked != tile) return std::nullopt;
  return px;
}

// What the client's interface is laid out against in the first view after entry: the zone, the
// player on the spawn tile, and the glyphs of the bundled fonts the client measures text with.
void first_view(testing::RecordingHooks& hooks, const zone::ZoneDefinition& z) {
  static const Result<text::GlyphAtlas> atlas = text::create_glyph_atlas();
  EXPECT_TRUE(atlas) << atlas.error().chain();
  if (atlas) hooks.tables = atlas->glyphs;
  hooks.zone = z;
  hooks.player_position = math::spawn_target(z);
}

// Whether a pixel, with a margin, lies on the world and not under the in-world HUD as a new
// player's client lays it out for this window (a click there would go to the HUD), also while it
// shows `notice` when one is given.
class ClearOfHud {
 public:
  ClearOfHud(const zone::ZoneDefinition& z, std::optional<hud::ConnectionNotice> notice) {
    first_view(hooks_, z);
    ui_.start_game(hooks_);
    ui_.set_player_profile("Player_One");
    ui_.connection_notice = notice;
  }
  bool operator()(const std::optional<std::pair<int, int>>& px) {
    if (!px || px->first < kMargin || px->second < kMargin || px->first + kMargin >= int{kWidth} ||
        px->second + kMargin >= int{kHeight}) {
      return false;
    }
    for (int dy : {-kMargin, 0, kMargin}) {
      for (int dx : {-kMargin, 0, kMargin}) {
        if (ui_.cursor_over_hud(px->first + dx, px->second + dy, kWidth, kHeight, hooks_)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr int kMargin = 10;  // pixels kept clear around the click
  testing::RecordingHooks hooks_;
  hud::UiState ui_;
};

// The tile to walk to and its pixel: the nearest walkable tile at least kWalkTiles steps from the
// spawn whose pixel is clear of the HUD (also while it shows `notice`).
std::optional<std::pair<zone::TilePosition, std::pair<int, int>>> walk_goal(
    const zone::ZoneDefinition& z, std::optional<hud::ConnectionNotice> notice = std::nullopt) {
  ClearOfHud clear(z, notice);
  const auto s = z.spawn;
  for (std::uint32_t distance = kWalkTiles; distance < kWalkTiles + 4; ++distance) {
    for (std::uint32_t y = s.tile_y > distance ? s.tile_y - distance : 0; y <= s.tile_y + distance; ++y) {
      for (std::uint32_t x = s.tile_x > distance ? s.tile_x - distance : 0; x <= s.tile_x + distance; ++x) {
        const zone::TilePosition tile{x, y};
        const std::uint32_t steps = std::max(x > s.tile_x ? x - s.tile_x : s.tile_x - x,
                                             y > s.tile_y ? y - s.tile_y : s.tile_y - y);
        if (steps != distance || !z.is_walkable(tile)) continue;
        const auto px = ground_tile_pixel(z, tile);
        if (clear(px)) return std::pair{tile, *px};
      }
    }
  }
  return std::nullopt;
}

// Whether the starting camera's sight line from around the player on `player` to a point passes
// over no house, whose roof could hide the point.
bool over_no_house(const zone::ZoneDefinition& z, zone::TilePosition player, const math::Vec3& point) {
  constexpr int kSamples = 64;
  const math::Vec3 eye = math::OrbitCamera{}.position(z.tile_center(player));
  for (int i = 0; i <= kSamples; ++i) {
    const float t = static_cast<float>(i) / kSamples;
    const auto tile = z.tile_at_world_position(eye[0] + (point[0] - eye[0]) * t, eye[2] + (point[2] - eye[2]) * t);
    if (tile && z.building_at(*tile)) return false;
  }
  return true;
}

// Where the player loots a chest from: a walkable tile beside it, `from` itself or one whose pixel
// seen from `from` is clear of the HUD, from which the chest's pixel (its middle, 0.3 m up) is
// clear of the HUD too, with no roof in the sight line to the chest.
struct LootSpot {
  zone::TilePosition tile;
  std::optional<std::pair<int, int>> tile_pixel;  // none for `from`: no walk
  std::pair<int, int> chest_pixel;
};
std::optional<LootSpot> loot_spot(const zone::ZoneDefinition& z, zone::TilePosition chest, zone::TilePosition from) {
  ClearOfHud clear(z, std::nullopt);
  const auto c = z.tile_center(chest);
  const math::Vec3 chest_middle{c[0], 0.3f, c[2]};
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      if ((dx == 0 && dy == 0) || (dx < 0 && chest.tile_x == 0) || (dy < 0 && chest.tile_y == 0)) continue;
      const zone::TilePosition tile{static_cast<std::uint32_t>(std::int64_t{chest.tile_x} + dx),
                                    static_cast<std::uint32_t>(std::int64_t{chest.tile_y} + dy)};
      if (!z.contains(tile) || !z.is_walkable(tile) || !over_no_house(z, tile, chest_middle)) continue;
      const auto tile_pixel = tile == from ? std::nullopt : ground_tile_pixel(z, tile, from);
      const auto chest_pixel = world_pixel(z.tile_center(tile), chest_middle);
      if ((tile == from || clear(tile_pixel)) && clear(chest_pixel)) return LootSpot{tile, tile_pixel, *chest_pixel};
    }
  }
  return std::nullopt;
}

// Where the in-world HUD's connection notice lies, as a new player's client lays it out for this
// window: the centre of its heading and the half-size of the square around it that the heading's
// letters cross.
struct NoticeSpot {
  std::pair<int, int> centre;
  int half_size = 0;
};
std::optional<NoticeSpot> connection_notice_spot(const zone::ZoneDefinition& z) {
  testing::RecordingHooks hooks;
  first_view(hooks, z);
  hud::UiState ui;
  ui.start_game(hooks);
  ui.set_player_profile("Player_One");
  ui.connection_notice = hud::ConnectionNotice::Lost;
  const auto layout = ui.cached_hud_layout(kWidth, kHeight, hooks);
  for (const hud::HudElement& e : layout->elements()) {
    const auto* text = std::get_if<hud::elements::Text>(&e);
    if (text == nullptr || text->text.view() != hud::connection_notice::kLostHeading) continue;
    return NoticeSpot{{static_cast<int>(text->rect.x + text->rect.width / 2), static_cast<int>(text->rect.y + text->rect.height / 2)},
                      std::max(static_cast<int>(text->rect.height / 2), 1)};
  }
  return std::nullopt;
}

// The client window's pixels, RGB.
struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;

  // Mean absolute difference per channel from `o` over the box of half-size `r` around (x, y).
  double difference(const Picture& o, std::pair<int, int> at, int r) const {
    if (o.width != width || o.height != height) return 255.0;
    double sum = 0;
    std::size_t n = 0;
    for (int y = std::max(0, at.second - r); y < std::min<int>(height, at.second + r); ++y) {
      for (int x = std::max(0, at.first - r); x < std::min<int>(width, at.first + r); ++x) {
        for (int c = 0; c < 3; ++c) {
          const std::size_t i = (std::size_t(y) * width + x) * 3 + c;
          sum += std::abs(int{rgb[i]} - int{o.rgb[i]});
          ++n;
        }
      }
    }
    return n == 0 ? 0.0 : sum / n;
  }
};

// The client window, through xwd (24-bit TrueColor in 32-bit pixels).
std::optional<Picture> capture(const std::string& display, const std::string& scratch) {
  const std::string xwd = scratch + "/shot.xwd";
  if (run("xwd -display " + display + " -silent -name '" + kWindowTitle + "' -out '" + xwd + "' 2>/dev/null") != 0)
    return std::nullopt;
  const std::string bytes = slurp(xwd);
  auto be32 = [&](std::size_t off) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + off;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (bytes.size() < 100 || be32(44) != 32) return std::nullopt;
  const std::uint32_t header = be32(0), width = be32(16), height = be32(20), order = be32(28), line = be32(48);
  const std::size_t data = std::size_t{header} + std::size_t{be32(76)} * 12;
  if (bytes.size() < data + std::size_t{line} * height) return std::nullopt;
  Picture picture{width, height, {}};
  picture.rgb.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + data + std::size_t{y} * line + x * 4;
      // Blue in the low byte.
      const std::uint8_t b = order == 0 ? p[0] : p[3], g = order == 0 ? p[1] : p[2], r = order == 0 ? p[2] : p[1];
      picture.rgb.insert(picture.rgb.end(), {r, g, b});
    }
  }
  return picture;
}

// The picture as a PNG below the build folder's test artefacts.
bool keep(const Picture& picture, const std::string& name) {
  const std::string path = std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/e2e/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return stbi_write_png(path.c_str(), static_cast<int>(picture.width), static_cast<int>(picture.height), 3,
                        picture.rgb.data(), static_cast<int>(picture.width) * 3) != 0;
}

// Waits until the window around `at` differs plainly from `before` (a menu drawn over the world,
// the world over the connecting picture); the last picture, or none when the bound passed first.
// A frame of the animated world differs from the one before by a few levels at most.
constexpr double kChanged = 12.0;
std::optional<Picture> wait_for_change(const std::string& display, const std::string& scratch, const Picture& before,
                                       std::pair<int, int> at, int r, std::chrono::seconds bound) {
  std::optional<Picture> now;
  if (test::wait_until(
          "a change on the screen",
          [&] {
            now = capture(display, scratch);
            return now && now->difference(before, at, r) > kChanged;
          },
          bound, 200ms)) {
    return now;
  }
  return std::nullopt;
}

// Waits for the world to replace the connecting picture, which shows from the welcome on; the
// first whole picture of the world, or none when it never came.
std::optional<Picture> wait_for_world(const std::string& display, const std::string& scratch) {
  std::optional<Picture> connecting = capture(display, scratch);
  if (!connecting) return std::nullopt;
  const std::pair<int, int> centre{static_cast<int>(connecting->width / 2), static_cast<int>(connecting->height / 2)};
  std::optional<Picture> world =
      wait_for_change(display, scratch, *connecting, centre, static_cast<int>(connecting->width), kStepBound);
  // The first world frame may still be coming in; the next one is whole.
  std::this_thread::sleep_for(1s);
  if (world) world = capture(display, scratch);
  return world;
}

// A second player on the same server, watching the world snapshots for the first player's tile.
class Watcher {
 public:
  Watcher(std::string ca_pem, protocol::GameTicket ticket, std::string name, quic::SocketAddress server)
      : ca_pem_(std::move(ca_pem)), ticket_(std::move(ticket)), name_(std::move(name)), server_(server),
        thread_([this] { run(); }) {}
  ~Watcher() {
    stop_ = true;
    thread_.join();
  }
  bool welcomed() const { return welcomed_; }
  // Whether the named player was seen on this tile.
  bool saw(zone::TilePosition tile) const {
    std::lock_guard lock(mutex_);
    for (const auto& t : seen_) {
      if (t == tile) return true;
    }
    return false;
  }
  // The named player's tile in the newest snapshot; none when they are not in it.
  std::optional<zone::TilePosition> now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Why the watcher stopped watching, if it did.
  std::string failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  void run() {
    auto rt = test::make_runtime();
    // The watcher lives as a task of the runtime and goes with it, as the fleet's bots do.
    rt->spawn(watch(this, rt.get()));
    rt->block_on([](Watcher* self) -> runtime::Task<void> {
      while (!self->stop_) co_await runtime::sleep_for(100ms);
    }(this));
  }

  void fail(std::string why) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(why);
  }

  // Only pointers as parameters, and every awaited operand a named local: GCC 12 has been seen
  // to destroy a by-value coroutine parameter, or a temporary in an awaited condition, twice.
  static runtime::Task<void> watch(Watcher* self, runtime::Runtime* rt) {
    quic::RootStore roots;
    if (Result<std::size_t> added = roots.add_pem(self->ca_pem_); !added) {
      self->fail("the test CA: " + added.error().chain());
      co_return;
    }
    auto config = quic::ClientConfig::create(roots);
    if (!config) {
      self->fail(config.error().chain());
      co_return;
    }
    auto endpoint = quic::ClientEndpoint::bind(*rt, *config, quic::SocketAddress::ipv4(127, 0, 0, 1, 0));
    if (!endpoint) {
      self->fail(endpoint.error().chain());
      co_return;
    }
    Result<std::unique_ptr<bots::BotConnection>> bot = co_await bots::BotConnection::connect(*endpoint, self->server_);
    if (!bot) {
      self->fail(bot.error().chain());
      co_return;
    }
    const protocol::ClientControlMessage hello = protocol::ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, self->ticket_};
    const Status sent = co_await (*bot)->send(hello);
    if (!sent) {
      self->fail(sent.error().chain());
      co_return;
    }
    const std::optional<protocol::ServerControlMessage::Welcome> welcome =
        co_await (*bot)->expect<protocol::ServerControlMessage::Welcome>(kStepBound);
    if (!welcome) {
      self->fail("no welcome");
      co_return;
    }
    self->welcomed_ = true;
    std::uint32_t sequence = 0;
    while (!self->stop_) {
      // A connection the server ended answers at once from here on: the watch ends with it.
      if (const Status input = (*bot)->send_input(++sequence); !input) {
        self->fail("the connection ended: " + input.error().chain());
        std::lock_guard lock(self->mutex_);
        self->now_.reset();
        break;
      }
      const std::optional<protocol::ServerDatagram::WorldSnapshot> snapshot = co_await (*bot)->next_snapshot(100ms);
      if (!snapshot) continue;
      std::lock_guard lock(self->mutex_);
      self->now_.reset();
      for (const auto& e : snapshot->entities) {
        if (e.kind == protocol::WorldEntityKind::Player && e.display_name == self->name_ && e.tile_x >= 0 &&
            e.tile_y >= 0) {
          self->now_ = zone::TilePosition{static_cast<std::uint32_t>(e.tile_x), static_cast<std::uint32_t>(e.tile_y)};
          self->seen_.push_back(*self->now_);
        }
      }
    }
    (*bot)->close();
  }

  const std::string ca_pem_;
  const protocol::GameTicket ticket_;
  const std::string name_;
  const quic::SocketAddress server_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> welcomed_{false};
  mutable std::mutex mutex_;
  std::vector<zone::TilePosition> seen_;
  std::optional<zone::TilePosition> now_;
  std::string failure_;
  std::thread thread_;
};

// How many times a log holds `text`.
std::size_t occurrences(const std::string& log, std::string_view text) {
  std::size_t n = 0;
  for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

// Escape → "Return to Title" → "Exit" from the world shown in `world`: each step waits for what
// the one before shows, and the player has left the world by the time the title shows.
void return_to_title_then_exit(const std::string& display, const std::string& scratch, Child& client,
                               const Watcher& watcher, const Picture& world, std::pair<int, int> to_title,
                               std::pair<int, int> exit) {
  press(display, "Escape");
  // The pause menu is drawn over the world where its button lies.
  ASSERT_TRUE(wait_for_change(display, scratch, world, to_title, 6, kStepBound)) << "no pause menu";
  click(display, to_title);
  // Back at the title the player has left the world.
  ASSERT_TRUE(test::wait_until("the player out of the world", [&] { return !watcher.now(); }, kStepBound, 100ms))
      << "the player is still in the world";
  // "Exit" until the client ends: a click the title's first frame did not take is repeated.
  const auto exit_deadline = Clock::now() + kStepBound;
  while (client.running() && Clock::now() < exit_deadline) {
    click(display, exit);
    client.wait_for("\x01", 3s);  // text that never comes: returns when it ends, or after 3 s
  }
}

// Everything of an evening but the client's runs: an X server of the test's own, the server
// program on a database of the test's own, the development account service, the watcher, and the
// client's folder and environment.
struct Evening {
  std::unique_ptr<test::TestDatabase> db;
  test::TempDir dir;
  std::optional<Child> xvfb;
  std::string display;
  quic::SocketAddress game;
  std::optional<Child> server;
  std::optional<Child> account;
  std::optional<Watcher> watcher;
  std::string work;
  std::string visits;
  std::vector<std::string> client_env;

  // Starts it all; a failed step fails the test.
  void start() {
    db = test::TestDatabase::create();
    ASSERT_TRUE(db) << "needs the database of scripts/with-services";
    const char* display_env = ::getenv("DISPLAY");
    ASSERT_TRUE(display_env != nullptr && *display_env != '\0') << "needs the display of scripts/with-services";
    // An X server of the test's own (its windows open at the top-left corner, without a window
    // manager, so real input must not reach another test's window); it tells its display number on
    // standard output. No reset when its last client leaves, which would drop a client connecting
    // meanwhile.
    xvfb.emplace(Child::spawn(dir.path(),
                              {"Xvfb", "-displayfd", "1", "-screen", "0", "1024x576x24", "-nolisten", "tcp", "-noreset"},
                              inherited_environment(), dir.path("xvfb.log")));
    ASSERT_GT(xvfb->pid, 0);
    (void)test::wait_until(
        "Xvfb's display number",
        [&] {
          // Its warnings share the file: the number is the line of digits only.
          std::istringstream lines(slurp(xvfb->out));
          for (std::string line; display.empty() && std::getline(lines, line) && !lines.eof();) {
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) display = ":" + line;
          }
          return !display.empty() || !xvfb->running();
        },
        kStartBound, 50ms);
    ASSERT_FALSE(display.empty()) << "Xvfb did not start: " << slurp(xvfb->out);

    const auto& pki = testing::TestPki::shared();
    // The PKI's files: the CA, and the server's certificate for localhost and 127.0.0.1 with its key.
    const std::string ca = pki.ca_pem;
    const std::string cert = pki.server_pem;
    const std::string key = pki.server_key;

    // The server program with its start-up, settings and stop, bound to the game port of a loopback
    // address of this run (127.a.b.c) instead of every address, so that it runs beside the servers
    // of other tests. The client reaches it by that address; the certificate's name "localhost" is
    // what the client checks.
    game = test::fresh_loopback_address();
    for (int attempt = 0; attempt < kBindAttempts && !udp_free(game); ++attempt) game = test::fresh_loopback_address();
    const std::string game_address = game.to_string();
    dir.mkdir("server");
    std::filesystem::create_symlink(std::filesystem::path(KESTROVE_SOURCE_DIR) / "assets", dir.root() / "server/assets");
    std::vector<std::string> server_env = inherited_environment();
    server_env.push_back("KESTROVE_DATABASE_URL=" + db->url());
    server_env.push_back("KESTROVE_QUIC_CERT=" + cert);
    server_env.push_back("KESTROVE_QUIC_KEY=" + key);
    server.emplace(
        Child::spawn(dir.path("server"), {KESTROVE_LOOPBACK_SERVER, game_address}, server_env, dir.path("server.log")));
    ASSERT_GT(server->pid, 0);
    ASSERT_TRUE(server->wait_for("Kestrove QUIC server listening", kStartBound)) << slurp(server->out);

    // The development account service in database mode: its sign-ins write the ticket row.
    std::vector<std::string> account_env = inherited_environment();
    account_env.push_back("KESTROVE_FAKE_ACCOUNT_DATABASE_URL=" + db->url());
    account.emplace(Child::spawn(dir.path(), {"python3", std::string(KESTROVE_SOURCE_DIR) + "/tools/fake_account_service.py",
                                              "--cert", cert, "--key", key},
                                 account_env, dir.path("account.log")));
    ASSERT_GT(account->pid, 0);
    std::string port;
    ASSERT_TRUE(test::wait_until(
        "the account service's port",
        [&] {
          const std::string out = slurp(account->out);
          if (const auto nl = out.find('\n'); nl != std::string::npos) port = out.substr(0, nl);
          return !port.empty();
        },
        kStartBound, 50ms))
        << slurp(account->out);

    // The watcher signs in with a ticket of its own.
    const test::AccountRow watcher_account = test::AccountRow::named("Watcher_Two");
    db->session().exec(watcher_account.insert_sql());
    const test::IssuedTicket watcher_ticket = test::issue_ticket(watcher_account.account_id);
    db->session().exec(watcher_ticket.insert_sql);
    watcher.emplace(slurp(ca), watcher_ticket.ticket(), "Player_One", game);

    // The client's folder: the assets, its settings, the fake browser as its opener.
    work = dir.path("client");
    dir.mkdir("client");
    std::filesystem::create_symlink(std::filesystem::path(KESTROVE_SOURCE_DIR) / "assets", dir.root() / "client/assets");
    dir.write("config/kestrove-online/settings.toml", "[display]\nmode = \"windowed\"\nwindow_width = " +
                                                          std::to_string(kWidth) + "\nwindow_height = " +
                                                          std::to_string(kHeight) + "\n");
    dir.mkdir("bin");
    std::filesystem::create_symlink(std::filesystem::path(KESTROVE_SOURCE_DIR) / "tools/fake_browser.py",
                                    dir.root() / "bin/xdg-open");
    visits = dir.path("browser-visits.txt");
    for (std::string& v : inherited_environment()) {
      client_env.push_back(v.starts_with("PATH=") ? "PATH=" + dir.path("bin") + ":" + v.substr(5) : std::move(v));
    }
    for (std::string v : {"DISPLAY=" + display, "XDG_CONFIG_HOME=" + dir.path("config"), "SDL_VIDEODRIVER=x11"s,
                          "SDL_AUDIODRIVER=dummy"s, "NO_COLOR=1"s, "KESTROVE_AUTH_URL=https://127.0.0.1:" + port,
                          "KESTROVE_AUTH_CA=" + ca, "KESTROVE_QUIC_CA=" + ca, "KESTROVE_SERVER_ADDR=" + game_address,
                          "KESTROVE_FAKE_BROWSER_CA=" + ca, "KESTROVE_FAKE_BROWSER_BACKGROUND=1"s,
                          "KESTROVE_FAKE_BROWSER_REPORT=" + visits}) {
      client_env.push_back(std::move(v));
    }
  }
};

TEST(ConnectedPlay, SignInWalkPauseReturnExitThenPlayTheRememberedSession) {
  Evening evening;
  ASSERT_NO_FATAL_FAILURE(evening.start());
  auto& db = evening.db;
  const test::TempDir& dir = evening.dir;
  const std::string& display = evening.display;
  Child& server = *evening.server;
  Child& account = *evening.account;
  Watcher& watcher = *evening.watcher;
  const std::string& work = evening.work;
  const std::string& visits = evening.visits;
  const std::vector<std::string>& client_env = evening.client_env;

  // The server hosts its default zone, the village new players start in.
  auto z = zone::ZoneDefinition::load_by_id(runtime_config::ServerRuntimeSettings{}.default_zone);
  ASSERT_TRUE(z) << z.error().chain();
  const zone::TilePosition spawn = z->spawn;
  const auto walk = walk_goal(*z);
  ASSERT_TRUE(walk) << "no walkable tile in the first view off the HUD";
  const auto [goal, goal_pixel] = *walk;
  // The chest the first run loots, and the tile beside it the player stands on from then on.
  const auto content = game_content::GameContent::load_for_zone(*z);
  ASSERT_TRUE(content) << content.error().chain();
  const game_content::WorldObjectDefinition* chest = content->world_object("cottage_chest");
  ASSERT_NE(chest, nullptr);
  const auto loot = loot_spot(*z, {chest->position.tile_x, chest->position.tile_y}, goal);
  ASSERT_TRUE(loot) << "no tile beside the chest in view off the HUD";
  const auto sign_in = menu_button(hud::UiScreen::Title, false, hud::MenuAction::SignIn);
  const auto play = menu_button(hud::UiScreen::Title, true, hud::MenuAction::Play);
  const auto to_title = menu_button(hud::UiScreen::Paused, true, hud::MenuAction::ReturnToTitle);
  const auto exit_remembered = menu_button(hud::UiScreen::Title, true, hud::MenuAction::Exit);
  ASSERT_TRUE(sign_in && play && to_title && exit_remembered);

  const auto entered = [&](const std::string& name) -> bool {
    const std::optional<Picture> world = wait_for_world(display, dir.path());
    return world && keep(*world, name);
  };
  // Escape → "Return to Title" → "Exit": each step waits for what the one before shows.
  const auto leave = [&](Child& client) {
    const std::optional<Picture> world = capture(display, dir.path());
    ASSERT_TRUE(world);
    ASSERT_NO_FATAL_FAILURE(return_to_title_then_exit(display, dir.path(), client, watcher, *world, *to_title,
                                                      *exit_remembered));
    EXPECT_EQ(client.wait(kStepBound), 0) << slurp(client.out);
    EXPECT_EQ(slurp(client.out).find("Validation"), std::string::npos) << slurp(client.out);
  };

  // First run: the browser sign-in.
  {
    Child client = Child::spawn(work, {KESTROVE_CLIENT_BINARY}, client_env, dir.path("client-1.log"));
    ASSERT_GT(client.pid, 0);
    ASSERT_TRUE(client.wait_for("Kestrove app started", kStartBound)) << slurp(client.out);
    click(display, *sign_in);
    ASSERT_TRUE(client.wait_for("received server welcome", kStepBound)) << slurp(client.out) << slurp(account.out);
    ASSERT_TRUE(client.wait_for("received persisted character state", kStepBound)) << slurp(client.out);
    ASSERT_TRUE(entered("e2e_entered_zone.png")) << "the world never showed: " << slurp(client.out);

    ASSERT_TRUE(watcher.welcomed()) << watcher.failure() << slurp(server.out);
    ASSERT_EQ(watcher.now(), spawn);
    click(display, goal_pixel);
    (void)test::wait_until("the player on the goal", [&] { return watcher.now() == goal; }, kStepBound, 100ms);
    ASSERT_EQ(watcher.now(), goal) << "the watcher saw the player on "
                                   << (watcher.now() ? std::to_string(watcher.now()->tile_x) + "," +
                                                           std::to_string(watcher.now()->tile_y)
                                                     : "no tile"s)
                                   << slurp(client.out);
    // The figure's walk ends a moment after the server's move.
    std::this_thread::sleep_for(1s);
    const std::optional<Picture> walked = capture(display, dir.path());
    ASSERT_TRUE(walked && keep(*walked, "e2e_walked.png"));

    // Beside the chest, a right-click on it and key 1 ("Open") spill its loot; a right-click on
    // the chest again, where a player clicks, and key 1 ("Take") pick up what it spilled.
    if (loot->tile_pixel) {
      click(display, *loot->tile_pixel);
      (void)test::wait_until("the player beside the chest", [&] { return watcher.now() == loot->tile; }, kStepBound, 100ms);
      ASSERT_EQ(watcher.now(), loot->tile) << slurp(client.out);
      std::this_thread::sleep_for(1s);
    }
    click(display, loot->chest_pixel, 3);
    press(display, "1");
    ASSERT_TRUE(client.wait_for("Its contents spill onto the ground.", kStepBound)) << slurp(client.out);
    std::this_thread::sleep_for(1s);
    const std::optional<Picture> spilled = capture(display, dir.path());
    ASSERT_TRUE(spilled && keep(*spilled, "e2e_loot_spilled.png"));
    // The drops come with a snapshot after the answer: a click before it offers the chest alone,
    // and is tried again once its answer has come.
    constexpr std::string_view kAnswer = "received server action result";
    bool taken = false;
    for (const auto until = Clock::now() + kStepBound; !taken && Clock::now() < until;) {
      const std::size_t answers = occurrences(slurp(client.out), kAnswer);
      click(display, loot->chest_pixel, 3);
      press(display, "1");
      (void)test::wait_until(
          "the answer to the chosen option", [&] { return occurrences(slurp(client.out), kAnswer) > answers; },
          kStepBound, 100ms);
      taken = slurp(client.out).find("Picked up ") != std::string::npos;
    }
    ASSERT_TRUE(taken) << slurp(client.out);
    const auto items = db->session().rows(
        "SELECT i.item_id FROM player_inventory i JOIN account_characters c ON c.player_id = i.player_id "
        "JOIN accounts a ON a.account_id = c.account_id WHERE a.email_normalized = 'player@example.test' "
        "AND i.item_id IN ('mistcap_mushroom', 'leather_cap')");
    EXPECT_EQ(items.size(), 1u);
    leave(client);
  }
  const std::string first_visits = slurp(visits);
  EXPECT_NE(first_visits.find("callback 200"), std::string::npos) << first_visits;
  const auto position = db->session().rows(
      "SELECT p.tile_x, p.tile_y FROM player_positions p JOIN account_characters c ON c.player_id = p.player_id "
      "JOIN accounts a ON a.account_id = c.account_id WHERE a.email_normalized = 'player@example.test'");
  ASSERT_EQ(position.size(), 1u);
  EXPECT_EQ(position[0][0].value_or(""), std::to_string(loot->tile.tile_x));
  EXPECT_EQ(position[0][1].value_or(""), std::to_string(loot->tile.tile_y));

  // Second run: the remembered session, without the browser.
  {
    Child client = Child::spawn(work, {KESTROVE_CLIENT_BINARY}, client_env, dir.path("client-2.log"));
    ASSERT_GT(client.pid, 0);
    ASSERT_TRUE(client.wait_for("Kestrove app started", kStartBound)) << slurp(client.out);
    // The start-up check of the stored session runs first; only then does the title offer
    // "Play", so the click is repeated until the connection starts.
    const auto play_deadline = Clock::now() + kStepBound;
    bool connected = false;
    while (!connected && Clock::now() < play_deadline) {
      click(display, *play);
      connected = client.wait_for("connected to Kestrove QUIC server", 3s);
    }
    ASSERT_TRUE(connected) << slurp(client.out);
    ASSERT_TRUE(client.wait_for("received server welcome", kStepBound)) << slurp(client.out);
    ASSERT_TRUE(entered("e2e_remembered_session.png")) << "the world never showed: " << slurp(client.out);
    // The player stands where they left.
    EXPECT_EQ(watcher.now(), loot->tile);
    leave(client);
  }
  EXPECT_EQ(slurp(visits), first_visits) << "the remembered session visited the browser";
}

// The ways a player leaves the world in the client program. Return to Title leaves at once and
// then ends the program with the title's Exit; closing the window and SIGTERM end it from the
// world. Every one drops the game connection.
enum class ProgramLeave { ReturnToTitleThenExit, CloseTheWindow, Sigterm };

// Each way, in each display mode, reaches the server as the player leaving ("QUIC client
// disconnected"), never as a connection that failed ("QUIC client connection ended"). The first
// run signs in through the browser, the later ones play the remembered session.
TEST(ConnectedPlay, EveryWayOfLeavingTheWorldInEveryDisplayModeIsALeaveOnTheServer) {
  Evening evening;
  ASSERT_NO_FATAL_FAILURE(evening.start());
  const std::string& display = evening.display;
  Child& server = *evening.server;
  Watcher& watcher = *evening.watcher;
  // A window manager on the test's own X server, which carries out the fullscreen modes' requests
  // (without one the window keeps its windowed place and size).
  std::vector<std::string> wm_env = inherited_environment();
  wm_env.push_back("DISPLAY=" + display);
  Child wm = Child::spawn(evening.dir.path(), {"openbox"}, wm_env, evening.dir.path("openbox.log"));
  ASSERT_GT(wm.pid, 0);
  // A window opened while openbox still starts up can be left unmapped, and the client waits for
  // its map without a bound: the client starts once openbox has taken the screen over.
  (void)test::wait_until(
      "openbox's take-over of the screen", [&] { return test::window_manager_ready(display) || !wm.running(); },
      test::kWindowManagerStartBound, 50ms);
  ASSERT_TRUE(test::window_manager_ready(display)) << "openbox did not start: " << slurp(evening.dir.path("openbox.log"));
  ASSERT_TRUE(test::wait_until("the watcher's welcome", [&] { return watcher.welcomed(); }, kStepBound, 100ms))
      << watcher.failure();

  struct Way {
    ProgramLeave how;
    const char* name;
  };
  const Way ways[] = {{ProgramLeave::ReturnToTitleThenExit, "return_to_title"},
                      {ProgramLeave::CloseTheWindow, "window_close"},
                      {ProgramLeave::Sigterm, "sigterm"}};
  bool remembered = false;
  int run_number = 0;
  for (const char* mode : {"windowed", "windowed_borderless", "fullscreen"}) {
    for (const Way& way : ways) {
      ++run_number;
      const std::string name = std::string(mode) + "_" + way.name;
      SCOPED_TRACE(name);
      evening.dir.write("config/kestrove-online/settings.toml",
                        "[display]\nmode = \"" + std::string(mode) + "\"\nwindow_width = " + std::to_string(kWidth) +
                            "\nwindow_height = " + std::to_string(kHeight) + "\n");
      Child client = Child::spawn(evening.work, {KESTROVE_CLIENT_BINARY}, evening.client_env,
                                  evening.dir.path("client-" + std::to_string(run_number) + ".log"));
      ASSERT_GT(client.pid, 0);
      // Openbox can still leave the new window's map unanswered until its next event: it is
      // nudged while the client waits for the map.
      const auto started_deadline = Clock::now() + kStartBound;
      bool started = false;
      while (!started && client.running() && Clock::now() < started_deadline) {
        started = client.wait_for("Kestrove app started", 2s);
        if (!started) test::nudge_window_manager(display);
      }
      ASSERT_TRUE(started) << slurp(client.out);
      // The menus are laid out for the window the mode gave, whatever its size.
      const auto window_size = [&]() -> std::pair<std::uint32_t, std::uint32_t> {
        const auto r = test::x_window_geometry(display, kWindowTitle);
        return r ? std::pair{r->width, r->height} : std::pair{kWidth, kHeight};
      };
      // Sign In the first time, then Play; a click the title did not take yet is repeated.
      const auto connect_deadline = Clock::now() + kStepBound;
      bool connected = false;
      while (!connected && Clock::now() < connect_deadline) {
        const auto [w, h] = window_size();
        const auto start = menu_button(hud::UiScreen::Title, remembered,
                                       remembered ? hud::MenuAction::Play : hud::MenuAction::SignIn, w, h);
        ASSERT_TRUE(start);
        click(display, *start);
        connected = client.wait_for("connected to Kestrove QUIC server", 3s);
      }
      if (!connected) {
        // What the title showed instead.
        if (const std::optional<Picture> title = capture(display, evening.dir.path())) keep(*title, "leave_" + name + "_title.png");
      }
      ASSERT_TRUE(connected) << "window " << window_size().first << "x" << window_size().second << ": " << slurp(client.out);
      ASSERT_TRUE(client.wait_for("received server welcome", kStepBound)) << slurp(client.out);
      remembered = true;
      // The world as the player sees it in this mode.
      const std::optional<Picture> world = wait_for_world(display, evening.dir.path());
      ASSERT_TRUE(world && keep(*world, "leave_" + name + ".png")) << "the world never showed: " << slurp(client.out);
      ASSERT_TRUE(test::wait_until("the player in the world", [&] { return watcher.now().has_value(); }, kStepBound, 100ms))
          << "the player never came into the world";

      const std::size_t left_before = occurrences(slurp(server.out), "QUIC client disconnected");
      switch (way.how) {
        case ProgramLeave::ReturnToTitleThenExit: {
          const auto [w, h] = window_size();
          const auto to_title = menu_button(hud::UiScreen::Paused, true, hud::MenuAction::ReturnToTitle, w, h);
          const auto exit = menu_button(hud::UiScreen::Title, true, hud::MenuAction::Exit, w, h);
          ASSERT_TRUE(to_title && exit);
          ASSERT_NO_FATAL_FAILURE(
              return_to_title_then_exit(display, evening.dir.path(), client, watcher, *world, *to_title, *exit));
          break;
        }
        case ProgramLeave::CloseTheWindow:
          ASSERT_TRUE(test::ask_window_to_close(display, kWindowTitle));
          break;
        case ProgramLeave::Sigterm:
          ASSERT_EQ(::kill(client.pid, SIGTERM), 0);
          break;
      }
      EXPECT_EQ(client.wait(kStepBound), 0) << slurp(client.out);
      (void)test::wait_until(
          "the server's leave line",
          [&] { return occurrences(slurp(server.out), "QUIC client disconnected") != left_before; }, kStepBound, 100ms);
      const std::string log = slurp(server.out);
      EXPECT_EQ(occurrences(log, "QUIC client disconnected"), left_before + 1) << log;
      ASSERT_EQ(occurrences(log, "QUIC client connection ended"), 0u) << log;
      EXPECT_TRUE(test::wait_until("the player out of the world", [&] { return !watcher.now(); }, kStepBound, 100ms))
          << "the player is still in the world";
    }
  }
}

// The server stops answering (SIGSTOP) until the client says the connection is interrupted, then
// answers again; later it stops for good (SIGTERM). The notice shows over the world each time, a
// click on the ground is answered as not sent, and once the server runs again the pause menu's
// "Reconnect to server" brings the player back into the world.
TEST(ConnectedPlay, AServerThatStopsAnsweringOrGoesAwayIsShownAndReconnectBringsThePlayerBack) {
  Evening evening;
  ASSERT_NO_FATAL_FAILURE(evening.start());
  const test::TempDir& dir = evening.dir;
  const std::string& display = evening.display;
  auto z = zone::ZoneDefinition::load_by_id(runtime_config::ServerRuntimeSettings{}.default_zone);
  ASSERT_TRUE(z) << z.error().chain();
  const auto walk = walk_goal(*z, hud::ConnectionNotice::Lost);
  const auto notice = connection_notice_spot(*z);
  const auto sign_in = menu_button(hud::UiScreen::Title, false, hud::MenuAction::SignIn);
  const auto reconnect = menu_button(hud::UiScreen::Paused, true, hud::MenuAction::Reconnect);
  ASSERT_TRUE(walk && notice && sign_in && reconnect);

  Child client = Child::spawn(evening.work, {KESTROVE_CLIENT_BINARY}, evening.client_env, dir.path("client.log"));
  ASSERT_GT(client.pid, 0);
  ASSERT_TRUE(client.wait_for("Kestrove app started", kStartBound)) << slurp(client.out);
  click(display, *sign_in);
  ASSERT_TRUE(client.wait_for("received server welcome", kStepBound)) << slurp(client.out);
  const std::optional<Picture> world = wait_for_world(display, dir.path());
  ASSERT_TRUE(world) << "the world never showed: " << slurp(client.out);

  // A server that stops answering.
  Child& server = *evening.server;
  ASSERT_EQ(::kill(-server.pid, SIGSTOP), 0);
  const bool interrupted = client.wait_for("the connection is interrupted", kStepBound);
  const std::optional<Picture> interrupted_picture =
      interrupted ? wait_for_change(display, dir.path(), *world, notice->centre, notice->half_size, kStepBound) : std::nullopt;
  ASSERT_EQ(::kill(-server.pid, SIGCONT), 0);
  ASSERT_TRUE(interrupted) << slurp(client.out);
  ASSERT_TRUE(interrupted_picture && keep(*interrupted_picture, "e2e_connection_interrupted.png"))
      << "no notice over the world";
  ASSERT_TRUE(client.wait_for("world snapshots arrive again", kStepBound)) << slurp(client.out);
  ASSERT_TRUE(wait_for_change(display, dir.path(), *interrupted_picture, notice->centre, notice->half_size, kStepBound))
      << "the notice stayed: " << slurp(client.out);

  // A server that goes away: the world stays, with the notice over it.
  ASSERT_EQ(::kill(server.pid, SIGTERM), 0);
  EXPECT_EQ(server.wait(kStepBound), 0) << slurp(server.out);
  ASSERT_TRUE(client.wait_for("disconnected from Kestrove QUIC server", kStepBound)) << slurp(client.out);
  const std::optional<Picture> lost = wait_for_change(display, dir.path(), *world, notice->centre, notice->half_size, kStepBound);
  ASSERT_TRUE(lost) << "no notice over the world";
  // A walk is answered as not sent.
  click(display, walk->second);
  ASSERT_TRUE(client.wait_for("could not send the move request", kStepBound)) << slurp(client.out);
  // Its chat line is drawn before the picture is taken.
  std::this_thread::sleep_for(1s);
  const std::optional<Picture> lost_after_walk = capture(display, dir.path());
  ASSERT_TRUE(lost_after_walk && keep(*lost_after_walk, "e2e_connection_lost.png"));
  EXPECT_TRUE(client.running()) << slurp(client.out);

  // The server runs again, and Reconnect brings the player back.
  evening.server.reset();
  std::vector<std::string> server_env = inherited_environment();
  server_env.push_back("KESTROVE_DATABASE_URL=" + evening.db->url());
  server_env.push_back("KESTROVE_QUIC_CERT=" + testing::TestPki::shared().server_pem);
  server_env.push_back("KESTROVE_QUIC_KEY=" + testing::TestPki::shared().server_key);
  evening.server.emplace(Child::spawn(dir.path("server"), {KESTROVE_LOOPBACK_SERVER, evening.game.to_string()},
                                      server_env, dir.path("server-2.log")));
  ASSERT_TRUE(evening.server->wait_for("Kestrove QUIC server listening", kStartBound)) << slurp(evening.server->out);
  press(display, "Escape");
  ASSERT_TRUE(wait_for_change(display, dir.path(), *lost_after_walk, *reconnect, 6, kStepBound)) << "no pause menu";
  click(display, *reconnect);
  ASSERT_TRUE(test::wait_until("the welcome of the new connection",
                               [&] { return occurrences(slurp(client.out), "received server welcome") == 2; }))
      << slurp(client.out);
  const std::optional<Picture> back = wait_for_world(display, dir.path());
  ASSERT_TRUE(back && keep(*back, "e2e_reconnected.png")) << "the world never showed again: " << slurp(client.out);
  EXPECT_GT(back->difference(*lost_after_walk, notice->centre, notice->half_size), kChanged) << "the notice stayed after reconnecting";

  ASSERT_EQ(::kill(client.pid, SIGTERM), 0);
  EXPECT_EQ(client.wait(kStepBound), 0) << slurp(client.out);
  EXPECT_EQ(slurp(client.out).find("Validation"), std::string::npos) << slurp(client.out);
}

}  // namespace
}  // namespace kestrove
