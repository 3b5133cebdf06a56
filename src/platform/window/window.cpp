#include "platform/window/window.hpp"

#include "platform/window/sdl_internal.hpp"

#include <SDL_syswm.h>
#include <SDL_vulkan.h>
// Xlib, pulled in by SDL_syswm.h, defines Status as a macro.
#undef Status

#include <algorithm>
#include <cstdint>
#include <utility>

#include "platform/window/x11.hpp"

namespace kestrove::window {

std::string sdl_message() {
  const char* text = SDL_GetError();
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown SDL error");
}

namespace {

// The key under which an SDL window points back at its Window.
constexpr const char* kWindowDataKey = "kestrove.window";
// How long a window just opened waits for the window manager's frame: a place and a size asked
// for before it would miss it, and the first frames would be drawn at a size about to change.
constexpr Uint64 kFrameWaitAtOpenMs = 1000;
// Between two looks for it.
constexpr Uint32 kFrameLookMs = 5;

// How long the window's size must have stood still before the window library's idea of it is
// brought back to the X server's: a window manager carries a change out within moments, and one
// still on its way must not be asked back.
constexpr Uint64 kLibrarySizeSettleMs = 1000;

// SDL's video subsystem is reference counted: every window and every loaded Vulkan library holds
// one reference, so neither outlives the other's needs.
bool acquire_video() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL minimises an exclusive fullscreen window it takes to have lost the focus. Some desktops
  // move the focus about as they take a window fullscreen (GNOME gives it to the pointer's window,
  // which SDL does not count), and a player who switches away finds the game where it was left.
  SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
  x11::install_error_handler_below_sdl();
  const bool running = SDL_WasInit(SDL_INIT_VIDEO) != 0;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  if (!running) {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver != nullptr && std::string_view(driver) == "x11") x11::install_error_handler_above_sdl();
  }
  // The X server's events reach the window too: what it knows of itself is kept from them.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return true;
}

void release_video() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

}  // namespace

VulkanLibrary::~VulkanLibrary() {
  SDL_Vulkan_UnloadLibrary();
  release_video();
}

Result<std::unique_ptr<Window>> Window::open(const WindowOptions& options) { return open_window(options, 0); }

Result<std::unique_ptr<Window>> open_window(const WindowOptions& options, std::uint32_t loop_event_type) {
  if (!acquire_video()) return fail(Error(sdl_message()).context("open the game window"));
  // Created hidden and shown here: SDL's own show waits for the map without a bound.
  Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!options.decorated) flags |= SDL_WINDOW_BORDERLESS;
  const int x = options.position ? options.position->x : SDL_WINDOWPOS_UNDEFINED;
  const int y = options.position ? options.position->y : SDL_WINDOWPOS_UNDEFINED;
  SDL_Window* w = SDL_CreateWindow(options.title.c_str(), x, y, static_cast<int>(options.width),
                                   static_cast<int>(options.height), flags);
  if (w == nullptr) {
    Error e = Error(sdl_message()).context("open the game window");
    release_video();
    return fail(std::move(e));
  }
  auto window = std::unique_ptr<Window>(new Window(w, loop_event_type));
  KS_CHECK_CTX("open the game window", window->show_within(options.show_bound));
  window->wait_for_frame();
  return window;
}

void Window::wait_for_frame() {
  // Events stay queued for whoever polls them; SDL follows the window's state on the way. Nobody
  // hands them to the window meanwhile: it reads what it needs afresh at each look.
  const Uint64 end = SDL_GetTicks64() + kFrameWaitAtOpenMs;
  for (;;) {
    if (x_ != nullptr) x_->forget();
    if (frame_extents() || SDL_GetTicks64() >= end) break;
    SDL_PumpEvents();
    SDL_Delay(kFrameLookMs);
  }
  settle_library_size_from(SDL_GetTicks64());
}

// ---- What the X server has ------------------------------------------------------------------
//
// SDL keeps the place and size it last asked for, and the frame the window manager last announced
// (zero in fullscreen, and still zero for a while after it). A tiling window manager keeps the
// size it chose, one that places windows itself ignores a move, and some frame a window without
// announcing it: on X11 the window reads what the X server has instead (x11.hpp), kept from the
// events the server sends.

Window::Window(SDL_Window* window, std::uint32_t loop_event_type)
    : window_(window), loop_event_type_(loop_event_type) {
  x_ = x11::WindowLink::attach(window);
  managed_ = x_ != nullptr && x_->window_manager_runs();
  SDL_SetWindowData(window_, kWindowDataKey, this);
  // Key presses carry the text they type.
  SDL_StartTextInput();
}

Window::~Window() {
  x_.reset();
  if (window_ != nullptr) {
    SDL_SetWindowData(window_, kWindowDataKey, nullptr);
    SDL_DestroyWindow(window_);
    release_video();
  }
}

