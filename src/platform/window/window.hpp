#pragma once
// The game window: a small layer of ours over SDL2 (X11 on Linux), and the only code that
// includes SDL. It opens a resizable window that Vulkan can present to, reports its drawable
// size, and gives the renderer what it needs to reach Vulkan through SDL: the loader library,
// its vkGetInstanceProcAddr, the instance extensions for a surface and the surface itself. It
// also carries what the display modes need: monitors, video modes, fullscreen, decorations.
// Its input reaches the application through the event loop (event_loop.hpp).
// Vulkan handles cross this interface as plain pointers and 64-bit values so that neither SDL
// nor the Vulkan headers leak into the files that include this one.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/window/events.hpp"

struct SDL_Window;
struct SDL_SysWMmsg;

namespace kestrove::window {

// Inner (drawable) size in pixels.
struct InnerSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const InnerSize&, const InnerSize&) = default;
};

enum class WindowEventKind : std::uint8_t { Resized, CloseRequested, Minimized, Restored, Exposed };

// What poll_event reports, for code that drives a window without the event loop (the GPU tests).
struct WindowStateEvent {
  WindowEventKind kind = WindowEventKind::Exposed;
  InnerSize size{};  // the new inner size for Resized
};

// A window's position on the desktop: where its drawable area starts, as the window library
// reports and takes it. A window manager's frame, when there is one, lies round that area.
struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

// A rectangle of the desktop, in the coordinates of window positions.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Where a frame's extents were learnt: announced by the window manager (_NET_FRAME_EXTENTS on
// X11), or measured from the window it put the game window in, which may hold more than the
// frame it draws (a compositor's shadow round the title bar and borders, never drawn on).
enum class FrameSource : std::uint8_t { Announced, Measured };

// The frame a window manager draws round a window's drawable area (title bar and borders), in
// pixels on each side. Two frames are equal when their sides are, wherever they were learnt.
struct FrameExtents {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  FrameSource source = FrameSource::Announced;
  friend bool operator==(const FrameExtents& a, const FrameExtents& b) {
    return a.left == b.left && a.right == b.right && a.top == b.top && a.bottom == b.bottom;
  }
};

// How long a window just opened may take to be shown: a window manager that never maps it (or a
// display that stops answering) must end the start with an error, not leave a process that
// neither runs nor ends. Mapping takes milliseconds; a busy machine stays far inside this.
inline constexpr std::chrono::milliseconds kShowBound{30'000};

struct WindowOptions {
  std::string title = "Kestrove Online";
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool resizable = true;
  bool decorated = true;  // title bar and borders
  // Where the window opens; none leaves it to the window library (centred on the first display).
  std::optional<Position> position = std::nullopt;
  // From the request to show the window until it must be on the display.
  std::chrono::milliseconds show_bound = kShowBound;
};

// One video mode a monitor offers for exclusive fullscreen.
struct VideoMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t bit_depth = 0;
  std::uint32_t refresh_millihertz = 0;  // 0 when the monitor does not say
  std::int32_t monitor = 0;              // the monitor it belongs to
  friend bool operator==(const VideoMode&, const VideoMode&) = default;
};

struct Monitor {
  std::int32_t index = 0;
  std::uint32_t width = 0;   // the monitor's current (desktop) size
  std::uint32_t height = 0;
  std::vector<VideoMode> modes;
  // The part of the monitor windows may use (without the desktop's panels); none when unknown.
  std::optional<Rect> usable = std::nullopt;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

// A hold on the window library's video session, and so on its connection to the display, for
// reading the display before a window exists. Opening and closing a session of its own for one
// question would leave an X server with no client for a moment: one started without -noreset
// (a kiosk session, a bare Xvfb) resets then, and the window opened next fails with "x11 not
// available". Held until the window is open, the window reuses the connection.
class VideoSession {
 public:
  // None when the window library cannot reach the display.
  static std::unique_ptr<VideoSession> open();
  VideoSession(const VideoSession&) = delete;
  VideoSession& operator=(const VideoSession&) = delete;
  ~VideoSession();

  // The usable area of a display by index (0 is the one a window opens on when no position is
  // given); none when the window library cannot tell.
  std::optional<Rect> usable_display_area(std::int32_t display_index) const;

 private:
  VideoSession() = default;
};

enum class FullscreenKind : std::uint8_t { None, Borderless, Exclusive };
struct FullscreenState {
  FullscreenKind kind = FullscreenKind::None;
  std::optional<VideoMode> mode;  // the video mode in use, exclusive fullscreen only
  friend bool operator==(const FullscreenState&, const FullscreenState&) = default;
};

// The dynamically opened Vulkan loader. Held by whoever uses Vulkan through this window; the
// library is released with the last holder.
class VulkanLibrary {
 public:
  VulkanLibrary(const VulkanLibrary&) = delete;
  VulkanLibrary& operator=(const VulkanLibrary&) = delete;
  ~VulkanLibrary();

  // The loader's vkGetInstanceProcAddr, as an untyped function pointer.
  void (*get_instance_proc_addr() const)() { return get_instance_proc_addr_; }

