#include "platform/window/window.hpp"

#include "platform/window/sdl_internal.hpp"

#include <SDL_syswm.h>
#include <SDL_vulkan.h>
#include <poll.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#endif
// Xlib, pulled in by SDL_syswm.h, defines Status as a macro.
#undef Status

#include <algorithm>
#include <climits>
#include <cstdint>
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
// The longest sleep between two looks for the window's map.
constexpr std::int64_t kShowLookMs = 10;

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
  // Events stay queued for whoever polls them; SDL follows the window's state on the way.
  const Uint64 end = SDL_GetTicks64() + kFrameWaitAtOpenMs;
  while (!frame_extents() && SDL_GetTicks64() < end) {
    SDL_PumpEvents();
    SDL_Delay(kFrameLookMs);
  }
}

// ---- What the X server has ------------------------------------------------------------------
//
// SDL keeps the place and size it last asked for, and the frame the window manager last announced
// (zero in fullscreen, and still zero for a while after it). A tiling window manager keeps the
// size it chose, one that places windows itself ignores a move, and some frame a window without
// announcing it: on X11 the window reads what the X server has instead.

#if defined(SDL_VIDEO_DRIVER_X11)
struct XWindowLink {
  Display* display = nullptr;
  ::Window window = 0;
  ::Window root = 0;
  Atom frame_extents = None;
  Atom wm_state = None;
  Atom state_fullscreen = None;
  Atom state_maximized_vert = None;
  Atom state_maximized_horz = None;
  Atom motif_hints = None;
};
#else
struct XWindowLink {};
#endif

namespace {

#if defined(SDL_VIDEO_DRIVER_X11)
// A window manager's frame windows nest a few deep (frame, then a plate or a container); a chain
// longer than this is not a window manager's, and the frame is then not measured.
constexpr int kMaxFrameDepth = 16;
// The states of _NET_WM_STATE read: a window has a handful.
constexpr long kMaxWindowStates = 32;

std::unique_ptr<XWindowLink> x_link(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return nullptr;
  auto link = std::make_unique<XWindowLink>();
  link->display = info.info.x11.display;
  link->window = info.info.x11.window;
  link->root = DefaultRootWindow(link->display);
  link->frame_extents = XInternAtom(link->display, "_NET_FRAME_EXTENTS", False);
  link->wm_state = XInternAtom(link->display, "_NET_WM_STATE", False);
  link->state_fullscreen = XInternAtom(link->display, "_NET_WM_STATE_FULLSCREEN", False);
  link->state_maximized_vert = XInternAtom(link->display, "_NET_WM_STATE_MAXIMIZED_VERT", False);
  link->state_maximized_horz = XInternAtom(link->display, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
  link->motif_hints = XInternAtom(link->display, "_MOTIF_WM_HINTS", False);
  return link;
}

// Whether a window manager runs on the display: one announces itself with
// _NET_SUPPORTING_WM_CHECK on the root window.
bool window_manager_runs(const XWindowLink& x) {
  const Atom check = XInternAtom(x.display, "_NET_SUPPORTING_WM_CHECK", True);
  if (check == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc = XGetWindowProperty(x.display, x.root, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                                    &data);
  const bool announced = rc == Success && type == XA_WINDOW && count == 1;
  if (data != nullptr) XFree(data);
  return announced;
}

struct XGeometry {
  Rect rect;                 // the drawable area: its place relative to the parent, its size
  std::uint32_t border = 0;  // the X border round it
};

std::optional<XGeometry> x_geometry(Display* display, ::Window window) {
  ::Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0) return std::nullopt;
  return XGeometry{{x, y, width, height}, border};
}

// The window's drawable area in root coordinates.
std::optional<Rect> x_screen_rect(const XWindowLink& x) {
  const std::optional<XGeometry> g = x_geometry(x.display, x.window);
  if (!g) return std::nullopt;
  int ax = 0;
  int ay = 0;
  ::Window child = 0;
  if (XTranslateCoordinates(x.display, x.window, x.root, 0, 0, &ax, &ay, &child) == 0) return std::nullopt;
  return Rect{ax, ay, g->rect.width, g->rect.height};
}

// The window below the root that holds `window` (the window itself when no window manager put
// it in one of its own); none when the chain cannot be followed.
std::optional<::Window> x_top_level(const XWindowLink& x) {
  ::Window current = x.window;
  for (int depth = 0; depth < kMaxFrameDepth; ++depth) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(x.display, current, &root, &parent, &children, &count) == 0) return std::nullopt;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return std::nullopt;
}

struct XWindowStates {
  bool fullscreen = false;
  bool maximized = false;
};

XWindowStates x_window_states(const XWindowLink& x) {
  XWindowStates states;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x.display, x.window, x.wm_state, 0, kMaxWindowStates, False, XA_ATOM, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && type == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      states.fullscreen |= atoms[i] == x.state_fullscreen;
      states.maximized |= atoms[i] == x.state_maximized_vert || atoms[i] == x.state_maximized_horz;
    }
  }
  if (data != nullptr) XFree(data);
  return states;
}

