/*
 * Lets KestroveApp work against abstract ports while the concrete window, renderer, thread and
 * network classes stay hidden in an unnamed namespace and leave it only as base-class pointers
 * from the make_ functions. Control enters through AppLoopHandler, which wraps the running loop
 * for the length of one callback and hands it to the application; the application's own calls go
 * out through the port objects. A window and its renderer meet through platform_window(), which
 * gives the renderer adapter the real window behind the port. Sign-in flows run on threads of
 * their own, and what they post comes back to the loop thread in user_events.
 */
#include "client/app/adapters.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "client/app/auth_flows.hpp"
#include "client/renderer/vulkan_renderer.hpp"
#include "net/network/quic_client.hpp"

namespace kestrove::app {

namespace {

// ---- Clock and loop -------------------------------------------------------------------------

class SteadyClock final : public Clock {
 public:
  // A steady clock never goes backwards, so a change of the system's date or time cannot shift
  // deadlines the application computes from now(), such as the start-up fullscreen check.
  Instant now() const override { return std::chrono::steady_clock::now(); }
};

// Borrows the loop and holds nothing else. AppLoopHandler builds one on the stack in each
// callback, so the application must not keep a reference to it after its handler returns.
class ActiveLoopControl final : public LoopControl {
 public:
  explicit ActiveLoopControl(window::ActiveEventLoop& loop) : loop_(loop) {}
  void exit() override { loop_.exit(); }
  void wait_until(Instant deadline) override { loop_.wait_until(deadline); }

 private:
  window::ActiveEventLoop& loop_;
};

// ---- Window ---------------------------------------------------------------------------------

class PlatformWindow final : public WindowPort {
 public:
  // Takes sole ownership of the window and must not be given null: the forwarding methods
  // dereference it without a check.
  explicit PlatformWindow(std::unique_ptr<window::Window> w) : w_(std::move(w)) {}

  window::WindowId id() const override { return w_->id(); }
  window::InnerSize inner_size() const override { return w_->inner_size(); }
  std::optional<window::Position> outer_position() const override { return w_->outer_position(); }
  std::optional<window::FrameExtents> frame_extents() const override { return w_->frame_extents(); }
  void request_redraw() override { w_->request_redraw(); }
  void set_text_input(bool enabled) override { w_->set_text_input(enabled); }
  std::optional<window::Monitor> current_monitor() const override { return w_->current_monitor(); }
  window::FullscreenState fullscreen_state() const override { return w_->fullscreen_state(); }
  void leave_fullscreen(bool decorated) override { w_->leave_fullscreen(decorated); }
  void enter_borderless_fullscreen(const window::Monitor& monitor) override { w_->enter_borderless_fullscreen(monitor); }
  bool enter_exclusive_fullscreen(const window::VideoMode& mode) override { return w_->enter_exclusive_fullscreen(mode); }
  void set_decorations(bool decorated) override { w_->set_decorations(decorated); }
  void unmaximize() override { w_->unmaximize(); }
  void set_outer_position(window::Position position) override { w_->set_outer_position(position); }
  void request_inner_size(window::InnerSize size) override { w_->set_inner_size(size.width, size.height); }
  // The pointer is borrowed and is valid only as long as this port lives. The renderer adapter and
  // Platform::create_renderer use it to get past the port interface, and both allow for a port
  // that answers null.
  window::Window* platform_window() override { return w_.get(); }

 private:
  std::unique_ptr<window::Window> w_;
};

// ---- Renderer -------------------------------------------------------------------------------

// Forwards to VulkanRenderer. The operations it does not offer yet answer "nothing changed":
// entries are marked "not yet on VulkanRenderer" and are wired as the renderer gains them.
class VulkanRendererPort final : public RendererPort {
 public:
  explicit VulkanRendererPort(std::unique_ptr<renderer::VulkanRenderer> r) : r_(std::move(r)) {}

  Status draw(WindowPort& window) override {
    window::Window* w = window.platform_window();
    // A port without a real window has nothing to draw on, which counts as success here so that a
    // frame is simply skipped. Platform::create_renderer treats the same case as an error.
    if (w == nullptr) return ok();
    return r_->draw(*w);
  }
  std::uint64_t frames_presented() const override { return r_->frames_presented(); }
  void set_swapchain_needs_rebuild(bool value) override { r_->set_swapchain_needs_rebuild(value); }

