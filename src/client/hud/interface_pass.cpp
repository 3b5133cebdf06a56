// The in-world part of a frame's interface: the hovered entity's name under the HUD, then the
// HUD widget by widget from the cache.

#include "client/hud/screens.hpp"

namespace kestrove::hud {

void UiState::append_world_overlay(std::vector<ui::UiVertex>& out, std::uint32_t width, std::uint32_t height,
                                   RendererHooks& hooks, std::span<const ui::UiVertex> world_label) {
  if (screen != UiScreen::InWorld || width == 0 || height == 0) return;
  // The label lies under the HUD's windows, and goes while a context menu is open.
  if (!context_menu) out.insert(out.end(), world_label.begin(), world_label.end());
  const auto layout = cached_hud_layout(width, height, hooks);
  hud_cache_.append_overlay_vertices(out, *layout, width, height, hovered_control, pressed_control, hooks.glyphs());
}

}  // namespace kestrove::hud
