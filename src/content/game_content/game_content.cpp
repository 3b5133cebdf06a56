// Reading, shifting, validating and looking up the game content, and stable entity identifiers.

#include "content/game_content/game_content.hpp"

#include <nettle/sha1.h>

#include <unordered_set>

#include "core/json.hpp"
#include "core/text.hpp"
#include "content/game_content/validation.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::game_content {

// Turns content text into records, moves one zone's entries into scene coordinates, checks the
// whole set and answers lookups by identifier. Loading runs in a fixed order: parse, shift,
// validate. The shift rewrites positions in place, and validation then asks about walkability at
// those rewritten positions, so swapping the two would test the wrong tiles. Validation also uses
// the lookups to resolve the items and stats that world objects name. The stable identifiers
// depend only on the kind and identifier passed in, not on loaded content.
Result<GameContent> parse_game_content(std::string_view text) { return json::parse<GameContent>(text); }

// ---- Shifting -----------------------------------------------------------------------------------

namespace {

// The shifted coordinate when it stays within the unsigned 32-bit range.
std::optional<std::uint32_t> shifted(std::uint32_t v, std::int32_t d) {
  // Adding in 64 bits keeps the sum exact: 5 with an offset of -7 gives -2 and is refused, where
  // 32-bit unsigned arithmetic would wrap to 4294967294.
  const std::int64_t r = std::int64_t{v} + d;
  if (r < 0 || r > std::int64_t{UINT32_MAX}) return std::nullopt;
  return static_cast<std::uint32_t>(r);
}

// Stops at the first entry that cannot move and leaves the earlier ones shifted, so content is not
// usable after a failure. `message` is a runtime format string and must hold exactly one
// placeholder, for the quoted identifier.
template <class Entry>
Status shift_all(std::vector<Entry>& entries, const zone::ZoneDefinition& zone, std::string_view message) {
  const auto [dx, dy] = zone.world_entity_tile_offset;
  for (Entry& e : entries) {
    // Entries of other zones keep the coordinates they had in the file.
    if (e.zone_id != zone.id) continue;
    const auto x = shifted(e.position.tile_x, dx);
    const auto y = x ? shifted(e.position.tile_y, dy) : std::nullopt;
    // Both coordinates are known to fit before the position is assigned, so no entry is left half
    // moved.
    if (!x || !y) return fail(fmt::format(fmt::runtime(message), text::quote(e.id)));
    e.position = {*x, *y};
  }
  return ok();
}

}  // namespace

// Not repeatable: a second call adds the offset again. NPCs go first, so a failing world object
// leaves every NPC already shifted.
Status GameContent::apply_zone_tile_offset(const zone::ZoneDefinition& zone) {
  KS_CHECK(shift_all(npcs, zone, "NPC {} is outside the adjusted scene"));
  return shift_all(objects, zone, "world object {} is outside the adjusted scene");
}

// ---- Validation ---------------------------------------------------------------------------------

