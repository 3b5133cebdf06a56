#pragma once
// The HUD icon atlas "assets/ui/hud_icons.png": a square image of 4 x 4 equal cells. Icon k lies
// in column k % 4 and row k / 4. The HUD draws icons 0..7 untinted, so they are painted in
// their own colours; icons 8..15 are tinted with the interface's light colour, so they are
// painted white (or grey) and carry their shape in alpha. The generator of the sample assets
// and the HUD's icon drawing both read this layout.
//
//   cell  icon                  cell  icon
//    0    jukebox tab (note)     8    play (triangle pointing right)
//    1    backpack tab (bag)     9    pause (two bars)
//    2    settings tab (gear)   10    (unused)
//    3..7 (unused)              11    previous track (bar, triangle pointing left)
//                               12    next track (triangle pointing right, bar)
//                               13..15 (unused)

#include <array>
#include <cstdint>
#include <string_view>

namespace kestrove::hud::icons {

inline constexpr std::string_view kAtlasPath = "assets/ui/hud_icons.png";
inline constexpr std::uint32_t kAtlasColumns = 4;
inline constexpr std::uint32_t kAtlasRows = 4;
inline constexpr std::uint32_t kAtlasIcons = kAtlasColumns * kAtlasRows;
// Icons from this one on are tinted by the interface when drawn.
inline constexpr std::uint8_t kFirstTintedIcon = 8;

// Atlas icons.
inline constexpr std::uint8_t kJukeboxTab = 0;
inline constexpr std::uint8_t kBackpackTab = 1;
inline constexpr std::uint8_t kSettingsTab = 2;
inline constexpr std::uint8_t kPlay = 8;
inline constexpr std::uint8_t kPause = 9;
inline constexpr std::uint8_t kPrevious = 11;
inline constexpr std::uint8_t kNext = 12;

// Vector icons, drawn from shapes instead of the atlas.
inline constexpr std::uint8_t kCharacterVector = 0;
inline constexpr std::uint8_t kQuestVector = 1;
inline constexpr std::uint8_t kMinimizeVector = 2;
inline constexpr std::uint8_t kMaximizeVector = 3;
inline constexpr std::uint8_t kRestoreVector = 4;
inline constexpr std::uint8_t kCloseVector = 5;

// Column and row of an atlas icon.
constexpr std::array<std::uint32_t, 2> cell_of(std::uint8_t icon) {
  return {icon % kAtlasColumns, icon / kAtlasColumns};
}

// The icon's texture rectangle: u_min, v_min, u_max, v_max.
constexpr std::array<float, 4> uv_of(std::uint8_t icon) {
  const auto [column, row] = cell_of(icon);
  constexpr float kColumns = static_cast<float>(kAtlasColumns);
  constexpr float kRows = static_cast<float>(kAtlasRows);
  return {static_cast<float>(column) / kColumns, static_cast<float>(row) / kRows,
          static_cast<float>(column + 1) / kColumns, static_cast<float>(row + 1) / kRows};
}

}  // namespace kestrove::hud::icons
