// Costs of drawing the menus and the in-world HUD, with the bundled fonts' glyph tables, at
// 1920 x 1080.
//
// Menus: composing a menu from the screen state and building its interface vertices, as every
// frame on a menu screen does:
//   title menu      goal under 50 us per frame (goal_title_menu_us) and no heap allocation once
//                   the layout, view and vertex list are warm (goal_title_menu_allocations)
//   settings menu   the text-heavy screen: every settings row, an open list of 12 resolutions and
//                   the display confirmation over it; no allocation once warm
//                   (goal_settings_menu_allocations)
//   cursor moves    the hover query of a moving cursor over the settings menu, through the
//                   menu layout kept between queries: no allocation (goal_menu_cursor_allocations);
//                   beside it a fresh menu per move, as a layout composed per query costs
//
// The in-world HUD (a 64 x 64 zone with trees and rocks around the player, 12 entities, 100 chat
// lines of 200 characters, a jukebox of 20 tracks):
//   whole HUD composed        goal under 250 us (goal_hud_compose_us), no allocation once warm
//   chat window composed      goal under 120 us (goal_chat_compose_us), no allocation once warm
//   minimap composed          goal under 80 us (goal_minimap_compose_us), no allocation once warm
//   entity menu opened        goal under 30 us with the HUD query before it (the renderer's pick
//                             is a fake here; its own benchmark times it), no allocation once warm
//   unchanged cached query    goal under 2 us and no allocation (goal_cached_query_us)
//   warm frame                the HUD's vertices from the cache, no allocation (goal_warm_frame_allocations)
//   hover change              a hover moving between two chat buttons rebuilds at most the two
//                             widgets it touches (goal_hover_rebuilt_widgets, most in one frame)
//   draft tail                the end of a long draft that fits its text field, in time that grows
//                             with the text's length (goal_tail_growth), no allocation
//
// Baselines in the same run, beside each figure: the same work into fresh storage (fresh_us: what
// warm reuse saves), and for frames a copy of the finished vertex bytes (copy_us: the least a
// frame that reuses cached vertices can cost). Allocations are counted by replacing the global
// operator new of this binary (allocation_count.hpp). KESTROVE_BENCH_FULL=1 runs the baselines
// longer.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "client/hud/canvas.hpp"
#include "client/hud/chat.hpp"
#include "client/hud/element_vertices.hpp"
#include "client/hud/hud_metrics.hpp"
#include "client/hud/in_world_hud.hpp"
#include "client/hud/minimap.hpp"
#include "client/hud/screens.hpp"
#include "client/text/glyph_atlas.hpp"

#include "allocation_count.hpp"

namespace {

using namespace kestrove;
using bench::allocation_count;

constexpr std::uint32_t kWidth = 1920;
constexpr std::uint32_t kHeight = 1080;

const text::GlyphTables& glyphs() {
  static const text::GlyphTables tables = [] {
    const std::string dir = KESTROVE_SOURCE_DIR;
    auto atlas = text::create_glyph_atlas_from(dir + "/" + text::kRegularFontPath, dir + "/" + text::kBoldFontPath);
    if (!atlas) throw std::runtime_error(atlas.error().chain());
    return atlas->glyphs;
  }();
  return tables;
}

// A renderer without a world: enough for the menu screens.
struct NoRenderer : hud::RendererHooks {
  void clear_world_hover() override {}
  void clear_player_movement() override {}
  void clear_player_animation() override {}
  void select_player_animation(std::string_view) override {}
  hud::MinimapSource minimap_source() const override { return {}; }
  const text::GlyphTables& glyphs() const override { return ::glyphs(); }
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

hud::UiState title_state() {
  NoRenderer hooks;
  hud::UiState ui;
  ui.title_size = {1600, 800};
  ui.background_size = {1920, 1080};
  ui.show_menu_with_status("Checking for a remembered sign-in\u2026", hooks);
  ui.hovered_control = hud::HudAction::menu(hud::MenuAction::Settings);
  return ui;
}

hud::UiState settings_state() {
  NoRenderer hooks;
  hud::UiState ui;
  ui.background_size = {1920, 1080};
  ui.start_game(hooks);
  ui.toggle_pause(hooks);
  ui.apply_menu_navigation(hud::MenuAction::Settings, hooks);
  ui.display_mode = settings::DisplayMode::Fullscreen;
  ui.display_resolutions = {{1280, 720},  {1366, 768},  {1440, 900},  {1600, 900},  {1680, 1050}, {1920, 1080},
                            {1920, 1200}, {2048, 1152}, {2560, 1080}, {2560, 1440}, {3440, 1440}, {3840, 2160}};
  ui.display_countdown = 12;
  ui.hud.settings.resolution_dropdown_open = true;
  ui.hovered_control = hud::HudAction::select_resolution(1920, 1080);
  return ui;
}

// One frame of a menu screen into warm storage.
struct Frame {
  hud::HudLayout layout;
  hud::SettingsView view;
  std::vector<ui::UiVertex> vertices;

