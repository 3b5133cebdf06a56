// The icons of icon buttons and dock tabs: a cell of the HUD icon atlas, or one of six symbols
// drawn from shapes (character, quest scroll, minimise, maximise, restore, close).

#include "client/hud/element_vertices.hpp"
#include "client/hud/icon_numbers.hpp"
#include "client/hud/palette.hpp"

namespace kestrove::hud_render::controls {

namespace {

using hud::HudRect;
using ui::Canvas;
using ui::Color;

// An inactive icon keeps its shapes in grey: the mean of R, G and B at 0.4 of the alpha.
constexpr float kInactiveAlpha = 0.4f;

// The colours of the vector symbols.
constexpr Color kShirt{0.0466651f, 0.147027f, 0.450786f, 1.0f};
constexpr Color kFace{0.760525f, 0.456411f, 0.254152f, 1.0f};
constexpr Color kHair{0.0241576f, 0.0122865f, 0.00699541f, 1.0f};
constexpr Color kParchment{0.822786f, 0.679543f, 0.423268f, 1.0f};
constexpr Color kInk{0.10224175f, 0.056128494f, 0.029556833f, 1.0f};

// Paints one image into one rectangle. It keeps a reference to the canvas, so it must not outlive
// it.
class IconPainter {
 public:
  IconPainter(Canvas& canvas, const HudRect& r, bool inactive) : canvas_(canvas), r_(r), inactive_(inactive) {}

  // An inactive kFace becomes a grey of about 0.49 with alpha 0.4. Apply this once per colour: a
  // second pass would reduce the alpha to 0.16.
  Color tone(Color c) const {
    if (!inactive_) return c;
    const float mean = (c[0] + c[1] + c[2]) / 3.0f;
    return {mean, mean, mean, c[3] * kInactiveAlpha};
  }
  // The colour returned is already toned, so callers pass it on as it is.
  Color palette(std::size_t n) const { return tone(canvas_.palette()[n]); }

  void atlas(std::uint8_t icon) {
    // Reads the raw palette because the next line tones the tint. White stays white when averaged,
    // so an inactive icon below kFirstTintedIcon fades but keeps its own colours.
    const Color tint = icon < hud::kFirstTintedIcon ? ui::kWhite : canvas_.palette()[34];
    canvas_.icon(r_, icon, tone(tint));
  }

  void draw(std::uint8_t icon) {
    switch (icon) {
      case hud::vector_icons::kCharacter: character(); break;
      case hud::vector_icons::kQuest: quest(); break;
      case hud::vector_icons::kMinimize: minimize(); break;
      case hud::vector_icons::kMaximize: maximize(); break;
      case hud::vector_icons::kRestore: restore(); break;
      case hud::vector_icons::kClose: close(); break;
      default: break;  // no such symbol
    }
  }

 private:
  // Symbols are laid out in fractions of the rectangle: x and y give positions, w and h lengths.
  // Outlines mostly use s() instead, which ties their thickness to the interface scale and not to
  // the icon's size.
  float x(float f) const { return r_.x + f * r_.width; }
  float y(float f) const { return r_.y + f * r_.height; }
  float w(float f) const { return f * r_.width; }
  float h(float f) const { return f * r_.height; }
  float s() const { return canvas_.scale(); }

  void character() {
    const Color dark = palette(1);
    canvas_.framed({x(0.12f), y(0.58f), w(0.76f), h(0.42f)}, w(0.3f), 1.2f * s(), dark, tone(kShirt));
    const ui::Point head{x(0.5f), y(0.36f)};
    // The outline is a larger dark disc with the face painted over it, so this order matters; the
    // hair then covers the top of the face. In a 100 x 100 rectangle the face spans y = 14 to 58
    // and the hair 14 to 30.
    canvas_.circle(head, w(0.22f) + 1.2f * s(), dark);
    canvas_.circle(head, w(0.22f), tone(kFace));
    canvas_.rect({x(0.28f), y(0.36f) - w(0.22f), w(0.44f), w(0.16f)}, w(0.08f), tone(kHair));
  }

  void quest() {
    const Color dark = palette(1);
    const Color parchment = tone(kParchment);
    canvas_.framed({x(0.16f), y(0.12f), w(0.62f), h(0.76f)}, 2.0f * s(), 1.2f * s(), dark, parchment);
    const Color roller = ui::scaled_rgb(parchment, 0.82f);
    canvas_.framed({x(0.1f), y(0.12f), w(0.74f), h(0.1f)}, h(0.05f), s(), dark, roller);
    canvas_.framed({x(0.1f), y(0.78f), w(0.74f), h(0.1f)}, h(0.05f), s(), dark, roller);
    // Taking the parchment's alpha makes the writing fade together with the sheet.
    const Color ink = ui::with_alpha(tone(ui::with_alpha(kInk, 1.0f)), parchment[3]);
    for (const float line : {0.32f, 0.44f, 0.56f}) canvas_.rect({x(0.24f), y(line), w(0.4464f), 1.4f * s()}, 0.0f, ink);
    canvas_.rect({x(0.24f), y(0.68f), w(0.279f), 1.4f * s()}, 0.0f, ink);
    const Color quill = palette(5);
    canvas_.triangle({x(0.95f), y(0.1f)}, {x(0.62f), y(0.78f)}, {x(0.74f), y(0.3f)}, quill);
    // Shares its long edge with the triangle before it; the darker shade makes the two read as the
    // halves of one feather.
    canvas_.triangle({x(0.95f), y(0.1f)}, {x(0.8f), y(0.5f)}, {x(0.62f), y(0.78f)}, ui::scaled_rgb(quill, 0.75f));
  }

  void minimize() { canvas_.framed({r_.x, y(0.4f), r_.width, h(0.2f)}, h(0.05f), s(), palette(1), palette(34)); }

  // A window symbol: its frame and its title strip.
  void window(const HudRect& r) {
    canvas_.framed(r, 1.5f * s(), 0.14f * r.height, palette(34), palette(4));
    canvas_.rect({r.x, r.y, r.width, 0.3f * r.height}, 1.5f * s(), palette(34));
  }

  void maximize() { window(r_); }

  void restore() {
    const float side = w(0.7f);
    window({x(0.3f), r_.y, side, side});
    // The front window comes second so that it overlaps the back one. In a 10 x 10 rectangle the
    // back one starts at (3, 0) and the front one at (0, 3), both 7 wide.
    window({r_.x, r_.y + r_.height - side, side, side});
  }

  void close() {
    // The inset is slightly more than half the stroke's width, 0.12 against 0.1, to hold the thick
    // ends off the rectangle's edge.
    const float i = w(0.12f);
    const Color light = palette(34);
    chrome::line(canvas_, {r_.x + i, r_.y + i}, {r_.x + r_.width - i, r_.y + r_.height - i}, w(0.2f), light);
    chrome::line(canvas_, {r_.x + i, r_.y + r_.height - i}, {r_.x + r_.width - i, r_.y + i}, w(0.2f), light);
  }

  Canvas& canvas_;
  HudRect r_;
  bool inactive_;
};

}  // namespace

// The vector flag must match the icon's numbering. An unknown symbol number draws nothing.
void image_in(Canvas& canvas, const HudRect& r, bool vector, std::uint8_t icon, bool inactive) {
  IconPainter painter(canvas, r, inactive);
  if (vector) {
    painter.draw(icon);
  } else {
    painter.atlas(icon);
  }
}

}  // namespace kestrove::hud_render::controls
