#include "platform/window/x11.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <poll.h>

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xproto.h>
#endif
// Xlib, pulled in by SDL_syswm.h, defines Status as a macro.
#undef Status

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <utility>

namespace kestrove::window::x11 {

#if defined(SDL_VIDEO_DRIVER_X11)

namespace {

using XErrorHandlerFn = int (*)(Display*, XErrorEvent*);

// Traps whose requests the X server may still answer with an error: a few per operation of the
// window layer, and the server answers within moments. When it is full, a sync settles them all.
constexpr std::size_t kMaxTrapRanges = 64;
// Game windows the error handler tells from the window manager's: the game opens one.
constexpr std::size_t kMaxOwnWindows = 8;
// A window manager's frame windows nest a few deep (frame, then a plate or a container); a chain
// longer than this is not a window manager's, and the frame is then not measured.
constexpr int kMaxFrameDepth = 16;
// The states of _NET_WM_STATE read: a window has a handful.
constexpr long kMaxWindowStates = 32;
// _MOTIF_WM_HINTS, as the window library writes it: five longs (flags, functions, decorations,
// input mode, status), of which only the decorations are given.
constexpr long kMotifHintsDecorations = 1L << 1;
constexpr int kMotifHintsLongs = 5;
// The longest sleep between two looks for the window's map.
constexpr std::int64_t kShowLookMs = 10;
// _NET_ACTIVE_WINDOW's source indication for a request of an application's own.
constexpr long kActivationByApplication = 1;

// ---- The error trap ---------------------------------------------------------------------------
//
// Xlib reports an error to one process-wide handler, a plain function without a context: what it
// needs to judge an error (the serial ranges of the window layer's requests, the game's own
// windows, the handlers it passes the rest to) lives in this one object. Xlib calls the handler on
// whichever thread reads the connection, so it is guarded by a mutex; no Xlib call is made while
// the mutex is held.

struct TrapRange {
  Display* display = nullptr;
  unsigned long first = 0;
  unsigned long last = ULONG_MAX;  // ULONG_MAX while the trap is open
  unsigned errors = 0;
  bool used = false;
};

class ErrorTrapState {
 public:
  static ErrorTrapState& get() {
    static ErrorTrapState state;
    return state;
  }

  // The slot of a new range starting at `first`.
  std::size_t open(Display* display, unsigned long first, unsigned long answered) {
    std::lock_guard<std::mutex> lock(mutex_);
    prune(display, answered);
    for (std::size_t i = 0; i < ranges_.size(); ++i) {
      if (!ranges_[i].used) {
        ranges_[i] = TrapRange{display, first, ULONG_MAX, 0, true};
        return i;
      }
    }
    // Every slot holds a range of another display that its server has not answered yet: the
    // oldest gives way (its late errors then reach the handlers before).
    std::size_t oldest = 0;
    for (std::size_t i = 1; i < ranges_.size(); ++i) {
      if (ranges_[i].last != ULONG_MAX && ranges_[i].first < ranges_[oldest].first) oldest = i;
    }
    ranges_[oldest] = TrapRange{display, first, ULONG_MAX, 0, true};
    return oldest;
  }
  void close(std::size_t slot, unsigned long last) {
    std::lock_guard<std::mutex> lock(mutex_);
    TrapRange& r = ranges_[slot];
    r.last = last;
    // A trap without a request has nothing left to claim.
    if (r.last < r.first) r.used = false;
  }
  unsigned errors(std::size_t slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ranges_[slot].errors;
  }
  // Whether every slot is taken by a range of `display` still unanswered.
  bool full() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::all_of(ranges_.begin(), ranges_.end(), [](const TrapRange& r) { return r.used; });
  }