  void draw(const hud::UiState& ui) {
    ui.screen_layout_into(layout, view, kWidth, kHeight);
    hud_render::build_element_vertices_into(vertices, layout.elements(),
                                            {layout.size(), kWidth, kHeight, ui.background_size}, ui.hovered_control,
                                            ui.pressed_control, glyphs());
  }
};

std::size_t baseline_runs() { return std::getenv("KESTROVE_BENCH_FULL") != nullptr ? 2000 : 50; }

template <class Fn>
double microseconds_per_run(std::size_t runs, Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < runs; ++i) fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
         static_cast<double>(runs);
}

void run_menu(benchmark::State& state, const hud::UiState& ui, const char* time_goal, const char* allocation_goal) {
  Frame frame;
  for (int i = 0; i < 3; ++i) frame.draw(ui);  // warm the storage
  const std::size_t before = allocation_count();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    frame.draw(ui);
    benchmark::DoNotOptimize(frame.vertices.data());
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations;
  const double allocations = static_cast<double>(allocation_count() - before) / iterations;

  // Baselines: the same frame into fresh lists, and a copy of its finished vertices.
  const std::size_t runs = baseline_runs();
  const double fresh = microseconds_per_run(runs, [&] {
    const auto layout = ui.screen_layout(kWidth, kHeight);
    auto v = hud_render::build_element_vertices(layout->elements(), layout->size(), kWidth, kHeight, ui.hovered_control,
                                                ui.pressed_control, glyphs(), ui.background_size);
    benchmark::DoNotOptimize(v.data());
  });
  std::vector<ui::UiVertex> copy(frame.vertices.size());
  const double copied = microseconds_per_run(runs * 20, [&] {
    std::memcpy(copy.data(), frame.vertices.data(), frame.vertices.size() * sizeof(ui::UiVertex));
    benchmark::ClobberMemory();
  });

  state.counters["elements"] = static_cast<double>(frame.layout.elements().size());
  state.counters["vertices"] = static_cast<double>(frame.vertices.size());
  state.counters["us_per_frame"] = us;
  state.counters["fresh_us"] = fresh;
  state.counters["copy_us"] = copied;
  if (time_goal != nullptr) state.counters[time_goal] = us;
  state.counters[allocation_goal] = allocations;
}

void BM_TitleMenu(benchmark::State& state) {
  run_menu(state, title_state(), "goal_title_menu_us", "goal_title_menu_allocations");
}
BENCHMARK(BM_TitleMenu)->Unit(benchmark::kMicrosecond);

void BM_SettingsMenu(benchmark::State& state) {
  run_menu(state, settings_state(), nullptr, "goal_settings_menu_allocations");
}
BENCHMARK(BM_SettingsMenu)->Unit(benchmark::kMicrosecond);

// The hover query of a cursor crossing the settings menu, one position per query, with the
// menu layout kept between queries; beside it a menu composed afresh for each position.
void BM_MenuCursorMove(benchmark::State& state) {
  NoRenderer hooks;
  hud::UiState ui = settings_state();
  constexpr std::size_t kPositions = 64;
  auto position = [](std::size_t i) {
    return std::pair{kWidth * (0.3 + 0.4 * static_cast<double>(i) / kPositions), kHeight * (0.2 + 0.6 * static_cast<double>(i) / kPositions)};
  };
  for (std::size_t i = 0; i < 3; ++i) ui.menu_hover_action_at(0, 0, kWidth, kHeight, hooks);  // warm
  const std::uint64_t compositions_before = ui.menu_cache().compositions();
  const std::size_t before = allocation_count();
  std::size_t i = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const auto [x, y] = position(i++ % kPositions);
    benchmark::DoNotOptimize(ui.menu_hover_action_at(x, y, kWidth, kHeight, hooks));
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations;
  const double allocations = static_cast<double>(allocation_count() - before) / iterations;
  const double compositions = static_cast<double>(ui.menu_cache().compositions() - compositions_before);

  const std::size_t runs = baseline_runs();
  const std::size_t fresh_before = allocation_count();
  std::size_t j = 0;
  const double fresh = microseconds_per_run(runs, [&] {
    const auto [x, y] = position(j++ % kPositions);
    const auto layout = std::make_shared<const hud::HudLayout>(*ui.screen_layout(kWidth, kHeight));
    benchmark::DoNotOptimize(layout->control_at(x, y, kWidth, kHeight));
  });
  state.counters["us_per_move"] = us;
  state.counters["compositions"] = compositions;
  state.counters["fresh_us"] = fresh;
  state.counters["fresh_allocations"] = static_cast<double>(allocation_count() - fresh_before) / static_cast<double>(runs);
  state.counters["goal_menu_cursor_allocations"] = allocations;
}
BENCHMARK(BM_MenuCursorMove)->Unit(benchmark::kMicrosecond);

// ---- The in-world HUD ----------------------------------------------------------------------

std::string chat_text(int i) {
  std::string text = "line " + std::to_string(i) + ":";
  while (text.size() < 200) text += " words of the evening";
  text.resize(200);
  return text;
}

// The renderer around the HUD: a zone, the player in its middle, entities, and a pick that
// names the drop standing under the cursor.
struct World : NoRenderer {
  zone::ZoneDefinition zone;
  std::unordered_set<zone::TilePosition> blocked;
  std::vector<protocol::EntitySnapshot> entities;

