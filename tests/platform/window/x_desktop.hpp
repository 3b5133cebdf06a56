#pragma once
// What a desktop does to the game's window from outside, on a connection of its own to the X
// server: a pager's requests to the window manager, a parent window to put the game window in,
// the keyboard focus given to the pointer's window, a manager's frames built and taken away. Xlib's
// names stay in x_desktop.cpp.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/window/window.hpp"

struct _XDisplay;

namespace kestrove::test {

class XDesktop {
 public:
  // None when the display cannot be opened.
  static std::optional<XDesktop> open(const std::string& display);
  XDesktop(XDesktop&& other) noexcept : display_(other.display_) { other.display_ = nullptr; }
  XDesktop& operator=(XDesktop&&) = delete;
  ~XDesktop();

  // The X window of the first top-level client window named `title` (the window manager's
  // frames have no name); 0 when there is none.
  unsigned long window_named(const std::string& title) const;
  // Asks the window manager, as a pager does, to take the window into fullscreen or out of it.
  void ask_fullscreen(unsigned long window, bool fullscreen) const;
  // A plain window of this connection's, mapped at `area`; it lives as long as the connection.
  unsigned long make_window(const window::Rect& area) const;
  // Puts `window` into `parent` at (x, y).
  void reparent(unsigned long window, unsigned long parent, int x, int y) const;
  // Gives the keyboard focus to whichever window the pointer is in (PointerRoot), as some window
  // managers do on the way into fullscreen.
  void focus_pointer_root() const;
  // Whether the window is in the iconic state (WM_STATE), as a minimised window is.
  bool iconic(unsigned long window) const;
  // Announces this connection as the window manager (_NET_SUPPORTING_WM_CHECK) without taking
  // over anything: a window opened afterwards measures its frame from the X tree.
  void announce_window_manager() const;
  // Puts `window` into a frame window of this connection's and takes it out again (the frame
  // destroyed), as fast as the server goes until `how_long` has passed, as a manager that rebuilds
  // its frame does; the window ends on the root where it was, and gets there too if this
  // connection closes meanwhile. The number of frames built.
  int rebuild_frames(unsigned long window, std::chrono::milliseconds how_long) const;

 private:
  explicit XDesktop(_XDisplay* display) : display_(display) {}
  _XDisplay* display_ = nullptr;
};

}  // namespace kestrove::test