  void add_own_window(Display* display, ::Window window) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (OwnWindow& w : own_) {
      if (w.display == nullptr) {
        w = {display, window};
        return;
      }
    }
  }
  void remove_own_window(Display* display, ::Window window) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (OwnWindow& w : own_) {
      if (w.display == display && w.window == window) w = {};
    }
  }

  enum class Verdict { Claimed, Dropped, PassedOn };
  Verdict judge(Display* display, const XErrorEvent& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (TrapRange& r : ranges_) {
      if (r.used && r.display == display && error.serial >= r.first && error.serial <= r.last) {
        ++r.errors;
        return Verdict::Claimed;
      }
    }
    // SDL wakes its own wait by sending a message to one of its windows over a second connection.
    // The server carries out each connection's requests in its own turn, so a busy server can carry
    // that send out after the window's destruction, asked for a moment later on the other
    // connection, and answer it with BadWindow. A message to a window that is gone has nobody left
    // to reach.
    if (error.error_code == BadWindow && error.request_code == X_SendEvent) return Verdict::Dropped;
    // The window library reads the window manager's windows too (the parent it is to measure a
    // move from, just before it goes fullscreen): one the manager destroyed a moment before, as it
    // rebuilds its frame, is not known now. A read has no effect to undo; the game's own windows
    // are not the manager's to destroy, so their errors go on.
    if ((error.error_code == BadWindow || error.error_code == BadDrawable) && is_read(error.request_code) &&
        !is_own(display, error.resourceid)) {
      return Verdict::Dropped;
    }
    return Verdict::PassedOn;
  }

  // Xlib's handler, or the one found before the window layer's went in below SDL's.
  std::atomic<XErrorHandlerFn> below_next{nullptr};
  // SDL's handler, which the window layer's went in above.
  std::atomic<XErrorHandlerFn> above_next{nullptr};
  std::once_flag below_once;

 private:
  struct OwnWindow {
    Display* display = nullptr;
    ::Window window = 0;
  };

  static bool is_read(unsigned char request) {
    switch (request) {
      case X_GetWindowAttributes:
      case X_GetGeometry:
      case X_QueryTree:
      case X_GetProperty:
      case X_TranslateCoords: return true;
      default: return false;
    }
  }
  bool is_own(Display* display, XID resource) const {
    return std::any_of(own_.begin(), own_.end(),
                       [&](const OwnWindow& w) { return w.display == display && w.window == resource; });
  }
  // Ranges whose last request the server has answered (errors come in request order, so every
  // error of theirs has been seen) are let go.
  void prune(Display* display, unsigned long answered) {
    for (TrapRange& r : ranges_) {
      if (r.used && r.display == display && r.last != ULONG_MAX && r.last <= answered) r.used = false;
    }
  }

  mutable std::mutex mutex_;
  std::array<TrapRange, kMaxTrapRanges> ranges_{};
  std::array<OwnWindow, kMaxOwnWindows> own_{};
};

int on_error_above_sdl(Display* display, XErrorEvent* error) {
  ErrorTrapState& state = ErrorTrapState::get();
  if (state.judge(display, *error) != ErrorTrapState::Verdict::PassedOn) return 0;
  const XErrorHandlerFn next = state.above_next.load();
  return next != nullptr ? next(display, error) : 0;
}

int on_error_below_sdl(Display* display, XErrorEvent* error) {
  ErrorTrapState& state = ErrorTrapState::get();
  if (state.judge(display, *error) != ErrorTrapState::Verdict::PassedOn) return 0;
  const XErrorHandlerFn next = state.below_next.load();
  return next != nullptr ? next(display, error) : 0;
}

// The requests made while one is alive: their errors are claimed, also those that arrive after it
// ended, and failed() tells whether one came so far (for a request with a reply, its error has
// come when the call returns).
class Trap {
 public:
  explicit Trap(Display* display) : display_(display) {
    ErrorTrapState& state = ErrorTrapState::get();
    if (state.full()) XSync(display_, False);
    slot_ = state.open(display_, NextRequest(display_), LastKnownRequestProcessed(display_));
  }
  Trap(const Trap&) = delete;
  Trap& operator=(const Trap&) = delete;
  ~Trap() { ErrorTrapState::get().close(slot_, NextRequest(display_) - 1); }
  bool failed() const { return ErrorTrapState::get().errors(slot_) > 0; }