  Status install_zone(zone::ZoneDefinition zone, std::uint32_t tile_x, std::uint32_t tile_y) override {
    return r_->install_zone(std::move(zone), tile_x, tile_y);
  }
  Status replace_server_zone(zone::ZoneDefinition zone) override { return r_->replace_server_zone(std::move(zone)); }
  // On an error the caller asks for a fresh zone. The port does not report whether the zone
  // changed: the renderer redraws what an applied edit touched on the next frame.
  Status apply_server_zone_edit(const zone::ZoneEdit& edit) override {
    KS_CHECK(r_->apply_server_zone_edit(edit));
    return ok();
  }
  bool update_world_entities(std::vector<protocol::EntitySnapshot> entities, const Uuid& local_player_id) override {
    return r_->update_world_entities(std::move(entities), local_player_id);
  }
  bool update_player_location(std::uint32_t tile_x, std::uint32_t tile_y) override {
    return r_->update_player_location(tile_x, tile_y);
  }
  bool player_is_moving() const override { return r_->player_is_moving(); }
  bool advance_player_animation() override { return r_->advance_player_animation(); }
  void set_world_time_seconds(std::optional<double> seconds) override { r_->set_world_time_seconds(seconds); }
  bool set_move_target(std::optional<zone::TilePosition> tile) override { return r_->set_move_target(tile); }

  // The renderer takes plain numbers, so the cursor and the window size are taken apart here and
  // in the other cursor methods. The order is x, y, width, height, and both must come from the
  // same window for the position to be meaningful.
  std::optional<zone::TilePosition> tile_at_cursor(CursorPosition c, window::InnerSize size) override {
    return r_->tile_at_cursor(c.x, c.y, size.width, size.height);
  }
  bool update_hovered_tile(CursorPosition c, window::InnerSize size) override {
    return r_->update_hovered_tile(c.x, c.y, size.width, size.height);
  }
  bool update_hovered_world_entity(CursorPosition c, window::InnerSize size) override {
    return r_->update_hovered_world_entity(c.x, c.y, size.width, size.height);
  }
  bool clear_world_hover() override { return r_->clear_world_hover(); }
  bool zoom_camera(float lines) override { return r_->zoom_camera(lines); }
  bool rotate_camera(double dx, double dy) override { return r_->rotate_camera(dx, dy); }

  void show_menu() override { r_->show_menu(); }
  void show_menu_with_status(std::string text) override { r_->show_menu_with_status(std::move(text)); }
  void show_connection_failed() override { r_->show_connection_failed(); }
  void show_connecting() override { r_->show_connecting(); }
  void show_connecting_with_status(std::string text) override { r_->show_connecting_with_status(std::move(text)); }
  void start_game() override { r_->start_game(); }
  bool toggle_pause() override { return r_->toggle_pause(); }
  bool close_settings_dropdown() override { return r_->close_settings_dropdown(); }
  bool apply_menu_navigation(hud::MenuAction action) override { return r_->apply_menu_navigation(action); }

  std::shared_ptr<const hud::HudLayout> ui_layout(window::InnerSize size) override {
    return r_->ui_layout(size.width, size.height);
  }
  hud::OptionalAction menu_hover_action_at(CursorPosition c, window::InnerSize size) override {
    return r_->menu_hover_action_at(c.x, c.y, size.width, size.height);
  }
  bool set_hovered_menu_button(hud::OptionalAction control) override { return r_->set_hovered_menu_button(control); }
  bool set_pressed_menu_button(hud::OptionalAction control) override { return r_->set_pressed_menu_button(control); }
  bool cursor_over_hud(CursorPosition c, window::InnerSize size) override {
    return r_->cursor_over_hud(c.x, c.y, size.width, size.height);
  }
  HudScroll scroll_hud_at(CursorPosition c, window::InnerSize size, float lines) override {
    const std::optional<bool> scrolled = r_->scroll_hud_at(c.x, c.y, size.width, size.height, lines);
    // Two questions are folded into one answer: an empty optional means the cursor was not over
    // the HUD, while a value tells whether anything moved. An optional holding false is therefore
    // Unchanged, not NotOverHud; testing the optional alone would report it as Scrolled.
    if (!scrolled) return HudScroll::NotOverHud;
    return *scrolled ? HudScroll::Scrolled : HudScroll::Unchanged;
  }
  bool drag_menu_slider(const hud::HudAction& control, CursorPosition c, window::InnerSize size) override {
    return r_->drag_menu_slider(control, c.x, c.y, size.width, size.height);
  }

