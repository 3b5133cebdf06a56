#pragma once
// A composed interface: a flat, ordered list of elements (back to front) plus what pointer
// questions about it need: opaque regions, scroll areas and an optional modal. Every menu screen
// and the in-world HUD is composed into one HudLayout in immediate mode; the queries below are
// pure functions of the layout and the cursor.
//
// Geometry is in layout pixels of the window size the layout was composed for: origin top-left,
// x to the right, y downwards. Queries take the cursor in window pixels with the current window
// size and map it per axis (layout x = cursor x * layout width / window width, in double, then
// narrowed to float), so a layout stays usable while the window is resized. A point lies in a
// rectangle when x <= px < x + width and y <= py < y + height.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "client/hud/hud_action.hpp"
#include "client/hud/hud_string.hpp"

namespace kestrove::hud {

struct HudRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;

  // Left and top edges belong to the rectangle, right and bottom edges do not.
  constexpr bool contains(float px, float py) const {
    return x <= px && y <= py && px < x + width && py < y + height;
  }
  constexpr float right() const { return x + width; }
  constexpr float bottom() const { return y + height; }
  friend bool operator==(const HudRect&, const HudRect&) = default;
};

// Which scroll state a wheel step over a scroll area changes.
enum class ScrollTarget : std::uint8_t { Chat = 0, Inventory = 1, Jukebox = 2, Settings = 3 };

struct ScrollArea {
  HudRect rect;
  std::uint64_t limit = 0;  // largest scroll offset of the list, in the list's units
  ScrollTarget target = ScrollTarget::Chat;
  friend bool operator==(const ScrollArea&, const ScrollArea&) = default;
};

// Colour and weight of a text: 0 Heading, 1 Body, 2 Muted, 3 Emphasis, 4 Accent, 5 Info,
// 6 Positive.
enum class TextStyle : std::uint8_t { Heading = 0, Body = 1, Muted = 2, Emphasis = 3, Accent = 4, Info = 5, Positive = 6 };
// Within the element's rectangle; any value other than Left and Center aligns right.
enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };
// The look of a text button.
enum class ButtonTone : std::uint8_t { Primary = 0, Normal = 1, Quit = 2 };

// One coloured run of minimap cells, in layout pixels, with a linear RGBA colour.
struct MapCell {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  std::array<float, 4> color{};
  friend bool operator==(const MapCell&, const MapCell&) = default;
};