 private:
  Display* display_;
  std::size_t slot_ = 0;
};

// A property's value as Xlib hands it over, freed with it.
struct Property {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  Property() = default;
  Property(const Property&) = delete;
  Property& operator=(const Property&) = delete;
  ~Property() {
    if (data != nullptr) XFree(data);
  }
};

// Reads a property; false when the window is not known now.
bool read_property(Display* display, ::Window window, Atom name, Atom type, long length, Property& out) {
  const Trap trap(display);
  unsigned long after = 0;
  const int rc = XGetWindowProperty(display, window, name, 0, length, False, type, &out.type, &out.format, &out.count,
                                    &after, &out.data);
  return rc == Success && !trap.failed();
}

struct Geometry {
  Rect rect;                 // its place relative to its parent, its size
  std::uint32_t border = 0;  // the X border round it
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

std::optional<Geometry> read_geometry(Display* display, ::Window window) {
  const Trap trap(display);
  ::Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0 || trap.failed()) {
    return std::nullopt;
  }
  return Geometry{{x, y, width, height}, border};
}

std::uint32_t side(std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, INT32_MAX)); }

// A value read from the X server, with the serial from which it holds: an event the server sent
// before that (a smaller serial) says nothing newer and is passed over. Stale once an event said it
// changed, or after a request that may have changed it; read again when next asked for.
template <class T>
struct Known {
  std::optional<T> value;
  bool stale = true;
  unsigned long serial = 0;

  void invalidate(unsigned long at) {
    if (at >= serial) stale = true;
  }
  void learn(T v, unsigned long at) {
    if (at < serial) return;
    value = std::move(v);
    stale = false;
    serial = at;
  }
  void forget(unsigned long at) {
    stale = true;
    serial = at;
  }
  // The value, read with `read` (none when the server cannot tell now) when stale.
  template <class Read>
  std::optional<T> get(Display* display, Read&& read) {
    if (!stale) return value;
    const unsigned long at = NextRequest(display);
    std::optional<T> v = std::forward<Read>(read)();
    if (!v) return std::nullopt;  // asked again next time
    value = std::move(*v);
    stale = false;
    serial = at;
    return value;
  }
};

}  // namespace

void install_error_handler_below_sdl() {
  ErrorTrapState& state = ErrorTrapState::get();
  std::call_once(state.below_once, [&] { state.below_next = XSetErrorHandler(on_error_below_sdl); });
}

void install_error_handler_above_sdl() {
  ErrorTrapState& state = ErrorTrapState::get();
  const XErrorHandlerFn before = XSetErrorHandler(on_error_above_sdl);
  if (before != on_error_above_sdl) state.above_next = before;
}

struct Cached {
  Display* display = nullptr;
  ::Window window = 0;
  ::Window root = 0;
  Atom frame_extents = None;
  Atom net_wm_state = None;
  Atom wm_state = None;
  Atom state_fullscreen = None;
  Atom state_maximized_vert = None;
  Atom state_maximized_horz = None;
  Atom motif_hints = None;
  Atom active_window = None;
  Atom supporting_wm_check = None;

  Known<InnerSize> size;
  Known<Position> position;  // of the drawable area, in root coordinates
  Known<bool> viewable;
  Known<WindowStates> states;
  // The frame the manager announces; a value of none: it announces none.
  Known<std::optional<FrameExtents>> announced;
  // The window below the root that holds this one (this one when the manager put it in none).
  Known<::Window> top;
  Known<Geometry> top_geometry;
  // The top-level window whose structure events this link asked for (0 for none).
  ::Window watched = 0;
};