  // Read straight from the interface state, so it also reflects changes made through ui(). The
  // setter goes through the renderer instead, which reports back with a bool.
  bool chat_focused() const override { return r_->ui().hud.chat_focused; }
  bool set_chat_focused(bool focused) override { return r_->set_chat_focused(focused); }
  bool context_menu_open() const override { return r_->ui().context_menu.has_value(); }
  bool open_entity_menu(CursorPosition c, window::InnerSize size) override {
    return r_->open_entity_menu(c.x, c.y, size.width, size.height);
  }
  bool examine_zone_asset(std::size_t placement_index) override { return r_->examine_zone_asset(placement_index); }
  void set_player_profile(std::string display_name) override { r_->set_player_profile(std::move(display_name)); }
  bool set_player_vitals(std::int64_t health, std::int64_t max_health, std::int64_t mana,
                         std::int64_t max_mana) override {
    return r_->set_player_vitals(health, max_health, mana, max_mana);
  }
  void push_chat(hud::ChatLine line) override { r_->push_chat(std::move(line)); }
  bool set_player_inventory(hud::InventoryView view) override { return r_->set_player_inventory(std::move(view)); }

  // Hands out the renderer's live interface state, not a copy: KestroveApp writes the loaded
  // settings into it at start-up. The reference dies with this port, so it must not be kept across
  // a reset of the renderer.
  hud::UiState& ui() override { return r_->ui(); }
  const hud::UiState& ui() const override { return r_->ui(); }

 private:
  // The port keeps no hold on the window the renderer was created on. Whoever owns both must
  // release this port first, as KestroveApp does in its destructor, in exiting and after a failed
  // start.
  std::unique_ptr<renderer::VulkanRenderer> r_;
};

// Keeps a reference to the event loop, which must outlive this object.
class Platform final : public AppPlatform {
 public:
  explicit Platform(window::EventLoop& loop) : loop_(loop) {}

  // The session stays open: the window opened next reuses its display connection.
  std::optional<window::Rect> usable_display_area() override {
    // Opened on first use. If opening yields nothing, video_ stays null, the answer is empty and
    // the next call tries again; KestroveApp then skips fitting the window to the display.
    if (!video_) video_ = window::VideoSession::open();
    return video_ ? video_->usable_display_area(0) : std::nullopt;
  }

  Result<std::shared_ptr<WindowPort>> create_window(const WindowAttributes& attributes) override {
    window::WindowOptions options;
    options.title = attributes.title;
    options.width = attributes.size.width;
    options.height = attributes.size.height;
    options.decorated = attributes.decorated;
    options.position = attributes.position;
    // On failure the error goes back to the caller from here and no port is made.
    auto w = KS_TRY(loop_.create_window(options));
    return std::shared_ptr<WindowPort>(std::make_shared<PlatformWindow>(std::move(w)));
  }

  Result<std::unique_ptr<RendererPort>> create_renderer(WindowPort& window, const RendererConfig& config) override {
    window::Window* w = window.platform_window();
    // A renderer cannot exist without a real window, so this is reported before any Vulkan work
    // starts.
    if (w == nullptr) return fail("the window has no platform window");
    renderer::RendererOptions options;
    options.fog_march_steps = config.fog_march_steps;
    options.see_through_occluders = config.see_through_occluders;
    auto r = KS_TRY(renderer::VulkanRenderer::create(*w, std::move(options)));
    // The display mode is not among the renderer's options; it belongs to the interface state, so
    // it can only be set once the renderer exists. Doing it here means the port is handed over
    // with the mode already in place.
    r->ui().display_mode = config.display_mode;
    return std::unique_ptr<RendererPort>(std::make_unique<VulkanRendererPort>(std::move(r)));
  }