// One run of a rich-text line.
struct TextSpan {
  HudString text;
  TextStyle style = TextStyle::Body;
  friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// The 24 element kinds. Their order is the element's tag (0..23): the drawing dispatches on it
// and the widget cache compares elements by it. Floats compare by value, so a NaN field makes an
// element unequal to itself.
namespace elements {

struct Panel {  // 0: square-cornered wooden panel; frame_width is its border and fill inset
  HudRect rect;
  float frame_width = 0.0f;
  float opacity = 1.0f;  // 0..1, multiplies the fill's alpha
  friend bool operator==(const Panel&, const Panel&) = default;
};
struct ResizeGrip {  // 1
  HudRect rect;
  bool right = false;  // on the window's top-right corner, else its top-left corner
  std::array<float, 2> anchor{};  // the window corner that stays fixed
  HudRect bounds;  // where the window may be
  std::array<float, 2> min_size{};
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const ResizeGrip&, const ResizeGrip&) = default;
};
struct Dropdown {  // 2
  HudRect rect;
  HudString label;  // the current choice
  bool open = false;
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const Dropdown&, const Dropdown&) = default;
};
struct DropdownOption {  // 3
  HudRect rect;
  HudString label;
  bool selected = false;
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const DropdownOption&, const DropdownOption&) = default;
};
struct Box {  // 4: a plain filled rounded rectangle
  HudRect rect;
  friend bool operator==(const Box&, const Box&) = default;
};
struct Portrait {  // 5
  float frame = 0.0f;  // ring width
  HudRect rect;  // the square holding the round portrait
  friend bool operator==(const Portrait&, const Portrait&) = default;
};
struct StatBar {  // 6
  HudRect rect;
  std::uint8_t stat = 0;  // 0 HP, 1 MP
  std::optional<std::array<std::int64_t, 2>> value;  // current, maximum
  friend bool operator==(const StatBar&, const StatBar&) = default;
};
struct MapCells {  // 7
  HudRect rect;  // the minimap square; the disc is inscribed in it
  std::vector<MapCell> cells;
  friend bool operator==(const MapCells&, const MapCells&) = default;
};
struct MapMarkers {  // 8
  std::array<float, 2> position{};  // centre
  float size = 0.0f;
  float rotation = 0.0f;  // radians
  std::uint8_t marker = 0;  // marker kind
  friend bool operator==(const MapMarkers&, const MapMarkers&) = default;
};
struct ViewCone {  // 9
  std::array<float, 2> centre{};
  float radius = 0.0f;
  float direction = 0.0f;  // radians
  float half_angle = 0.0f;  // radians
  friend bool operator==(const ViewCone&, const ViewCone&) = default;
};
struct MapRing {  // 10
  float width = 0.0f;
  HudRect rect;  // the square around the ring
  friend bool operator==(const MapRing&, const MapRing&) = default;
};
struct Text {  // 11
  float size = 0.0f;  // text height
  HudRect rect;
  HudString text;
  TextStyle style = TextStyle::Body;
  TextAlign align = TextAlign::Left;
  friend bool operator==(const Text&, const Text&) = default;
};
struct RichText {  // 12: one line of differently styled runs, drawn left to right
  float size = 0.0f;
  HudRect rect;
  std::vector<TextSpan> spans;
  friend bool operator==(const RichText&, const RichText&) = default;
};
struct IconButton {  // 13
  HudRect rect;
  bool round = false;  // circular instead of a rounded square
  bool vector = false;  // icon drawn from shapes instead of the icon atlas
  std::uint8_t icon = 0;  // 0..15: atlas column icon % 4, row icon / 4
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const IconButton&, const IconButton&) = default;
};
struct TextButton {  // 14
  HudRect rect;
  HudString label;
  ButtonTone tone = ButtonTone::Normal;
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const TextButton&, const TextButton&) = default;
};
struct Backdrop {  // 15: 0 menu background picture, 1 procedural backdrop, 2 dimming overlay
  std::uint8_t variant = 0;
  friend bool operator==(const Backdrop&, const Backdrop&) = default;
};
struct TitleImage {  // 16
  HudRect rect;
  friend bool operator==(const TitleImage&, const TitleImage&) = default;
};
struct ContextOption {  // 17
  HudRect rect;
  std::uint8_t index = 0;  // position in the context menu
  HudString label;
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const ContextOption&, const ContextOption&) = default;
};
struct Tab {  // 18
  HudRect rect;
  HudString label;
  bool selected = false;
  bool vector = false;
  std::uint8_t icon = 0;
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const Tab&, const Tab&) = default;
};
struct TextInput {  // 19
  HudRect rect;
  HudString text;
  HudString placeholder;
  bool focused = false;
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const TextInput&, const TextInput&) = default;
};
struct ListRow {  // 20
  HudRect rect;
  HudString label;
  std::optional<HudString> detail;  // a second, right-hand text
  bool highlighted = false;
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const ListRow&, const ListRow&) = default;
};
struct InventorySlot {  // 21
  HudRect rect;
  bool occupied = false;  // an item lies in the slot
  bool unlocked = false;  // the slot lies below the inventory capacity
  friend bool operator==(const InventorySlot&, const InventorySlot&) = default;
};
struct Slider {  // 22
  HudRect rect;  // the whole row: the hit area
  HudRect track;  // the bar the value runs along
  float value = 0.0f;  // 0..1
  ActionSlot action = ActionSlot::none();
  friend bool operator==(const Slider&, const Slider&) = default;
};
struct Scrollbar {  // 23
  HudRect track;
  HudRect thumb;
  friend bool operator==(const Scrollbar&, const Scrollbar&) = default;
};

}  // namespace elements