namespace {

bool announces_window_manager(const Cached& c) {
  Property p;
  return read_property(c.display, c.root, c.supporting_wm_check, XA_WINDOW, 1, p) && p.type == XA_WINDOW &&
         p.count == 1;
}

std::optional<WindowStates> read_states(const Cached& c) {
  Property p;
  if (!read_property(c.display, c.window, c.net_wm_state, XA_ATOM, kMaxWindowStates, p)) return std::nullopt;
  WindowStates states;
  if (p.data != nullptr && p.type == XA_ATOM && p.format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(p.data);
    for (unsigned long i = 0; i < p.count; ++i) {
      states.fullscreen |= atoms[i] == c.state_fullscreen;
      states.maximized |= atoms[i] == c.state_maximized_vert || atoms[i] == c.state_maximized_horz;
    }
  }
  return states;
}

std::optional<std::optional<FrameExtents>> read_announced(const Cached& c) {
  Property p;
  if (!read_property(c.display, c.window, c.frame_extents, XA_CARDINAL, 4, p)) return std::nullopt;
  if (p.data == nullptr || p.type != XA_CARDINAL || p.format != 32 || p.count != 4) {
    return std::optional<FrameExtents>{};
  }
  // Xlib hands 32-bit properties over as longs.
  const auto* v = reinterpret_cast<const long*>(p.data);
  return std::optional<FrameExtents>{FrameExtents{side(v[0]), side(v[1]), side(v[2]), side(v[3]), FrameSource::Announced}};
}

std::optional<bool> read_viewable(const Cached& c) {
  const Trap trap(c.display);
  XWindowAttributes attributes;
  if (XGetWindowAttributes(c.display, c.window, &attributes) == 0 || trap.failed()) return std::nullopt;
  return attributes.map_state == IsViewable;
}

std::optional<Position> read_position(const Cached& c) {
  const Trap trap(c.display);
  int x = 0;
  int y = 0;
  ::Window child = 0;
  if (XTranslateCoordinates(c.display, c.window, c.root, 0, 0, &x, &y, &child) == 0 || trap.failed()) {
    return std::nullopt;
  }
  return Position{x, y};
}

// Walks up the X tree from the window to the one below the root.
std::optional<::Window> read_top_level(const Cached& c) {
  const Trap trap(c.display);
  ::Window current = c.window;
  for (int depth = 0; depth < kMaxFrameDepth; ++depth) {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    const int rc = XQueryTree(c.display, current, &root, &parent, &children, &count);
    if (children != nullptr) XFree(children);
    if (rc == 0 || trap.failed()) return std::nullopt;
    if (parent == root || parent == 0) return current;
    current = parent;
  }
  return std::nullopt;
}

Bool notes_map(Display*, XEvent* event, XPointer arg) {
  auto* wanted = reinterpret_cast<std::pair<::Window, bool>*>(arg);
  if (event->type == MapNotify && event->xmap.window == wanted->first) wanted->second = true;
  return False;
}

}  // namespace

std::unique_ptr<WindowLink> WindowLink::attach(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return nullptr;
  auto link = std::unique_ptr<WindowLink>(new WindowLink());
  link->cached_ = std::make_unique<Cached>();
  Cached& c = *link->cached_;
  c.display = info.info.x11.display;
  c.window = info.info.x11.window;
  c.root = DefaultRootWindow(c.display);
  // One round trip for every name.
  char* names[] = {const_cast<char*>("_NET_FRAME_EXTENTS"),       const_cast<char*>("_NET_WM_STATE"),
                   const_cast<char*>("WM_STATE"),                 const_cast<char*>("_NET_WM_STATE_FULLSCREEN"),
                   const_cast<char*>("_NET_WM_STATE_MAXIMIZED_VERT"), const_cast<char*>("_NET_WM_STATE_MAXIMIZED_HORZ"),
                   const_cast<char*>("_MOTIF_WM_HINTS"),          const_cast<char*>("_NET_ACTIVE_WINDOW"),
                   const_cast<char*>("_NET_SUPPORTING_WM_CHECK")};
  std::array<Atom, std::size(names)> atoms{};
  {
    const Trap trap(c.display);
    if (XInternAtoms(c.display, names, static_cast<int>(std::size(names)), False, atoms.data()) == 0 || trap.failed()) {
      return nullptr;
    }
  }
  c.frame_extents = atoms[0];
  c.net_wm_state = atoms[1];
  c.wm_state = atoms[2];
  c.state_fullscreen = atoms[3];
  c.state_maximized_vert = atoms[4];
  c.state_maximized_horz = atoms[5];
  c.motif_hints = atoms[6];
  c.active_window = atoms[7];
  c.supporting_wm_check = atoms[8];
  link->managed_ = announces_window_manager(c);
  ErrorTrapState::get().add_own_window(c.display, c.window);
  return link;
}