 private:
  window::EventLoop& loop_;
  std::unique_ptr<window::VideoSession> video_;
};

// ---- Sign-in flows ----------------------------------------------------------------------------

// Linux keeps at most 15 characters of a thread name.
constexpr std::string_view kAuthFlowThreadName = "kestrove-auth-flow";
// The full name has 18 characters, so the thread shows up as "kestrove-auth-f". The cut is needed
// because pthread_setname_np refuses a longer name outright instead of shortening it, which would
// leave the thread without this name.
constexpr std::size_t kMaxOsThreadNameLength = 15;

// The application's handle on one running flow: the thread plus the sending ends of the two
// channels whose receiving ends the thread owns. Destroying the handle sends no cancel signal, so
// a caller that wants the flow to stop calls cancel() first, as KestroveApp::cancel_authentication
// does.
class ThreadAuthFlowWorker final : public AuthFlowWorker {
 public:
  ThreadAuthFlowWorker(std::thread thread, auth_client::CancelSender cancel, auth_client::ReopenSender reopen)
      : thread_(std::move(thread)), cancel_(std::move(cancel)), reopen_(std::move(reopen)) {}
  // Destroying a std::thread that is still joinable ends the whole process, so the thread has to
  // be detached here unless join() was called before.
  ~ThreadAuthFlowWorker() override {
    // Never waits: an unjoined worker finishes by itself.
    if (thread_.joinable()) thread_.detach();
  }
  void cancel() override {
    // Fails only once the worker has ended, which is fine.
    (void)cancel_.send(auth_client::CancelSignal{});
  }
  void reopen_browser(auth_client::AuthScreen screen) override {
    // Fails only once the worker has ended, which is fine.
    (void)reopen_.send(screen);
  }
  // Blocks until the flow returns, so a flow that should end early needs cancel() first. The check
  // makes a second call do nothing, where a bare std::thread::join would throw.
  void join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
  auth_client::CancelSender cancel_;
  auth_client::ReopenSender reopen_;
};

class ThreadAuthFlowRunner final : public AuthFlowRunner {
 public:
  explicit ThreadAuthFlowRunner(AuthFlowServices services) : services_(std::move(services)) {}
  // Each call gives its flow a new pair of channels and a new thread, so flows started by one
  // runner cannot receive each other's signals. The runner itself does not limit how many run at
  // once; KestroveApp::spawn_auth_flow refuses a second one while it holds a task.
  Result<std::unique_ptr<AuthFlowWorker>> start(AuthFlowRequest request) override {
    // The receiving ends move into the thread's closure and the sending ends into the returned
    // handle. The closure lives until run_auth_flow returns, which is why passing it references
    // and the address of reopen is sound even after the handle is gone.
    auto [cancel_tx, cancel_rx] = runtime::unbounded_channel<auth_client::CancelSignal>();
    auto [reopen_tx, reopen_rx] = runtime::unbounded_channel<auth_client::AuthScreen>();
    std::thread thread;
    try {
      // The worker keeps its own copy of the shared services: it may outlive the application.
      thread = std::thread([request = std::move(request), cancel = std::move(cancel_rx), reopen = std::move(reopen_rx),
                            services = services_]() mutable { run_auth_flow(request, cancel, services, &reopen); });
    } catch (const std::system_error& e) {
      // The std::thread constructor throws when the system cannot start a thread. Turning that
      // into an error lets spawn_auth_flow log it and carry on without a flow; no thread is left
      // behind.
      return fail(Error(e.what()).context("start the sign-in worker thread"));
    }
    // A name is a nicety: a refusal is ignored.
    const std::string os_name(kAuthFlowThreadName.substr(0, kMaxOsThreadNameLength));
    (void)::pthread_setname_np(thread.native_handle(), os_name.c_str());
    // The thread moves into the handle only after it has been named, because a moved-from
    // std::thread no longer has a usable native handle. Until then it is neither joined nor
    // detached, so the handle is valid even if the flow has already finished.
    return std::unique_ptr<AuthFlowWorker>(std::make_unique<ThreadAuthFlowWorker>(std::move(thread), std::move(cancel_tx),
                                                                                  std::move(reopen_tx)));
  }