struct HudElement
    : std::variant<elements::Panel, elements::ResizeGrip, elements::Dropdown, elements::DropdownOption,
                   elements::Box, elements::Portrait, elements::StatBar, elements::MapCells, elements::MapMarkers,
                   elements::ViewCone, elements::MapRing, elements::Text, elements::RichText, elements::IconButton,
                   elements::TextButton, elements::Backdrop, elements::TitleImage, elements::ContextOption,
                   elements::Tab, elements::TextInput, elements::ListRow, elements::InventorySlot,
                   elements::Slider, elements::Scrollbar> {
  using variant::variant;
  using Panel = elements::Panel;
  using ResizeGrip = elements::ResizeGrip;
  using Dropdown = elements::Dropdown;
  using DropdownOption = elements::DropdownOption;
  using Box = elements::Box;
  using Portrait = elements::Portrait;
  using StatBar = elements::StatBar;
  using MapCells = elements::MapCells;
  using MapMarkers = elements::MapMarkers;
  using ViewCone = elements::ViewCone;
  using MapRing = elements::MapRing;
  using Text = elements::Text;
  using RichText = elements::RichText;
  using IconButton = elements::IconButton;
  using TextButton = elements::TextButton;
  using Backdrop = elements::Backdrop;
  using TitleImage = elements::TitleImage;
  using ContextOption = elements::ContextOption;
  using Tab = elements::Tab;
  using TextInput = elements::TextInput;
  using ListRow = elements::ListRow;
  using InventorySlot = elements::InventorySlot;
  using Slider = elements::Slider;
  using Scrollbar = elements::Scrollbar;

  // The fixed tag of the element's kind, 0..23.
  std::uint8_t tag() const { return static_cast<std::uint8_t>(index()); }
  // The kind's name as written above ("TextButton").
  const char* kind_name() const;

  // The action slot of an interactive kind (ResizeGrip, Dropdown, DropdownOption, IconButton,
  // TextButton, ContextOption, Tab, TextInput, ListRow, Slider); null for the others. Hit tests
  // consider only these kinds, over their `rect`.
  const ActionSlot* action_slot() const;
  // The hit area of an interactive kind.
  const HudRect* hit_rect() const;

  friend bool operator==(const HudElement&, const HudElement&) = default;
};

inline constexpr std::size_t kHudElementKinds = std::variant_size_v<HudElement::variant>;
static_assert(kHudElementKinds == 24);

// The part of a layout that takes the pointer while a modal is open, and what a click outside it
// yields.
struct Modal {
  std::size_t first_element = 0;
  HudAction dismiss;
  friend bool operator==(const Modal&, const Modal&) = default;
};

class HudLayout {
 public:
  HudLayout() = default;
  HudLayout(std::uint32_t width, std::uint32_t height) : size_{width, height} {}

  // Empties every list and sets a new size. The elements' storage is kept: a composition that
  // fills a slot with an element of the kind it held before reuses that element's strings and
  // lists, so composing the same interface again allocates nothing.
  void reset(std::uint32_t width, std::uint32_t height);

  // Building.
  void push(HudElement element);
  // The next element, of kind K, returned for the caller to fill in: the slot keeps whatever K
  // left there in the previous composition (stale values, warm buffers), so every field must be
  // set. For elements whose texts or lists may be long.
  template <class K>
  K& next() {
    if (count_ < elements_.size()) {
      HudElement& slot = elements_[count_++];
      if (K* kept = std::get_if<K>(&slot)) return *kept;
      return slot.emplace<K>();
    }
    ++count_;
    return std::get<K>(elements_.emplace_back(K{}));
  }
  // Closes the current widget by recording the element count.
  void end_widget() { widget_ends_.push_back(count_); }
  void push_region(const HudRect& rect) { regions_.push_back(rect); }
  void push_scroll_area(const ScrollArea& area) { scroll_areas_.push_back(area); }
  // From the next element on, only the modal part takes the pointer; a click elsewhere yields
  // `dismiss`.
  void open_modal(HudAction dismiss) { modal_ = Modal{count_, dismiss}; }