WindowLink::~WindowLink() {
  if (!cached_) return;
  Cached& c = *cached_;
  if (c.watched != 0) {
    const Trap trap(c.display);
    XSelectInput(c.display, c.watched, NoEventMask);
    XFlush(c.display);
  }
  ErrorTrapState::get().remove_own_window(c.display, c.window);
}

bool WindowLink::note(const _XEvent& event) {
  Cached& c = *cached_;
  const unsigned long at = event.xany.serial;
  bool changed = false;
  switch (event.type) {
    case ConfigureNotify: {
      const XConfigureEvent& e = event.xconfigure;
      if (e.window == c.window) {
        changed = true;
        c.size.learn(InnerSize{static_cast<std::uint32_t>(std::max(e.width, 0)),
                               static_cast<std::uint32_t>(std::max(e.height, 0))},
                     at);
        // A real event from the server gives the place relative to the parent: the place itself
        // without a window manager's frame round the window. One sent by a manager claims root
        // coordinates, which not every manager gets right: read again instead.
        if (e.send_event == False && !c.top.stale && c.top.value == c.window) {
          c.position.learn(Position{static_cast<std::int32_t>(e.x + std::int64_t{e.border_width}),
                                    static_cast<std::int32_t>(e.y + std::int64_t{e.border_width})},
                           at);
        } else {
          c.position.invalidate(at);
        }
      } else if (e.window == c.watched) {
        if (e.send_event == False) {
          c.top_geometry.learn(Geometry{{e.x, e.y, static_cast<std::uint32_t>(std::max(e.width, 0)),
                                         static_cast<std::uint32_t>(std::max(e.height, 0))},
                                        static_cast<std::uint32_t>(std::max(e.border_width, 0))},
                               at);
        } else {
          c.top_geometry.invalidate(at);
        }
        c.position.invalidate(at);
      }
      break;
    }
    case ReparentNotify:
      if (event.xreparent.window == c.window || event.xreparent.window == c.watched) {
        c.top.invalidate(at);
        c.position.invalidate(at);
        c.viewable.invalidate(at);
      }
      break;
    case DestroyNotify:
      if (event.xdestroywindow.window == c.watched && c.watched != 0) {
        c.watched = 0;  // gone, and with it what this link asked of it
        c.top.invalidate(at);
        c.position.invalidate(at);
      }
      break;
    case MapNotify:
    case UnmapNotify:
      if (event.xany.window == c.window || event.xany.window == c.watched) c.viewable.invalidate(at);
      // A mapped window put into another one is unmapped, reparented and mapped again, and SDL
      // takes the reparent and the map that follow an unmap out of the queue unseen: a window
      // manager framing the windows that are there as it starts does so.
      if (event.xany.window == c.window) {
        c.top.invalidate(at);
        c.position.invalidate(at);
      }
      break;
    case PropertyNotify:
      if (event.xproperty.window != c.window) break;
      if (event.xproperty.atom == c.frame_extents) c.announced.invalidate(at);
      if (event.xproperty.atom == c.net_wm_state || event.xproperty.atom == c.wm_state) {
        c.states.invalidate(at);
        c.viewable.invalidate(at);
        changed = true;
      }
      break;
    case FocusIn:
      // The keyboard focus went to the pointer's window (the manager gave it to the root as it
      // took the window fullscreen), which is this one: the keys are the game's. SDL does not take
      // that for a focus and would keep them from the game; given to the window, the focus is
      // plain again and follows where the manager or the player takes it next.
      if (event.xfocus.window == c.window && event.xfocus.detail == NotifyPointer && event.xfocus.mode == NotifyNormal) {
        take_keyboard();
      }
      break;
    default: break;
  }
  return changed;
}

