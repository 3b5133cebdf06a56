/*
 * Lets a test or benchmark run KestroveApp without a display, a network or a sound device.
 * AppHarness builds the fakes, hands their ownership to the app and keeps raw pointers; a window
 * and a renderer exist once start() has made the app ask FakePlatform for them. A test sets the
 * fields that decide what a fake answers, sends events through the harness, then reads the
 * recorded calls. Workers and connections write to shared records, which stay readable after the
 * app has destroyed them. The journal is held by reference, so it has to outlive the fakes that
 * write to it.
 */
#pragma once
// Fakes of the application's ports and a harness that builds KestroveApp over them. The fake
// renderer keeps a real hud::UiState, so screens, menus and their hit tests are the real ones;
// the world (tiles, camera, hover) answers from fields the test sets. Every fake writes what it
// was asked to do into one shared journal, so a test can check the order of calls across ports.
// Used by the tests and the benchmark alike (no test framework in here).

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <deque>
#include <mutex>
#include <cmath>
#include <stdexcept>

#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/app/app.hpp"
#include "client/hud/hud_layout.hpp"
#include "client/hud/screens.hpp"
#include "config/settings/settings.hpp"
#include "support/temp_dir.hpp"
#include "world/building/house_budget.hpp"

// Readable failures: sizes, places and display settings as a player would name them.
namespace kestrove::window {
inline void PrintTo(const InnerSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }
inline void PrintTo(const Position& p, std::ostream* os) { *os << "(" << p.x << ", " << p.y << ")"; }
}  // namespace kestrove::window
namespace kestrove::settings {
inline void PrintTo(const DisplaySettings& d, std::ostream* os) {
  // The mode's numeric value is the index, so the names have to follow the order of the
  // DisplayMode enumerators, and a new mode needs a name here.
  constexpr const char* kNames[] = {"windowed", "windowed_borderless", "fullscreen"};
  *os << kNames[static_cast<int>(d.mode)] << " " << d.window_width << "x" << d.window_height;
}
}  // namespace kestrove::settings

