#pragma once
// The icon byte of IconButton and Tab elements: a cell of the HUD icon atlas (icon_atlas.hpp),
// or, with `vector` set, one of the symbols drawn from shapes: the greyed dock tabs' symbols and
// the window-control symbols of the title bars.

#include <cstdint>

#include "client/hud/icon_atlas.hpp"

namespace kestrove::hud {

constexpr std::uint8_t icon(HudIcon atlas_icon) { return static_cast<std::uint8_t>(atlas_icon); }

namespace vector_icons {

inline constexpr std::uint8_t kCharacter = 0;
inline constexpr std::uint8_t kQuest = 1;
inline constexpr std::uint8_t kMinimize = 2;
inline constexpr std::uint8_t kMaximize = 3;
inline constexpr std::uint8_t kRestore = 4;
inline constexpr std::uint8_t kClose = 5;

}  // namespace vector_icons

}  // namespace kestrove::hud
