#pragma once
// The Backpack tab of the dock: the character's inventory as a grid of slot squares (which
// slots exist and which hold an item) under "INVENTORY" and a "{} / {} slots" count. Item names
// and quantities are not shown.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "client/hud/hud_layout.hpp"
#include "net/protocol/messages.hpp"

namespace kestrove::hud {

// Grid positions the panel shows (slots 0..39); slots at or above the capacity draw locked.
inline constexpr std::size_t kBackpackSlots = 40;

struct InventoryItemView {
  std::uint16_t slot = 0;
  friend bool operator==(const InventoryItemView&, const InventoryItemView&) = default;
};

// The empty view (no items, capacity 0) stands for "no character data yet".
struct InventoryView {
  std::vector<InventoryItemView> items;  // in the order of the snapshot's inventory rows
  std::uint16_t capacity = 0;

  // One item per inventory row with that row's slot; the snapshot's inventory capacity.
  static InventoryView from(const protocol::PlayerStateSnapshot& snapshot);
  friend bool operator==(const InventoryView&, const InventoryView&) = default;
};

struct InventoryState {
  std::size_t scroll = 0;  // grid rows scrolled past at the top

  // current = min(scroll, max); the new offset is current + delta (saturating) limited to max;
  // true when it differs from current.
  bool scroll_by(std::int32_t delta, std::size_t max);
  friend bool operator==(const InventoryState&, const InventoryState&) = default;
};

namespace inventory {

// Appends the heading, the count and the slot grid (with a scroll area and scrollbar when not
// every row fits), or the waiting text while the view is empty.
void compose(HudLayout& layout, const HudRect& content, float scale, const InventoryView& view,
             const InventoryState& state);

}  // namespace inventory

}  // namespace kestrove::hud
