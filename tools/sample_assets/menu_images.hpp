#pragma once
// The pictures the client needs before any zone: the menu title ("menu-title.png"), the menu
// background ("menu-background.jpg") and the HUD icon atlas ("ui/hud_icons.png", laid out as
// client/hud/icon_atlas.hpp says). Painted from shapes with arithmetic only (no trigonometry or
// exponentials from the maths library), so every machine encodes the same bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace kestrove::tools {

// Straight-alpha RGBA8, rows top to bottom.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

Picture menu_title_picture();
Picture menu_background_picture();
Picture hud_icon_atlas_picture();

// The encoded files.
std::string encode_png(const Picture& picture);
std::string encode_jpeg(const Picture& picture, int quality);

}  // namespace kestrove::tools
