#pragma once
// Internal to the window module: everything the window layer asks of the X server itself, in one
// unit (x11.cpp) and behind one error trap.
//
// The window manager's windows (the frame round the game window, its parent, the container a
// tiling manager puts it in) come and go as the manager likes: it restarts, crashes, rebuilds a
// frame between two requests of ours. An X error on such a window means "not known now", never
// the end of the game. Every request made here runs inside a Trap, which claims the errors of its
// own requests by their serial numbers, also those that arrive after it ended; everything else
// goes on to the handlers that were there before (SDL's, then Xlib's own), as it would without us.
//
// What the window reads of the X server is kept from the events the server sends anyway
// (ConfigureNotify of the game window and of the manager's frame, ReparentNotify, PropertyNotify
// of the frame extents and the window states, Map and Unmap): a value is asked for only when an
// event said it changed, or after a request of the window library's that may have changed it. A
// steady frame and a pointer motion ask the X server nothing.
//
// Xlib stays out of this header: the events arrive as SDL hands them over, as opaque XEvents.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/error.hpp"
#include "platform/window/window.hpp"

struct SDL_Window;
union _XEvent;

namespace kestrove::window::x11 {

// Before SDL's video starts for the first time: the window layer's handler goes below the one SDL
// installs, so that errors reported while SDL closes its connections (after it put back the
// handler it found) pass through it too.
void install_error_handler_below_sdl();
// After each start of SDL's video (SDL installs its own handler then): the window layer's handler
// goes above SDL's, so that an error it claims never reaches SDL's, which takes the first error it
// sees for a reason to put the displays back into their desktop modes.
void install_error_handler_above_sdl();

// The window states of _NET_WM_STATE the window layer looks at.
struct WindowStates {
  bool fullscreen = false;
  bool maximized = false;
  friend bool operator==(const WindowStates&, const WindowStates&) = default;
};

struct Cached;

// One game window's link to the X server: its connection, the names it uses, and what it knows of
// the window and of the manager's frame round it.
class WindowLink {
 public:
  // None when the window is not an X11 window.
  static std::unique_ptr<WindowLink> attach(SDL_Window* window);
  WindowLink(const WindowLink&) = delete;
  WindowLink& operator=(const WindowLink&) = delete;
  ~WindowLink();

  // Whether a window manager frames the windows of this display: one announces itself with
  // _NET_SUPPORTING_WM_CHECK on the root window. Read when the link was made.
  bool window_manager_runs() const { return managed_; }

  // An event the X server sent on the window library's connection; events of other windows than
  // this one and its frame are passed over. True when it tells of a change of the window's size or
  // of its states.
  bool note(const _XEvent& event);
  // After a request of the window library's that may have changed the window (its fullscreen
  // state, its decoration, its place or size): everything is read again when next asked for.
  void forget();

  // The drawable size as the X server has it; none when it cannot be told now.
  std::optional<InnerSize> size();
  // Where the drawable area starts, in root coordinates; none when it cannot be told now.
  std::optional<Position> position();
  // The frame of a decorated window, as the window library has it: none while the window waits
  // for the manager (not yet shown, its fullscreen or maximised state not yet the one asked for:
  // `maximized` says which) or while it cannot be told; then as the manager announces it, or,
  // where it announces none, measured from the window it put this one in (zero when none).
  std::optional<FrameExtents> frame(bool maximized);

  // Maps the window and waits, within `bound`, for the X server to show it.
  Status show_within(std::chrono::milliseconds bound);
  // Gives the window the keyboard: without a window manager nobody else does.
  void take_keyboard();
  // Asks the window manager for its decoration round the window, or for none.
  void ask_decorations(bool decorated);
  // Asks for a new drawable size; the window library hears of it from the X server, as of every
  // change, and never holds a size the window does not get.
  void ask_size(InnerSize size);
  // Without a window manager: puts the window over `area` and above the others.
  void cover(const Rect& area);
  // Asks the window manager to bring back a minimised window: mapped again (a manager that
  // unmaps minimised windows) and activated (one that keeps them mapped).
  void ask_restore();

 private:
  WindowLink() = default;
  void follow_top_level();

  std::unique_ptr<Cached> cached_;
  bool managed_ = false;
};

}  // namespace kestrove::window::x11