  World() {
    zone.tile_types["grass"] = {.color = {0.16f, 0.38f, 0.12f, 1.0f}};
    zone.tile_types["water"] = {.color = {0.05f, 0.16f, 0.42f, 1.0f}, .walkable = false};
    zone.tiles.assign(64, std::vector<std::string>(64, "grass"));
    for (int y = 30; y < 40; ++y) {
      for (int x = 30; x < 44; ++x) zone.tiles[y][x] = "water";
    }
    for (std::uint32_t i = 0; i < 60; ++i) {
      zone::ZoneAssetPlacement placement;
      placement.path = i % 3 == 0 ? "models/rocks/stone.glb" : "models/trees/oak.glb";
      placement.tile_x = 10 + (i * 7) % 44;
      placement.tile_y = 10 + (i * 13) % 44;
      zone.assets.push_back(std::move(placement));
      blocked.insert({10 + (i * 7) % 44, 10 + (i * 13) % 44});
    }
    for (std::uint8_t i = 0; i < 12; ++i) {
      protocol::EntitySnapshot e;
      e.entity_id.bytes[15] = i;
      e.kind = static_cast<protocol::WorldEntityKind>(i % 4);
      e.display_name = "Entity " + std::to_string(i);
      e.tile_x = 26 + i;
      e.tile_y = 30 - i;
      entities.push_back(e);
    }
  }
  hud::MinimapSource minimap_source() const override {
    return {.zone = &zone,
            .blocked_tiles = &blocked,
            .player_render_position = std::array<float, 3>{0.5f, 0.0f, 0.5f},
            .entities = entities,
            .local_player_id = std::nullopt,
            .camera_yaw = 0.7f,
            .player_facing = 1.2f,
            .zone_version = 1};
  }
  bool zone_installed() const override { return true; }
  const protocol::EntitySnapshot* world_target_at_cursor(double, double, std::uint32_t, std::uint32_t) override {
    return &entities[3];
  }
  const protocol::EntitySnapshot* entity(const Uuid& id) const override {
    for (const auto& e : entities) {
      if (e.entity_id == id) return &e;
    }
    return nullptr;
  }
};

hud::UiState world_state(World& world) {
  hud::UiState ui;
  ui.start_game(world);
  ui.set_player_profile("Ada of the Marsh");
  ui.set_player_vitals(72, 100, 18, 40);
  for (int i = 0; i < 100; ++i) {
    ui.push_chat(i % 3 == 0 ? hud::ChatLine::system(chat_text(i)) : hud::ChatLine::zone("Bo", chat_text(i), i % 3 == 2));
  }
  for (int i = 0; i < 20; ++i) ui.jukebox_view.tracks.push_back({"Track number " + std::to_string(i + 1), 180});
  ui.jukebox_view.current = 4;
  ui.jukebox_view.playing = true;
  ui.jukebox_view.position_seconds = 65;
  // The chat window tall enough to show many of its lines.
  ui.windows.chat.size = std::array<std::uint16_t, 2>{700, 600};
  return ui;
}

// The same into fresh storage: the baseline of a warm figure.
template <class Fn>
double fresh_baseline(Fn&& fn) {
  return microseconds_per_run(baseline_runs(), fn);
}

struct Measured {
  double us;
  double allocations;
};

template <class Fn>
Measured measure_warm(benchmark::State& state, Fn&& fn) {
  for (int i = 0; i < 3; ++i) fn();  // warm the storage
  const std::size_t before = allocation_count();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) fn();
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations;
  return {us, static_cast<double>(allocation_count() - before) / iterations};
}

