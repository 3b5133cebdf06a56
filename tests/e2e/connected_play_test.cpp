// One player's whole evening on one machine, with every part real (scripts/with-services): the
// kestrove-server program on a throwaway database, the development account service writing the
// ticket row, the fake browser the client's opener runs, and kestrove-client as a child on an X
// server of its own with lavapipe and the validation layer, driven by real X input (xdotool).
//
// First run: "Sign In" → the browser visit → the zone after entry (screenshot) → a click on a
// ground tile, which a bot on the same server sees the player reach → Escape → "Return to Title"
// → "Exit" with status 0; the database holds the new position. Second run: "Play" signs in
// through the remembered session, with no browser visit, and the player stands where they left.
//
// Every click position comes from the client's own layout and camera code, never from a guess.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <stb_image_write.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/hud/screens.hpp"
#include "client/math/math.hpp"
#include "client/math/orbit_camera.hpp"
#include "net/trust/test_support.hpp"
#include "platform/quic/quic.hpp"
#include "server/test_database.hpp"
#include "support/account_rows.hpp"
#include "support/bots/bot.hpp"
#include "support/private_x_server.hpp"
#include "support/temp_dir.hpp"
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
// How far from the spawn tile, along +x, the clicked ground tile lies: close enough to stay in
// the first view, far enough that reaching it is a walk of several steps.
constexpr std::uint32_t kWalkTiles = 3;
const std::string kWindowTitle = "Kestrove Online";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A child process with its output in files; killed and reaped when dropped.
struct Child {
  pid_t pid = -1;
  std::string out;

  static Child spawn(const std::string& cwd, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& out_path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Child c;
    c.out = out_path;
    if (posix_spawnp(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) c.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return c;
  }

  bool running() {
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
  }

  // Waits until the output holds `text`; false when the child ends or the bound passes first.
  bool wait_for(std::string_view text, std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
      if (slurp(out).find(text) != std::string::npos) return true;
      if (!running()) return slurp(out).find(text) != std::string::npos;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The exit status, or -1 when it did not end within the bound (it is killed then).
  int wait(std::chrono::seconds bound) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(50ms);
    }
    stop();
    return -1;
  }

