/*
 * Turns a player snapshot into a list of filled slots and lays it out as a heading, a count and a
 * scrolling grid of squares. InventoryView carries the data and InventoryState only the scroll
 * offset, in grid rows. The compose function reads both and changes neither: it works out columns
 * and rows from the space given, limits the offset to what that space allows and publishes the
 * same limit with the scroll area.
 */
#include "client/hud/inventory.hpp"

#include <algorithm>
#include <bitset>
#include <cmath>

#include "client/hud/hud_math.hpp"
#include "client/hud/short_text.hpp"

namespace kestrove::hud {

// Nothing is filtered here: rows with a repeated slot or one past the grid stay in the view, and
// compose decides what to do with them.
InventoryView InventoryView::from(const protocol::PlayerStateSnapshot& snapshot) {
  InventoryView view;
  view.capacity = snapshot.inventory_capacity;
  view.items.reserve(snapshot.inventory.size());
  for (const auto& row : snapshot.inventory) view.items.push_back({row.slot});
  return view;
}

bool InventoryState::scroll_by(std::int32_t delta, std::size_t max) {
  // The stored offset can exceed max once more rows fit, so it is limited before delta applies:
  // scroll 9, max 4 and delta -1 give 3.
  const std::size_t current = std::min(scroll, max);
  scroll = std::min(saturating_add(current, delta), max);
  return scroll != current;
}

namespace inventory {

namespace {

// A count of whole rows or columns that fit, as floor(room / pitch) for room >= 0.
std::size_t fitting(float room, float pitch) {
  // Comparing before the cast keeps negative and NaN values away from the unsigned conversion,
  // which is undefined for them.
  const float n = std::floor(room / pitch);
  return n > 0.0f ? static_cast<std::size_t>(n) : 0;
}

// b must not be zero. ceil_div(40, 7) is 46 / 7 = 6.
std::size_t ceil_div(std::size_t a, std::size_t b) { return (a + b - 1) / b; }

}  // namespace

void compose(HudLayout& layout, const HudRect& content, float scale, const InventoryView& view,
             const InventoryState& state) {
  const float s = scale;
  const float x = content.x;
  const float y = content.y;
  const float w = content.width;
  const float h = content.height;

  const float title_h = std::min(28.0f * s, h);
  layout.push(HudElement::Text{.size = 20.0f * s,
                               .rect = {x, y, w, title_h},
                               .text = "INVENTORY",
                               .style = TextStyle::Emphasis,
                               .align = TextAlign::Left});
  // Rows past the grid or beyond the capacity are not counted; duplicates are, once per row.
  const std::size_t shown_slots = std::min<std::size_t>(view.capacity, kBackpackSlots);
  std::bitset<kBackpackSlots> used;
  std::size_t used_count = 0;
  for (const InventoryItemView& item : view.items) {
    // This bound also protects the bitset, whose set() throws for a position of 40 or more.
    if (item.slot >= shown_slots) continue;
    ++used_count;
    used.set(item.slot);
  }
  layout.push(HudElement::Text{.size = 13.0f * s,
                               .rect = {x, y, w, title_h},
                               .text = ShortText("{} / {} slots", used_count, view.capacity).view(),
                               .style = TextStyle::Muted,
                               .align = TextAlign::Right});

  const float gy = y + title_h + 6.0f * s;
  const float gh = std::max(0.0f, h - title_h - 6.0f * s);
  if (view.capacity == 0) {
    layout.push(HudElement::Text{.size = 15.0f * s,
                                 .rect = {x, gy, w, gh},
                                 .text = "Waiting for character data\u2026",
                                 .style = TextStyle::Muted,
                                 .align = TextAlign::Center});
    return;
  }

  const float gap = 5.0f * s;
  const float side = 33.0f * s;
  const float pitch = side + gap;
  // The last square needs no gap after it, so one gap is added to the room: at scale 1 a height of
  // 185 gives 190 / 38 = 5 rows, where 185 / 38 would give 4.
  const std::size_t rows_fit = fitting(gap + gh, pitch);
  // A scrollbar takes 12s of the width when the rows at full width do not all fit.
  const std::size_t full_columns = std::max<std::size_t>(1, fitting(gap + w, pitch));
  const std::size_t rows_needed = ceil_div(kBackpackSlots, std::min(full_columns, kBackpackSlots));
  // At scale 1, width 300 holds 8 columns, so 5 rows are needed. If only 4 fit, the width drops to
  // 288, which leaves 7 columns and 6 rows.
  const float usable = rows_fit < rows_needed ? std::max(0.0f, w - 12.0f * s) : w;
  const std::size_t columns = std::min(std::max<std::size_t>(1, fitting(gap + usable, pitch)), kBackpackSlots);
  const std::size_t total_rows = ceil_div(kBackpackSlots, columns);
  const std::size_t shown_rows = std::min(total_rows, rows_fit);
  const std::size_t max_offset = total_rows - shown_rows;
  const std::size_t offset = std::min(state.scroll, max_offset);
  const bool scrolls = rows_fit < total_rows;
  if (scrolls) {
    layout.push_scroll_area({.rect = {x, gy, w, gh}, .limit = max_offset, .target = ScrollTarget::Inventory});
  }

  for (std::size_t r = 0; r < shown_rows; ++r) {
    for (std::size_t k = 0; k < columns; ++k) {
      const std::size_t n = columns * (r + offset) + k;
      // The last row can be partial: 7 columns by 6 rows make 42 positions for 40 slots. Stopping
      // here also keeps used.test(n) in range.
      if (n >= kBackpackSlots) break;
      layout.push(HudElement::InventorySlot{
          .rect = {x + static_cast<float>(k) * pitch, gy + static_cast<float>(r) * pitch, side, side},
          .occupied = used.test(n),
          .unlocked = n < view.capacity});
    }
  }

  if (scrolls) {
    const float thumb_h =
        std::min(std::max(static_cast<float>(shown_rows) * gh / static_cast<float>(total_rows), 16.0f * s), gh);
    // Scrolling implies shown_rows < total_rows, so max_offset is at least 1 and can divide.
    const float thumb_y = gy + static_cast<float>(offset) * std::max(0.0f, gh - thumb_h) / static_cast<float>(max_offset);
    layout.push(HudElement::Scrollbar{.track = {x + w - 7.0f * s, gy, 7.0f * s, gh},
                                      .thumb = {x + w - 7.0f * s, thumb_y, 7.0f * s, thumb_h}});
  }
}

}  // namespace inventory

}  // namespace kestrove::hud