void WindowLink::forget() {
  Cached& c = *cached_;
  const unsigned long at = NextRequest(c.display);
  c.size.forget(at);
  c.position.forget(at);
  c.viewable.forget(at);
  c.states.forget(at);
  c.announced.forget(at);
  c.top.forget(at);
  c.top_geometry.forget(at);
}

std::optional<InnerSize> WindowLink::size() {
  Cached& c = *cached_;
  return c.size.get(c.display, [&]() -> std::optional<InnerSize> {
    const std::optional<Geometry> g = read_geometry(c.display, c.window);
    if (!g) return std::nullopt;
    return InnerSize{g->rect.width, g->rect.height};
  });
}

std::optional<Position> WindowLink::position() {
  Cached& c = *cached_;
  follow_top_level();
  return c.position.get(c.display, [&] { return read_position(c); });
}

void WindowLink::follow_top_level() {
  Cached& c = *cached_;
  if (!c.top.stale) return;
  const std::optional<::Window> top = c.top.get(c.display, [&] { return read_top_level(c); });
  if (!top) return;
  // Another window holds this one: its moves and changes are the ones to hear of now.
  const ::Window wanted = *top == c.window ? 0 : *top;
  if (wanted == c.watched) return;
  const Trap trap(c.display);
  if (c.watched != 0) XSelectInput(c.display, c.watched, NoEventMask);
  c.watched = 0;
  c.top_geometry.forget(NextRequest(c.display));
  if (wanted == 0) return;
  XSelectInput(c.display, wanted, StructureNotifyMask);
  // Read once now that its changes are heard of; an error here (or of the selection, which came
  // first) says the manager destroyed it meanwhile.
  const unsigned long at = NextRequest(c.display);
  const std::optional<Geometry> g = read_geometry(c.display, wanted);
  if (!g || trap.failed()) {
    c.top.forget(NextRequest(c.display));
    return;
  }
  c.watched = wanted;
  c.top_geometry.learn(*g, at);
}

std::optional<FrameExtents> WindowLink::frame(bool maximized) {
  Cached& c = *cached_;
  const std::optional<bool> viewable = c.viewable.get(c.display, [&] { return read_viewable(c); });
  if (!viewable || !*viewable) return std::nullopt;
  // Until the window manager has carried out the state asked for (out of fullscreen, not
  // maximised), the frame it shows belongs to the state the window leaves.
  const std::optional<WindowStates> states = c.states.get(c.display, [&] { return read_states(c); });
  if (!states || states->fullscreen || states->maximized != maximized) return std::nullopt;
  const std::optional<std::optional<FrameExtents>> announced =
      c.announced.get(c.display, [&] { return read_announced(c); });
  if (!announced) return std::nullopt;
  if (*announced) return **announced;

  // The frame as the X tree has it: the window the manager put this one in, round its drawable
  // area. Zero when it put it in none.
  follow_top_level();
  if (c.top.stale || !c.top.value) return std::nullopt;
  if (*c.top.value == c.window) return FrameExtents{0, 0, 0, 0, FrameSource::Measured};
  if (c.watched == 0) return std::nullopt;
  const std::optional<Position> at = position();
  const std::optional<InnerSize> inner = size();
  const std::optional<Geometry> outer =
      c.top_geometry.get(c.display, [&] { return read_geometry(c.display, c.watched); });
  if (!at || !inner || !outer) return std::nullopt;
  // A top-level window's place is its border's outer corner, in root coordinates.
  const std::int64_t left = std::int64_t{at->x} - outer->rect.x;
  const std::int64_t top = std::int64_t{at->y} - outer->rect.y;
  const std::int64_t right = std::int64_t{outer->rect.x} + outer->rect.width + 2 * std::int64_t{outer->border} -
                             (std::int64_t{at->x} + inner->width);
  const std::int64_t bottom = std::int64_t{outer->rect.y} + outer->rect.height + 2 * std::int64_t{outer->border} -
                              (std::int64_t{at->y} + inner->height);
  // A window that does not hold the drawable area is one the manager has not laid out yet: kwin
  // maps its frame at 1x1 in the corner and sizes, places and announces it a few milliseconds on.
  if (left < 0 || top < 0 || right < 0 || bottom < 0) return std::nullopt;
  return FrameExtents{side(left), side(right), side(top), side(bottom), FrameSource::Measured};
}