Status Window::show_within(std::chrono::milliseconds bound) {
  if (x_ != nullptr) {
    KS_CHECK(x_->show_within(bound));
    // SDL takes the window as shown once it reads the map.
    SDL_PumpEvents();
    // Without a window manager nobody gives the window the keyboard.
    if (!managed_) x_->take_keyboard();
    return ok();
  }
  SDL_ShowWindow(window_);
  return ok();
}

void Window::note_system_event(const SDL_SysWMmsg& message) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_ == nullptr || message.subsystem != SDL_SYSWM_X11) return;
  if (x_->note(message.msg.x11.event)) settle_library_size_from(SDL_GetTicks64());
#else
  (void)message;
#endif
}

void Window::settle_library_size_from(std::uint64_t now_ms) { library_size_settles_at_ms_ = now_ms + kLibrarySizeSettleMs; }

void Window::keep_library_size() {
  // Asked for, SDL takes a size as the window's before the window manager answers, and keeps it
  // when the manager refuses it without a word (a tiling manager, a maximised window under kwin);
  // it also takes the video mode's size for a fullscreen window a manager does not carry out.
  // SDL keeps the pointer inside the size it holds, and drops a click beyond it: every pixel the
  // game draws (at the X server's size) must take one. Once the size stood still a while, SDL is
  // asked for the size the window has, which the X server has already and SDL then holds.
  if (x_ == nullptr) return;
  const Uint32 flags = SDL_GetWindowFlags(window_);
  if ((flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) return;
  const Uint64 now = SDL_GetTicks64();
  if (now < library_size_settles_at_ms_) return;
  const std::optional<InnerSize> on_x = x_->size();
  if (!on_x || on_x->width == 0 || on_x->height == 0) return;
  int w = 0;
  int h = 0;
  SDL_GetWindowSize(window_, &w, &h);
  if (InnerSize{static_cast<std::uint32_t>(std::max(w, 0)), static_cast<std::uint32_t>(std::max(h, 0))} == *on_x) return;
  SDL_SetWindowSize(window_, static_cast<int>(on_x->width), static_cast<int>(on_x->height));
  settle_library_size_from(now);
}

void Window::changed_by_request() {
  if (x_ != nullptr) x_->forget();
  settle_library_size_from(SDL_GetTicks64());
}

Window* Window::from_sdl(SDL_Window* window) {
  return window != nullptr ? static_cast<Window*>(SDL_GetWindowData(window, kWindowDataKey)) : nullptr;
}

WindowId Window::id() const { return SDL_GetWindowID(window_); }

std::optional<Position> Window::outer_position() const {
  if (x_ != nullptr) {
    if (const std::optional<Position> p = x_->position()) return p;
  }
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  return Position{x, y};
}

void Window::set_outer_position(Position position) {
  // SDL moves the window by the frame it last read; where the frame it has is not the one the
  // window manager put round the window (none announced, or not read yet), the place is given
  // so that SDL's move lands the drawable area where it was asked for.
  Position asked = position;
  if (const std::optional<FrameExtents> frame = frame_extents()) {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
    if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = 0;
    asked.x = static_cast<std::int32_t>(std::int64_t{position.x} + left - frame->left);
    asked.y = static_cast<std::int32_t>(std::int64_t{position.y} + top - frame->top);
  }
  SDL_SetWindowPosition(window_, asked.x, asked.y);
  changed_by_request();
}

std::optional<FrameExtents> Window::frame_extents() const {
  const Uint32 flags = SDL_GetWindowFlags(window_);
  const bool framed = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS)) == 0;
  if (!managed_ || !framed) return FrameExtents{};
  if (x_ != nullptr) return x_->frame((flags & SDL_WINDOW_MAXIMIZED) != 0);
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  auto side = [](int v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
  const FrameExtents frame{side(left), side(right), side(top), side(bottom)};
  if (frame != FrameExtents{}) return frame;
  return std::nullopt;
}

void Window::raise() const { SDL_RaiseWindow(window_); }

void Window::request_redraw() {
  if (loop_event_type_ == 0 || redraw_requested_) return;
  redraw_requested_ = true;
  SDL_Event e{};
  e.type = loop_event_type_;
  e.user.windowID = id();
  e.user.code = kRedrawEventCode;
  if (SDL_PushEvent(&e) != 1) redraw_requested_ = false;
}

bool Window::take_redraw_request() { return std::exchange(redraw_requested_, false); }

void Window::set_text_input(bool enabled) {
  if (enabled) {
    SDL_StartTextInput();
  } else {
    SDL_StopTextInput();
  }
}