std::optional<FrameExtents> x_announced_frame(const XWindowLink& x) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::optional<FrameExtents> frame;
  if (XGetWindowProperty(x.display, x.window, x.frame_extents, 0, 4, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && type == XA_CARDINAL && format == 32 && count == 4) {
    // Xlib hands 32-bit properties over as longs.
    const auto* v = reinterpret_cast<const long*>(data);
    auto side = [](long value) { return static_cast<std::uint32_t>(std::clamp<long>(value, 0, INT32_MAX)); };
    frame = FrameExtents{side(v[0]), side(v[1]), side(v[2]), side(v[3]), FrameSource::Announced};
  }
  if (data != nullptr) XFree(data);
  return frame;
}

// The frame as the X tree has it: the window the manager put this one in, round its drawable
// area. Zero when it put it in none.
std::optional<FrameExtents> x_measured_frame(const XWindowLink& x) {
  const std::optional<::Window> top = x_top_level(x);
  if (!top) return std::nullopt;
  if (*top == x.window) return FrameExtents{0, 0, 0, 0, FrameSource::Measured};
  const std::optional<Rect> inner = x_screen_rect(x);
  const std::optional<XGeometry> outer = x_geometry(x.display, *top);
  if (!inner || !outer) return std::nullopt;
  // A top-level window's place is its border's outer corner, in root coordinates.
  const std::int64_t left = std::int64_t{inner->x} - outer->rect.x;
  const std::int64_t top_side = std::int64_t{inner->y} - outer->rect.y;
  const std::int64_t right = std::int64_t{outer->rect.x} + outer->rect.width + 2 * std::int64_t{outer->border} -
                             (std::int64_t{inner->x} + inner->width);
  const std::int64_t bottom = std::int64_t{outer->rect.y} + outer->rect.height + 2 * std::int64_t{outer->border} -
                              (std::int64_t{inner->y} + inner->height);
  auto side = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX)); };
  return FrameExtents{side(left), side(right), side(top_side), side(bottom), FrameSource::Measured};
}

// _MOTIF_WM_HINTS, as the window library writes it: five longs (flags, functions, decorations,
// input mode, status), of which only the decorations are given.
constexpr long kMotifHintsDecorations = 1L << 1;
constexpr int kMotifHintsLongs = 5;

// Asks the window manager for its decoration round the window, or for none.
void x_ask_decorations(const XWindowLink& x, bool decorated) {
  const long hints[kMotifHintsLongs] = {kMotifHintsDecorations, 0, decorated ? 1L : 0L, 0, 0};
  XChangeProperty(x.display, x.window, x.motif_hints, x.motif_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints), kMotifHintsLongs);
  XFlush(x.display);
}

// Whether the window's map request was carried out: scans the queued events without taking any,
// so SDL still sees the map when it next reads them.
Bool notes_map(Display*, XEvent* event, XPointer arg) {
  auto* wanted = reinterpret_cast<std::pair<::Window, bool>*>(arg);
  if (event->type == MapNotify && event->xmap.window == wanted->first) wanted->second = true;
  return False;
}
#endif

}  // namespace

Window::Window(SDL_Window* window, std::uint32_t loop_event_type)
    : window_(window), loop_event_type_(loop_event_type) {
#if defined(SDL_VIDEO_DRIVER_X11)
  x_ = x_link(window);
  managed_ = x_ != nullptr && window_manager_runs(*x_);
#endif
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

Status Window::show_within(std::chrono::milliseconds bound) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_ != nullptr) {
    XMapRaised(x_->display, x_->window);
    XFlush(x_->display);
    std::pair<::Window, bool> map{x_->window, false};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      XEvent event;
      (void)XCheckIfEvent(x_->display, &event, notes_map, reinterpret_cast<XPointer>(&map));
      if (map.second) break;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        return fail(Error::format("the window was not shown within {} s: the window manager did not map it",
                                  static_cast<double>(bound.count()) / 1000.0));
      }
      // Until the display sends something, or a short while: the scan reads what arrived.
      pollfd fd{ConnectionNumber(x_->display), POLLIN, 0};
      (void)::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kShowLookMs)));
    }
    // SDL takes the window as shown once it reads the map.
    SDL_PumpEvents();
    // Without a window manager nobody gives the window the keyboard.
    if (!managed_) {
      XSetInputFocus(x_->display, x_->window, RevertToNone, CurrentTime);
      XFlush(x_->display);
    }
    return ok();
  }
