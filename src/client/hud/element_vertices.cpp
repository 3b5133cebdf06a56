#include "client/hud/element_vertices.hpp"

#include <variant>

#include "client/hud/hud_math.hpp"
#include "client/hud/palette.hpp"

namespace kestrove::hud_render {

namespace {

using hud::HudElement;
using hud::HudRect;
using ui::Canvas;
using ui::Color;

// Colour changes of hovered and pressed controls.
constexpr float kHoverLighten = 0.12f;
constexpr float kPressDarken = 0.78f;
// The dimming overlay behind the pause menu and over the world.
constexpr Color kDimmingOverlay{0.015f, 0.025f, 0.03f, 0.7f};

// The rectangle inset by d, d first clamped to 0..min(w / 2, h / 2).
HudRect inset(const HudRect& r, float d) {
  const float c = hud::clampf(d, 0.0f, std::min(r.width / 2.0f, r.height / 2.0f));
  return {r.x + c, r.y + c, r.width - 2.0f * c, r.height - 2.0f * c};
}

bool has_action(const hud::ActionSlot& slot) { return !slot.is_none(); }

class ElementPainter {
 public:
  ElementPainter(Canvas& canvas, float sx, float sy, ElementState state, std::array<std::uint32_t, 2> background)
      : canvas_(canvas), sx_(sx), sy_(sy), state_(state), background_(background) {}

  void operator()(const HudElement::Panel& e) { chrome::panel_frame(canvas_, rect(e.rect), len(e.frame_width), e.opacity); }
  void operator()(const HudElement::Box& e) {
    canvas_.rect(rect(e.rect), 4.0f * canvas_.scale(), canvas_.palette()[9]);
  }
  void operator()(const HudElement::Text& e) {
    const ui::StyleLook look = ui::style_look(e.style);
    canvas_.colored_text(rect(e.rect), e.text, len(e.size), look.weight, canvas_.palette()[look.color], e.align);
  }
  void operator()(const HudElement::TextButton& e) {
    controls::text_button(canvas_, rect(e.rect), e.label, e.tone, state_);
  }
  void operator()(const HudElement::Backdrop& e) {
    const float w = static_cast<float>(canvas_.width());
    const float h = static_cast<float>(canvas_.height());
    auto& out = canvas_.vertices();
    switch (e.variant) {
      case 1:
        ui::append_quad(out, canvas_.width(), canvas_.height(), 0.0f, 0.0f, w, h, ui::kWhite,
                        static_cast<std::uint32_t>(ui::TextureKind::ProceduralBackdrop), ui::kFullUv);
        break;
      case 2: ui::append_rounded_rect(out, canvas_.width(), canvas_.height(), 0.0f, 0.0f, w, h, 0.0f, kDimmingOverlay); break;
      default:
        ui::append_quad(out, canvas_.width(), canvas_.height(), 0.0f, 0.0f, w, h, ui::kWhite,
                        static_cast<std::uint32_t>(ui::TextureKind::MenuBackground),
                        ui::cover_uv(background_[0], background_[1], canvas_.width(), canvas_.height()));
        break;
    }
  }
  void operator()(const HudElement::TitleImage& e) {
    const HudRect r = rect(e.rect);
    ui::append_quad(canvas_.vertices(), canvas_.width(), canvas_.height(), r.x, r.y, r.width, r.height, ui::kWhite,
                    static_cast<std::uint32_t>(ui::TextureKind::MenuTitle), ui::kFullUv);
  }
  void operator()(const HudElement::Dropdown& e) { controls::dropdown(canvas_, rect(e.rect), e.label, e.open, state_); }
  void operator()(const HudElement::DropdownOption& e) {
    controls::dropdown_option(canvas_, rect(e.rect), e.label, e.selected, state_);
  }
  void operator()(const HudElement::Slider& e) { controls::slider(canvas_, rect(e.track), e.value, state_); }
  void operator()(const HudElement::Scrollbar& e) { controls::scrollbar(canvas_, rect(e.track), rect(e.thumb)); }
  // Kinds of the in-world HUD, whose painters are not part of the menus.
  template <class Other>
  void operator()(const Other&) {}

 private:
  HudRect rect(const HudRect& r) const { return {r.x * sx_, r.y * sy_, r.width * sx_, r.height * sy_}; }
  float len(float v) const { return v * sy_; }

