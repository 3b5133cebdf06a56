/*
 * Resizes a window through SDL alone, found by its SDL id.
 */
#include "platform/window/sdl_window_size.hpp"

#include <SDL.h>

namespace kestrove::test {

bool sdl_takes_window_size(std::uint32_t window_id, int width, int height) {
  SDL_Window* w = SDL_GetWindowFromID(window_id);
  if (w == nullptr) return false;
  SDL_SetWindowSize(w, width, height);
  // The call returns no status, so true means only that the window exists.
  return true;
}

}  // namespace kestrove::test