#endif
  (void)bound;
  SDL_ShowWindow(window_);
  return ok();
}

Window* Window::from_sdl(SDL_Window* window) {
  return window != nullptr ? static_cast<Window*>(SDL_GetWindowData(window, kWindowDataKey)) : nullptr;
}

WindowId Window::id() const { return SDL_GetWindowID(window_); }

std::optional<Position> Window::outer_position() const {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_ != nullptr) {
    if (const std::optional<Rect> r = x_screen_rect(*x_)) return Position{r->x, r->y};
  }
#endif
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
}

std::optional<FrameExtents> Window::frame_extents() const {
  const Uint32 flags = SDL_GetWindowFlags(window_);
  const bool framed = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS)) == 0;
  if (!managed_ || !framed) return FrameExtents{};
#if defined(SDL_VIDEO_DRIVER_X11)
  if (x_ != nullptr) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(x_->display, x_->window, &attributes) == 0 || attributes.map_state != IsViewable) {
      return std::nullopt;
    }
    // Until the window manager has carried out the state asked for (out of fullscreen, not
    // maximised), the frame it shows belongs to the state the window leaves.
    const XWindowStates states = x_window_states(*x_);
    if (states.fullscreen || states.maximized != ((flags & SDL_WINDOW_MAXIMIZED) != 0)) return std::nullopt;
    if (const std::optional<FrameExtents> announced = x_announced_frame(*x_)) return announced;
    return x_measured_frame(*x_);
  }
#endif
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
#if defined(SDL_VIDEO_DRIVER_X11)
  // The decoration is asked for while the window is still fullscreen (the window library passes
  // none on then): i3 lays the window out as it leaves fullscreen, but carries out a change of
  // decoration that comes after only at its next layout, which nothing the game does brings.
  // Until then it would tile the window over the whole screen without title bar or border.
  if (x_ != nullptr && managed_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0) {
    x_ask_decorations(*x_, decorated);
  }
#endif
  SDL_SetWindowFullscreen(window_, 0);
  set_decorations(decorated);
}

void Window::cover_display_unmanaged(int display_index) {
#if defined(SDL_VIDEO_DRIVER_X11)
  // SDL asks the window manager for fullscreen; without one nobody carries it out, and the window
  // would stay as it is while SDL takes it for fullscreen: it is put over the display here.
  SDL_Rect bounds{};
  if (x_ == nullptr || managed_ || SDL_GetDisplayBounds(display_index, &bounds) != 0) return;
  XMoveResizeWindow(x_->display, x_->window, bounds.x, bounds.y, static_cast<unsigned int>(std::max(bounds.w, 1)),
                    static_cast<unsigned int>(std::max(bounds.h, 1)));
  XRaiseWindow(x_->display, x_->window);
  XFlush(x_->display);
#else
  (void)display_index;
#endif
}

void Window::enter_borderless_fullscreen(const Monitor& monitor) {
  if (SDL_GetWindowDisplayIndex(window_) != monitor.index) {
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED_DISPLAY(monitor.index),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(monitor.index));
  }
  if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) cover_display_unmanaged(monitor.index);
}

bool Window::enter_exclusive_fullscreen(const VideoMode& mode) {
  SDL_DisplayMode wanted{};
  wanted.w = static_cast<int>(mode.width);
  wanted.h = static_cast<int>(mode.height);
  wanted.refresh_rate = static_cast<int>(mode.refresh_millihertz / 1000u);
  SDL_DisplayMode closest{};
  if (SDL_GetClosestDisplayMode(mode.monitor, &wanted, &closest) == nullptr) return false;
  if (SDL_SetWindowDisplayMode(window_, &closest) != 0) return false;
  if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) != 0) return false;
  cover_display_unmanaged(mode.monitor);
  return true;
}

void Window::set_decorations(bool decorated) { SDL_SetWindowBordered(window_, decorated ? SDL_TRUE : SDL_FALSE); }

void Window::unmaximize() {
  if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED) != 0) SDL_RestoreWindow(window_);
}

InnerSize Window::inner_size() const {
  if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return {};
#if defined(SDL_VIDEO_DRIVER_X11)
  // The swapchain follows the X server's size, and so does everything drawn and hit-tested.
  if (x_ != nullptr) {
    if (const std::optional<XGeometry> g = x_geometry(x_->display, x_->window)) {
      return {g->rect.width, g->rect.height};
    }
  }
#endif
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