  Canvas& canvas_;
  float sx_;
  float sy_;
  ElementState state_;
  std::array<std::uint32_t, 2> background_;
};

}  // namespace

Color state_colored(Color c, ElementState state) {
  switch (state) {
    case ElementState::Hovered: return ui::towards_white(c, kHoverLighten);
    case ElementState::Pressed: return ui::scaled_rgb(c, kPressDarken);
    default: return c;
  }
}

ElementState element_state(const HudElement& element, const hud::OptionalAction& hovered,
                           const hud::OptionalAction& pressed) {
  const hud::ActionSlot* slot = element.action_slot();
  if (slot == nullptr) return ElementState::Inactive;
  const bool may_be_inactive = std::holds_alternative<HudElement::IconButton>(element) ||
                               std::holds_alternative<HudElement::TextButton>(element) ||
                               std::holds_alternative<HudElement::Tab>(element) ||
                               std::holds_alternative<HudElement::Slider>(element);
  if (may_be_inactive && !has_action(*slot)) return ElementState::Inactive;
  if (slot->holds(pressed)) return ElementState::Pressed;
  if (slot->holds(hovered)) return ElementState::Hovered;
  return ElementState::Normal;
}

void build_element_vertices_into(std::vector<ui::UiVertex>& out, std::span<const HudElement> elements,
                                 const DrawTarget& target, const hud::OptionalAction& hovered,
                                 const hud::OptionalAction& pressed, const text::GlyphTables& glyphs) {
  out.clear();
  if (elements.empty() || target.width == 0 || target.height == 0) return;
  out.reserve(kVerticesPerElement * elements.size());
  Canvas canvas(std::move(out), glyphs, target.width, target.height);
  const float sx = static_cast<float>(target.width) / static_cast<float>(std::max<std::uint32_t>(target.layout_size[0], 1));
  const float sy = static_cast<float>(target.height) / static_cast<float>(std::max<std::uint32_t>(target.layout_size[1], 1));
  for (const HudElement& element : elements) {
    ElementPainter painter(canvas, sx, sy, element_state(element, hovered, pressed), target.background_size);
    std::visit(painter, static_cast<const HudElement::variant&>(element));
  }
  out = canvas.take_vertices();
}

std::vector<ui::UiVertex> build_element_vertices(std::span<const HudElement> elements,
                                                 std::array<std::uint32_t, 2> layout_size, std::uint32_t target_width,
                                                 std::uint32_t target_height, const hud::OptionalAction& hovered,
                                                 const hud::OptionalAction& pressed, const text::GlyphTables& glyphs,
                                                 std::array<std::uint32_t, 2> background_size) {
  std::vector<ui::UiVertex> out;
  build_element_vertices_into(out, elements, {layout_size, target_width, target_height, background_size}, hovered,
                              pressed, glyphs);
  return out;
}

namespace chrome {

void panel_frame(Canvas& canvas, const HudRect& r, float b, float opacity) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  // A ring, not a filled rectangle: the shadow shows beside the panel, never through its fill.
  canvas.ring({r.x + 3.0f * s, r.y + 4.0f * s, r.width, r.height}, b, p[0]);
  const float alpha = p[8][3] * hud::clampf(opacity, 0.0f, 1.0f);
  if (alpha > 0.0f) canvas.rect(inset(r, b), 0.0f, ui::with_alpha(p[8], alpha));
  canvas.ring(inset(r, 0.0f), b, p[1]);
  canvas.ring(inset(r, 1.5f * s), b - 3.0f * s, p[3]);
  canvas.ring(inset(r, 3.0f * s), b - 5.5f * s, p[2]);
  canvas.ring(inset(r, b - 2.0f * s), 2.0f * s, ui::scaled_rgb(p[4], 0.7f));

  const float grain = b - 6.0f * s;
  if (r.width > 60.0f * s && grain > 2.0f * s) {
    const Color wood = ui::scaled_rgb(p[2], 0.72f);
    const float bar_h = 1.2f * s;
    const float top = r.y + 3.0f * s + 0.45f * grain;
    const float bottom = r.y + r.height - 3.0f * s - 0.55f * grain;
    constexpr std::array<std::array<float, 2>, 3> kBars{{{0.12f, 0.18f}, {0.46f, 0.12f}, {0.71f, 0.2f}}};
    for (const auto& [start, width] : kBars) {
      canvas.rect({r.x + start * r.width, top, width * r.width, bar_h}, 0.0f, wood);
      canvas.rect({r.x + start * r.width, bottom, width * r.width, bar_h}, 0.0f, wood);
    }
  }