 private:
  // Copied, not moved, into each flow, so the runner can start another one later.
  AuthFlowServices services_;
};

// ---- Game connection --------------------------------------------------------------------------

class QuicConnection final : public GameConnection {
 public:
  explicit QuicConnection(network::QuicClient client) : client_(std::move(client)) {}
  Status send_control(protocol::ClientControlMessage message) override { return client_.send_control(std::move(message)); }
  Status set_player_input(const protocol::PlayerInput& input) override { return client_.set_player_input(input); }
  std::optional<protocol::ServerDatagram> take_latest_snapshot() override { return client_.take_latest_snapshot(); }
  std::optional<network::NetworkEvent> try_recv() override { return client_.try_recv(); }

 private:
  network::QuicClient client_;
};

// Holds no state. The ticket is moved into the client being created, so a caller that connects
// again has to pass a ticket again; if creating the client fails, the error is returned and there
// is no connection.
class QuicConnector final : public GameConnector {
 public:
  Result<std::unique_ptr<GameConnection>> connect(const runtime_config::ClientRuntimeSettings& settings,
                                                  protocol::GameTicket ticket) override {
    auto client = KS_TRY(network::QuicClient::from_settings(settings, std::move(ticket)));
    return std::unique_ptr<GameConnection>(std::make_unique<QuicConnection>(std::move(client)));
  }
};

// ---- Music and display modes --------------------------------------------------------------------

}  // namespace

std::unique_ptr<Clock> make_steady_clock() { return std::make_unique<SteadyClock>(); }
// The window must not be null, since the port uses it unchecked.
std::shared_ptr<WindowPort> make_window_port(std::unique_ptr<window::Window> window) {
  return std::make_shared<PlatformWindow>(std::move(window));
}
std::unique_ptr<AppPlatform> make_platform(window::EventLoop& loop) { return std::make_unique<Platform>(loop); }
// Fills in only the session store and leaves the other services at their defaults, then goes
// through the overload below.
std::unique_ptr<AuthFlowRunner> make_thread_auth_flow_runner() {
  AuthFlowServices services;
  services.store = make_os_session_store();
  return make_thread_auth_flow_runner(std::move(services));
}
std::unique_ptr<AuthFlowRunner> make_thread_auth_flow_runner(AuthFlowServices services) {
  return std::make_unique<ThreadAuthFlowRunner>(std::move(services));
}
std::unique_ptr<GameConnector> make_quic_connector() { return std::make_unique<QuicConnector>(); }

// ---- The loop handler -------------------------------------------------------------------------

void AppLoopHandler::resumed(window::ActiveEventLoop& loop) {
  ActiveLoopControl control(loop);
  app_.resumed(control);
}

void AppLoopHandler::window_event(window::ActiveEventLoop& loop, window::WindowId id, window::WindowEvent event) {
  ActiveLoopControl control(loop);
  app_.window_event(control, id, event);
}

void AppLoopHandler::user_events(window::ActiveEventLoop& loop) {
  ActiveLoopControl control(loop);
  // Handles events in queue order until the queue is empty, including those posted while it runs.
  // The exit check comes before pop() so that no event is taken out and then lost: with three
  // events waiting and an exit requested while handling the second, the third stays in the queue
  // and never reaches the application.
  while (!loop.exit_requested()) {
    std::optional<AppUserEvent> event = proxy_->pop();
    if (!event) break;
    app_.user_event(control, std::move(*event));
  }
}

void AppLoopHandler::about_to_wait(window::ActiveEventLoop& loop) {
  ActiveLoopControl control(loop);
  app_.about_to_wait(control);
}

// KestroveApp::exiting cancels a running sign-in flow, stops the music, saves the settings and
// releases the renderer before the window. It still reads the window's size for the saved
// settings, so the window has to be alive when this is called.
void AppLoopHandler::exiting(window::ActiveEventLoop& loop) {
  ActiveLoopControl control(loop);
  app_.exiting(control);
}

}  // namespace kestrove::app
