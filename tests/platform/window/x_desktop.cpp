/*
 * Sends plain Xlib requests over the one connection that open() makes and the destructor closes,
 * so windows are changed by a client separate from the one that owns them. Window ids travel as
 * plain unsigned longs, which window_named() finds by walking the tree and the other methods take.
 * Those that change something end with XSync: the server has processed their requests on return,
 * but what a window manager or the window's owner does about them comes later and has to be waited
 * for.
 */
#include "platform/window/x_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <thread>

namespace kestrove::test {

namespace {

// _NET_WM_STATE's actions, and the source indication of a pager.
constexpr long kStateRemove = 0;
constexpr long kStateAdd = 1;
constexpr long kSourcePager = 2;

bool named(Display* d, ::Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) == 0 || name == nullptr) return false;
  const bool same = title == name;
  XFree(name);
  return same;
}

// The first window below `w`, depth first, whose name is `title`.
::Window find_named(Display* d, ::Window w, const std::string& title, int depth) {
  // The window is tested before its children, so of two nested windows with the same name the
  // outer one is returned.
  if (named(d, w, title)) return w;
  // Counts down from kMostNesting at the root: windows up to 16 levels below it are tested, deeper
  // ones are not.
  if (depth == 0) return 0;
  ::Window root = 0;
  ::Window parent = 0;
  ::Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count) == 0) return 0;
  ::Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) found = find_named(d, children[i], title, depth - 1);
  if (children != nullptr) XFree(children);
  return found;
}

// How deep a window manager nests a client below the root, and more.
constexpr int kMostNesting = 16;

// The frame rebuilt round the game's window: a title bar's height above it, a border's width on
// the other sides.
constexpr int kFrameTop = 24;
constexpr int kFrameSide = 4;
// Between two frames: a manager rebuilds a frame in moments, yet not without end.
constexpr std::chrono::milliseconds kBetweenRebuilds{1};

}  // namespace

std::optional<XDesktop> XDesktop::open(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  return XDesktop(d);
}

XDesktop::~XDesktop() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

unsigned long XDesktop::window_named(const std::string& title) const {
  return find_named(display_, DefaultRootWindow(display_), title, kMostNesting);
}

void XDesktop::ask_fullscreen(unsigned long window, bool fullscreen) const {
  XEvent e;
  // Leaves data.l[2] zero, which tells the manager that there is no second state to change.
  std::memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = fullscreen ? kStateAdd : kStateRemove;
  e.xclient.data.l[1] = static_cast<long>(XInternAtom(display_, "_NET_WM_STATE_FULLSCREEN", False));
  e.xclient.data.l[3] = kSourcePager;
  // Sent to the root with these masks, the message reaches the client that redirects the root's
  // children, which is the window manager.
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(display_, False);
}

unsigned long XDesktop::make_window(const window::Rect& area) const {
  const ::Window w = XCreateSimpleWindow(display_, DefaultRootWindow(display_), area.x, area.y, area.width, area.height,
                                         0, 0, 0);
  XMapWindow(display_, w);
  XSync(display_, False);
  return w;
}

void XDesktop::reparent(unsigned long window, unsigned long parent, int x, int y) const {
  XReparentWindow(display_, window, parent, x, y);
  XSync(display_, False);
}

void XDesktop::focus_pointer_root() const {
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
}

bool XDesktop::iconic(unsigned long window) const {
  // True creates no atom: if no client has ever named WM_STATE, no window can carry it.
  const Atom wm_state = XInternAtom(display_, "WM_STATE", True);
  if (wm_state == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int rc =
      XGetWindowProperty(display_, window, wm_state, 0, 2, False, wm_state, &type, &format, &count, &after, &data);
  // Xlib hands format 32 data over as an array of longs, even where a long has 64 bits.
  const bool iconic = rc == Success && data != nullptr && format == 32 && count >= 1 &&
                      reinterpret_cast<const long*>(data)[0] == IconicState;
  if (data != nullptr) XFree(data);
  return iconic;
}

void XDesktop::announce_window_manager() const {
  const ::Window check = make_window({0, 0, 1, 1});
  const Atom supporting = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
  // The check window names itself too, so that a client can tell a live announcement from one left
  // on the root by a manager that is gone.
  for (const ::Window w : {DefaultRootWindow(display_), check}) {
    XChangeProperty(display_, w, supporting, XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
  }
  XSync(display_, False);
}

int XDesktop::rebuild_frames(unsigned long window, std::chrono::milliseconds how_long) const {
  const ::Window root = DefaultRootWindow(display_);
  XWindowAttributes a;
  // The position is relative to the parent but serves as a root position below, so the window must
  // be a direct child of the root.
  if (XGetWindowAttributes(display_, window, &a) == 0) return 0;
  // Closing this connection destroys its frame with everything inside; the save set makes the
  // server move the window out first.
  XAddToSaveSet(display_, window);
  const auto end = std::chrono::steady_clock::now() + how_long;
  int built = 0;
  while (std::chrono::steady_clock::now() < end) {
    // A window of 800x500 at (100, 100) gets a frame of 808x528 at (96, 76); placed at (4, 24) in
    // it, the window stays where it was on the screen.
    const ::Window frame = XCreateSimpleWindow(display_, root, a.x - kFrameSide, a.y - kFrameTop,
                                               static_cast<unsigned>(a.width + 2 * kFrameSide),
                                               static_cast<unsigned>(a.height + kFrameTop + kFrameSide), 0, 0, 0);
    XReparentWindow(display_, window, frame, kFrameSide, kFrameTop);
    XMapWindow(display_, frame);
    XSync(display_, False);
    // Out of the frame before the frame goes, since destroying a window destroys its children.
    XReparentWindow(display_, window, root, a.x, a.y);
    XDestroyWindow(display_, frame);
    XSync(display_, False);
    // A breath for the server's other clients, which a client sending without end starves.
    std::this_thread::sleep_for(kBetweenRebuilds);
    ++built;
  }
  XRemoveFromSaveSet(display_, window);
  XSync(display_, False);
  return built;
}

}  // namespace kestrove::test