namespace detail {

namespace {

template <class... Args>
tl::unexpected<Error> refuse(fmt::format_string<Args...> f, Args&&... args) {
  return failf(f, std::forward<Args>(args)...);
}

}  // namespace

// Stats and items are checked before the world objects that refer to them, and the bounded-stat
// pass relies on all the earlier checks. The sets hold views into the strings of `c`, which must
// therefore stay unchanged during the call.
Status validate(const GameContent& c, std::string_view zone_id, const std::function<bool(TilePosition)>& is_walkable) {
  using text::quote;
  // 1-4
  if (c.inventory_capacity == 0) return refuse("inventory capacity must be positive");
  if (c.inventory_capacity > kMaxInventoryCapacity) return refuse("inventory capacity exceeds the database slot range");
  if (c.stats.empty()) return refuse("game content has no character stats");
  if (c.items.empty()) return refuse("game content has no items");

  // 5-8; an identifier that breaks the rule fails at its own step and never enters the set.
  std::unordered_set<std::string_view> stat_ids;
  for (const auto& s : c.stats) {
    if (!text::is_identifier(s.id)) return refuse("invalid stat ID {}", quote(s.id));
    if (!stat_ids.insert(s.id).second) return refuse("duplicate stat ID {}", quote(s.id));
    if (text::is_blank(s.display_name)) return refuse("stat display name is empty");
    if (s.starting_value < 0) return refuse("stat starting value must not be negative");
  }
  // 9
  for (std::string_view required : {"health", "max_health", "mana", "max_mana"}) {
    // The bounded-stat pass at the end dereferences its lookups without a null test. That holds
    // because these four names cover both pairs in kBoundedStats; a pair added there needs its
    // names here too.
    if (!stat_ids.contains(required)) return refuse("game content is missing the {} stat", quote(required));
  }

  // 10-17
  std::unordered_set<std::string_view> item_ids;
  for (const auto& i : c.items) {
    if (!text::is_identifier(i.id)) return refuse("invalid item ID {}", quote(i.id));
    if (!item_ids.insert(i.id).second) return refuse("duplicate item ID {}", quote(i.id));
    if (text::is_blank(i.display_name)) return refuse("item display name is empty");
    if (text::is_blank(i.examine)) return refuse("item {} has no examine text", quote(i.id));
    if (i.max_stack == 0) return refuse("item {} has a zero max stack", quote(i.id));
    // With the loot check further down, this limits a loot entry for a non-stackable item to a
    // quantity of 1.
    if (!i.stackable && i.max_stack != 1) return refuse("non-stackable item {} must have max_stack = 1", quote(i.id));
    if (i.equipment_slot) {
      if (!text::is_identifier(*i.equipment_slot)) {
        return refuse("item {} has invalid equipment slot {}", quote(i.id), quote(*i.equipment_slot));
      }
      if (i.stackable) return refuse("equippable items cannot be stackable");
    }
  }

  // 18-24
  std::unordered_set<std::string_view> npc_ids;
  for (const auto& n : c.npcs) {
    if (!text::is_identifier(n.id)) return refuse("invalid NPC ID {}", quote(n.id));
    if (!npc_ids.insert(n.id).second) return refuse("duplicate NPC ID {}", quote(n.id));
    if (text::is_blank(n.display_name)) return refuse("NPC display name is empty");
    if (text::is_blank(n.examine)) return refuse("NPC {} has no examine text", quote(n.id));
    if (n.health < 1) return refuse("NPC {} must have positive health", quote(n.id));
    if (!text::is_identifier(n.zone_id)) return refuse("invalid NPC zone ID {}", quote(n.zone_id));
    // The walkability test knows only the zone being served, so an NPC elsewhere has its zone
    // identifier checked for form but its position left untested.
    if (n.zone_id == zone_id && !is_walkable(n.position)) {
      return refuse("NPC {} is on a blocked or out-of-bounds tile", quote(n.id));
    }
  }

  // 25-35
  std::unordered_set<std::string_view> object_ids;
  for (const auto& o : c.objects) {
    if (!text::is_identifier(o.id)) return refuse("invalid world-object ID {}", quote(o.id));
    if (!object_ids.insert(o.id).second) return refuse("duplicate world-object ID {}", quote(o.id));
    if (text::is_blank(o.display_name)) return refuse("world-object display name is empty");
    if (text::is_blank(o.examine)) return refuse("world-object {} has no examine text", quote(o.id));
    if (!text::is_identifier(o.zone_id)) return refuse("invalid world-object zone ID {}", quote(o.zone_id));
    if (o.zone_id == zone_id && !is_walkable(o.position)) {
      return refuse("world object {} is on a blocked or out-of-bounds tile", quote(o.id));
    }
    if (o.loot.empty()) return refuse("world object {} has no loot", quote(o.id));
    for (const auto& l : o.loot) {
      // Item identifiers were proved unique above, so the first match is also the only one, and
      // its max_stack is at least 1.
      const ItemDefinition* item = c.item(l.item_id);  // the first match in file order
      if (!item) return refuse("world object {} references unknown item {}", quote(o.id), quote(l.item_id));
      // With a max_stack of 20, quantities 1 to 20 pass. The limit applies to each loot entry by
      // itself.
      if (l.quantity == 0 || l.quantity > item->max_stack) {
        return refuse("world object {} has an invalid quantity for item {}", quote(o.id), quote(l.item_id));
      }
    }
    if (!c.stat(o.stat_reward.stat_id)) {
      return refuse("world object {} rewards unknown stat {}", quote(o.id), quote(o.stat_reward.stat_id));
    }
    if (o.stat_reward.amount < 1) return refuse("stat reward must be positive");
  }

  // Rewards to a current value stay within its maximum, whichever objects one character opens.
  for (const BoundedStat& bounded : kBoundedStats) {
    const StatDefinition* current = c.stat(bounded.current);
    const StatDefinition* maximum = c.stat(bounded.maximum);
    // Both starting values are 0 or more, so the room fits and only ever shrinks.
    std::int64_t room = maximum->starting_value - current->starting_value;
    for (const auto& o : c.objects) {
      if (o.stat_reward.stat_id != bounded.current) continue;
      // Starting at health 80 and max_health 100, the room is 20: a reward of 15 leaves 5, and a
      // later reward of 6 is refused, naming that later object. A current value that starts above
      // its maximum gives negative room, so its first reward is refused.
      if (o.stat_reward.amount > room) {
        return refuse("world object {} can raise stat {} above {}", quote(o.id), quote(bounded.current),
                      quote(bounded.maximum));
      }
      room -= o.stat_reward.amount;
    }
  }
  return ok();
}

}  // namespace detail

