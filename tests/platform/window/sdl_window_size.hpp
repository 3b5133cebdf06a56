#pragma once
// The size SDL holds for a window, set behind the window layer's back, kept out of the tests that
// use it so that SDL's names never meet this system's own.

#include <cstdint>

namespace kestrove::test {

// Has SDL take `width` x `height` for the window, as it takes a size it asks for before the
// window manager answered; false when there is no such window.
bool sdl_takes_window_size(std::uint32_t window_id, int width, int height);

}  // namespace kestrove::test
