// Start-up and exit of the application object, the settings save, and the start and cancel of
// sign-in flows.

#include "client/app/app.hpp"

#include <algorithm>
#include <deque>

#include "client/app/display_modes.hpp"
#include "client/hud/connection_notice.hpp"
#include "config/runtime_config/server_settings.hpp"
#include "core/log.hpp"

namespace kestrove::app {

namespace {

bool valid_window_dimension(std::uint32_t v) { return v >= 1 && v <= settings::kMaxWindowDimension; }

}  // namespace

KestroveApp::KestroveApp(runtime_config::ClientRuntimeSettings runtime, AppServices services)
    : runtime_settings(std::move(runtime)),
      event_proxy(std::move(services.event_proxy)),
      music(std::move(services.music)),
      platform(std::move(services.platform)),
      clock(std::move(services.clock)),
      auth_flows(std::move(services.auth_flows)),
      connector(std::move(services.connector)),
      display(std::move(services.display)) {}

KestroveApp::~KestroveApp() {
  // The release order the renderer and the workers rely on: the renderer before its window, the
  // connection (which joins its worker) after the proxy and the sign-in flow.
  renderer.reset();
  window.reset();
  runtime_settings = {};
  event_proxy.reset();
  auth_flow.reset();
  quic_client.reset();
  welcome_zone.reset();
  held_zone.reset();
  zone_snapshot_assembly.reset();
  pending_entity_requests.clear();
  music.reset();
  exit_error.reset();
}

// ---- resumed --------------------------------------------------------------------------------

void KestroveApp::resumed(LoopControl& loop) {
  if (window) return;  // only the first call builds anything
  settings = settings::GameSettings::load();
  music->set_volume_percent(settings.music_volume_percent);

  if (auto created = create_window_and_renderer(); !created) {
    fail_startup(loop, std::move(created.error()));
    return;
  }
  if (runtime_settings.start_in_world) {
    log::info(kLogTarget, "starting directly in the world after loading the server scene");
    if (auto started = start_in_world(); !started) {
      fail_startup(loop, std::move(started.error()).context("load the start zone"));
      return;
    }
  }
  log::info(kLogTarget, "Kestrove app started");
  request_redraw();
  if (!runtime_settings.start_in_world) check_saved_session();
}

Status KestroveApp::create_window_and_renderer() {
  WindowAttributes attributes;
  attributes.title = std::string(kWindowTitle);
  attributes.size = {settings.display.window_width, settings.display.window_height};
  attributes.decorated = settings.display.mode == settings::DisplayMode::Windowed;
  // A window larger than the display would open with its lower part, and the menu's last
  // buttons, off screen: it opens at the default size shrunk to fit, in the middle. The windowed
  // size follows; an exclusive mode still asks the monitor for its saved resolution, and a
  // borderless one keeps the size to come back to, which is fitted when it is used.
  const std::optional<window::Rect> area = platform->usable_display_area();
  if (area && !fits_within(attributes.size, *area)) {
    const settings::DisplaySettings defaults;
    attributes.size = fit_window_size({defaults.window_width, defaults.window_height}, *area);
    attributes.position = centred_in(*area, attributes.size);
    if (settings.display.mode == settings::DisplayMode::Windowed) {
      settings.display.window_width = attributes.size.width;
      settings.display.window_height = attributes.size.height;
    }
  }
  window = KS_TRY_CTX("create the Kestrove window", platform->create_window(attributes));
  windowed_position = window->outer_position();
  // Only a framed window tells its frame: one that fits the display alone but not with its title
  // bar and borders is shrunk to fit as a whole (below) and goes in the middle, as above.
  if (area && settings.display.mode == settings::DisplayMode::Windowed) {
    if (const std::optional<window::FrameExtents> frame = window->frame_extents();
        frame && !fits_within(attributes.size, *area, *frame)) {
      windowed_position = centred_in(*area, fit_window_size(attributes.size, *area, *frame), *frame);
    }
  }

  const AppliedDisplay applied = display->apply_to_window(*window, settings.display, windowed_position);
  if (settings.display.mode == settings::DisplayMode::Fullscreen && applied.mode == settings::DisplayMode::Fullscreen) {
    display->arm_startup_fullscreen_check(clock->now() + kStartupFullscreenCheckDelay, applied.size);
    settings.display.window_width = applied.size.width;
    settings.display.window_height = applied.size.height;
  } else {
    // An exclusive mode that fell back to borderless is stored as borderless, which keeps the
    // saved windowed size.
    settings.display.mode = applied.mode;
    if (applied.mode != settings::DisplayMode::WindowedBorderless) {
      settings.display.window_width = applied.size.width;
      settings.display.window_height = applied.size.height;
    }
  }

  RendererConfig config;
  config.display_mode = applied.mode;
  config.fog_march_steps = runtime_settings.rendering.fog_march_steps;
  config.see_through_occluders = runtime_settings.rendering.see_through_occluders;
  renderer = KS_TRY_CTX("initialize Vulkan", platform->create_renderer(*window, config));

  // The settings reach the renderer's interface state.
  hud::UiState& ui = renderer->ui();
  ui.current_size = {applied.size.width, applied.size.height};
  ui.music_volume = std::min(settings.music_volume_percent, settings::kMaxPercent);
  ui.draw_distance =
      std::clamp(settings.draw_distance_meters, settings::kMinDrawDistanceMeters, settings::kMaxDrawDistanceMeters);
  ui.show_fps = settings.show_fps_counter;
  ui.show_roofs = settings.show_roofs;
  ui.display_resolutions =
      display->display_resolutions(*window, {settings.display.window_width, settings.display.window_height});
  ui.windows.chat = settings.hud.chat_window;
  ui.windows.dock = settings.hud.dock_window;
  ui.chat_transparency = settings.hud.chat_transparency_percent;
  ui.rotate_minimap = settings.hud.rotate_minimap_with_camera;
  // The jukebox panel lists the catalogue from the first frame on.
  refresh_jukebox_view();
  return ok();
}

Status KestroveApp::start_in_world() {
  // The zone a server started from the same folder would hold.
  auto server = KS_TRY_CTX("read the game server's settings", runtime_config::ServerRuntimeSettings::load());
  zone::ZoneDefinition zone = KS_TRY(zone::ZoneDefinition::load_by_id(server.default_zone));
  const zone::TilePosition spawn = zone.spawn;
  std::string zone_id = zone.id;
  KS_CHECK(renderer->install_zone(std::move(zone), spawn.tile_x, spawn.tile_y));
  renderer->start_game();
  // No server: the pause menu has nothing to reconnect to.
  renderer->ui().offline = true;
  music->set_zone(std::move(zone_id));
  return ok();
}

void KestroveApp::fail_startup(LoopControl& loop, Error error) {
  log::error(kLogTarget, "Kestrove startup failed", {{"error", error.display()}});
  exit_error = std::move(error);
  // Neither outlives a failed start: the renderer goes first, then its window.
  renderer.reset();
  window.reset();
  loop.exit();
}

// ---- exiting ----------------------------------------------------------------------------------

void KestroveApp::exiting(LoopControl&) {
  cancel_authentication();
  music->stop();
  if (window) {
    if (display->change_pending()) {
      revert_display_change();
    } else if (settings.display.mode == settings::DisplayMode::Windowed) {
      const window::InnerSize size = window->inner_size();
      if (valid_window_dimension(size.width) && valid_window_dimension(size.height)) {
        settings.display.window_width = size.width;
        settings.display.window_height = size.height;
      }
    }
    save_settings();
  }
  renderer.reset();
  window.reset();
}

void KestroveApp::save_settings() {
  if (auto saved = settings.save(); !saved) {
    log::warn(kLogTarget, "could not save Kestrove settings", {{"error", saved.error().display()}});
  }
}

// ---- Sign-in flows ------------------------------------------------------------------------------

bool KestroveApp::spawn_auth_flow(AuthFlowKind kind) {
  if (auth_flow) return false;
  const std::uint64_t id = ++last_flow_id;
  AuthFlowRequest request;
  request.flow_id = id;
  request.kind = kind;
  request.auth_url = runtime_settings.auth_url;
  // The kinds that reach the account service also trust its extra certificate file.
  if (kind.tag != AuthFlowKind::Tag::CheckSavedSession) request.auth_ca = runtime_settings.auth_ca;
  request.proxy = event_proxy;
  auto worker = auth_flows->start(std::move(request));
  if (!worker) {
    log::warn(kLogTarget, "could not start authentication worker", {{"error", worker.error().display()}});
    return false;
  }
  auth_flow = AuthFlowTask{std::move(*worker), id, kind};
  return true;
}

void KestroveApp::check_saved_session() {
  if (!spawn_auth_flow(AuthFlowKind::check_saved_session())) return;
  if (renderer) {
    renderer->show_menu_with_status(std::string(kCheckingSavedSessionStatus));
    request_redraw();
  }
}

void KestroveApp::cancel_authentication() {
  if (!auth_flow) return;
  AuthFlowTask flow = std::move(*auth_flow);
  auth_flow.reset();
  flow.worker->cancel();
  // Released without waiting: the worker finishes by itself and its last event is dropped.
  flow.worker.reset();
}

// ---- Game actions -------------------------------------------------------------------------------

namespace {

// What the player reads was not sent, by action.
std::string_view unsent_action(const protocol::GameAction& action) {
  using A = protocol::GameAction;
  if (std::holds_alternative<A::MoveTo>(action)) return "your walk";
  if (std::holds_alternative<A::Interact>(action)) return "your interaction";
  if (std::holds_alternative<A::Examine>(action)) return "your examine request";
  if (std::holds_alternative<A::EquipBestAvailable>(action)) return "your equip request";
  return "your request for your character's state";
}

}  // namespace

std::optional<std::uint64_t> KestroveApp::send_game_action(protocol::GameAction action, std::string_view description) {
  const std::uint64_t id = ++request_counter;
  if (!quic_client) {
    if (connection_lost) report_not_sent("could not send game action", description, unsent_action(action));
    return std::nullopt;
  }
  auto sent = quic_client->send_control(protocol::ClientControlMessage::ActionRequest{id, std::move(action)});
  if (!sent) {
    log::warn(kLogTarget, "could not send game action",
              {{"error", sent.error().display()}, {"description", description}});
    return std::nullopt;
  }
  return id;
}

void KestroveApp::report_not_sent(std::string_view message, std::string_view description, std::string_view what) {
  log::warn(kLogTarget, message, {{"error", kNotConnectedError}, {"description", description}});
  if (!renderer) return;
  std::string line =
      signed_in_elsewhere
          ? fmt::format("Your account was signed in elsewhere, so {} was not sent. {}", what,
                        hud::connection_notice::kSignedInElsewhereDetail)
          : fmt::format("You are not connected to the server, so {} was not sent. {}", what,
                        hud::connection_notice::kLostDetail);
  // Tried again and again, it is answered once: the line stays the newest until something else comes.
  const std::deque<hud::ChatLine>& lines = renderer->ui().hud.chat.lines;
  if (lines.empty() || lines.back().text != line) renderer->push_chat(hud::ChatLine::system(std::move(line)));
  request_redraw();
}

// ---- Display ------------------------------------------------------------------------------------

bool KestroveApp::display_change_pending() const { return display->change_pending(); }

void KestroveApp::revert_display_change() {
  if (!window) return;
  DisplayContext context = display_context();
  display->revert_change(context);
}

DisplayContext KestroveApp::display_context() {
  return DisplayContext{*window, renderer.get(), settings, windowed_position, [this] { save_settings(); }};
}

// ---- Helpers ------------------------------------------------------------------------------------

void KestroveApp::request_redraw() {
  if (window) window->request_redraw();
}

window::InnerSize KestroveApp::window_size() const { return window ? window->inner_size() : window::InnerSize{}; }

}  // namespace kestrove::app