// ---- Lookups ----------------------------------------------------------------------------------

namespace {
// The result points into the vector itself and is valid only until that vector is changed or
// destroyed.
template <class T>
const T* first_with_id(const std::vector<T>& list, std::string_view id) {
  for (const T& e : list) {
    if (e.id == id) return &e;
  }
  return nullptr;
}
}  // namespace

const ItemDefinition* GameContent::item(std::string_view id) const { return first_with_id(items, id); }
const NpcDefinition* GameContent::npc(std::string_view id) const { return first_with_id(npcs, id); }
const WorldObjectDefinition* GameContent::world_object(std::string_view id) const { return first_with_id(objects, id); }
const StatDefinition* GameContent::stat(std::string_view id) const { return first_with_id(stats, id); }

// ---- Stable identifiers -------------------------------------------------------------------------

Uuid stable_entity_id(std::string_view kind, std::string_view id) {
  // The standard OID namespace, 6ba7b812-9dad-11d1-80b4-00c04fd430c8.
  static constexpr std::uint8_t kOidNamespace[16] = {0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1,
                                                     0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  // The kind keeps an NPC and a world object with the same identifier apart, since validation
  // demands uniqueness only within each list. Any change to this text changes every resulting
  // UUID.
  const std::string name = fmt::format("kestrove:{}:{}", kind, id);
  sha1_ctx ctx;
  sha1_init(&ctx);
  // Name-based UUIDs hash the 16 namespace bytes first and the name after them; the order is part
  // of the result.
  sha1_update(&ctx, sizeof kOidNamespace, kOidNamespace);
  sha1_update(&ctx, name.size(), reinterpret_cast<const std::uint8_t*>(name.data()));
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  Uuid u;
  // SHA-1 yields 20 bytes; the first 16 are kept and the last four dropped.
  for (std::size_t i = 0; i < 16; ++i) u.bytes[i] = digest[i];
  // The upper four bits become 5 and the lower four keep their hash value: 0xA7 becomes 0x57.
  u.bytes[6] = static_cast<std::uint8_t>((u.bytes[6] & 0x0F) | 0x50);  // version 5
  // The top two bits become 10 and the other six stay: 0xFF becomes 0xBF.
  u.bytes[8] = static_cast<std::uint8_t>((u.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return u;
}

}  // namespace kestrove::game_content
