#pragma once
// The real adapters of the application's ports: the SDL window and event loop, VulkanRenderer,
// the sign-in worker threads, QuicClient, the music player and the display modes. app::run wires
// them into KestroveApp; the tests use fakes instead.

#include <memory>

#include "client/app/app.hpp"
#include "client/app/auth_flows.hpp"
#include "client/app/ports.hpp"
#include "platform/window/event_loop.hpp"

namespace kestrove::app {

std::unique_ptr<Clock> make_steady_clock();

// The window port over a platform window (also for the tests of display modes on a real X server).
std::shared_ptr<WindowPort> make_window_port(std::unique_ptr<window::Window> window);

// Windows opened through the event loop, and VulkanRenderer on them.
std::unique_ptr<AppPlatform> make_platform(window::EventLoop& loop);

// Flows on a thread named "kestrove-auth-flow" each, over the operating system's credential store.
std::unique_ptr<AuthFlowRunner> make_thread_auth_flow_runner();
// The same over the given services (tests bring their own store and browser).
std::unique_ptr<AuthFlowRunner> make_thread_auth_flow_runner(AuthFlowServices services);

// network::QuicClient.
std::unique_ptr<GameConnector> make_quic_connector();

// The music catalogue of "assets/music" (its lengths measured on the "music-durations" thread)
// and the player over the default audio output (music_port.cpp).
std::unique_ptr<MusicPort> make_music_player();

// The display modes and the confirmation of a change (display_modes.cpp).
std::unique_ptr<DisplayModes> make_display_modes();

// The proxy worker threads post AppUserEvent through.
class LoopEventProxy final : public AppEventProxy {
 public:
  explicit LoopEventProxy(std::shared_ptr<window::LoopWaker> waker) : queue_(std::move(waker)) {}
  bool send_event(AppUserEvent event) const override { return queue_.send(std::move(event)); }
  std::optional<AppUserEvent> pop() const { return queue_.pop(); }

 private:
  window::UserEventQueue<AppUserEvent> queue_;
};

// Runs KestroveApp's handlers for the platform event loop.
class AppLoopHandler final : public window::EventHandler {
 public:
  AppLoopHandler(KestroveApp& app, std::shared_ptr<const LoopEventProxy> proxy)
      : app_(app), proxy_(std::move(proxy)) {}

  void resumed(window::ActiveEventLoop& loop) override;
  void window_event(window::ActiveEventLoop& loop, window::WindowId id, window::WindowEvent event) override;
  void user_events(window::ActiveEventLoop& loop) override;
  void about_to_wait(window::ActiveEventLoop& loop) override;
  void exiting(window::ActiveEventLoop& loop) override;

 private:
  KestroveApp& app_;
  std::shared_ptr<const LoopEventProxy> proxy_;
};

}  // namespace kestrove::app
