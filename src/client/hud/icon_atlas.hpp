#pragma once
// The HUD icon atlas "assets/ui/hud_icons.png": a 4 x 4 grid of square cells, icon k in column
// k % 4 and row k / 4 (top row first). Icons 0 to 7 are drawn in their own colours (tinted white),
// icons 8 to 15 are white shapes the HUD tints. The sample-asset generator paints the atlas from
// this table and the HUD's icon quads sample it through icon_uv.
//
//   cell  icon        used by
//    0    Jukebox     the dock's jukebox tab
//    1    Backpack    the dock's backpack tab
//    2    Settings    the dock's settings tab
//    8    Play        the jukebox's play button
//    9    Pause       the jukebox's pause button
//   11    Previous    the jukebox's previous-track button
//   12    Next        the jukebox's next-track button
//   other cells are empty (transparent)

#include <array>
#include <cstdint>

namespace kestrove::hud {

inline constexpr std::uint32_t kIconAtlasColumns = 4;
inline constexpr std::uint32_t kIconAtlasRows = 4;
// Pixels on a side of one cell: crisp at the largest interface scale of a dock tab.
inline constexpr std::uint32_t kIconCellPixels = 64;
inline constexpr std::uint32_t kIconAtlasWidth = kIconAtlasColumns * kIconCellPixels;
inline constexpr std::uint32_t kIconAtlasHeight = kIconAtlasRows * kIconCellPixels;
// Icons below this index keep their own colours; the rest are tinted.
inline constexpr std::uint8_t kFirstTintedIcon = 8;

enum class HudIcon : std::uint8_t {
  Jukebox = 0,
  Backpack = 1,
  Settings = 2,
  Play = 8,
  Pause = 9,
  Previous = 11,
  Next = 12,
};

struct IconCell {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  friend constexpr bool operator==(const IconCell&, const IconCell&) = default;
};

constexpr IconCell icon_cell(std::uint8_t icon) {
  return {icon % kIconAtlasColumns, (icon / kIconAtlasColumns) % kIconAtlasRows};
}

// The cell's texture rectangle: u_min, v_min, u_max, v_max.
constexpr std::array<float, 4> icon_uv(std::uint8_t icon) {
  const IconCell c = icon_cell(icon);
  const float columns = static_cast<float>(kIconAtlasColumns);
  const float rows = static_cast<float>(kIconAtlasRows);
  return {static_cast<float>(c.column) / columns, static_cast<float>(c.row) / rows,
          static_cast<float>(c.column + 1) / columns, static_cast<float>(c.row + 1) / rows};
}

}  // namespace kestrove::hud
