// Costs of drawing the menus: composing a menu from the screen state and building its interface
// vertices, as every frame on a menu screen does, with the bundled fonts' glyph tables.
//
//   title menu      goal under 50 us per frame (goal_title_menu_us) and no heap allocation once
//                   the layout, view and vertex list are warm (goal_title_menu_allocations)
//   settings menu   the text-heavy screen: every settings row, an open list of 12 resolutions and
//                   the display confirmation over it; no allocation once warm
//                   (goal_settings_menu_allocations)
//
// Baselines in the same run, beside each figure: the same frame composed and built into fresh
// lists (fresh_us: what warm reuse saves), and a copy of the finished vertex bytes (copy_us: what a
// frame costs that reuses cached vertices). Allocations are counted by replacing the global
// operator new of this binary. KESTROVE_BENCH_FULL=1 runs the baselines longer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "client/hud/element_vertices.hpp"
#include "client/hud/screens.hpp"
#include "client/text/glyph_atlas.hpp"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace kestrove;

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
  const std::size_t before = g_allocations.load();
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    frame.draw(ui);
    benchmark::DoNotOptimize(frame.vertices.data());
  }
  const double iterations = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / iterations;
  const double allocations = static_cast<double>(g_allocations.load() - before) / iterations;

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