  void stop() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + 20s;
    int status = 0;
    while (Clock::now() < deadline && ::waitpid(pid, &status, WNOHANG) == 0) std::this_thread::sleep_for(50ms);
    if (::waitpid(pid, &status, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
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
void click(const std::string& display, std::pair<int, int> at) {
  ASSERT_EQ(run("DISPLAY=" + display + " xdotool search --sync --name '" + kWindowTitle +
                "' mousemove --window %1 " + std::to_string(at.first) + " " +
                std::to_string(at.second) + " sleep 0.2 click 1 >/dev/null 2>&1"),
            0);
}
void press(const std::string& display, const std::string& key) {
  ASSERT_EQ(run("DISPLAY=" + display + " xdotool search --sync --name '" + kWindowTitle +
                "' mousemove --window %1 4 4 sleep 0.1 key " + key + " >/dev/null 2>&1"),
            0);
}

// The centre of the menu button with this action, as the client composes that menu for its
// window: the same composition the client hit-tests clicks against.
std::optional<std::pair<int, int>> menu_button(hud::UiScreen screen, bool remembered, hud::MenuAction action) {
  hud::UiState ui;
  ui.screen = screen;
  ui.remembered_sign_in = remembered;
  int w = 0, h = 0, n = 0;
  if (stbi_info((std::string(KESTROVE_SOURCE_DIR) + "/assets/menu-title.png").c_str(), &w, &h, &n) == 0) return {};
  ui.title_size = {static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
  const std::optional<hud::HudLayout> layout = ui.screen_layout(kWidth, kHeight);
  if (!layout) return {};
  for (const hud::HudElement& e : layout->elements()) {
    const auto* button = std::get_if<hud::elements::TextButton>(&e);
    if (button == nullptr) continue;
    const int x = static_cast<int>(button->rect.x + button->rect.width / 2);
    const int y = static_cast<int>(button->rect.y + button->rect.height / 2);
    if (layout->action_at(x, y, kWidth, kHeight) == hud::HudAction::menu(action)) return std::pair{x, y};
  }
  return {};
}

// The window pixel a ground tile's centre lands on in the first view after entry: the orbit
// camera as it starts, around the player standing on the spawn tile. The tile the client's own
// cursor pick gives there must be that tile.
std::pair<int, int> ground_tile_pixel(const zone::ZoneDefinition& z, zone::TilePosition tile) {
  const math::Vec3 target = math::spawn_target(z);
  const auto centre = z.tile_center(tile);
  const auto frame = math::make_world_camera_frame(math::OrbitCamera{}, kWidth, kHeight, target, 100.0f);
  const auto ndc = math::transform_point(frame.view_projection, {centre[0], 0.0f, centre[2]});
  EXPECT_TRUE(ndc);
  if (!ndc) return {0, 0};
  const std::pair<int, int> px{static_cast<int>(((*ndc)[0] * 0.5f + 0.5f) * kWidth),
                               static_cast<int>(((*ndc)[1] * 0.5f + 0.5f) * kHeight)};
  const auto picked = math::OrbitCamera{}.tile_at_cursor(z, px.first + 0.5, px.second + 0.5, kWidth, kHeight, target);
  EXPECT_TRUE(picked && *picked == tile) << "the cursor pick at " << px.first << "," << px.second
                                         << " is not the tile that projects there";
  return px;
}

// The client window as a PNG below the build folder's test artefacts, through xwd.
bool screenshot(const std::string& display, const std::string& scratch, const std::string& name) {
  const std::string xwd = scratch + "/shot.xwd";
  if (run("xwd -display " + display + " -silent -name '" + kWindowTitle + "' -out '" + xwd + "' 2>/dev/null") != 0)
    return false;
  const std::string bytes = slurp(xwd);
  auto be32 = [&](std::size_t off) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + off;
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
  };
  if (bytes.size() < 100 || be32(44) != 32) return false;
  const std::uint32_t header = be32(0), width = be32(16), height = be32(20), order = be32(28), line = be32(48);
  const std::size_t data = std::size_t{header} + std::size_t{be32(76)} * 12;
  if (bytes.size() < data + std::size_t{line} * height) return false;
  std::vector<std::uint8_t> rgb;
  rgb.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + data + std::size_t{y} * line + x * 4;
      // 24-bit TrueColor in 32-bit pixels: blue in the low byte.
      const std::uint8_t b = order == 0 ? p[0] : p[3], g = order == 0 ? p[1] : p[2], r = order == 0 ? p[2] : p[1];
      rgb.insert(rgb.end(), {r, g, b});
    }
  }
  const std::string path = std::string(KESTROVE_TEST_ARTIFACT_DIR) + "/" + name;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return stbi_write_png(path.c_str(), static_cast<int>(width), static_cast<int>(height), 3, rgb.data(),
                        static_cast<int>(width) * 3) != 0;
}

// A second player on the same server, watching the world snapshots for the first player's tile.
class Watcher {
 public:
  Watcher(std::string ca_pem, protocol::GameTicket ticket, std::string name)
      : thread_([this, ca = std::move(ca_pem), ticket, name = std::move(name)] { run(ca, ticket, name); }) {}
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

 private:
  void run(const std::string& ca, protocol::GameTicket ticket, const std::string& name) {
    auto rt = test::make_runtime();
    // The bot's own tasks hold on to its connection: the watcher lives as a task of the runtime
    // and goes with it, as the fleet's bots do.
    rt->spawn(watch(this, rt.get(), ca, ticket, name));
    rt->block_on([](Watcher* self) -> runtime::Task<void> {
      while (!self->stop_) co_await runtime::sleep_for(100ms);
    }(this));
  }

  // Parameters by value: the coroutine frame holds them, not a lambda that is gone.
  static runtime::Task<void> watch(Watcher* self, runtime::Runtime* rt, std::string ca, protocol::GameTicket ticket,
                                   std::string name) {
      quic::RootStore roots;
      (void)roots.add_pem(ca);
      auto config = quic::ClientConfig::create(roots);
      if (!config) co_return;
      auto endpoint = quic::ClientEndpoint::bind(*rt, *config, quic::SocketAddress::ipv4(127, 0, 0, 1, 0));
      if (!endpoint) co_return;
      auto bot = co_await bots::BotConnection::connect(*endpoint, quic::SocketAddress::ipv4_loopback(protocol::GAME_SERVER_PORT));
      if (!bot) co_return;
      if (!co_await (*bot)->send(protocol::ClientControlMessage::Hello{protocol::PROTOCOL_VERSION, ticket})) co_return;
      if (!co_await (*bot)->expect<protocol::ServerControlMessage::Welcome>(kStepBound)) co_return;
      self->welcomed_ = true;
      std::uint32_t sequence = 0;
      while (!self->stop_) {
        (void)(*bot)->send_input(++sequence);
        auto snapshot = co_await (*bot)->next_snapshot(100ms);
        if (!snapshot) continue;
        std::lock_guard lock(self->mutex_);
        for (const auto& e : snapshot->entities) {
          if (e.kind == protocol::WorldEntityKind::Player && e.display_name == name) {
            if (e.tile_x >= 0 && e.tile_y >= 0) {
              self->seen_.push_back(zone::TilePosition{static_cast<std::uint32_t>(e.tile_x), static_cast<std::uint32_t>(e.tile_y)});
            }
          }
        }
      }
      (*bot)->close();
  }

