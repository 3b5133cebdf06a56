#include "platform/window/x_map_withholder.hpp"

#include <X11/Xlib.h>

namespace kestrove::test {

namespace {

// Whether the selection of the root's substructure was refused (another manager holds it). Xlib's
// error handler is a plain function without a context.
bool& refused() {
  static bool value = false;
  return value;
}

int note_refusal(Display*, XErrorEvent* error) {
  if (error->error_code == BadAccess) refused() = true;
  return 0;
}

}  // namespace

std::optional<MapWithholder> MapWithholder::on(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return std::nullopt;
  refused() = false;
  const auto before = XSetErrorHandler(note_refusal);
  XSelectInput(d, DefaultRootWindow(d), SubstructureRedirectMask);
  XSync(d, False);
  XSetErrorHandler(before);
  if (refused()) {
    XCloseDisplay(d);
    return std::nullopt;
  }
  return MapWithholder(d);
}

MapWithholder::~MapWithholder() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

}  // namespace kestrove::test
