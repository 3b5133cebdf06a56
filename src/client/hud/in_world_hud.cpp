/*
 * Composes the whole in-world HUD from one set of inputs and caches the result at two levels.
 * HudCache::layout compares the current inputs with its stored copy and composes again only when
 * they differ. compose_in_world_hud places the parts in order, since the player frame depends on
 * the minimap and the windows on both, and closes widgets with end_widget.
 * HudCache::append_overlay_vertices works per widget, so a change in one part leaves the vertices
 * of the others in use.
 */
#include "client/hud/in_world_hud.hpp"

#include <algorithm>

#include "client/hud/chat.hpp"
#include "client/hud/element_vertices.hpp"
#include "client/hud/hud_math.hpp"
#include "client/hud/hud_metrics.hpp"

namespace kestrove::hud {

// Compares the values behind the pointers, not the addresses, so the pointers must not be null. A
// field has to appear both here and in copy_into: if it is missing here, its changes go unnoticed;
// if it is missing there, the stored value stays old and the HUD is composed again on each call.
bool HudInputsRef::matches(const HudInputs& stored) const {
  return stored.width == width && stored.height == height && stored.windows == *windows &&
         stored.dock_tab == dock_tab && stored.rotate_minimap == rotate_minimap &&
         stored.chat_transparency == chat_transparency && stored.hud == *hud && stored.player_name == *player_name &&
         stored.vitals == *vitals && stored.jukebox_view == *jukebox_view &&
         stored.inventory_view == *inventory_view && stored.settings == *settings &&
         stored.context_menu == *context_menu && stored.minimap == *minimap &&
         stored.connection_notice == connection_notice;
}

void HudInputsRef::copy_into(HudInputs& stored) const {
  stored.width = width;
  stored.height = height;
  stored.windows = *windows;
  stored.dock_tab = dock_tab;
  stored.rotate_minimap = rotate_minimap;
  stored.chat_transparency = chat_transparency;
  stored.hud = *hud;
  stored.player_name = *player_name;
  stored.vitals = *vitals;
  stored.jukebox_view = *jukebox_view;
  stored.inventory_view = *inventory_view;
  stored.settings = *settings;
  stored.context_menu = *context_menu;
  stored.minimap = *minimap;
  stored.connection_notice = connection_notice;
}

namespace {

// Where the player frame ends: its right edge and its lowest bottom edge.
struct FrameExtent {
  float right = 0.0f;
  float bottom = 0.0f;
};

// The player frame beside the minimap: portrait, name, and the HP and MP bars on a panel.
FrameExtent compose_player_frame(HudLayout& layout, const HudInputs& in, const HudRect& minimap, float s, float m) {
  const float height = static_cast<float>(in.height);
  // The room between the left margin and the minimap, less one gap. Portrait and panel both shrink
  // to fit it, down to zero on a narrow screen.
  const float space = std::max(minimap.x - in_world::kGap * s - m, 0.0f);
  const float d = min3(in_world::kPortraitDiameter * s, std::max(height - 2.0f * m, 0.0f), space);
  // The panel begins at the portrait's centre, behind it, and its width is capped so that its
  // right edge stays within m + space whatever the diameter.
  const HudRect panel{m + d / 2.0f, m + 26.0f * s, std::max(std::min(300.0f * s, space - d / 2.0f), 0.0f), 78.0f * s};
  layout.push(HudElement::Panel{.rect = panel, .frame_width = 10.0f * s, .opacity = 1.0f});

  const float bar_x = m + d + 4.0f * s;
  const float bar_w = std::max(panel.right() - 14.0f * s - bar_x, 0.0f);
  std::optional<std::array<std::int64_t, 2>> hp;
  std::optional<std::array<std::int64_t, 2>> mp;
  // Without vitals the bars are still pushed, with an empty value instead of 0 of 0.
  if (in.vitals) {
    hp = std::array<std::int64_t, 2>{in.vitals->health, in.vitals->max_health};
    mp = std::array<std::int64_t, 2>{in.vitals->mana, in.vitals->max_mana};
  }
  layout.push(HudElement::StatBar{.rect = {bar_x, panel.y + 12.0f * s, bar_w, 24.0f * s}, .stat = 0, .value = hp});
  layout.push(HudElement::StatBar{.rect = {bar_x, panel.y + 42.0f * s, bar_w, 24.0f * s}, .stat = 1, .value = mp});

  const float name_x = m + d + 8.0f * s;
  const HudRect name_rect{name_x, m, std::max(panel.right() - name_x, 0.0f), 24.0f * s};
  HudElement::Text& name = layout.next<HudElement::Text>();
  name.size = 20.0f * s;
  name.rect = name_rect;
  name.text = in.player_name;
  name.style = TextStyle::Heading;
  name.align = TextAlign::Left;

  const HudRect portrait{m, m, d, d};
  // Pushed after the panel because it lies over the panel's left end.
  layout.push(HudElement::Portrait{.frame = 10.0f * s, .rect = portrait});
  layout.push_region(portrait);
  layout.push_region(panel);
  layout.push_region(name_rect);
  // Which part reaches lower depends on the scale and the space: the panel ends 104 * s below the
  // margin (26 + 78), the portrait d below it.
  return {std::max(panel.right(), portrait.right()), std::max(panel.bottom(), portrait.bottom())};
}

}  // namespace

void compose_in_world_hud(HudLayout& layout, const HudInputs& in, const MinimapView* minimap_view,
                          const hud_render::TextMeasure& measure) {
  layout.reset(in.width, in.height);
  if (in.width == 0 || in.height == 0) return;
  const float width = static_cast<float>(in.width);
  const float height = static_cast<float>(in.height);
  const float s = HudMetrics::for_height(in.height);
  const float m = in_world::kMargin * s;

  const HudRect minimap = minimap::compose(
      layout, {m, m, std::max(width - 2.0f * m, 0.0f), std::max(height - 2.0f * m, 0.0f)}, s, minimap_view);
  // Widgets are closed at fixed points, even when nothing was pushed, so a part keeps its index
  // from one composition to the next. append_overlay_vertices looks up its cached vertices by that
  // index.
  layout.end_widget();

  const FrameExtent frame = compose_player_frame(layout, in, minimap, s, m);
  layout.end_widget();

  // The windows share the room below the minimap and the player frame.
  const float top = std::max(minimap.bottom(), frame.bottom) + in_world::kGap * s;
  const float area_h = std::max(height - m - top, 0.0f);
  // Two halves and one gap fill the width between the margins. For a width of 1000, a margin of 10
  // and a gap of 20 pixels, each half is 480: chat spans 10 to 490 and the dock 510 to 990.
  const float half = std::max((width - 2.0f * m - in_world::kGap * s) / 2.0f, 0.0f);
  // The width may be negative here on a very narrow screen; compose_window then returns no
  // content.
  const HudRect maximized_area{m, top, width - 2.0f * m, area_h};
  const std::optional<HudWindow> maximized = window::maximized(in.windows);

  if (maximized != HudWindow::Dock) {
    // A transparency of 30 gives an opacity of 0.7. The byte can hold up to 255, which without the
    // limit of 100 would make the opacity negative.
    const float opacity = 1.0f - static_cast<float>(std::min<std::uint8_t>(in.chat_transparency, 100)) / 100.0f;
    const auto content =
        window::compose_window(layout, HudWindow::Chat, in.windows, {{m, top, half, area_h}, maximized_area}, s,
                               window::kChatMetrics.title_height * s, opacity);
    if (content) {
      chat::compose_content(layout, *content, s, in.hud.chat, in.hud.chat_focused,
                            in.windows.chat.mode == WindowMode::Minimized, measure);
    }
  }
  layout.end_widget();

  if (maximized != HudWindow::Chat) {
    const auto content =
        window::compose_window(layout, HudWindow::Dock, in.windows, {{width - m - half, top, half, area_h}, maximized_area},
                               s, window::kDockMetrics.title_height * s, 1.0f);
    if (content) {
      // The views and states point into the inputs, which have to stay alive for this call. They
      // are set whichever tab is current, as dock::compose requires.
      dock::compose(layout, *content, s,
                    {.tab = in.dock_tab, .inventory = &in.inventory_view, .jukebox = &in.jukebox_view, .settings = &in.settings},
                    {.inventory = &in.hud.inventory, .jukebox = &in.hud.jukebox, .settings = &in.hud.settings},
                    in.windows.dock.mode == WindowMode::Minimized);
    }
  }
  layout.end_widget();

  if (in.connection_notice) {
    connection_notice::compose(layout, *in.connection_notice, width, s, frame.right, minimap.x, top, measure);
  }
  layout.end_widget();

  // One modal at a time: a running display confirmation keeps the pointer to itself.
  if (in.context_menu && !in.settings.confirmation_seconds) {
    context_menu::compose(layout, in.width, in.height, s, *in.context_menu, measure);
  }
  layout.end_widget();

  if (in.settings.confirmation_seconds) {
    settings_tab::compose_display_confirmation(layout, {0.0f, 0.0f, width, height}, s, *in.settings.confirmation_seconds);
  }
}

// ---- HudCache -------------------------------------------------------------------------------

std::shared_ptr<const HudLayout> HudCache::layout(const HudInputsRef& current, const MinimapView& minimap_zone,
                                                  const hud_render::TextMeasure& measure) {
  if (last_layout_ && last_inputs_ && current.matches(*last_inputs_)) return last_layout_;
  // The stored inputs are created once and then assigned to, so their strings and containers can
  // reuse memory they already have.
  if (!last_inputs_) last_inputs_.emplace();
  current.copy_into(*last_inputs_);

  // Compose into the layout before last unless a caller still holds it.
  std::shared_ptr<HudLayout> target = spare_ && spare_.use_count() == 1 ? std::move(spare_) : std::make_shared<HudLayout>();
  MinimapView view = minimap_zone;
  // Points at the stored copy, not at the caller's data, so the minimap is composed from the same
  // inputs that later calls are compared with.
  view.inputs = last_inputs_->minimap ? &*last_inputs_->minimap : nullptr;
  const bool has_view = view.inputs != nullptr && view.zone != nullptr;
  compose_in_world_hud(*target, *last_inputs_, has_view ? &view : nullptr, measure);
  ++compositions_;
  // The replaced layout becomes the spare. If a caller still holds it at the next composition, its
  // use count is above 1 and a new layout is made, so a layout in use is not overwritten.
  spare_ = std::move(last_layout_);
  last_layout_ = std::move(target);
  return last_layout_;
}

namespace {

// The control, if any element of the widget carries it.
OptionalAction own_control(std::span<const HudElement> widget, const OptionalAction& control) {
  if (!control) return std::nullopt;
  for (const HudElement& e : widget) {
    const ActionSlot* slot = e.action_slot();
    if (slot != nullptr && slot->holds(control)) return control;
  }
  return std::nullopt;
}

}  // namespace

void HudCache::append_overlay_vertices(std::vector<ui::UiVertex>& out, const HudLayout& layout,
                                       std::uint32_t target_width, std::uint32_t target_height,
                                       const OptionalAction& hovered, const OptionalAction& pressed,
                                       const text::GlyphTables& glyphs) {
  rebuilt_.clear();
  const std::size_t count = layout.widget_count();
  if (widgets_.size() < count) widgets_.resize(count);
  const std::array<std::uint32_t, 2> target_size{target_width, target_height};
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<const HudElement> slice = layout.widget(i);
    // Hover and press are narrowed to controls this widget contains. When the pointer moves from a
    // chat button to a dock tab, those two widgets are rebuilt and the rest see no change.
    const OptionalAction own_hover = own_control(slice, hovered);
    const OptionalAction own_press = own_control(slice, pressed);
    WidgetVertices& cached = widgets_[i];
    // The vertices are reused if the sizes, the narrowed controls and the elements themselves are
    // equal; the four-iterator std::equal also rejects a different element count.
    const bool reusable = cached.layout_size == layout.size() && cached.target_size == target_size &&
                          cached.hovered == own_hover && cached.pressed == own_press &&
                          std::equal(cached.elements.begin(), cached.elements.end(), slice.begin(), slice.end());
    if (!reusable) {
      hud_render::build_element_vertices_into(cached.vertices, slice, {layout.size(), target_width, target_height, {1, 1}},
                                              own_hover, own_press, glyphs);
      // What the vertices were built from is recorded along with them, as the next call's test
      // relies on it.
      cached.elements.assign(slice.begin(), slice.end());
      cached.hovered = own_hover;
      cached.pressed = own_press;
      cached.layout_size = layout.size();
      cached.target_size = target_size;
      rebuilt_.push_back(i);
    }
    // Reused or rebuilt, vertices are appended in widget order, which puts the context menu after
    // the windows. What out already holds is kept.
    out.insert(out.end(), cached.vertices.begin(), cached.vertices.end());
  }
  // Drops entries beyond the current widget count; growing was done before the loop.
  widgets_.resize(count);
}

// Forces the next layout call to compose. The spare layout and the widget vertices stay, since the
// vertices are checked against the elements before they are reused.
void HudCache::clear() {
  last_inputs_.reset();
  last_layout_.reset();
}

}  // namespace kestrove::hud
