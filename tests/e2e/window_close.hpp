#pragma once
// Closing a window as a window manager's close button does, on any X server: the
// WM_DELETE_WINDOW message of the window's WM_PROTOCOLS, which the program answers by ending in
// order (unlike destroying the window or killing its connection).

#include <string>

namespace kestrove::test {

// Sends WM_DELETE_WINDOW to the first window named `title` on `display`; false when there is no
// such window or the display cannot be opened.
bool ask_window_to_close(const std::string& display, const std::string& title);

}  // namespace kestrove::test
