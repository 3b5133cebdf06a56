#pragma once
// Shared by the window module's own .cpp files: it includes SDL, so nothing else may.

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.hpp"
#include "platform/window/window.hpp"

namespace kestrove::window {

// SDL's last error text, or "unknown SDL error".
std::string sdl_message();

// The codes of the loop's own SDL event type.
inline constexpr Sint32 kWakeEventCode = 0;    // user events were posted
inline constexpr Sint32 kRedrawEventCode = 1;  // a window asked for a redraw

// Opens a window; with a non-zero event type its redraw requests go to that loop.
Result<std::unique_ptr<Window>> open_window(const WindowOptions& options, std::uint32_t loop_event_type);

}  // namespace kestrove::window