  const float half = b / 2.0f;
  const ui::Point studs[4] = {{r.x + half, r.y + half},
                              {r.x + r.width - half, r.y + half},
                              {r.x + half, r.y + r.height - half},
                              {r.x + r.width - half, r.y + r.height - half}};
  for (const ui::Point& c : studs) {
    canvas.circle(c, 2.8f * s, p[7]);
    canvas.circle(c, 0.6f * 2.8f * s, p[6]);
  }
}

}  // namespace chrome

namespace controls {

void text_button(Canvas& canvas, const HudRect& r, std::string_view label, hud::ButtonTone tone, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  const Color ring = tone == hud::ButtonTone::Primary ? p[5] : p[3];
  canvas.framed(r, 4.0f * s, 1.5f * s, p[1], state_colored(ring, state));
  canvas.rect(inset(r, 3.0f * s), 3.0f * s, state_colored(p[2], state));
  Color text = tone == hud::ButtonTone::Primary ? p[29] : tone == hud::ButtonTone::Quit ? p[32] : p[25];
  if (state == ElementState::Inactive) text = p[28];
  canvas.colored_text(inset(r, 4.0f * s), label, std::min(0.46f * r.height, 26.0f * s), text::FontWeight::Bold, text,
                      hud::TextAlign::Center);
}

void dropdown(Canvas& canvas, const HudRect& r, std::string_view label, bool open, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  canvas.framed(r, 4.0f * s, 1.5f * s, open ? p[29] : ui::scaled_rgb(p[3], 0.65f), state_colored(p[10], state));
  // Points down while closed, up while open.
  const float cx = r.x + r.width - r.height / 2.0f;
  const float cy = r.y + r.height / 2.0f;
  const float a = 0.28f * r.height;
  const float v = open ? 0.5f : -0.5f;
  canvas.triangle({cx - a, cy + v * a}, {cx + a, cy + v * a}, {cx, cy - v * a}, p[34]);
  canvas.colored_text({r.x + 8.0f * s, r.y, std::max(r.width - r.height - 8.0f * s, 0.0f), r.height}, label,
                      0.55f * r.height, text::FontWeight::Regular, p[25], hud::TextAlign::Left);
}

void dropdown_option(Canvas& canvas, const HudRect& r, std::string_view label, bool selected, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  const Color inside = selected ? p[11] : ui::with_alpha(p[9], 1.0f);
  canvas.framed(r, 0.0f, s, p[1], state_colored(inside, state));
  canvas.colored_text({r.x + 8.0f * s, r.y, std::max(r.width - 16.0f * s, 0.0f), r.height}, label, 0.6f * r.height,
                      text::FontWeight::Regular, selected ? p[29] : p[25], hud::TextAlign::Left);
}

void slider(Canvas& canvas, const HudRect& t, float value, ElementState state) {
  const float s = canvas.scale();
  const ui::Palette& p = canvas.palette();
  canvas.rect(t, t.height / 2.0f, p[1]);
  canvas.rect(inset(t, 1.5f * s), std::max(t.height / 2.0f - 1.5f * s, 0.0f), p[10]);
  const float v = hud::clampf(value, 0.0f, 1.0f);
  const float r = hud::clampf(2.0f * s, 0.0f, std::min(t.width / 2.0f, t.height / 2.0f));
  const float fill_w = (t.width - 2.0f * r) * v;
  if (fill_w > 0.5f) {
    canvas.rect({t.x + r, t.y + r, fill_w, t.height - 2.0f * r}, (t.height - 2.0f * r) / 2.0f, p[5]);
  }
  const ui::Point knob{t.x + v * t.width, t.y + t.height / 2.0f};
  const float k = 1.1f * t.height;
  Color middle = p[7];
  Color centre = state_colored(p[6], state);
  if (state == ElementState::Inactive) {
    middle = ui::scaled_rgb(p[7], 0.7f);
    centre = ui::scaled_rgb(p[5], 0.55f);
  }
  canvas.circle(knob, k, p[1]);
  canvas.circle(knob, k - 1.2f * s, middle);
  canvas.circle(knob, k - 3.0f * s, centre);
}

void scrollbar(Canvas& canvas, const HudRect& track, const HudRect& thumb) {
  const ui::Palette& p = canvas.palette();
  canvas.rect(track, track.width / 2.0f, p[10]);
  canvas.rect(thumb, track.width / 2.0f, p[3]);
}

}  // namespace controls

}  // namespace kestrove::hud_render
