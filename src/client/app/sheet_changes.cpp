/*
 * Compares two player sheets and puts the differences into one short line of text.
 * describe_sheet_change either sums up a first sheet or passes both sheets to one function per
 * section, and these add their phrases to a shared Changes object. The order of those calls is the
 * order of the phrases, and so decides which are named and which are only counted once the limit
 * is reached. Rows are matched by slot, item id or stat id, not by position, so a mere reordering
 * counts as no change.
 */
#include "client/app/sheet_changes.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kestrove::app {

namespace {

using protocol::EquipmentSlotSnapshot;
using protocol::InventorySlotSnapshot;
using protocol::PlayerStatSnapshot;
using protocol::PlayerStateSnapshot;

// "1 stat", "4 stats".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

// The phrases of one sheet's changes, of which only the first few are written.
class Changes {
 public:
  template <typename... Args>
  void add(fmt::format_string<Args...> format, Args&&... args) {
    // The count goes up even when the phrase is dropped. With a limit of 5 and seven changes, five
    // are written, count_ ends at 7 and finish adds "; and 2 more".
    if (count_++ >= kMaxNamedSheetChanges) return;
    if (!text_.empty()) text_ += "; ";
    text_ += fmt::format(format, std::forward<Args>(args)...);
  }
  // Callable only on an rvalue, since the text is moved out and the object is spent afterwards.
  std::string finish() && {
    if (count_ == 0) return "nothing changed";
    if (count_ > kMaxNamedSheetChanges) text_ += fmt::format("; and {} more", count_ - kMaxNamedSheetChanges);
    return std::move(text_);
  }

 private:
  std::string text_;
  std::size_t count_ = 0;
};

template <typename Row, typename Key>
const Row* find_row(const std::vector<Row>& rows, Key key) {
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return key(r); });
  return it == rows.end() ? nullptr : &*it;
}

void equipment_changes(const PlayerStateSnapshot& before, const PlayerStateSnapshot& after, Changes& out) {
  for (const EquipmentSlotSnapshot& now : after.equipment) {
    const auto* was = find_row(before.equipment, [&](const auto& e) { return e.slot == now.slot; });
    if (!was) {
      out.add("equipped {} in {}", now.display_name, now.slot);
    } else if (was->item_id != now.item_id) {
      out.add("equipped {} in {} in place of {}", now.display_name, now.slot, was->display_name);
    }
  }
  // The loop above cannot see slots that were emptied, so the old sheet is searched for them. An
  // item moved between slots gives two phrases, one for each slot.
  for (const EquipmentSlotSnapshot& was : before.equipment) {
    if (!find_row(after.equipment, [&](const auto& e) { return e.slot == was.slot; })) {
      out.add("took {} off {}", was.display_name, was.slot);
    }
  }
}

// One item's quantity over all backpack slots, before and after, under the name it shows with.
struct ItemTotal {
  // The views point into the two sheets and must not outlive them.
  std::string_view item_id;
  std::string_view name;
  std::uint64_t before = 0;
  std::uint64_t after = 0;
};

void backpack_changes(const PlayerStateSnapshot& before, const PlayerStateSnapshot& after, Changes& out) {
  // The items in the order the new sheet lists them, then those it no longer holds.
  std::vector<ItemTotal> totals;
  const auto total_of = [&](const InventorySlotSnapshot& slot) -> ItemTotal& {
    for (ItemTotal& t : totals) {
      if (t.item_id == slot.item_id) return t;
    }
    // A later call may reallocate `totals`, so the returned reference is good for the current
    // statement only. The name comes from the first slot seen with this item.
    return totals.emplace_back(ItemTotal{slot.item_id, slot.display_name});
  };
  // The new sheet goes first, which fixes the order of the phrases. Stacks of 3 and 2 before and
  // one of 4 after give "5 -> 4"; moving items between slots gives nothing.
  for (const InventorySlotSnapshot& slot : after.inventory) total_of(slot).after += slot.quantity;
  for (const InventorySlotSnapshot& slot : before.inventory) total_of(slot).before += slot.quantity;
  for (const ItemTotal& t : totals) {
    if (t.before == 0) {
      out.add("backpack +{} {}", t.after, t.name);
    } else if (t.after == 0) {
      out.add("backpack -{} {}", t.before, t.name);
    } else if (t.before != t.after) {
      out.add("backpack {} {} -> {}", t.name, t.before, t.after);
    }
  }
  if (before.inventory_capacity != after.inventory_capacity) {
    out.add("backpack {} -> {} slots", before.inventory_capacity, after.inventory_capacity);
  }
}

std::string_view stat_name(const PlayerStatSnapshot& stat) {
  // A stat without a display name is written with its id.
  return stat.display_name.empty() ? std::string_view(stat.stat_id) : std::string_view(stat.display_name);
}

void stat_changes(const PlayerStateSnapshot& before, const PlayerStateSnapshot& after, Changes& out) {
  for (const PlayerStatSnapshot& now : after.stats) {
    const auto* was = find_row(before.stats, [&](const auto& s) { return s.stat_id == now.stat_id; });
    if (!was) {
      out.add("new stat {} {}", stat_name(now), now.value);
    } else if (was->value != now.value) {
      out.add("{} {} -> {}", stat_name(now), was->value, now.value);
    }
  }
  for (const PlayerStatSnapshot& was : before.stats) {
    if (!find_row(after.stats, [&](const auto& s) { return s.stat_id == was.stat_id; })) {
      out.add("no more {}", stat_name(was));
    }
  }
}

}  // namespace

std::string describe_sheet_change(const PlayerStateSnapshot* before, const PlayerStateSnapshot& after) {
  if (!before) {
    return fmt::format("{}, {} of {} backpack slots used, {}", counted(after.stats.size(), "stat", "stats"),
                       after.inventory.size(), after.inventory_capacity,
                       counted(after.equipment.size(), "item equipped", "items equipped"));
  }
  Changes changes;
  if (before->display_name != after.display_name) changes.add("name {} -> {}", before->display_name, after.display_name);
  equipment_changes(*before, after, changes);
  backpack_changes(*before, after, changes);
  stat_changes(*before, after, changes);
  return std::move(changes).finish();
}

}  // namespace kestrove::app
