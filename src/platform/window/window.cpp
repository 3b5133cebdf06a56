#include "platform/window/window.hpp"

#include "platform/window/sdl_internal.hpp"

#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#endif
// Xlib, pulled in by SDL_syswm.h, defines Status as a macro.
#undef Status

#include <algorithm>
#include <mutex>
#include <utility>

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

#if defined(SDL_VIDEO_DRIVER_X11)
// SDL wakes its own wait by sending a message to one of its windows over a second X connection.
// The server carries out each connection's requests in its own turn, so a busy server can carry
// that send out after the window's destruction, asked for a moment later on the other connection,
// and answer it with BadWindow. SDL's error handler passes every error on to the one it found
// installed, Xlib's default, which ends the process: at the latest when SDL closes the second
// connection, that is when the game closes its window. A message to a window that is gone has
// nobody left to reach, so that one error is dropped here; every other goes on as before.
using XErrorHandlerFn = int (*)(Display*, XErrorEvent*);

// Xlib's handler is a plain function without a context: what it passes errors on to lives here,
// set once, before any SDL video.
XErrorHandlerFn& x_error_handler_before() {
  static XErrorHandlerFn before = nullptr;
  return before;
}

int drop_sends_to_gone_windows(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow && error->request_code == X_SendEvent) return 0;
  const XErrorHandlerFn before = x_error_handler_before();
  return before != nullptr ? before(display, error) : 0;
}

// Installed before SDL's video starts for the first time, so that SDL's own handler (installed
// at each start, the one it found put back at each end) passes errors on to this one.
void install_x_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { x_error_handler_before() = XSetErrorHandler(drop_sends_to_gone_windows); });
}
#endif

// SDL's video subsystem is reference counted: every window and every loaded Vulkan library holds
// one reference, so neither outlives the other's needs.
bool acquire_video() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
#if defined(SDL_VIDEO_DRIVER_X11)
  install_x_error_handler();
#endif
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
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
  Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI;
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
  window->wait_for_frame();
  return window;
}

void Window::wait_for_frame() {
  // Events stay queued for whoever polls them; SDL reads the frame's extents on the way.
  const Uint64 end = SDL_GetTicks64() + kFrameWaitAtOpenMs;
  while (!frame_extents() && SDL_GetTicks64() < end) {
    SDL_PumpEvents();
    SDL_Delay(kFrameLookMs);
  }
}

namespace {

// Whether a window manager runs on the display of `window`: one that frames windows announces
// itself with _NET_SUPPORTING_WM_CHECK on the root window. Elsewhere than on X11 the frame is
// known as soon as the window is.
bool window_manager_frames(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                                    &count, &after, &data);
  const bool announced = rc == Success && type == XA_WINDOW && count == 1;
  if (data != nullptr) XFree(data);
  return announced;
#else
  (void)window;
  return false;
#endif
}

}  // namespace

Window::Window(SDL_Window* window, std::uint32_t loop_event_type)
    : window_(window), loop_event_type_(loop_event_type), managed_(window_manager_frames(window)) {
  SDL_SetWindowData(window_, kWindowDataKey, this);
  // Key presses carry the text they type.
  SDL_StartTextInput();
}

Window::~Window() {
  if (window_ != nullptr) {
    SDL_SetWindowData(window_, kWindowDataKey, nullptr);
    SDL_DestroyWindow(window_);
    release_video();
  }
}

Window* Window::from_sdl(SDL_Window* window) {
  return window != nullptr ? static_cast<Window*>(SDL_GetWindowData(window, kWindowDataKey)) : nullptr;
}

WindowId Window::id() const { return SDL_GetWindowID(window_); }

std::optional<Position> Window::outer_position() const {
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(window_, &x, &y);
  return Position{x, y};
}

void Window::set_outer_position(Position position) { SDL_SetWindowPosition(window_, position.x, position.y); }

std::optional<FrameExtents> Window::frame_extents() const {
  int top = 0;
  int left = 0;
  int bottom = 0;
  int right = 0;
  if (SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  auto side = [](int v) { return static_cast<std::uint32_t>(std::max(v, 0)); };
  const FrameExtents frame{side(left), side(right), side(top), side(bottom)};
  if (frame != FrameExtents{}) return frame;
  // SDL keeps the extents the window manager last announced: zero in fullscreen, and still zero
  // for a moment after it, until the window manager frames the window again.
  const Uint32 flags = SDL_GetWindowFlags(window_);
  const bool framed = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS)) == 0;
  if (managed_ && framed) return std::nullopt;
  return frame;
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

void Window::leave_fullscreen() { SDL_SetWindowFullscreen(window_, 0); }

void Window::enter_borderless_fullscreen(const Monitor& monitor) {
  if (SDL_GetWindowDisplayIndex(window_) != monitor.index) {
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(monitor.index),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(monitor.index));
  }
  SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

bool Window::enter_exclusive_fullscreen(const VideoMode& mode) {
  SDL_DisplayMode wanted{};
  wanted.w = static_cast<int>(mode.width);
  wanted.h = static_cast<int>(mode.height);
  wanted.refresh_rate = static_cast<int>(mode.refresh_millihertz / 1000u);
  SDL_DisplayMode closest{};
  if (SDL_GetClosestDisplayMode(mode.monitor, &wanted, &closest) == nullptr) return false;
  if (SDL_SetWindowDisplayMode(window_, &closest) != 0) return false;
  return SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) == 0;
}

void Window::set_decorations(bool decorated) { SDL_SetWindowBordered(window_, decorated ? SDL_TRUE : SDL_FALSE); }

void Window::unmaximize() {
  if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0) SDL_RestoreWindow(window_);
}

InnerSize Window::inner_size() const {
  if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return {};
  int w = 0;
  int h = 0;
  SDL_Vulkan_GetDrawableSize(window_, &w, &h);
  return {static_cast<std::uint32_t>(w > 0 ? w : 0), static_cast<std::uint32_t>(h > 0 ? h : 0)};
}

void Window::set_inner_size(std::uint32_t width, std::uint32_t height) {
  SDL_SetWindowSize(window_, static_cast<int>(width), static_cast<int>(height));
}

std::optional<WindowStateEvent> Window::poll_event() {
  SDL_Event event;
  const Uint32 id = SDL_GetWindowID(window_);
  while (SDL_PollEvent(&event) != 0) {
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