namespace kestrove::app::testing {

using Journal = std::vector<std::string>;

inline bool journal_has(const Journal& j, std::string_view entry) {
  return std::find(j.begin(), j.end(), entry) != j.end();
}
// Position of the first entry starting with `prefix`, or -1.
inline int journal_index(const Journal& j, std::string_view prefix) {
  // The first match counts, so a repeated entry reports its earliest place. Since -1 is less than
  // any real index, a test that compares two positions should also check that the earlier entry
  // was found.
  for (std::size_t i = 0; i < j.size(); ++i) {
    if (j[i].starts_with(prefix)) return static_cast<int>(i);
  }
  return -1;
}

// The error whose chain is `text`: phrases separated by ": ", outermost first. A fake's failure
// given as "install zone: no such model" fails the way a real port's does, with a cause under
// its own phrase.
inline Error chained(std::string_view text) {
  std::vector<std::string_view> phrases;
  // For "install zone: no such model" the separator is found at 12, "install zone" is stored and
  // the search goes on at 14; no further separator is found, so the rest is stored and the loop
  // ends. Empty text still yields one empty phrase, which keeps back() valid below.
  for (std::size_t at = 0;;) {
    const std::size_t next = text.find(": ", at);
    phrases.push_back(text.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + 2;
  }
  Error error{std::string(phrases.back())};
  // The innermost phrase is already the root error. The index is lowered before the body runs, so
  // three phrases start at 2 and visit 1 and 0, adding the outermost context last; a single phrase
  // adds none.
  for (std::size_t i = phrases.size() - 1; i-- > 0;) error.add_context(std::string(phrases[i]));
  return error;
}

// Time stands still until the test changes t, so deadlines can be checked exactly. It starts an
// hour after a default Instant, which therefore lies in the past.
class FakeClock final : public Clock {
 public:
  Instant now() const override { return t; }
  Instant t = Instant{} + std::chrono::hours(1);
};

// Neither call has an effect beyond its field: exit() does not stop anything and wait_until()
// returns at once. The last deadline stays until it is overwritten, so a test that expects none
// must clear it first.
class FakeLoop final : public LoopControl {
 public:
  void exit() override { exited = true; }
  void wait_until(Instant d) override { deadline = d; }
  bool exited = false;
  std::optional<Instant> deadline;
};

// The setters write the fields that the getters return, but no event follows. After
// request_inner_size the new size is visible at once, while a resize event has to be sent by the
// test.
class FakeWindow final : public WindowPort {
 public:
  FakeWindow(Journal& journal, window::InnerSize s) : journal_(journal), size(s) {}
  // Ownership is shared, so the entry marks the moment the last owner let go, and its place
  // relative to "renderer released" shows the order of teardown.
  ~FakeWindow() override { journal_.push_back("window released"); }

  window::WindowId id() const override { return kId; }
  window::InnerSize inner_size() const override { return size; }
  std::optional<window::Position> outer_position() const override { return position; }
  void request_redraw() override { ++redraws; }
  void set_text_input(bool enabled) override { text_input = enabled; }
  std::optional<window::Monitor> current_monitor() const override { return monitor; }
  window::FullscreenState fullscreen_state() const override { return fullscreen; }
  void leave_fullscreen(bool d) override {
    fullscreen = {};
    decorated = d;
  }
  void enter_borderless_fullscreen(const window::Monitor&) override { fullscreen = {window::FullscreenKind::Borderless, {}}; }
  bool enter_exclusive_fullscreen(const window::VideoMode& m) override {
    fullscreen = {window::FullscreenKind::Exclusive, m};
    return true;
  }
  void set_decorations(bool d) override { decorated = d; }
  void unmaximize() override {}
  void set_outer_position(window::Position p) override { position = p; }
  void request_inner_size(window::InnerSize s) override { size = s; }

  static constexpr window::WindowId kId = 7;
  Journal& journal_;
  window::InnerSize size;
  std::optional<window::Position> position = window::Position{40, 30};
  std::optional<window::Monitor> monitor = window::Monitor{0, 2560, 1440, {}};
  window::FullscreenState fullscreen;
  bool decorated = true;
  bool text_input = true;
  int redraws = 0;
};

class FakeRenderer final : public RendererPort {
 public:
  explicit FakeRenderer(Journal& journal) : journal_(journal) {}
  ~FakeRenderer() override { journal_.push_back("renderer released"); }

  Status draw(WindowPort& w) override {
    // Counts attempts, failed ones included, while presented counts draws that reach the screen.
    // Three draws, of which the first fails and the last runs with presents off, leave frames at 3
    // and presented at 1.
    ++frames;
    if (frame_error) return fail(*frame_error);
    last_frame_size = w.inner_size();
    if (presents) ++presented;
    return ok();
  }
  std::uint64_t frames_presented() const override { return presented; }
  void set_swapchain_needs_rebuild(bool v) override { swapchain_rebuild = v; }

  // The house budget, as the renderer applies it.
  Status install_zone(zone::ZoneDefinition zone, std::uint32_t x, std::uint32_t y) override {
    // The prepared failure comes first and the fields are written last, so a refused zone leaves
    // the previously installed one in place.
    if (install_error) return fail(chained(*install_error));
    KS_CHECK(building::check_house_budget(zone.id, zone.buildings));
    installed_zone = zone.id;
    installed_tile = zone::TilePosition{x, y};
    return ok();
  }
  Status replace_server_zone(zone::ZoneDefinition zone) override {
    if (replace_error) return fail(chained(*replace_error));
    KS_CHECK(building::check_house_budget(zone.id, zone.buildings));
    installed_zone = zone.id;
    ++replacements;
    return ok();
  }
  Status apply_server_zone_edit(const zone::ZoneEdit&) override {
    if (edit_error) return fail(chained(*edit_error));
    ++edits_applied;
    return ok();
  }
  bool update_world_entities(std::vector<protocol::EntitySnapshot> entities, const Uuid& player) override {
    // The size is read before the list is moved away in the next step. A benchmark can turn this
    // log off, so that it does not grow with each update.
    if (log_entity_updates) entity_updates.push_back({entities.size(), player});
    last_entities = std::move(entities);  // kept, so that a benchmark can refill it without allocating
    return entities_change;
  }
  // Every report is recorded, repeats included, and the answer is false, so the location alone
  // never counts as a visible change here.
  bool update_player_location(std::uint32_t x, std::uint32_t y) override {
    player_locations.push_back(zone::TilePosition{x, y});
    return false;
  }
  bool player_is_moving() const override { return moving; }
  bool advance_player_animation() override { return animating; }
  void set_world_time_seconds(std::optional<double> seconds) override { world_time = seconds; }
  bool set_move_target(std::optional<zone::TilePosition> tile) override {
    // Reports a change only when the target differs, so clearing an empty target or setting the
    // same tile twice returns false.
    if (tile == move_target) return false;
    move_target = tile;
    return true;
  }

  std::optional<zone::TilePosition> tile_at_cursor(CursorPosition, window::InnerSize) override {
    // There is no tile outside the world screen or before a zone was installed. Past that check
    // the cursor is ignored and the tile the test chose is returned.
    if (ui_state.screen != hud::UiScreen::InWorld || !installed_zone) return std::nullopt;
    return ground_tile;
  }
  bool update_hovered_tile(CursorPosition c, window::InnerSize) override {
    ++tile_hover_updates;
    return set_hover(hovered_tile_at, c);
  }
  bool update_hovered_world_entity(CursorPosition c, window::InnerSize) override {
    ++entity_hover_updates;
    return set_hover(hovered_entity_at, c);
  }
  bool clear_world_hover() override {
    const bool had = hovered_tile_at || hovered_entity_at;
    hovered_tile_at.reset();
    hovered_entity_at.reset();
    return had;
  }
  bool zoom_camera(float lines) override {
    if (ui_state.screen != hud::UiScreen::InWorld || lines == 0.0f || !std::isfinite(lines)) return false;
    zooms.push_back(lines);
    return true;
  }
  bool rotate_camera(double dx, double dy) override {
    if (ui_state.screen != hud::UiScreen::InWorld) return false;
    rotations.push_back({dx, dy});
    return true;
  }

  void show_menu() override { ui_state.show_menu(hooks); }
  void show_menu_with_status(std::string text) override { ui_state.show_menu_with_status(std::move(text), hooks); }
  void show_connection_failed() override { ui_state.show_connection_failed(hooks); }
  void show_connecting() override { ui_state.show_connecting(hooks); }
  void show_connecting_with_status(std::string text) override {
    ui_state.show_connecting_with_status(std::move(text), hooks);
  }
  void start_game() override { ui_state.start_game(hooks); }
  bool toggle_pause() override { return ui_state.toggle_pause(hooks); }
  bool close_settings_dropdown() override { return ui_state.close_settings_dropdown(); }
  bool apply_menu_navigation(hud::MenuAction action) override { return ui_state.apply_menu_navigation(action, hooks); }

  // Menus are composed once per screen and size, as a frame keeps them.
  std::shared_ptr<const hud::HudLayout> ui_layout(window::InnerSize size) override {
    // In the world the layout is whatever the test supplied, which may be null, and the connecting
    // screen has none. Callers therefore check the result before use.
    if (ui_state.screen == hud::UiScreen::InWorld) return in_world_layout;
    if (ui_state.screen == hud::UiScreen::Connecting) return nullptr;
    // The screen and the size are the whole cache key, so a menu whose contents change while both
    // stay the same keeps its earlier layout until cached_menu is reset.
    if (!cached_menu || cached_screen != ui_state.screen || cached_size != size) {
      cached_menu = ui_state.ui_layout(size.width, size.height, hooks);
      cached_screen = ui_state.screen;
      cached_size = size;
    }
    return cached_menu;
  }
  hud::OptionalAction menu_hover_action_at(CursorPosition c, window::InnerSize size) override {
    const auto layout = ui_layout(size);
    return layout ? layout->control_at(c.x, c.y, size.width, size.height) : std::nullopt;
  }
  bool set_hovered_menu_button(hud::OptionalAction control) override { return ui_state.set_hovered_menu_button(control); }
  bool set_pressed_menu_button(hud::OptionalAction control) override { return ui_state.set_pressed_menu_button(control); }
  bool cursor_over_hud(CursorPosition c, window::InnerSize size) override {
    return ui_state.screen == hud::UiScreen::InWorld && in_world_layout &&
           in_world_layout->contains(c.x, c.y, size.width, size.height);
  }
  HudScroll scroll_hud_at(CursorPosition c, window::InnerSize size, float) override {
    if (!cursor_over_hud(c, size)) return HudScroll::NotOverHud;
    return hud_scroll_result;
  }
  bool drag_menu_slider(const hud::HudAction& control, CursorPosition c, window::InnerSize size) override {
    const auto layout = ui_layout(size);
    if (!layout) return false;
    const auto value = layout->slider_value_at(control, c.x, size.width, size.height);
    if (!value) return false;
    ++drags;
    if (control.is_music_volume()) {
      // A slider value of 0.456 gives 45.6 and rounds to 46. A further drag to 0.462 also gives
      // 46, so it returns false although drags has risen. Other sliders report a change each time
      // and store nothing.
      const auto percent = static_cast<std::uint8_t>(std::lround(*value * 100.0f));
      if (percent == ui_state.music_volume) return false;
      ui_state.music_volume = percent;
    }
    return true;
  }

  bool chat_focused() const override { return ui_state.hud.chat_focused; }
  bool set_chat_focused(bool focused) override { return ui_state.set_chat_focused(focused); }
  bool context_menu_open() const override { return ui_state.context_menu.has_value(); }
  bool open_entity_menu(CursorPosition, window::InnerSize) override {
    ++entity_menu_opens;
    return false;
  }
  bool examine_zone_asset(std::size_t index) override {
    examined_assets.push_back(index);
    return true;
  }
  void set_player_profile(std::string name) override { profiles.push_back(std::move(name)); }
  bool set_player_vitals(std::int64_t h, std::int64_t mh, std::int64_t m, std::int64_t mm) override {
    vitals.push_back({h, mh, m, mm});
    return true;
  }
  // Also kept as "system: text", "you: text" or "name: text", for tests to compare.
  void push_chat(hud::ChatLine line) override {
    // The default stays for a speaker that is neither You nor Player. A player named "Rook" who
    // says "hi" is kept as "Rook: hi".
    std::string who = "system";
    if (std::holds_alternative<hud::Speaker::You>(line.speaker.who)) who = "you";
    if (const auto* p = std::get_if<hud::Speaker::Player>(&line.speaker.who)) who = p->name;
    chat_lines.push_back(who + ": " + line.text);
    ui_state.push_chat(std::move(line));
  }
  bool set_player_inventory(hud::InventoryView view) override {
    inventories.push_back(view);
    return ui_state.set_player_inventory(std::move(view));
  }

  hud::UiState& ui() override { return ui_state; }
  const hud::UiState& ui() const override { return ui_state; }

  // A renderer without a world: nothing to pick, no minimap, no glyphs.
  struct Hooks final : hud::RendererHooks {
    text::GlyphTables tables;
    void clear_world_hover() override {}
    void clear_player_movement() override {}
    void clear_player_animation() override {}
    void select_player_animation(std::string_view) override {}
    hud::MinimapSource minimap_source() const override { return {}; }
    const text::GlyphTables& glyphs() const override { return tables; }
    bool zone_installed() const override { return false; }
    hud::PickedWorldTarget pick_at_cursor(double, double, std::uint32_t, std::uint32_t) override { return {}; }
    const protocol::EntitySnapshot* world_target_at_cursor(double, double, std::uint32_t, std::uint32_t) override {
      return nullptr;
    }
    const protocol::EntitySnapshot* entity(const Uuid&) const override { return nullptr; }
    std::optional<Uuid> local_player_id() const override { return std::nullopt; }
    hud::ZoneAssetLookup zone_asset(std::size_t) const override { return {}; }
    void clear_hovered_world_pick() override {}
  };

  Journal& journal_;
  hud::UiState ui_state;
  Hooks hooks;
  std::shared_ptr<const hud::HudLayout> in_world_layout;
  std::shared_ptr<const hud::HudLayout> cached_menu;
  hud::UiScreen cached_screen = hud::UiScreen::Title;
  window::InnerSize cached_size;

  // While an error is set, each call it belongs to fails, until the test clears it. This one is
  // passed on whole; the three below are split into causes at ": ".
  std::optional<std::string> frame_error;
  std::optional<std::string> install_error;
  std::optional<std::string> replace_error;
  std::optional<std::string> edit_error;
  int replacements = 0;
  int edits_applied = 0;
  bool entities_change = true;
  std::vector<std::pair<std::size_t, Uuid>> entity_updates;  // (entity count, local player)
  bool log_entity_updates = true;
  std::vector<protocol::EntitySnapshot> last_entities;
  std::vector<zone::TilePosition> player_locations;
  std::optional<double> world_time;
  std::vector<std::string> profiles;
  std::vector<std::array<std::int64_t, 4>> vitals;
  std::vector<std::string> chat_lines;
  std::vector<hud::InventoryView> inventories;
  std::optional<std::string> installed_zone;
  std::optional<zone::TilePosition> installed_tile;
  std::optional<zone::TilePosition> ground_tile = zone::TilePosition{3, 4};
  std::optional<zone::TilePosition> move_target;
  // The world hover follows the cursor: the position it was last computed for.
  std::optional<CursorPosition> hovered_tile_at;
  std::optional<CursorPosition> hovered_entity_at;
  HudScroll hud_scroll_result = HudScroll::Unchanged;
  std::vector<float> zooms;
  std::vector<std::array<double, 2>> rotations;
  std::optional<bool> swapchain_rebuild;
  window::InnerSize last_frame_size;
  bool animating = false;
  bool moving = false;
  std::vector<std::size_t> examined_assets;
  int frames = 0;
  // Whether a draw reaches the screen (a swapchain rebuilt instead of drawing does not).
  bool presents = true;
  std::uint64_t presented = 0;
  int drags = 0;
  int tile_hover_updates = 0;
  int entity_hover_updates = 0;
  int entity_menu_opens = 0;

 private:
  // An empty slot differs from any position, so the first hover counts as a change. The comparison
  // is by cursor position, not by tile, so a move within one tile counts too.
  static bool set_hover(std::optional<CursorPosition>& stored, CursorPosition c) {
    if (stored == c) return false;
    stored = c;
    return true;
  }
};

// The app owns what is made here; window and renderer are borrowed pointers to the latest ones.
// They are not cleared on release, so they must not be followed after the matching "released"
// entry.
class FakePlatform final : public AppPlatform {
 public:
  explicit FakePlatform(Journal& journal) : journal_(journal) {}
  std::optional<window::Rect> usable_display_area() override { return usable_area; }
  Result<std::shared_ptr<WindowPort>> create_window(const WindowAttributes& a) override {
    // Stored before the failure check, so a test can inspect the request for a window that did not
    // open.
    attributes = a;
    if (window_error) return fail(*window_error);
    auto w = std::make_shared<FakeWindow>(journal_, size_after_open.value_or(a.size));
    if (a.position) w->position = a.position;
    window = w.get();
    journal_.push_back("window created");
    return std::shared_ptr<WindowPort>(std::move(w));
  }
  Result<std::unique_ptr<RendererPort>> create_renderer(WindowPort&, const RendererConfig& c) override {
    config = c;
    if (renderer_error) return fail(Error(*renderer_error).context("create the Vulkan instance"));
    auto r = std::make_unique<FakeRenderer>(journal_);
    r->ui_state.display_mode = c.display_mode;
    // Copied at creation, so setting it on the platform later affects the next renderer and not
    // the current one.
    r->install_error = install_error;
    renderer = r.get();
    journal_.push_back("renderer created");
    return std::unique_ptr<RendererPort>(std::move(r));
  }

  Journal& journal_;
  std::optional<std::string> window_error;
  std::optional<std::string> renderer_error;
  std::optional<std::string> install_error;  // for the renderers it makes
  std::optional<window::InnerSize> size_after_open;
  // The display a window opens on; none: the platform cannot tell.
  std::optional<window::Rect> usable_area;
  std::optional<WindowAttributes> attributes;
  std::optional<RendererConfig> config;
  FakeWindow* window = nullptr;
  FakeRenderer* renderer = nullptr;
};

// What happened to the workers, kept after the app released them.
struct WorkerRecord {
  AuthFlowRequest request;
  // The screens the app asked the browser sign-in to open its page again on.
  std::vector<auth_client::AuthScreen> reopened;
  bool cancelled = false;
  bool joined = false;
  bool released = false;
};

// No thread runs and the worker sends no event; whatever a sign-in would report has to be handed
// to the app by the test.
class FakeAuthRunner final : public AuthFlowRunner {
 public:
  explicit FakeAuthRunner(Journal& journal) : journal_(journal) {}
  // The record is shared with the runner, so its flags can be read after the worker is destroyed.
  // Cancelling also goes into the journal, so its order against other ports can be checked;
  // joining and release are flags alone.
  struct Worker final : AuthFlowWorker {
    Worker(std::shared_ptr<WorkerRecord> r, Journal& j) : record(std::move(r)), journal(j) {}
    ~Worker() override { record->released = true; }
    void cancel() override {
      record->cancelled = true;
      journal.push_back("sign-in cancelled");
    }
    void reopen_browser(auth_client::AuthScreen screen) override { record->reopened.push_back(screen); }
    void join() override { record->joined = true; }
    std::shared_ptr<WorkerRecord> record;
    Journal& journal;
  };
  Result<std::unique_ptr<AuthFlowWorker>> start(AuthFlowRequest request) override {
    // A failed start leaves no record, so workers counts the successful starts, the newest at the
    // back.
    if (start_error) return fail(*start_error);
    auto record = std::make_shared<WorkerRecord>();
    record->request = std::move(request);
    workers.push_back(record);
    return std::unique_ptr<AuthFlowWorker>(std::make_unique<Worker>(record, journal_));
  }
  Journal& journal_;
  std::optional<std::string> start_error;
  std::vector<std::shared_ptr<WorkerRecord>> workers;
};

// What the server sent and what the app sent back; kept after the app dropped the connection.
struct ConnectionRecord {
  std::deque<network::NetworkEvent> events;
  std::optional<protocol::ServerDatagram> snapshot;
  // While set, sends fail and nothing is added to sent, so that list holds accepted messages.
  std::optional<std::string> send_error;
  std::vector<protocol::ClientControlMessage> sent;
  bool released = false;

  void message(protocol::ServerControlMessage m) { events.push_back(network::NetworkEvent::Message{std::move(m)}); }
  int zone_requests() const {
    int n = 0;
    for (const auto& m : sent) n += std::holds_alternative<protocol::ClientControlMessage::RequestZoneSnapshot>(m);
    return n;
  }
};

class FakeConnection final : public GameConnection {
 public:
  explicit FakeConnection(std::shared_ptr<ConnectionRecord> r = std::make_shared<ConnectionRecord>())
      : record(std::move(r)) {}
  ~FakeConnection() override { record->released = true; }
  Status send_control(protocol::ClientControlMessage m) override {
    if (record->send_error) return fail(*record->send_error);
    record->sent.push_back(std::move(m));
    return ok();
  }
  Status set_player_input(const protocol::PlayerInput&) override { return ok(); }
  // The exchange empties the slot, so a snapshot is handed out once.
  std::optional<protocol::ServerDatagram> take_latest_snapshot() override { return std::exchange(record->snapshot, {}); }
  std::optional<network::NetworkEvent> try_recv() override {
    if (record->events.empty()) return std::nullopt;
    network::NetworkEvent e = std::move(record->events.front());
    record->events.pop_front();
    return e;
  }
  // Must stay above the references below: members are initialized in declaration order, and those
  // bind through this pointer.
  std::shared_ptr<ConnectionRecord> record;
  // Shorthands for older tests.
  std::vector<protocol::ClientControlMessage>& sent = record->sent;
  std::optional<std::string>& send_error = record->send_error;
};

class FakeConnector final : public GameConnector {
 public:
  Result<std::unique_ptr<GameConnection>> connect(const runtime_config::ClientRuntimeSettings&,
                                                  protocol::GameTicket ticket) override {
    // The ticket is recorded before the failure check, so refused attempts show up here but not in
    // connections.
    tickets.push_back(ticket.text());
    if (connect_error) return fail(chained(*connect_error));
    auto record = std::make_shared<ConnectionRecord>();
    connections.push_back(record);
    return std::unique_ptr<GameConnection>(std::make_unique<FakeConnection>(record));
  }
  // Connecting fails unless the test clears this, so a test that needs a connection has to opt in.
  std::optional<std::string> connect_error = std::string("no server in this test");
  std::vector<std::string> tickets;
  std::vector<std::shared_ptr<ConnectionRecord>> connections;
};

class FakeMusic final : public MusicPort {
 public:
  explicit FakeMusic(Journal& journal) : journal_(journal) {}
  void set_volume_percent(std::uint8_t p) override { volumes.push_back(p); }
  void stop() override { journal_.push_back("music stopped"); }
  void set_zone(std::optional<std::string> z) override { zones.push_back(std::move(z)); }
  void apply(hud::JukeboxControl control, std::uint32_t index) override { applied.emplace_back(control, index); }
  void seek_to_fraction(float f) override { seeks.push_back(f); }
  // The flag is consumed, so one ended track gives one true answer. The view does not move on by
  // itself; the test sets it.
  bool update() override { return std::exchange(track_ended, false); }
  void view_into(hud::JukeboxView& out) const override {
    ++views;
    out = view;
  }
  Journal& journal_;
  std::vector<std::uint8_t> volumes;
  std::vector<std::optional<std::string>> zones;
  std::vector<std::pair<hud::JukeboxControl, std::uint32_t>> applied;
  std::vector<float> seeks;
  // What the player reports; the next update() advances once when `track_ended` is set.
  hud::JukeboxView view;
  bool track_ended = false;
  mutable int views = 0;
};

// Nothing here changes the window; the calls are answered from fields or recorded. A pending
// change is therefore not started by select_mode() or select_resolution(): the test sets pending
// itself.
class FakeDisplay final : public DisplayModes {
 public:
  explicit FakeDisplay(Journal& journal) : journal_(journal) {}
  AppliedDisplay apply_to_window(WindowPort&, const settings::DisplaySettings& d, std::optional<window::Position>) override {
    applied_request = d;
    // With exclusive_available off, a request for fullscreen at 1920x1080 is answered with
    // borderless at the monitor's 2560x1440. With it on, the requested mode and size come back
    // unchanged.
    if (d.mode == settings::DisplayMode::Fullscreen && !exclusive_available) {
      return {settings::DisplayMode::WindowedBorderless, monitor};
    }
    if (d.mode == settings::DisplayMode::WindowedBorderless) return {d.mode, monitor};
    return {d.mode, {d.window_width, d.window_height}};
  }
  void arm_startup_fullscreen_check(Instant deadline, window::InnerSize size) override {
    startup_check = std::make_pair(deadline, size);
  }
  std::vector<hud::PixelSize> display_resolutions(WindowPort&, window::InnerSize current) override {
    return {{1280, 720}, {current.width, current.height}};
  }
  window::InnerSize monitor_resolution(WindowPort&) override { return monitor; }
  void select_mode(DisplayContext&, std::uint8_t mode, Instant) override {
    journal_.push_back("display mode " + std::to_string(mode));
  }
  void select_resolution(DisplayContext&, std::uint32_t w, std::uint32_t h, Instant) override {
    journal_.push_back("display resolution " + std::to_string(w) + "x" + std::to_string(h));
  }
  void confirm_change(DisplayContext&) override { journal_.push_back("display kept"); }
  bool change_pending() const override { return pending; }
  bool revert_change(DisplayContext&) override {
    // Without a pending change nothing is written to the journal, so a second revert returns false
    // and leaves no second entry.
    if (!pending) return false;
    pending = false;
    journal_.push_back("display reverted");
    return true;
  }
  bool service(DisplayContext&, Instant) override {
    ++services;
    return false;
  }
  void frame_presented(window::InnerSize size, bool confirmation_shown, Instant at) override {
    presented_frames.push_back({size, confirmation_shown, at});
  }
  std::optional<Instant> next_deadline() const override { return deadline; }

  Journal& journal_;
  bool exclusive_available = true;
  bool pending = false;
  window::InnerSize monitor{2560, 1440};
  std::optional<Instant> deadline;
  std::optional<settings::DisplaySettings> applied_request;
  std::optional<std::pair<Instant, window::InnerSize>> startup_check;
  int services = 0;
  struct PresentedFrame {
    window::InnerSize size;
    bool confirmation_shown = false;
    Instant at;
  };
  std::vector<PresentedFrame> presented_frames;
};

// Sign-in workers may send from their own threads, so the list is guarded by a mutex. An event is
// kept even when accept is off and the sender is told that it was refused.
class RecordingProxy final : public AppEventProxy {
 public:
  bool send_event(AppUserEvent e) const override {
    std::lock_guard lock(m);
    events.push_back(std::move(e));
    return accept;
  }
  std::vector<AppUserEvent> taken() const {
    // A copy is returned under the lock, so the caller can read it while workers go on sending.
    // The list is not emptied, so a later call returns the earlier events again.
    std::lock_guard lock(m);
    return events;
  }
  mutable std::mutex m;
  mutable std::vector<AppUserEvent> events;
  bool accept = true;
};

// Points the per-user settings at a folder of the test's own for its lifetime.
class ScopedConfigHome {
 public:
  ScopedConfigHome() {
    const char* old = ::getenv("XDG_CONFIG_HOME");
    // getenv returns a pointer into the environment that the setenv below may invalidate, so the
    // text is copied first.
    if (old != nullptr) previous_ = old;
    ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  ScopedConfigHome(const ScopedConfigHome&) = delete;
  ScopedConfigHome& operator=(const ScopedConfigHome&) = delete;
  ~ScopedConfigHome() {
    // An empty previous_ means the variable did not exist, which is restored by removing it and
    // not by setting it to an empty text.
    if (previous_) {
      ::setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string settings_file() const { return dir_.path("kestrove-online/settings.toml"); }
  bool settings_written() const { return std::filesystem::exists(settings_file()); }
  settings::GameSettings saved() const {
    auto s = settings::GameSettings::load_from_path(settings_file());
    if (!s) throw std::runtime_error(s.error().chain());
    return *s;
  }
  // Saved settings that differ from the defaults only in their display table.
  void write_display(const settings::DisplaySettings& d) const {
    settings::GameSettings s;
    s.display = d;
    write_settings(s);
  }
  void write_settings(const settings::GameSettings& s) const {
    if (auto saved = s.save_to_path(settings_file()); !saved) throw std::runtime_error(saved.error().chain());
  }

 private:
  // Members are destroyed after the destructor's body, so the variable no longer points at the
  // folder when it goes away.
  test::TempDir dir_;
  std::optional<std::string> previous_;
};

// KestroveApp over the fakes; the fakes stay reachable through the raw pointers. A test that
// brings its own sign-in runner (the application's worker threads) has no `auth` fake; the
// workers' events then wait in `proxy` until the test hands them to the app.
struct AppHarness {
  // Each fake's address is taken before its owner is moved into the services, since the local
  // pointer is empty afterwards. The app is built last, when the services are complete; resuming
  // it is left to start().
  explicit AppHarness(runtime_config::ClientRuntimeSettings runtime = {},
                      std::unique_ptr<AuthFlowRunner> auth_runner = nullptr) {
    AppServices s;
    auto p = std::make_unique<FakePlatform>(journal);
    auto c = std::make_unique<FakeClock>();
    auto m = std::make_unique<FakeMusic>(journal);
    auto d = std::make_unique<FakeDisplay>(journal);
    platform = p.get();
    clock = c.get();
    music = m.get();
    display = d.get();
    s.platform = std::move(p);
    s.clock = std::move(c);
    s.event_proxy = proxy;
    if (auth_runner) {
      s.auth_flows = std::move(auth_runner);
    } else {
      auto a = std::make_unique<FakeAuthRunner>(journal);
      auth = a.get();
      s.auth_flows = std::move(a);
    }
    auto k = std::make_unique<FakeConnector>();
    connector = k.get();
    s.connector = std::move(k);
    s.music = std::move(m);
    s.display = std::move(d);
    app = std::make_unique<KestroveApp>(std::move(runtime), std::move(s));
  }

  // Usable once the app has created its window and renderer, in practice after start(); before
  // that the pointers are null.
  FakeWindow& window() { return *platform->window; }
  FakeRenderer& renderer() { return *platform->renderer; }

  // Starts the app (resumed); throws when it did not come up.
  void start() {
    app->resumed(loop);
    // Both signs are checked: the app may ask the loop to exit, or may not have reached the
    // renderer. Without the throw a test would go on to follow a null renderer pointer.
    if (loop.exited || platform->renderer == nullptr) {
      throw std::runtime_error("the app did not start: " + (app->exit_error ? app->exit_error->chain() : std::string()));
    }
  }
  // A game connection that records what is sent.
  FakeConnection& connect() {
    // This goes around FakeConnector, so its default failure does not apply and no ticket is
    // recorded. The returned reference holds until the app drops quic_client.
    auto c = std::make_unique<FakeConnection>();
    FakeConnection* raw = c.get();
    app->quic_client = std::move(c);
    return *raw;
  }
  // One end-of-iteration call.
  void iterate() { app->about_to_wait(loop); }

  void event(const window::WindowEvent& e) { app->window_event(loop, FakeWindow::kId, e); }
  void move(double x, double y) { event(window::WindowEvent::CursorMoved{x, y}); }
  // The click carries no position, so move() comes first when the place matters.
  void press(window::MouseButton b = window::MouseButton::Left) {
    event(window::WindowEvent::MouseInput{b, window::ElementState::Pressed});
  }
  void release(window::MouseButton b = window::MouseButton::Left) {
    event(window::WindowEvent::MouseInput{b, window::ElementState::Released});
  }
  // Only the press is sent, with no release after it, and text stays empty unless given.
  void key(window::KeyCode k, bool repeat = false, std::string text = {}) {
    event(window::WindowEvent::KeyboardInput{k, window::ElementState::Pressed, repeat, std::move(text)});
  }

  // Declared first, so the settings folder is in place before the app is built and is removed
  // after the app is gone.
  ScopedConfigHome config_home;
  Journal journal;
  FakeLoop loop;
  FakePlatform* platform = nullptr;
  FakeClock* clock = nullptr;
  FakeAuthRunner* auth = nullptr;
  FakeMusic* music = nullptr;
  FakeDisplay* display = nullptr;
  FakeConnector* connector = nullptr;
  std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
  // Declared last and so destroyed first: the fakes it owns write their "released" entries while
  // the journal still exists.
  std::unique_ptr<KestroveApp> app;
};

}  // namespace kestrove::app::testing