namespace {

std::optional<Rect> usable_bounds(int index) {
  SDL_Rect r{};
  if (SDL_GetDisplayUsableBounds(index, &r) != 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
  return Rect{r.x, r.y, static_cast<std::uint32_t>(r.w), static_cast<std::uint32_t>(r.h)};
}

VideoMode to_video_mode(const SDL_DisplayMode& m, int monitor) {
  VideoMode v;
  v.width = static_cast<std::uint32_t>(std::max(m.w, 0));
  v.height = static_cast<std::uint32_t>(std::max(m.h, 0));
  v.bit_depth = static_cast<std::uint16_t>(SDL_BITSPERPIXEL(m.format));
  v.refresh_millihertz = static_cast<std::uint32_t>(std::max(m.refresh_rate, 0)) * 1000u;
  v.monitor = monitor;
  return v;
}

}  // namespace

std::unique_ptr<VideoSession> VideoSession::open() {
  if (!acquire_video()) return nullptr;
  return std::unique_ptr<VideoSession>(new VideoSession());
}

VideoSession::~VideoSession() { release_video(); }

std::optional<Rect> VideoSession::usable_display_area(std::int32_t display_index) const {
  return usable_bounds(display_index);
}

std::optional<Monitor> Window::current_monitor() const {
  const int index = SDL_GetWindowDisplayIndex(window_);
  if (index < 0) return std::nullopt;
  SDL_DisplayMode desktop{};
  if (SDL_GetDesktopDisplayMode(index, &desktop) != 0) return std::nullopt;
  Monitor m;
  m.index = index;
  m.width = static_cast<std::uint32_t>(std::max(desktop.w, 0));
  m.height = static_cast<std::uint32_t>(std::max(desktop.h, 0));
  const int count = SDL_GetNumDisplayModes(index);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode{};
    if (SDL_GetDisplayMode(index, i, &mode) == 0) m.modes.push_back(to_video_mode(mode, index));
  }
  m.usable = usable_bounds(index);
  return m;
}

FullscreenState Window::fullscreen_state() const {
  const Uint32 flags = SDL_GetWindowFlags(window_);
  if ((flags & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP) return {FullscreenKind::Borderless, {}};
  if ((flags & SDL_WINDOW_FULLSCREEN) != 0) {
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(window_, &mode) != 0) return {FullscreenKind::Exclusive, {}};
    return {FullscreenKind::Exclusive, to_video_mode(mode, SDL_GetWindowDisplayIndex(window_))};
  }
  return {};
}

void Window::leave_fullscreen(bool decorated) {
  // The decoration is asked for while the window is still fullscreen (the window library passes
  // none on then): i3 lays the window out as it leaves fullscreen, but carries out a change of
  // decoration that comes after only at its next layout, which nothing the game does brings.
  // Until then it would tile the window over the whole screen without title bar or border.
  if (x_ != nullptr && managed_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0) {
    x_->ask_decorations(decorated);
  }
  SDL_SetWindowFullscreen(window_, 0);
  set_decorations(decorated);
}

void Window::cover_display_unmanaged(int display_index) {
  // SDL asks the window manager for fullscreen; without one nobody carries it out, and the window
  // would stay as it is while SDL takes it for fullscreen: it is put over the display here.
  SDL_Rect bounds{};
  if (x_ == nullptr || managed_ || SDL_GetDisplayBounds(display_index, &bounds) != 0) return;
  x_->cover(Rect{bounds.x, bounds.y, static_cast<std::uint32_t>(std::max(bounds.w, 1)),
                 static_cast<std::uint32_t>(std::max(bounds.h, 1))});
}

void Window::enter_borderless_fullscreen(const Monitor& monitor) {
  if (SDL_GetWindowDisplayIndex(window_) != monitor.index) {
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(monitor.index),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(monitor.index));
  }
  if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) cover_display_unmanaged(monitor.index);
  changed_by_request();
}

bool Window::enter_exclusive_fullscreen(const VideoMode& mode) {
  SDL_DisplayMode wanted{};
  wanted.w = static_cast<int>(mode.width);
  wanted.h = static_cast<int>(mode.height);
  wanted.refresh_rate = static_cast<int>(mode.refresh_millihertz / 1000u);
  SDL_DisplayMode closest{};
  if (SDL_GetClosestDisplayMode(mode.monitor, &wanted, &closest) == nullptr) return false;
  if (SDL_SetWindowDisplayMode(window_, &closest) != 0) return false;
  const bool entered = SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) == 0;
  if (entered) cover_display_unmanaged(mode.monitor);
  changed_by_request();
  return entered;
}

void Window::set_decorations(bool decorated) {
  SDL_SetWindowBordered(window_, decorated ? SDL_TRUE : SDL_FALSE);
  changed_by_request();
}