Status WindowLink::show_within(std::chrono::milliseconds bound) {
  Cached& c = *cached_;
  {
    const Trap trap(c.display);
    XMapRaised(c.display, c.window);
    XFlush(c.display);
  }
  // Scans the queued events without taking any, so SDL still sees the map when it next reads them.
  std::pair<::Window, bool> map{c.window, false};
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    XEvent event;
    (void)XCheckIfEvent(c.display, &event, notes_map, reinterpret_cast<XPointer>(&map));
    if (map.second) break;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return fail(Error::format("the window was not shown within {} s: the window manager did not map it",
                                static_cast<double>(bound.count()) / 1000.0));
    }
    // Until the display sends something, or a short while: the scan reads what arrived.
    pollfd fd{ConnectionNumber(c.display), POLLIN, 0};
    (void)::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), kShowLookMs)));
  }
  forget();
  return ok();
}

void WindowLink::take_keyboard() {
  Cached& c = *cached_;
  const Trap trap(c.display);
  // Without a window manager nobody else gives the window the keyboard; under one, the focus
  // goes back to the pointer's window when this one goes away, as it was before.
  XSetInputFocus(c.display, c.window, managed_ ? RevertToPointerRoot : RevertToNone, CurrentTime);
  XFlush(c.display);
}

void WindowLink::ask_decorations(bool decorated) {
  Cached& c = *cached_;
  const long hints[kMotifHintsLongs] = {kMotifHintsDecorations, 0, decorated ? 1L : 0L, 0, 0};
  const Trap trap(c.display);
  XChangeProperty(c.display, c.window, c.motif_hints, c.motif_hints, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(hints), kMotifHintsLongs);
  XFlush(c.display);
}

void WindowLink::ask_size(InnerSize size) {
  Cached& c = *cached_;
  const Trap trap(c.display);
  XResizeWindow(c.display, c.window, std::max<std::uint32_t>(size.width, 1), std::max<std::uint32_t>(size.height, 1));
  XFlush(c.display);
}

void WindowLink::cover(const Rect& area) {
  Cached& c = *cached_;
  const Trap trap(c.display);
  XMoveResizeWindow(c.display, c.window, area.x, area.y, std::max<std::uint32_t>(area.width, 1),
                    std::max<std::uint32_t>(area.height, 1));
  XRaiseWindow(c.display, c.window);
  XFlush(c.display);
}

void WindowLink::ask_restore() {
  Cached& c = *cached_;
  const Trap trap(c.display);
  XMapRaised(c.display, c.window);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = c.window;
  e.xclient.message_type = c.active_window;
  e.xclient.format = 32;
  e.xclient.data.l[0] = kActivationByApplication;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.display, c.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(c.display);
  forget();
}

#else  // no X11 in the window library

void install_error_handler_below_sdl() {}
void install_error_handler_above_sdl() {}
struct Cached {};
std::unique_ptr<WindowLink> WindowLink::attach(SDL_Window*) { return nullptr; }
WindowLink::~WindowLink() = default;
bool WindowLink::note(const _XEvent&) { return false; }
void WindowLink::forget() {}
std::optional<InnerSize> WindowLink::size() { return std::nullopt; }
std::optional<Position> WindowLink::position() { return std::nullopt; }
std::optional<FrameExtents> WindowLink::frame(bool) { return std::nullopt; }
Status WindowLink::show_within(std::chrono::milliseconds) { return ok(); }
void WindowLink::take_keyboard() {}
void WindowLink::follow_top_level() {}
void WindowLink::ask_decorations(bool) {}
void WindowLink::ask_size(InnerSize) {}
void WindowLink::cover(const Rect&) {}
void WindowLink::ask_restore() {}

#endif

}  // namespace kestrove::window::x11
