/*
 * Turns a list of HUD elements into one vertex list, in list order, so that later elements lie
 * over earlier ones. For each element the build function works out a drawing state from its action
 * slot and the hovered and pressed actions, then visits it with a painter that holds the canvas,
 * the scale and that state. The painter converts layout pixels to target pixels and either appends
 * quads itself or calls the control, chrome and minimap painters. All of them write to the same
 * canvas, which owns the vertex storage from the start of the build until it is taken back at the
 * end.
 */
#include "client/hud/element_vertices.hpp"

#include <variant>

#include "client/hud/hud_math.hpp"
#include "client/hud/palette.hpp"
#include "core/text.hpp"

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

bool has_action(const hud::ActionSlot& slot) { return !slot.is_none(); }

// One call operator per element kind, chosen by std::visit; a kind added without one does not
// compile. A painter is made for a single element, because the state belongs to that element, and
// it only borrows the canvas. Rectangles, points and lengths must go through rect, point and len
// before they are drawn, since the elements hold layout pixels.
class ElementPainter {
 public:
  ElementPainter(Canvas& canvas, float sx, float sy, ElementState state, std::array<std::uint32_t, 2> background)
      : canvas_(canvas), sx_(sx), sy_(sy), state_(state), background_(background) {}

  void operator()(const HudElement::Panel& e) { chrome::panel_frame(canvas_, rect(e.rect), len(e.frame_width), e.opacity); }
  void operator()(const HudElement::ResizeGrip& e) { controls::resize_grip(canvas_, rect(e.rect), e.right, state_); }
  void operator()(const HudElement::Dropdown& e) { controls::dropdown(canvas_, rect(e.rect), e.label, e.open, state_); }
  void operator()(const HudElement::DropdownOption& e) {
    controls::dropdown_option(canvas_, rect(e.rect), e.label, e.selected, state_);
  }
  void operator()(const HudElement::Box& e) {
    canvas_.rect(rect(e.rect), 4.0f * canvas_.scale(), canvas_.palette()[9]);
  }
  void operator()(const HudElement::Portrait& e) {
    const HudRect r = rect(e.rect);
    const ui::Point c{r.x + r.width / 2.0f, r.y + r.height / 2.0f};
    const float outer = std::min(r.width, r.height) / 2.0f;
    // The picture's radius is what the frame leaves over: a portrait of 100 by 100 with a frame of
    // 8 target pixels has an outer radius of 50 and a picture radius of 42. The frame is drawn
    // last and so covers the edges of backing and picture.
    const float q = outer - len(e.frame);
    // A dark backing closes the seam between the picture and its frame.
    canvas_.circle(c, q + 1.0f, canvas_.palette()[4]);
    ui::append_quad(canvas_.vertices(), canvas_.width(), canvas_.height(), c[0] - q, c[1] - q, 2.0f * q, 2.0f * q,
                    ui::kWhite, static_cast<std::uint32_t>(ui::TextureKind::PlayerPortrait), ui::kFullUv);
    chrome::round_frame(canvas_, c, outer, len(e.frame));
  }
  void operator()(const HudElement::StatBar& e) { controls::stat_bar(canvas_, rect(e.rect), e.stat, e.value); }
  void operator()(const HudElement::MapCells& e) { minimap_drawing::cells(canvas_, rect(e.rect), e.cells, sx_, sy_); }
  void operator()(const HudElement::MapMarkers& e) {
    minimap_drawing::marker(canvas_, point(e.position), len(e.size), e.rotation, e.marker);
  }
  void operator()(const HudElement::ViewCone& e) {
    minimap_drawing::view_cone(canvas_, point(e.centre), len(e.radius), e.direction, e.half_angle);
  }
  void operator()(const HudElement::MapRing& e) { minimap_drawing::ring(canvas_, rect(e.rect), len(e.width)); }
  void operator()(const HudElement::Text& e) {
    const ui::StyleLook look = ui::style_look(e.style);
    canvas_.colored_text(rect(e.rect), e.text, len(e.size), look.weight, canvas_.palette()[look.color], e.align);
  }
  // Lays the spans out on one line from left to right, each with its own weight and colour but all
  // in one size.
  void operator()(const HudElement::RichText& e) {
    const HudRect r = rect(e.rect);
    const float size = len(e.size);
    float pen = r.x;
    for (const hud::TextSpan& span : e.spans) {
      const ui::StyleLook look = ui::style_look(span.style);
      const float width = canvas_.measure(span.text, size, look.weight);
      const float room = r.x + r.width - pen;
      // Written as a negation so that a room that is not a number also ends the loop.
      if (!(room > 0.0f)) break;
      // A span that does not fit is cut with "..."; its trailing space still keeps the gap.
      canvas_.colored_text({pen, r.y, room, r.height}, trim_trailing_space(span.text), size, look.weight,
                           canvas_.palette()[look.color], hud::TextAlign::Left);
      // The pen moves by the full width, including the trailing space and any part that was cut.
      // With 50 left and a span 80 wide, the next room is -30 and the loop ends, so nothing
      // follows a cut span.
      pen += width;
    }
  }
  void operator()(const HudElement::IconButton& e) {
    controls::icon_button(canvas_, rect(e.rect), e.round, e.vector, e.icon, state_);
  }
  void operator()(const HudElement::TextButton& e) {
    controls::text_button(canvas_, rect(e.rect), e.label, e.tone, state_);
  }
  void operator()(const HudElement::Backdrop& e) {
    const float w = static_cast<float>(canvas_.width());
    const float h = static_cast<float>(canvas_.height());
    auto& out = canvas_.vertices();
    // Variants 1 and 2 ignore the background size; any other value draws the menu picture, whose
    // own size and the target's together decide which part of it is shown. All three cover the
    // whole target and use its size directly, without the layout scale.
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
  void operator()(const HudElement::ContextOption& e) {
    controls::context_option(canvas_, rect(e.rect), e.index, e.label, state_);
  }
  void operator()(const HudElement::Tab& e) {
    controls::tab(canvas_, rect(e.rect), e.selected, e.vector, e.icon, state_);
  }
  void operator()(const HudElement::TextInput& e) {
    controls::text_input(canvas_, rect(e.rect), e.text, e.placeholder, e.focused);
  }
  void operator()(const HudElement::ListRow& e) {
    // Only a view of the element's text is passed on; the element outlives the call, so no copy is
    // needed.
    std::optional<std::string_view> detail;
    if (e.detail) detail = e.detail->view();
    controls::list_row(canvas_, rect(e.rect), e.label, detail, e.highlighted, state_);
  }
  void operator()(const HudElement::InventorySlot& e) {
    controls::inventory_slot(canvas_, rect(e.rect), e.occupied, e.unlocked);
  }
  void operator()(const HudElement::Slider& e) { controls::slider(canvas_, rect(e.track), e.value, state_); }
  void operator()(const HudElement::Scrollbar& e) { controls::scrollbar(canvas_, rect(e.track), rect(e.thumb)); }

 private:
  // For a layout of 1000 by 500 on a target of 2000 by 1500, sx_ is 2 and sy_ is 3: a square of 10
  // becomes 20 by 30, while a length of 10 becomes 30. Circles and text thus keep their
  // proportions even when the two scales differ.
  HudRect rect(const HudRect& r) const { return {r.x * sx_, r.y * sy_, r.width * sx_, r.height * sy_}; }
  ui::Point point(const std::array<float, 2>& p) const { return {p[0] * sx_, p[1] * sy_}; }
  float len(float v) const { return v * sy_; }
  // Steps back one UTF-8 character at a time: bytes of the form 10xxxxxx are skipped until the
  // lead byte is found, so a wide space of several bytes is removed whole. For "a" followed by
  // U+3000, end goes from 4 to 1. Text made only of white space gives an empty view; the result
  // points into the caller's text.
  static std::string_view trim_trailing_space(std::string_view s) {
    std::size_t end = s.size();
    while (end > 0) {
      std::size_t start = end - 1;
      while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
      std::size_t pos = start;
      if (!::kestrove::text::is_white_space(::kestrove::text::decode_scalar(s, pos))) break;
      end = start;
    }
    return s.substr(0, end);
  }

  Canvas& canvas_;
  float sx_;
  float sy_;
  ElementState state_;
  std::array<std::uint32_t, 2> background_;
};

}  // namespace