void Window::unmaximize() {
  const Uint32 flags = SDL_GetWindowFlags(window_);
  if ((flags & SDL_WINDOW_MAXIMIZED) != 0) {
    SDL_RestoreWindow(window_);
  } else if ((flags & SDL_WINDOW_MINIMIZED) != 0) {
    // SDL's own restore waits without a bound for a manager that unmaps minimised windows to map
    // this one again: asked for here, the window comes back in the manager's time.
    if (x_ != nullptr) {
      x_->ask_restore();
    } else {
      SDL_RestoreWindow(window_);
    }
  } else {
    return;
  }
  changed_by_request();
}

InnerSize Window::inner_size() const {
  if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return {};
  // The swapchain follows the X server's size, and so does everything drawn and hit-tested.
  if (x_ != nullptr) {
    if (const std::optional<InnerSize> s = x_->size()) return *s;
  }
  int w = 0;
  int h = 0;
  SDL_Vulkan_GetDrawableSize(window_, &w, &h);
  return {static_cast<std::uint32_t>(w > 0 ? w : 0), static_cast<std::uint32_t>(h > 0 ? h : 0)};
}

void Window::set_inner_size(std::uint32_t width, std::uint32_t height) {
  // Asked of the X server itself: SDL hears of the size when the window gets it, and never holds
  // one the window manager refused (kwin keeps a maximised window's size without a word, i3 the
  // tile's). A fullscreen window's windowed size, and a window of a fixed size, are SDL's to keep.
  const Uint32 flags = SDL_GetWindowFlags(window_);
  if (x_ != nullptr && (flags & SDL_WINDOW_RESIZABLE) != 0 && (flags & SDL_WINDOW_FULLSCREEN) == 0) {
    x_->ask_size({width, height});
    settle_library_size_from(SDL_GetTicks64());
    return;
  }
  SDL_SetWindowSize(window_, static_cast<int>(width), static_cast<int>(height));
  changed_by_request();
}

std::optional<WindowStateEvent> Window::poll_event() {
  SDL_Event event;
  const Uint32 id = SDL_GetWindowID(window_);
  while (SDL_PollEvent(&event) != 0) {
    if (event.type == SDL_SYSWMEVENT && event.syswm.msg != nullptr) {
      note_system_event(*event.syswm.msg);
      continue;
    }
    if (event.type == SDL_QUIT) return WindowStateEvent{WindowEventKind::CloseRequested, {}};
    if (event.type != SDL_WINDOWEVENT || event.window.windowID != id) continue;
    switch (event.window.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        return WindowStateEvent{WindowEventKind::Resized, inner_size()};
      case SDL_WINDOWEVENT_CLOSE:
        return WindowStateEvent{WindowEventKind::CloseRequested, {}};
      case SDL_WINDOWEVENT_MINIMIZED:
        return WindowStateEvent{WindowEventKind::Minimized, {}};
      case SDL_WINDOWEVENT_RESTORED:
        return WindowStateEvent{WindowEventKind::Restored, inner_size()};
      case SDL_WINDOWEVENT_EXPOSED:
        return WindowStateEvent{WindowEventKind::Exposed, {}};
      default:
        break;
    }
  }
  keep_library_size();
  return std::nullopt;
}

Result<std::shared_ptr<VulkanLibrary>> Window::load_vulkan() {
  if (!acquire_video()) return fail(Error(sdl_message()).context("load the Vulkan loader"));
  if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
    Error e = Error(sdl_message()).context("load the Vulkan loader");
    release_video();
    return fail(std::move(e));
  }
  void* gipa = SDL_Vulkan_GetVkGetInstanceProcAddr();
  if (gipa == nullptr) {
    Error e = Error(sdl_message()).context("load the Vulkan loader");
    SDL_Vulkan_UnloadLibrary();
    release_video();
    return fail(std::move(e));
  }
  return std::shared_ptr<VulkanLibrary>(new VulkanLibrary(reinterpret_cast<void (*)()>(gipa)));
}

Status Window::check_native_handle() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) {
    return fail(Error(sdl_message()).context("get the native window handle"));
  }
  return ok();
}

Result<std::vector<std::string>> Window::vulkan_instance_extensions() const {
  unsigned int count = 0;
  if (SDL_Vulkan_GetInstanceExtensions(window_, &count, nullptr) != SDL_TRUE) return fail(sdl_message());
  std::vector<const char*> names(count);
  if (SDL_Vulkan_GetInstanceExtensions(window_, &count, names.data()) != SDL_TRUE) return fail(sdl_message());
  return std::vector<std::string>(names.begin(), names.begin() + count);
}

Result<std::uint64_t> Window::create_vulkan_surface(void* instance) const {
  VkSurfaceKHR surface{};
  if (SDL_Vulkan_CreateSurface(window_, static_cast<VkInstance>(instance), &surface) != SDL_TRUE) {
    return fail(sdl_message());
  }
  // Non-dispatchable handles are 64-bit values; SDL declares them as pointers on 64-bit hosts.
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(surface));
}

}  // namespace kestrove::window
