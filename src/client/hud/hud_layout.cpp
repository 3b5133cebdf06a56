/*
 * Stores a composed interface and answers pointer questions about it. Composition starts with a
 * reset, then appends elements in back-to-front order into storage that outlives the reset, so
 * count_ and not the vector's size marks the live part. Position queries first map the cursor from
 * window to layout pixels; clicks and highlights then share one front-to-back scan that starts at
 * the modal's first element when one is open. Slider and grip drags instead look up their element
 * by the action it carries, so the cursor may leave it.
 */
#include "client/hud/hud_layout.hpp"

#include <algorithm>
#include <cmath>

#include "client/hud/hud_math.hpp"

namespace kestrove::hud {

namespace {

// Indexed by the variant's index, so the order must match the alternatives of HudElement. The
// fixed size rejects a surplus name, but a forgotten one would leave a null pointer at the end.
constexpr const char* kKindNames[kHudElementKinds] = {
    "Panel",      "ResizeGrip", "Dropdown",   "DropdownOption", "Box",         "Portrait",
    "StatBar",    "MapCells",   "MapMarkers", "ViewCone",       "MapRing",     "Text",
    "RichText",   "IconButton", "TextButton", "Backdrop",       "TitleImage",  "ContextOption",
    "Tab",        "TextInput",  "ListRow",    "InventorySlot",  "Slider",      "Scrollbar",
};

// A kind becomes interactive simply by having both an `action` and a `rect`; Panel has only the
// rect and so takes no hits.
template <class T>
concept Interactive = requires(const T& t) {
  { t.action } -> std::convertible_to<ActionSlot>;
  { t.rect } -> std::convertible_to<HudRect>;
};

}  // namespace

const char* HudElement::kind_name() const { return kKindNames[index()]; }

namespace {

// A pointer to a field of the interactive kinds, null for the other kinds.
template <class Field, class Get>
const Field* interactive_field(const HudElement& element, Get get) {
  return std::visit(
      [&](const auto& e) -> const Field* {
        // The branch must be resolved at compile time, since `get` names members that the other
        // kinds lack. The pointer returned refers into the element and is valid only while that
        // element keeps its kind and place.
        if constexpr (Interactive<std::decay_t<decltype(e)>>) {
          return get(e);
        } else {
          return nullptr;
        }
      },
      static_cast<const HudElement::variant&>(element));
}

}  // namespace

const ActionSlot* HudElement::action_slot() const {
  return interactive_field<ActionSlot>(*this, [](const auto& e) { return &e.action; });
}

const HudRect* HudElement::hit_rect() const {
  return interactive_field<HudRect>(*this, [](const auto& e) { return &e.rect; });
}

// elements_ is deliberately not cleared: only the count drops, and the old elements stay as
// reusable slots.
void HudLayout::reset(std::uint32_t width, std::uint32_t height) {
  count_ = 0;
  widget_ends_.clear();
  regions_.clear();
  scroll_areas_.clear();
  modal_.reset();
  size_ = {width, height};
}

// Overwrites a slot left from an earlier composition if there is one, and grows the vector only
// past its end.
void HudLayout::push(HudElement element) {
  if (count_ < elements_.size()) {
    elements_[count_] = std::move(element);
  } else {
    elements_.push_back(std::move(element));
  }
  ++count_;
}

// Compares the live elements only, so leftovers from a larger earlier composition do not make
// equal layouts differ.
bool operator==(const HudLayout& a, const HudLayout& b) {
  const auto ea = a.elements();
  const auto eb = b.elements();
  return a.size_ == b.size_ && std::equal(ea.begin(), ea.end(), eb.begin(), eb.end()) &&
         a.widget_ends_ == b.widget_ends_ && a.regions_ == b.regions_ && a.scroll_areas_ == b.scroll_areas_ &&
         a.modal_ == b.modal_;
}

// With ends {3, 5}, 5 elements give 2 widgets and 7 give 3, the last being the unclosed tail. With
// no recorded end the answer is 1, even for an empty layout.
std::size_t HudLayout::widget_count() const {
  const std::size_t last_end = widget_ends_.empty() ? 0 : widget_ends_.back();
  const bool tail = widget_ends_.empty() || count_ > last_end;
  return widget_ends_.size() + (tail ? 1 : 0);
}

// With ends {3, 5} and 7 elements, widgets 0, 1 and 2 cover [0, 3), [3, 5) and [5, 7). The index
// must not exceed the number of recorded ends, because widget_ends_[i - 1] is read unchecked.
std::span<const HudElement> HudLayout::widget(std::size_t i) const {
  const std::size_t count = count_;
  const std::size_t begin = i == 0 ? 0 : std::min(widget_ends_[i - 1], count);
  const std::size_t end = i < widget_ends_.size() ? std::min(widget_ends_[i], count) : count;
  return elements().subspan(begin, end >= begin ? end - begin : 0);
}

// The window width must not be zero; callers check that first. A layout 1920 wide shown in a
// window 960 wide maps x = 480 to 960.
float HudLayout::map_x(double x, std::uint32_t window_width) const {
  return static_cast<float>(x * static_cast<double>(size_[0]) / static_cast<double>(window_width));
}

float HudLayout::map_y(double y, std::uint32_t window_height) const {
  return static_cast<float>(y * static_cast<double>(size_[1]) / static_cast<double>(window_height));
}

std::optional<HudLayout::Point> HudLayout::map_cursor(double x, double y, std::uint32_t window_width,
                                                      std::uint32_t window_height) const {
  // Bounds are tested in window pixels before mapping, which also keeps zero sizes out of the
  // divisions.
  if (x < 0.0 || y < 0.0 || window_width == 0 || window_height == 0) return std::nullopt;
  if (x >= static_cast<double>(window_width) || y >= static_cast<double>(window_height)) return std::nullopt;
  return Point{map_x(x, window_width), map_y(y, window_height)};
}

std::size_t HudLayout::modal_first() const {
  // Without a modal the scan covers everything from element 0. The limit to count_ leaves an empty
  // range if nothing was added after the modal was opened.
  return modal_ ? std::min(modal_->first_element, count_) : 0;
}

const ActionSlot* HudLayout::slot_at(Point p, std::size_t first) const {
  // Later elements are drawn in front, so the scan runs backwards; using i - 1 lets the unsigned
  // counter stop at 0 without wrapping.
  for (std::size_t i = count_; i > first; --i) {
    const HudElement& e = elements_[i - 1];
    const ActionSlot* slot = e.action_slot();
    if (slot == nullptr || !e.hit_rect()->contains(p.x, p.y)) continue;
    if (slot->is_pass_through()) continue;
    return slot;
  }
  return nullptr;
}

OptionalAction HudLayout::action_at(double x, double y, std::uint32_t window_width,
                                    std::uint32_t window_height) const {
  const auto p = map_cursor(x, y, window_width, window_height);
  if (!p) return std::nullopt;
  const std::size_t first = modal_first();
  // A slot of none also returns here, with an empty action, so a disabled control in a modal does
  // not dismiss it.
  if (const ActionSlot* slot = slot_at(*p, first)) return slot->action();
  if (!modal_) return std::nullopt;
  // A click on the modal's own background does nothing; one outside it dismisses it.
  for (std::size_t i = first; i < count_; ++i) {
    // Panels carry no action slot, so the scan above passed over them and they need this separate
    // test.
    const auto* panel = std::get_if<HudElement::Panel>(&elements_[i]);
    if (panel != nullptr && panel->rect.contains(p->x, p->y)) return std::nullopt;
  }
  return modal_->dismiss;
}

OptionalAction HudLayout::control_at(double x, double y, std::uint32_t window_width,
                                     std::uint32_t window_height) const {
  const auto p = map_cursor(x, y, window_width, window_height);
  if (!p) return std::nullopt;
  // Whether the point lies on a control of the modal decides, not the action it carries: the
  // display confirmation's "Revert" carries the dismiss action and must still highlight.
  if (const ActionSlot* slot = slot_at(*p, modal_first())) return slot->action();
  return std::nullopt;
}

bool HudLayout::contains(double x, double y, std::uint32_t window_width, std::uint32_t window_height) const {
  const auto p = map_cursor(x, y, window_width, window_height);
  if (!p) return false;
  // Regions are independent of the elements and of any open modal.
  return std::any_of(regions_.begin(), regions_.end(), [&](const HudRect& r) { return r.contains(p->x, p->y); });
}

std::optional<ScrollArea> HudLayout::scroll_area_at(double x, double y, std::uint32_t window_width,
                                                    std::uint32_t window_height) const {
  const auto p = map_cursor(x, y, window_width, window_height);
  if (!p) return std::nullopt;
  // Runs forwards, unlike the element scan: where areas overlap, the one added first wins.
  for (const ScrollArea& area : scroll_areas_) {
    if (area.rect.contains(p->x, p->y)) return area;
  }
  return std::nullopt;
}

std::optional<float> HudLayout::slider_value_at(const HudAction& action, double x, std::uint32_t window_width,
                                                std::uint32_t window_height) const {
  if (window_width == 0 || window_height == 0) return std::nullopt;
  for (const HudElement& e : elements()) {
    const auto* slider = std::get_if<HudElement::Slider>(&e);
    if (slider == nullptr || !slider->action.holds(action)) continue;
    const float px = map_x(x, window_width);
    // A track at x = 100 and 200 wide gives 0.25 for px = 150, and 0 for anything left of the
    // track. The minimum width of 1 prevents division by zero.
    return clampf((px - slider->track.x) / std::max(slider->track.width, 1.0f), 0.0f, 1.0f);
  }
  return std::nullopt;
}

std::optional<std::array<float, 2>> HudLayout::resized_window_size(const HudAction& action, double x, double y,
                                                                   std::uint32_t window_width,
                                                                   std::uint32_t window_height) const {
  if (window_width == 0 || window_height == 0) return std::nullopt;
  for (const HudElement& e : elements()) {
    const auto* grip = std::get_if<HudElement::ResizeGrip>(&e);
    if (grip == nullptr || !grip->action.holds(action)) continue;
    const float px = map_x(x, window_width);
    const float py = map_y(y, window_height);
    const auto& a = grip->anchor;
    const HudRect& b = grip->bounds;
    // Room on the side of the anchor the pointer is on.
    const float room_x = px >= a[0] ? b.x + b.width - a[0] : a[0] - b.x;
    const float room_y = py >= a[1] ? b.y + b.height - a[1] : a[1] - b.y;
    // The minimum size is itself cut to the room, so the result never leaves the bounds. With
    // anchor x = 100 and bounds from 0 to 800, px = 400 gives a width of 300. With a minimum of
    // 200, px = 150 gives 200, but px = 60 gives 100, all the room there is on the left.
    const float w = std::max(std::min(std::fabs(px - a[0]), room_x), std::min(grip->min_size[0], room_x));
    const float h = std::max(std::min(std::fabs(py - a[1]), room_y), std::min(grip->min_size[1], room_y));
    return std::array<float, 2>{w, h};
  }
  return std::nullopt;
}

}  // namespace kestrove::hud