// A channel of 0.5 becomes 0.56 when hovered and 0.39 when pressed. Normal and inactive colours
// come back unchanged, so a painter that wants an inactive look must choose it itself.
Color state_colored(Color c, ElementState state) {
  switch (state) {
    case ElementState::Hovered: return ui::towards_white(c, kHoverLighten);
    case ElementState::Pressed: return ui::scaled_rgb(c, kPressDarken);
    default: return c;
  }
}

// The order of the tests sets the priority: no slot, then a missing action, then pressed, then
// hovered. Pressed comes first because a control being pressed usually lies under the pointer as
// well, and would otherwise show as hovered.
ElementState element_state(const HudElement& element, const hud::OptionalAction& hovered,
                           const hud::OptionalAction& pressed) {
  const hud::ActionSlot* slot = element.action_slot();
  if (slot == nullptr) return ElementState::Inactive;
  // Only these four kinds turn inactive when their slot is empty; other kinds, such as dropdowns
  // and list rows, go on to the comparisons below.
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
  // Cleared before the early return, so that an empty list or a target without area leaves no
  // vertices of the previous frame behind.
  out.clear();
  if (elements.empty() || target.width == 0 || target.height == 0) return;
  out.reserve(kVerticesPerElement * elements.size());
  // The canvas takes over the vector's storage, including the room just reserved. Until
  // take_vertices hands it back, out is in a moved-from state and must not be used.
  Canvas canvas(std::move(out), glyphs, target.width, target.height);
  // The layout size is raised to at least 1 to avoid dividing by zero.
  const float sx = static_cast<float>(target.width) / static_cast<float>(std::max<std::uint32_t>(target.layout_size[0], 1));
  const float sy = static_cast<float>(target.height) / static_cast<float>(std::max<std::uint32_t>(target.layout_size[1], 1));
  for (const HudElement& element : elements) {
    ElementPainter painter(canvas, sx, sy, element_state(element, hovered, pressed), target.background_size);
    // The cast passes the element to std::visit as its variant base.
    std::visit(painter, static_cast<const HudElement::variant&>(element));
  }
  out = canvas.take_vertices();
}

// Makes a new vector on each call; a caller that draws every frame can keep its storage with
// build_element_vertices_into.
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



}  // namespace kestrove::hud_render