  std::atomic<bool> stop_{false};
  std::atomic<bool> welcomed_{false};
  mutable std::mutex mutex_;
  std::vector<zone::TilePosition> seen_;
  std::thread thread_;
};

TEST(ConnectedPlay, SignInWalkPauseReturnExitThenPlayTheRememberedSession) {
  auto db = test::TestDatabase::create();
  ASSERT_TRUE(db) << "needs the database of scripts/with-services";
  const char* display_env = ::getenv("DISPLAY");
  ASSERT_TRUE(display_env != nullptr && *display_env != '\0') << "needs the display of scripts/with-services";
  std::optional<test::PrivateXServer> x = test::PrivateXServer::start("1024x576x24");
  ASSERT_TRUE(x) << "Xvfb did not start";

  test::TempDir dir;
  const auto& pki = testing::TestPki::shared();
  // The PKI's files: the CA, and the server's certificate for 127.0.0.1 with its key.
  const std::string ca = pki.ca_pem;
  const std::string cert = pki.server_pem;
  const std::string key = pki.server_key;

  // The server program, as an operator runs it.
  // Its folder holds only the assets it loads the zone from.
  dir.mkdir("server");
  std::filesystem::create_symlink(std::filesystem::path(KESTROVE_SOURCE_DIR) / "assets", dir.root() / "server/assets");
  std::vector<std::string> server_env = inherited_environment();
  server_env.push_back("KESTROVE_DATABASE_URL=" + db->url());
  server_env.push_back("KESTROVE_QUIC_CERT=" + cert);
  server_env.push_back("KESTROVE_QUIC_KEY=" + key);
  Child server = Child::spawn(dir.path("server"), {KESTROVE_SERVER_BINARY}, server_env, dir.path("server.log"));
  ASSERT_GT(server.pid, 0);
  ASSERT_TRUE(server.wait_for("Kestrove QUIC server listening", kStartBound)) << slurp(server.out);

  // The development account service in database mode: its sign-ins write the ticket row.
  std::vector<std::string> account_env = inherited_environment();
  account_env.push_back("KESTROVE_FAKE_ACCOUNT_DATABASE_URL=" + db->url());
  Child account = Child::spawn(dir.path(), {"python3", std::string(KESTROVE_SOURCE_DIR) + "/tools/fake_account_service.py",
                                            "--cert", cert, "--key", key},
                               account_env, dir.path("account.log"));
  ASSERT_GT(account.pid, 0);
  std::string port;
  const auto port_deadline = Clock::now() + kStartBound;
  while (Clock::now() < port_deadline && port.empty()) {
    const std::string out = slurp(account.out);
    if (const auto nl = out.find('\n'); nl != std::string::npos) port = out.substr(0, nl);
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(port.empty()) << slurp(account.out);

  // The watcher signs in with a ticket of its own.
  const test::AccountRow watcher_account = test::AccountRow::named("Watcher_Two");
  db->session().exec(watcher_account.insert_sql());
  const test::IssuedTicket watcher_ticket = test::issue_ticket(watcher_account.account_id);
  db->session().exec(watcher_ticket.insert_sql);
  Watcher watcher(slurp(ca), watcher_ticket.ticket(), "Player_One");

  // The client's folder: the assets, its settings, the fake browser as its opener.
  const std::string work = dir.path("client");
  dir.mkdir("client");
  std::filesystem::create_symlink(std::filesystem::path(KESTROVE_SOURCE_DIR) / "assets", dir.root() / "client/assets");
  dir.write("config/kestrove-online/settings.toml", "[display]\nmode = \"windowed\"\nwindow_width = " +
                                                        std::to_string(kWidth) + "\nwindow_height = " +
                                                        std::to_string(kHeight) + "\n");
  dir.mkdir("bin");
  std::filesystem::create_symlink(std::filesystem::path(KESTROVE_SOURCE_DIR) / "tools/fake_browser.py",
                                  dir.root() / "bin/xdg-open");
  const std::string visits = dir.path("browser-visits.txt");
  std::vector<std::string> client_env;
  for (std::string& v : inherited_environment()) {
    client_env.push_back(v.starts_with("PATH=") ? "PATH=" + dir.path("bin") + ":" + v.substr(5) : std::move(v));
  }
  for (std::string v : {"DISPLAY=" + x->display(), "XDG_CONFIG_HOME=" + dir.path("config"), "SDL_VIDEODRIVER=x11"s,
                        "SDL_AUDIODRIVER=dummy"s, "NO_COLOR=1"s, "KESTROVE_AUTH_URL=https://127.0.0.1:" + port,
                        "KESTROVE_AUTH_CA=" + ca, "KESTROVE_QUIC_CA=" + ca, "KESTROVE_SERVER_ADDR=127.0.0.1:4455"s,
                        "KESTROVE_FAKE_BROWSER_CA=" + ca, "KESTROVE_FAKE_BROWSER_BACKGROUND=1"s,
                        "KESTROVE_FAKE_BROWSER_REPORT=" + visits}) {
    client_env.push_back(std::move(v));
  }

  auto z = zone::ZoneDefinition::load_by_id("mistwood_start");
  ASSERT_TRUE(z) << z.error().chain();
  const zone::TilePosition spawn = z->spawn;
  const zone::TilePosition goal{spawn.tile_x + kWalkTiles, spawn.tile_y};
  ASSERT_TRUE(z->is_walkable(goal));
  const auto sign_in = menu_button(hud::UiScreen::Title, false, hud::MenuAction::SignIn);
  const auto play = menu_button(hud::UiScreen::Title, true, hud::MenuAction::Play);
  const auto to_title = menu_button(hud::UiScreen::Paused, true, hud::MenuAction::ReturnToTitle);
  const auto exit_remembered = menu_button(hud::UiScreen::Title, true, hud::MenuAction::Exit);
  ASSERT_TRUE(sign_in && play && to_title && exit_remembered);
  const auto goal_pixel = ground_tile_pixel(*z, goal);

  // First run: the browser sign-in.
  {
    Child client = Child::spawn(work, {KESTROVE_CLIENT_BINARY}, client_env, dir.path("client-1.log"));
    ASSERT_GT(client.pid, 0);
    ASSERT_TRUE(client.wait_for("Kestrove app started", kStartBound)) << slurp(client.out);
    click(x->display(), *sign_in);
    ASSERT_TRUE(client.wait_for("received server welcome", kStepBound)) << slurp(client.out) << slurp(account.out);
    ASSERT_TRUE(client.wait_for("received persisted character state", kStepBound)) << slurp(client.out);
    // Entry comes no earlier than 2 s after the connecting picture: give it that and a frame.
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(screenshot(x->display(), dir.path(), "e2e_entered_zone.png"));

    ASSERT_TRUE(watcher.welcomed()) << slurp(server.out);
    click(x->display(), goal_pixel);
    const auto deadline = Clock::now() + kStepBound;
    while (Clock::now() < deadline && !watcher.saw(goal)) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(watcher.saw(goal)) << "the watcher never saw the player on " << goal.tile_x << "," << goal.tile_y;
    ASSERT_TRUE(screenshot(x->display(), dir.path(), "e2e_walked.png"));

    press(x->display(), "Escape");
    std::this_thread::sleep_for(1s);
    click(x->display(), *to_title);
    std::this_thread::sleep_for(1s);
    click(x->display(), *exit_remembered);
    EXPECT_EQ(client.wait(kStepBound), 0) << slurp(client.out);
    EXPECT_EQ(slurp(client.out).find("Validation"), std::string::npos) << slurp(client.out);
  }
  const std::string first_visits = slurp(visits);
  EXPECT_NE(first_visits.find("callback 200"), std::string::npos) << first_visits;
  const auto position = db->session().rows(
      "SELECT p.tile_x, p.tile_y FROM player_positions p JOIN account_characters c ON c.player_id = p.player_id "
      "JOIN accounts a ON a.account_id = c.account_id WHERE a.email_normalized = 'player@example.test'");
  ASSERT_EQ(position.size(), 1u);
  EXPECT_EQ(position[0][0].value_or(""), std::to_string(goal.tile_x));
  EXPECT_EQ(position[0][1].value_or(""), std::to_string(goal.tile_y));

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
      click(x->display(), *play);
      connected = client.wait_for("connected to Kestrove QUIC server", 3s);
    }
    ASSERT_TRUE(connected) << slurp(client.out);
    ASSERT_TRUE(client.wait_for("received server welcome", kStepBound)) << slurp(client.out);
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(screenshot(x->display(), dir.path(), "e2e_remembered_session.png"));
    ASSERT_TRUE(watcher.saw(goal));
    press(x->display(), "Escape");
    std::this_thread::sleep_for(1s);
    click(x->display(), *to_title);
    std::this_thread::sleep_for(1s);
    click(x->display(), *exit_remembered);
    EXPECT_EQ(client.wait(kStepBound), 0) << slurp(client.out);
  }
  EXPECT_EQ(slurp(visits), first_visits) << "the remembered session visited the browser";
}

}  // namespace
}  // namespace kestrove
