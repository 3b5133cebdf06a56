// The vertices of one frame's interface, by screen: a menu, the connecting picture, or the
// in-world HUD widget by widget from the cache.

#include <algorithm>

#include "client/hud/element_vertices.hpp"
#include "client/hud/hud_math.hpp"
#include "client/hud/screens.hpp"

namespace kestrove::hud {

namespace {

// Vertices the connecting screen needs beyond its status text: one picture quad.
constexpr std::size_t kConnectingVertices = 96;

void append_connecting_screen(std::vector<ui::UiVertex>& out, const InterfaceTarget& target,
                              const std::optional<std::string>& status, const text::GlyphTables& glyphs) {
  const float w = static_cast<float>(target.width);
  const float h = static_cast<float>(target.height);
  out.reserve(kConnectingVertices);
  ui::append_quad(out, target.width, target.height, 0.0f, 0.0f, w, h, ui::kWhite,
                  static_cast<std::uint32_t>(ui::TextureKind::ConnectingScreen), ui::kFullUv);
  if (!status) return;
  ui::append_text_with_shadow(out, target.width, target.height, *status, 0.5f * w, 0.91f * h,
                              clampf(0.03f * h, 14.0f, 24.0f), 0.82f * w, kConnectingStatusColor,
                              kConnectingShadowColor, 1.0f, 0.0f, text::table_for(glyphs, text::FontWeight::Regular));
}

}  // namespace

Status UiState::interface_vertices(std::vector<ui::UiVertex>& out, const InterfaceTarget& target,
                                   RendererHooks& hooks, std::span<const ui::UiVertex> world_label) {
  out.clear();
  const text::GlyphTables& glyphs = hooks.glyphs();
  switch (screen) {
    case UiScreen::Title:
    case UiScreen::Paused:
    case UiScreen::Settings:
      if (!screen_layout_into(menu_layout_, settings_scratch_, target.width, target.height)) {
        return fail("the current screen has no menu layout");
      }
      hud_render::build_element_vertices_into(
          out, menu_layout_.elements(), {menu_layout_.size(), target.width, target.height, target.background_size},
          hovered_control, pressed_control, glyphs);
      return ok();
    case UiScreen::Connecting:
      if (target.width == 0 || target.height == 0) return ok();
      append_connecting_screen(out, target, connecting_status, glyphs);
      return ok();
    case UiScreen::InWorld: break;
  }
  if (target.width == 0 || target.height == 0) return ok();
  // The hovered entity's name lies under the HUD, and goes while a context menu is open.
  if (!context_menu) out.insert(out.end(), world_label.begin(), world_label.end());
  const auto layout = cached_hud_layout(target.width, target.height, hooks);
  hud_cache_.append_overlay_vertices(out, *layout, target.width, target.height, hovered_control, pressed_control,
                                     glyphs);
  return ok();
}

bool UiState::fps_counter_shown() const {
  switch (screen) {
    case UiScreen::InWorld:
    case UiScreen::Paused: return true;
    case UiScreen::Settings: return settings_return == UiScreen::Paused;
    default: return false;
  }
}

}  // namespace kestrove::hud
