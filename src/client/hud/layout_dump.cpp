/*
 * Writes a composed HudLayout as plain text, one line per element, followed by its click regions,
 * scroll areas and modal. The dump_layout function walks the elements in order and marks where
 * each widget ends. For each element describe_element writes the kind name and lets the Describe
 * visitor add the fields, with rectangles going through describe_rect. Nothing here changes the
 * layout or keeps state between calls.
 */
#include "client/hud/layout_dump.hpp"

#include <fmt/format.h>

#include <variant>

#include "core/text.hpp"

namespace kestrove::hud {

namespace {

// These three tables are indexed by the numeric value of their enum, so their entries must stay in
// the order of the enumerators.
constexpr const char* kToneNames[] = {"Primary", "Normal", "Quit"};
constexpr const char* kStyleNames[] = {"Heading", "Body", "Muted", "Emphasis", "Accent", "Info", "Positive"};
constexpr const char* kScrollTargetNames[] = {"Chat", "Inventory", "Jukebox", "Settings"};

// Labels and other texts from the elements go through this one helper, so they are all quoted the
// same way.
std::string quoted(std::string_view s) { return text::quote(s); }

const char* tone_name(ButtonTone t) {
  // The cast to an unsigned type leaves a single upper bound to check. That bound is the table's
  // length and has to grow with it; a tone of 3 prints "?".
  const auto i = static_cast<std::uint8_t>(t);
  return i < 3 ? kToneNames[i] : "?";
}
const char* style_name(TextStyle s) {
  // The same lookup as for tones, with the seven styles as its limit.
  const auto i = static_cast<std::uint8_t>(s);
  return i < 7 ? kStyleNames[i] : "?";
}
const char* align_name(TextAlign a) {
  switch (a) {
    case TextAlign::Left: return "left";
    case TextAlign::Center: return "center";
    // There is no "?" here: whatever is neither Left nor Center prints as "right".
    default: return "right";
  }
}

// One overload for each kind of element, returning the fields without the kind name. The
// std::visit call needs a match for every alternative of the variant, so a new kind of element
// needs an overload here before this compiles. A field added to an existing kind causes no such
// error and stays out of the dump until its overload prints it.
struct Describe {
  std::string operator()(const HudElement::Panel& e) const {
    return fmt::format("rect={} frame={} opacity={}", describe_rect(e.rect), e.frame_width, e.opacity);
  }
  std::string operator()(const HudElement::ResizeGrip& e) const {
    return fmt::format("rect={} right={} anchor=({}, {}) bounds={} min=({}, {}) action={}", describe_rect(e.rect),
                       e.right, e.anchor[0], e.anchor[1], describe_rect(e.bounds), e.min_size[0], e.min_size[1],
                       e.action.describe());
  }
  std::string operator()(const HudElement::Dropdown& e) const {
    return fmt::format("rect={} {} open={} action={}", describe_rect(e.rect), quoted(e.label), e.open,
                       e.action.describe());
  }
  std::string operator()(const HudElement::DropdownOption& e) const {
    return fmt::format("rect={} {} selected={} action={}", describe_rect(e.rect), quoted(e.label), e.selected,
                       e.action.describe());
  }
  std::string operator()(const HudElement::Box& e) const { return fmt::format("rect={}", describe_rect(e.rect)); }
  std::string operator()(const HudElement::Portrait& e) const {
    return fmt::format("rect={} frame={}", describe_rect(e.rect), e.frame);
  }
  std::string operator()(const HudElement::StatBar& e) const {
    // A missing value prints "none", which keeps it apart from a real reading of zero such as
    // 0/100.
    if (!e.value) return fmt::format("rect={} stat={} value=none", describe_rect(e.rect), e.stat);
    return fmt::format("rect={} stat={} value={}/{}", describe_rect(e.rect), e.stat, (*e.value)[0], (*e.value)[1]);
  }
  std::string operator()(const HudElement::MapCells& e) const {
    // Only the number of cells is written, so two maps with equally many but different cells give
    // the same line.
    return fmt::format("rect={} cells={}", describe_rect(e.rect), e.cells.size());
  }
  std::string operator()(const HudElement::MapMarkers& e) const {
    return fmt::format("at=({}, {}) size={} rotation={} marker={}", e.position[0], e.position[1], e.size, e.rotation,
                       e.marker);
  }
  std::string operator()(const HudElement::ViewCone& e) const {
    return fmt::format("centre=({}, {}) radius={} direction={} half_angle={}", e.centre[0], e.centre[1], e.radius,
                       e.direction, e.half_angle);
  }
  std::string operator()(const HudElement::MapRing& e) const {
    return fmt::format("rect={} width={}", describe_rect(e.rect), e.width);
  }
  std::string operator()(const HudElement::Text& e) const {
    return fmt::format("rect={} {} size={} style={} align={}", describe_rect(e.rect), quoted(e.text), e.size,
                       style_name(e.style), align_name(e.align));
  }
  std::string operator()(const HudElement::RichText& e) const {
    std::string out = fmt::format("rect={} size={}", describe_rect(e.rect), e.size);
    // Spans follow in their stored order, each as style and quoted text, so a change of style
    // within a line is visible. With no spans the line ends after the size.
    for (const TextSpan& span : e.spans) out += fmt::format(" {}:{}", style_name(span.style), quoted(span.text));
    return out;
  }
  std::string operator()(const HudElement::IconButton& e) const {
    return fmt::format("rect={} round={} vector={} icon={} action={}", describe_rect(e.rect), e.round, e.vector,
                       e.icon, e.action.describe());
  }
  std::string operator()(const HudElement::TextButton& e) const {
    return fmt::format("rect={} {} tone={} action={}", describe_rect(e.rect), quoted(e.label), tone_name(e.tone),
                       e.action.describe());
  }
  std::string operator()(const HudElement::Backdrop& e) const { return fmt::format("variant={}", e.variant); }
  std::string operator()(const HudElement::TitleImage& e) const {
    return fmt::format("rect={}", describe_rect(e.rect));
  }
  std::string operator()(const HudElement::ContextOption& e) const {
    return fmt::format("rect={} index={} {} action={}", describe_rect(e.rect), e.index, quoted(e.label),
                       e.action.describe());
  }
  std::string operator()(const HudElement::Tab& e) const {
    return fmt::format("rect={} {} selected={} vector={} icon={} action={}", describe_rect(e.rect), quoted(e.label),
                       e.selected, e.vector, e.icon, e.action.describe());
  }
  std::string operator()(const HudElement::TextInput& e) const {
    // Text and placeholder are both written, whichever of them would be drawn.
    return fmt::format("rect={} {} placeholder={} focused={} action={}", describe_rect(e.rect), quoted(e.text),
                       quoted(e.placeholder), e.focused, e.action.describe());
  }
  std::string operator()(const HudElement::ListRow& e) const {
    // An absent detail prints as a bare none, while a present one is quoted even if it is empty.
    return fmt::format("rect={} {} detail={} highlighted={} action={}", describe_rect(e.rect), quoted(e.label),
                       e.detail ? quoted(*e.detail) : std::string("none"), e.highlighted, e.action.describe());
  }
  std::string operator()(const HudElement::InventorySlot& e) const {
    return fmt::format("rect={} occupied={} unlocked={}", describe_rect(e.rect), e.occupied, e.unlocked);
  }
  std::string operator()(const HudElement::Slider& e) const {
    return fmt::format("rect={} track={} value={} action={}", describe_rect(e.rect), describe_rect(e.track), e.value,
                       e.action.describe());
  }
  std::string operator()(const HudElement::Scrollbar& e) const {
    return fmt::format("track={} thumb={}", describe_rect(e.track), describe_rect(e.thumb));
  }
};

}  // namespace

// The plain {} of fmt writes a float in the shortest form that reads back as the same value, so
// small differences between rectangles are not rounded away.
std::string describe_rect(const HudRect& r) { return fmt::format("({}, {}, {}, {})", r.x, r.y, r.width, r.height); }

std::string describe_element(const HudElement& element) {
  // The cast passes std::visit the variant itself, since not every standard library accepts a
  // class derived from one.
  return fmt::format("{} {}", element.kind_name(), std::visit(Describe{}, static_cast<const HudElement::variant&>(element)));
}

std::string dump_layout(const HudLayout& layout) {
  std::string out = fmt::format("layout {}x{}\n", layout.width(), layout.height());
  // Index of the next widget end to report. It only moves forward, so the ends are expected in
  // ascending order.
  std::size_t end = 0;
  for (std::size_t i = 0; i < layout.elements().size(); ++i) {
    out += fmt::format("[{}] {}\n", i, describe_element(layout.elements()[i]));
    // An end is the index one past the widget's last element, hence i + 1: ends of 3 and 5 put
    // markers after [2] and [4]. It is a loop because several widgets can end at the same place;
    // ends of 3 and 3 give two markers after [2].
    while (end < layout.widget_ends().size() && layout.widget_ends()[end] == i + 1) {
      out += "-- end of widget\n";
      ++end;
    }
  }
  for (const HudRect& r : layout.regions()) out += fmt::format("region {}\n", describe_rect(r));
  for (const ScrollArea& a : layout.scroll_areas()) {
    // The target is checked against the four names before the lookup, so an unknown one prints "?"
    // and the rest of the line stays intact.
    const auto t = static_cast<std::uint8_t>(a.target);
    out += fmt::format("scroll {} limit={} target={}\n", describe_rect(a.rect), a.limit,
                       t < 4 ? kScrollTargetNames[t] : "?");
  }
  // The line appears only if the layout holds a modal, so its absence from a dump means there was
  // none.
  if (layout.modal()) {
    out += fmt::format("modal from {} dismiss={}\n", layout.modal()->first_element, layout.modal()->dismiss.describe());
  }
  return out;
}

}  // namespace kestrove::hud