// A composer run into one warm layout, beside the same into a fresh layout each time.
struct ComposeFigures {
  Measured warm;
  double fresh_us;
};
template <class Compose>
ComposeFigures compose_figures(benchmark::State& state, hud::HudLayout& out, Compose&& compose) {
  const Measured warm = measure_warm(state, [&] {
    out.reset(kWidth, kHeight);
    compose(out);
    benchmark::DoNotOptimize(out.elements().data());
  });
  const double fresh = fresh_baseline([&] {
    hud::HudLayout fresh_layout(kWidth, kHeight);
    compose(fresh_layout);
    benchmark::DoNotOptimize(fresh_layout.elements().data());
  });
  return {warm, fresh};
}

void BM_HudCompose(benchmark::State& state) {
  World world;
  hud::UiState ui = world_state(world);
  const auto layout = ui.cached_hud_layout(kWidth, kHeight, world);  // the inputs as the cache holds them
  hud::HudInputs inputs;
  hud::MinimapInputs minimap;
  hud::minimap::inputs_into(minimap, world.minimap_source(), kWidth, kHeight, ui.rotate_minimap);
  inputs.width = kWidth;
  inputs.height = kHeight;
  inputs.windows = ui.windows;
  inputs.dock_tab = ui.dock_tab;
  inputs.hud = ui.hud;
  inputs.player_name = ui.player_name;
  inputs.vitals = ui.vitals;
  inputs.jukebox_view = ui.jukebox_view;
  inputs.settings = ui.settings_view();
  inputs.minimap = minimap;
  const hud::MinimapView view{&*inputs.minimap, &world.zone, &world.blocked};
  const auto measure = hud_render::text_measure(glyphs());
  hud::HudLayout out;
  const auto [warm, fresh] =
      compose_figures(state, out, [&](hud::HudLayout& layout) { hud::compose_in_world_hud(layout, inputs, &view, measure); });
  state.counters["elements"] = static_cast<double>(out.elements().size());
  state.counters["widgets"] = static_cast<double>(out.widget_count());
  state.counters["fresh_us"] = fresh;
  state.counters["goal_hud_compose_us"] = warm.us;
  state.counters["goal_hud_compose_allocations"] = warm.allocations;
  benchmark::DoNotOptimize(layout.get());
}
BENCHMARK(BM_HudCompose)->Unit(benchmark::kMicrosecond);

void BM_ChatCompose(benchmark::State& state) {
  World world;
  hud::UiState ui = world_state(world);
  const auto measure = hud_render::text_measure(glyphs());
  // The chat window maximised at 1080 rows: about 40 rows of history on screen.
  const hud::HudRect content{26, 300, 1868, 740};
  const float s = hud::HudMetrics::for_height(kHeight);
  hud::HudLayout out;
  const auto [warm, fresh] = compose_figures(state, out, [&](hud::HudLayout& layout) {
    hud::chat::compose_content(layout, content, s, ui.hud.chat, true, false, measure);
  });
  state.counters["rows"] = static_cast<double>(out.elements().size() - 3);
  state.counters["fresh_us"] = fresh;
  state.counters["goal_chat_compose_us"] = warm.us;
  state.counters["goal_chat_compose_allocations"] = warm.allocations;
}
BENCHMARK(BM_ChatCompose)->Unit(benchmark::kMicrosecond);