  std::span<const HudElement> elements() const { return {elements_.data(), count_}; }
  const std::vector<std::size_t>& widget_ends() const { return widget_ends_; }
  const std::vector<HudRect>& regions() const { return regions_; }
  const std::vector<ScrollArea>& scroll_areas() const { return scroll_areas_; }
  const std::optional<Modal>& modal() const { return modal_; }
  std::array<std::uint32_t, 2> size() const { return size_; }
  std::uint32_t width() const { return size_[0]; }
  std::uint32_t height() const { return size_[1]; }

  // Widgets as element slices: up to the first recorded end, between consecutive ends, then the
  // elements after the last end (or all of them when no end was recorded) as a final widget.
  std::size_t widget_count() const;
  std::span<const HudElement> widget(std::size_t i) const;

  // Queries. Each answers none or false for a cursor left of or above the window, at or beyond
  // its width or height, or a window of zero size.
  //
  // The action of a click: the frontmost interactive element under the cursor (pass-through
  // elements let the scan go on beneath them; an element whose slot is none swallows the click).
  // With a modal, only the modal part is scanned; a click on none of its controls yields none
  // over one of its panels and the dismiss action elsewhere.
  OptionalAction action_at(double x, double y, std::uint32_t window_width, std::uint32_t window_height) const;
  // The control a hover or press highlights: the action of the control under the cursor. With a
  // modal open, only a control of the modal part counts, so the dimmed area around it never
  // shows a highlight while the modal's own buttons always do, whatever their actions are.
  OptionalAction control_at(double x, double y, std::uint32_t window_width, std::uint32_t window_height) const;
  // Whether the cursor is over an opaque region.
  bool contains(double x, double y, std::uint32_t window_width, std::uint32_t window_height) const;
  // The first scroll area, in the order added, under the cursor.
  std::optional<ScrollArea> scroll_area_at(double x, double y, std::uint32_t window_width,
                                           std::uint32_t window_height) const;
  // Where along its track the first slider carrying `action` is dragged, in 0..1. Only the
  // window size is checked: the cursor may leave the row (and the window) while dragging.
  std::optional<float> slider_value_at(const HudAction& action, double x, std::uint32_t window_width,
                                       std::uint32_t window_height) const;
  // The size (layout pixels) the window of the first grip carrying `action` takes when dragged
  // to the cursor: it follows the pointer's distance from the fixed anchor, stays within the
  // grip's bounds and keeps at least its minimum size where there is room for it.
  std::optional<std::array<float, 2>> resized_window_size(const HudAction& action, double x, double y,
                                                          std::uint32_t window_width,
                                                          std::uint32_t window_height) const;

  friend bool operator==(const HudLayout& a, const HudLayout& b);

 private:
  struct Point {
    float x;
    float y;
  };
  std::optional<Point> map_cursor(double x, double y, std::uint32_t window_width, std::uint32_t window_height) const;
  float map_x(double x, std::uint32_t window_width) const;
  float map_y(double y, std::uint32_t window_height) const;
  // The frontmost slot under the point among elements [first, end), pass-through skipped;
  // null when no interactive element takes the point.
  const ActionSlot* slot_at(Point p, std::size_t first) const;
  std::size_t modal_first() const;

  // The first count_ elements are the layout's; the rest are slots kept for the next composition.
  std::vector<HudElement> elements_;
  std::size_t count_ = 0;
  std::vector<std::size_t> widget_ends_;
  std::vector<HudRect> regions_;
  std::vector<ScrollArea> scroll_areas_;
  std::optional<Modal> modal_;
  std::array<std::uint32_t, 2> size_{0, 0};
};

}  // namespace kestrove::hud