 private:
  friend class Window;
  explicit VulkanLibrary(void (*gipa)()) : get_instance_proc_addr_(gipa) {}
  void (*get_instance_proc_addr_)() = nullptr;
};

// The window's link to the X server: what it reads there, kept from the server's events (x11.hpp).
namespace x11 {
class WindowLink;
}

class Window {
 public:
  // Opens the window (shown, Vulkan-capable); under a window manager it returns once the window
  // is framed, or after a second without a frame. Error: "open the game window" over SDL's
  // message, or over "the window was not shown within N s" when the display did not map it
  // within the options' bound.
  // A window opened here reports its input through poll_event only; EventLoop::create_window
  // opens one whose events and redraw requests go through the loop.
  static Result<std::unique_ptr<Window>> open(const WindowOptions& options);

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  WindowId id() const;
  // The drawable size as the display has it (on X11 the X server's, not the size last asked for:
  // a tiling window manager keeps the size it chose); 0 x 0 while the window is minimised (X11
  // keeps the old size then).
  InnerSize inner_size() const;
  // Asks for a new inner size; the change arrives as a Resized event.
  void set_inner_size(std::uint32_t width, std::uint32_t height);
  // Where the drawable area starts on the desktop, as the display has it (a window manager may
  // have kept the window elsewhere than asked).
  std::optional<Position> outer_position() const;
  // Asks for the drawable area to start at `position`, the frame round it.
  void set_outer_position(Position position);
  // The window manager's frame round the window: zero without a window manager, borderless or
  // fullscreen; none while a decorated window waits for the window manager's answer (not yet
  // shown, or its fullscreen or maximised state not yet what was asked for). Then, as the
  // manager announces it, or, where it announces none, measured from the window it put this one
  // in (zero when it put it in none): a frame of zero is a frame. A position set while there is
  // none would be taken for the frame's own and land the frame's height lower.
  std::optional<FrameExtents> frame_extents() const;
  // Puts the window above the others on the screen.
  void raise() const;

  // Asks the event loop for one RedrawRequested; requests before it is delivered coalesce.
  void request_redraw();
  // For the event loop: whether a redraw was requested since the last call, and the Window of
  // an SDL window (null for one not opened here).
  bool take_redraw_request();
  static Window* from_sdl(SDL_Window* window);
  // Whether key presses also deliver the text they type (on by default).
  void set_text_input(bool enabled);

  // Display modes.
  // The monitor the window is mostly on, with its video modes; none when it cannot be told.
  std::optional<Monitor> current_monitor() const;
  FullscreenState fullscreen_state() const;
  // Out of fullscreen, with the window manager's decoration or without.
  void leave_fullscreen(bool decorated);
  // Borderless fullscreen over the whole monitor, at its desktop size.
  void enter_borderless_fullscreen(const Monitor& monitor);
  // Exclusive fullscreen in the given mode; false when the window library refused.
  bool enter_exclusive_fullscreen(const VideoMode& mode);
  void set_decorations(bool decorated);
  void unmaximize();
  // The next pending event of this window, without blocking.
  std::optional<WindowStateEvent> poll_event();

  // Opens the Vulkan loader ("load the Vulkan loader" over SDL's message on failure).
  Result<std::shared_ptr<VulkanLibrary>> load_vulkan();
  // Checks that the platform window handle can be had ("get the native window handle").
  Status check_native_handle() const;
  // The instance extensions a surface for this window needs (VK_KHR_surface and the
  // platform's own surface extension), in the platform's order.
  Result<std::vector<std::string>> vulkan_instance_extensions() const;
  // Creates a VkSurfaceKHR for the window on the given VkInstance.
  Result<std::uint64_t> create_vulkan_surface(void* instance) const;

 private:
  friend class EventLoop;
  friend Result<std::unique_ptr<Window>> open_window(const WindowOptions&, std::uint32_t);
  explicit Window(SDL_Window* window, std::uint32_t loop_event_type);
  // Maps the window and waits for the display to show it, within `bound`.
  Status show_within(std::chrono::milliseconds bound);
  // Under a window manager: until it has framed the window, within a bound.
  void wait_for_frame();
  // Without a window manager: puts the window over the whole display, as fullscreen shows it.
  void cover_display_unmanaged(int display_index);
  // For the event loop and poll_event: an event of the X server's, which SDL hands on.
  void note_system_event(const SDL_SysWMmsg& message);
  // After a request that may have changed the window: what it knows is read again when next
  // asked for, and the window library's size is left alone until the change has settled.
  void changed_by_request();
  void settle_library_size_from(std::uint64_t now_ms);
  // Brings the window library's idea of the window's size back to the X server's once it has
  // settled (see window.cpp); for the event loop, once an iteration, and poll_event.
  void keep_library_size();

  SDL_Window* window_ = nullptr;
  // The loop's event type for redraw requests; 0 for a window outside the loop.
  std::uint32_t loop_event_type_ = 0;
  bool redraw_requested_ = false;
  // What the window reads of the X server directly; null elsewhere than on X11.
  std::unique_ptr<x11::WindowLink> x_;
  // Until when the size is taken to be still on its way (SDL's ticks, in milliseconds).
  std::uint64_t library_size_settles_at_ms_ = 0;
  // Whether a window manager frames the windows of this display (it announces itself on the
  // root window); read when the window opens.
  bool managed_ = false;
};

}  // namespace kestrove::window