void BM_MinimapCompose(benchmark::State& state) {
  World world;
  hud::MinimapInputs inputs;
  hud::minimap::inputs_into(inputs, world.minimap_source(), kWidth, kHeight, true);
  const hud::MinimapView view{&inputs, &world.zone, &world.blocked};
  const float s = hud::HudMetrics::for_height(kHeight);
  const hud::HudRect area{16.8f, 16.8f, kWidth - 33.6f, kHeight - 33.6f};
  hud::HudLayout out;
  const auto [warm, fresh] =
      compose_figures(state, out, [&](hud::HudLayout& layout) { hud::minimap::compose(layout, area, s, &view); });
  state.counters["cell_runs"] = static_cast<double>(std::get<hud::HudElement::MapCells>(out.elements()[0]).cells.size());
  state.counters["fresh_us"] = fresh;
  state.counters["goal_minimap_compose_us"] = warm.us;
  state.counters["goal_minimap_compose_allocations"] = warm.allocations;
}
BENCHMARK(BM_MinimapCompose)->Unit(benchmark::kMicrosecond);

void BM_OpenEntityMenu(benchmark::State& state) {
  World world;
  hud::UiState ui = world_state(world);
  // Over the world, between the player frame and the windows.
  const Measured warm = measure_warm(state, [&] {
    benchmark::DoNotOptimize(ui.open_entity_menu(900, 400, kWidth, kHeight, world));
    ui.close_entity_menu();
  });
  state.counters["goal_open_menu_us"] = warm.us;
  state.counters["goal_open_menu_allocations"] = warm.allocations;
}
BENCHMARK(BM_OpenEntityMenu)->Unit(benchmark::kMicrosecond);

void BM_CachedQuery(benchmark::State& state) {
  World world;
  hud::UiState ui = world_state(world);
  const Measured warm = measure_warm(state, [&] { benchmark::DoNotOptimize(ui.cached_hud_layout(kWidth, kHeight, world)); });
  const double compositions = static_cast<double>(ui.hud_cache().compositions());
  state.counters["compositions"] = compositions;  // 1: every query shared the first layout
  state.counters["goal_cached_query_us"] = warm.us;
  state.counters["goal_cached_query_allocations"] = warm.allocations;
}
BENCHMARK(BM_CachedQuery)->Unit(benchmark::kMicrosecond);

void BM_WarmFrame(benchmark::State& state) {
  World world;
  hud::UiState ui = world_state(world);
  std::vector<ui::UiVertex> vertices;
  const Measured warm = measure_warm(state, [&] {
    vertices.clear();
    ui.append_world_overlay(vertices, kWidth, kHeight, world, {});
    benchmark::DoNotOptimize(vertices.data());
  });
  std::vector<ui::UiVertex> copy(vertices.size());
  const double copied = microseconds_per_run(baseline_runs() * 20, [&] {
    std::memcpy(copy.data(), vertices.data(), vertices.size() * sizeof(ui::UiVertex));
    benchmark::ClobberMemory();
  });
  state.counters["vertices"] = static_cast<double>(vertices.size());
  state.counters["us_per_frame"] = warm.us;
  state.counters["copy_us"] = copied;
  state.counters["goal_warm_frame_allocations"] = warm.allocations;
}
BENCHMARK(BM_WarmFrame)->Unit(benchmark::kMicrosecond);

void BM_HoverChange(benchmark::State& state) {
  World world;
  hud::UiState ui = world_state(world);
  std::vector<ui::UiVertex> vertices;
  const hud::HudAction buttons[2] = {hud::HudAction::chat(hud::ChatControl::Send),
                                     hud::HudAction::chat(hud::ChatControl::Focus)};
  std::size_t frame = 0;
  std::size_t most_rebuilt = 0;
  const Measured warm = measure_warm(state, [&] {
    ui.set_hovered_menu_button(buttons[frame++ % 2]);
    vertices.clear();
    ui.append_world_overlay(vertices, kWidth, kHeight, world, {});
    // The first frame builds every widget; counted are the frames after it.
    if (frame > 1) most_rebuilt = std::max(most_rebuilt, ui.hud_cache().rebuilt_widgets().size());
    benchmark::DoNotOptimize(vertices.data());
  });
  // Rebuilding every widget each frame, for comparison.
  const double rebuild_all = microseconds_per_run(baseline_runs(), [&] {
    const auto layout = ui.cached_hud_layout(kWidth, kHeight, world);
    for (std::size_t i = 0; i < layout->widget_count(); ++i) {
      auto v = hud_render::build_element_vertices(layout->widget(i), layout->size(), kWidth, kHeight,
                                                  ui.hovered_control, std::nullopt, glyphs(), {1, 1});
      benchmark::DoNotOptimize(v.data());
    }
  });
  state.counters["us_per_frame"] = warm.us;
  state.counters["rebuild_all_us"] = rebuild_all;
  state.counters["allocations"] = warm.allocations;
  state.counters["goal_hover_rebuilt_widgets"] = static_cast<double>(most_rebuilt);
}
BENCHMARK(BM_HoverChange)->Unit(benchmark::kMicrosecond);

