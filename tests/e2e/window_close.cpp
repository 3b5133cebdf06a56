// Xlib stays in this file: its macros (Status, None, Bool, ...) clash with the test's own names.
#include "e2e/window_close.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kestrove::test {

namespace {

// The id of the first window named `title`, found with xdotool; 0 when there is none.
Window window_named(const std::string& display, const std::string& title) {
  const std::string command = "DISPLAY=" + display + " xdotool search --name '" + title + "' 2>/dev/null";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(::popen(command.c_str(), "r"), ::pclose);
  if (!out) return 0;
  char line[64] = {};
  if (std::fgets(line, sizeof line, out.get()) == nullptr) return 0;
  return static_cast<Window>(std::strtoul(line, nullptr, 10));
}

}  // namespace

bool ask_window_to_close(const std::string& display, const std::string& title) {
  const Window window = window_named(display, title);
  if (window == 0) return false;
  std::unique_ptr<Display, int (*)(Display*)> x(XOpenDisplay(display.c_str()), XCloseDisplay);
  if (!x) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x.get(), window, False, NoEventMask, &event) != 0;
  XFlush(x.get());
  return sent;
}

}  // namespace kestrove::test
