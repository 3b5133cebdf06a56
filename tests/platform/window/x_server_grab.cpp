/*
 * Borrows SDL's own connection to grab the X server and lets go in the destructor, without closing
 * what SDL owns.
 */
#include "platform/window/x_server_grab.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

namespace kestrove::test {

std::optional<HeldXServer> HeldXServer::through_window(std::uint32_t window_id) {
  SDL_Window* w = SDL_GetWindowFromID(window_id);
  if (w == nullptr) return std::nullopt;
  SDL_SysWMinfo info;
  // SDL checks this version before it fills the struct, so it is set first.
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  Display* d = info.info.x11.display;
  XGrabServer(d);
  XSync(d, False);
  return HeldXServer(d);
}

HeldXServer::~HeldXServer() {
  if (display_ == nullptr) return;
  XUngrabServer(display_);
  XSync(display_, False);
}

}  // namespace kestrove::test