// The end of the chat draft that the text field shows, fitted every frame the field is drawn:
// a full draft of 200 letters against 20,000 bytes (more than a draft can hold, for the growth).
// The time grows with the text's length: goal a 20,000-byte text under 300 times a 200-letter one
// (goal_tail_growth; 100 for a walk proportional to the length, 140 to 200 measured on a busy
// machine), beside the way that measured every candidate tail afresh (quadratic_growth, with the
// square of the length: 10,000 to 18,000).
std::string_view quadratic_fit_tail(const ui::Canvas& canvas, std::string_view text, float size, float max_width) {
  std::size_t start = 0;
  while (start < text.size() && canvas.measure(text.substr(start), size, text::FontWeight::Regular) > max_width) {
    text::next_char(text, start);
  }
  return text.substr(start);
}

void BM_DraftTail(benchmark::State& state) {
  const ui::Canvas canvas({}, glyphs(), kWidth, kHeight);
  // The text field of the chat window at 1080 rows: 0.55 of its 32-unit height, some 600 wide.
  const float size = 0.55f * 32.0f * hud::HudMetrics::for_height(kHeight);
  constexpr float kRoom = 600.0f;
  std::string draft;
  while (draft.size() < 20000) draft += "words of the evening ";
  draft.resize(20000);
  const std::string_view long_text = draft;
  const std::string_view short_text = long_text.substr(0, hud::kMaxDraftChars);
  const Measured warm = measure_warm(
      state, [&] { benchmark::DoNotOptimize(canvas.fit_text_tail_view(long_text, size, kRoom, text::FontWeight::Regular)); });
  const double short_us = microseconds_per_run(baseline_runs() * 20, [&] {
    benchmark::DoNotOptimize(canvas.fit_text_tail_view(short_text, size, kRoom, text::FontWeight::Regular));
  });
  const double quadratic_short_us = microseconds_per_run(baseline_runs(), [&] {
    benchmark::DoNotOptimize(quadratic_fit_tail(canvas, short_text, size, kRoom));
  });
  // One run: it takes a good part of a second.
  std::string_view quadratic_tail;
  const double quadratic_long_us =
      microseconds_per_run(1, [&] { quadratic_tail = quadratic_fit_tail(canvas, long_text, size, kRoom); });
  if (canvas.fit_text_tail_view(long_text, size, kRoom, text::FontWeight::Regular) != quadratic_tail) {
    state.SkipWithError("the two ways fit different tails");
  }
  state.counters["tail_200_us"] = short_us;
  state.counters["tail_20000_us"] = warm.us;
  state.counters["quadratic_tail_200_us"] = quadratic_short_us;
  state.counters["quadratic_tail_20000_us"] = quadratic_long_us;
  state.counters["goal_tail_growth"] = warm.us / short_us;
  state.counters["quadratic_growth"] = quadratic_long_us / quadratic_short_us;
  state.counters["goal_tail_allocations"] = warm.allocations;
}
BENCHMARK(BM_DraftTail)->Unit(benchmark::kMicrosecond);

// The glyph atlas is built once at renderer start; shown for scale, without a goal.
void BM_GlyphAtlas(benchmark::State& state) {
  const std::string dir = KESTROVE_SOURCE_DIR;
  for (auto _ : state) {
    auto atlas = text::create_glyph_atlas_from(dir + "/" + text::kRegularFontPath, dir + "/" + text::kBoldFontPath);
    benchmark::DoNotOptimize(atlas);
  }
}
BENCHMARK(BM_GlyphAtlas)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
