/*
 * Builds the live world from stored rows, moves it forward tick by tick and copies it out as
 * sorted snapshots. Walking has two stages: route_player stores a path, and later advance_tick
 * calls consume it tile by tile, setting a moved flag that moved_positions must read before the
 * next tick resets it. A zone resize asks players_fit_resize and entities_fit_resize first,
 * because apply_resize_shift reports no failure. The time of day is not held directly but derived
 * from the tick plus an offset.
 */
#include "server/simulation/world_state.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "content/chat/chat.hpp"
#include "core/text.hpp"
#include "server/simulation/versioned_zone.hpp"
#include "world/zone/walkability.hpp"

namespace kestrove::server::simulation {

namespace {

// (x + dx, y + dy) computed exactly; none when a coordinate leaves the unsigned 32-bit range.
std::optional<TilePosition> shifted(std::uint32_t x, std::uint32_t y, ContentShift shift) {
  // Widening to 64 bits first keeps a negative sum visible: x = 3 with a shift of -5 gives -2 and
  // no tile, where 32-bit unsigned arithmetic would wrap to a huge coordinate.
  const std::int64_t sx = std::int64_t{x} + shift[0];
  const std::int64_t sy = std::int64_t{y} + shift[1];
  constexpr std::int64_t kMax = std::numeric_limits<std::uint32_t>::max();
  if (sx < 0 || sy < 0 || sx > kMax || sy > kMax) return std::nullopt;
  return TilePosition{static_cast<std::uint32_t>(sx), static_cast<std::uint32_t>(sy)};
}

// The bounds are exclusive, so with a width of 10 a shifted x of 9 is inside and 10 is not; a
// width or height of 0 holds no tile at all.
bool inside(std::uint32_t x, std::uint32_t y, ContentShift shift, std::uint32_t width, std::uint32_t height) {
  auto s = shifted(x, y, shift);
  return s && s->tile_x < width && s->tile_y < height;
}

protocol::EntitySnapshot entity(const Uuid& id, protocol::WorldEntityKind kind, std::string name, std::uint32_t x,
                                std::uint32_t y, std::uint16_t quantity = 0, bool opened = false) {
  // The unsigned coordinates go into the signed fields unchanged.
  return protocol::EntitySnapshot{id,
                                  kind,
                                  std::move(name),
                                  static_cast<std::int32_t>(x),
                                  static_cast<std::int32_t>(y),
                                  quantity,
                                  opened};
}

}  // namespace

ActionOutcome rejected(std::string_view message) { return ActionOutcome{false, std::string(message), std::nullopt}; }

// The pointer leads into the registered character itself, so a write through it changes the live
// stat. It must not be kept past anything that removes the player or rearranges its stats.
Result<database::PersistedStat*> player_stat(std::unordered_map<Uuid, ActivePlayer>& players, const Uuid& player_id,
                                             std::string_view stat_id) {
  if (auto it = players.find(player_id); it != players.end()) {
    for (auto& stat : it->second.character.stats) {
      if (stat.stat_id == stat_id) return &stat;
    }
  }
  return failf("character is missing stat {}", text::quote(stat_id));
}

Status validate_character_content(const PersistedCharacter& character, const game_content::GameContent& content) {
  for (const auto& stat : character.stats) {
    if (!content.stat(stat.stat_id)) return failf("saved character has unknown stat {}", text::quote(stat.stat_id));
  }
  for (const auto& slot : character.inventory) {
    if (!content.item(slot.item_id)) return failf("saved inventory contains unknown item {}", text::quote(slot.item_id));
    // Slots count from 0: with a capacity of 20, slot 19 is the last one accepted.
    if (slot.slot >= content.inventory_capacity) {
      return failf("saved inventory slot {} exceeds the configured capacity", slot.slot);
    }
  }
  for (const auto& equipped : character.equipment) {
    const auto* item = content.item(equipped.item_id);
    if (!item) return failf("saved equipment contains unknown item {}", text::quote(equipped.item_id));
    // An item without an equipment slot is refused before the optional is read.
    if (!item->equipment_slot || *item->equipment_slot != equipped.equipment_slot) {
      return failf("saved item {} does not fit equipment slot {}", text::quote(equipped.item_id),
                   text::quote(equipped.equipment_slot));
    }
  }
  return ok();
}

tl::expected<std::uint64_t, std::string> day_night_cycle_offset_ticks(std::uint64_t current_tick, double seconds) {
  // The finiteness test is needed on its own: NaN compares false with both limits and would
  // otherwise reach the integer conversion below, where its result is undefined.
  if (!std::isfinite(seconds) || seconds < 0.0 || seconds > kMaxDayNightPositionSeconds) {
    return tl::unexpected(std::string("Day/night cycle position is outside the supported range."));
  }
  // std::round rounds halves away from zero.
  const std::uint64_t target = static_cast<std::uint64_t>(std::round(seconds * WORLD_TICKS_PER_SECOND)) % DAY_NIGHT_CYCLE_TICKS;
  const std::uint64_t now = current_tick % DAY_NIGHT_CYCLE_TICKS;
  // Adding a whole cycle before subtracting keeps the unsigned value from going below zero. For
  // 100 seconds the target is 2000; at tick 47000 the offset is 2000 + 48000 - 47000 = 3000, and
  // 47000 + 3000 = 50000 is again 2000 within the cycle. The last remainder turns a full 48000
  // into 0 when the target is already in effect.
  return (target + DAY_NIGHT_CYCLE_TICKS - now) % DAY_NIGHT_CYCLE_TICKS;
}

Result<WorldState> WorldState::from_persisted(database::PersistedWorld rows, const zone::ZoneDefinition& zone,
                                              const game_content::GameContent& content) {
  WorldState world;
  // Built once and shared by the three loops, which all ask it about saved tiles.
  const zone::WalkabilityCache walk(zone, 0);
  for (auto& npc : rows.npcs) {
    const auto* def = content.npc(npc.npc_type_id);
    if (!def) return failf("database contains unknown NPC type {}", text::quote(npc.npc_type_id));
    if (npc.zone_id != zone.id) return fail("database contains an NPC from another zone");
    if (!walk.is_walkable({npc.tile_x, npc.tile_y})) return fail("saved NPC position is not walkable");
    // Full health is allowed: with a defined health of 10, a saved 10 loads and 11 stops the whole
    // load.
    if (npc.health > def->health) return fail("saved NPC health exceeds its definition");
    // The id is copied out before the row is moved, so the key never depends on a moved-from row.
    // If two rows carry the same id, the later one replaces the earlier.
    Uuid id = npc.entity_id;
    world.npcs.insert_or_assign(id, std::move(npc));
  }
  for (auto& object : rows.world_objects) {
    if (!content.world_object(object.object_type_id)) {
      return failf("database contains unknown world-object type {}", text::quote(object.object_type_id));
    }
    if (object.zone_id != zone.id) return fail("database contains an object from another zone");
    if (!walk.is_walkable({object.tile_x, object.tile_y})) return fail("saved world-object position is not walkable");
    Uuid id = object.entity_id;
    world.world_objects.insert_or_assign(id, std::move(object));
  }
  for (auto& drop : rows.ground_drops) {
    if (!content.item(drop.item_id)) return failf("database contains unknown item {}", text::quote(drop.item_id));
    if (drop.zone_id != zone.id) return fail("database contains a drop from another zone");
    if (!walk.is_walkable({drop.tile_x, drop.tile_y})) return fail("saved drop position is not walkable");
    Uuid id = drop.entity_id;
    world.ground_drops.insert_or_assign(id, std::move(drop));
  }
  // The tick and the day/night offset are still 0 here, so a freshly loaded world begins at the
  // start of the cycle.
  return world;
}

ActionOutcome WorldState::examine(const game_content::GameContent& content, const Uuid& player_id,
                                  const Uuid& entity_id) const {
  constexpr std::string_view kNothing = "There is nothing there to examine.";
  auto accepted = [](std::string_view text) { return ActionOutcome{true, std::string(text), std::nullopt}; };
  if (!players.contains(player_id)) return rejected("Player is not in the active world.");
  // Has to come before the lookup among players, which would also find the examiner and describe
  // it as somebody else.
  if (entity_id == player_id) return accepted("That's you.");
  if (players.contains(entity_id)) return accepted("A fellow wanderer of the bog.");
  if (auto it = npcs.find(entity_id); it != npcs.end()) {
    const auto* def = content.npc(it->second.npc_type_id);
    // An entity whose type the content does not know gets the same refusal as an id that matches
    // nothing.
    return def ? accepted(def->examine) : rejected(kNothing);
  }
  if (auto it = world_objects.find(entity_id); it != world_objects.end()) {
    const auto* def = content.world_object(it->second.object_type_id);
    return def ? accepted(def->examine) : rejected(kNothing);
  }
  if (auto it = ground_drops.find(entity_id); it != ground_drops.end()) {
    const auto* def = content.item(it->second.item_id);
    return def ? accepted(def->examine) : rejected(kNothing);
  }
  return rejected(kNothing);
}

ActivePlayer* WorldState::session_player(const Uuid& player_id, const Uuid& session_id) {
  auto it = players.find(player_id);
  // The pointer refers to the map's own element. Adding other players does not invalidate it, but
  // erasing this one does.
  return it != players.end() && it->second.session_id == session_id ? &it->second : nullptr;
}

const ActivePlayer* WorldState::session_player(const Uuid& player_id, const Uuid& session_id) const {
  // Casting const away is sound because the other overload only looks the player up, and the
  // result becomes const again on return.
  return const_cast<WorldState*>(this)->session_player(player_id, session_id);
}

bool WorldState::route_player(const zone::WalkabilityCache& walk, const Uuid& player_id, const Uuid& session_id,
                              TilePosition destination) {
  ActivePlayer* player = session_player(player_id, session_id);
  if (!player) return false;
  // The search starts from the live tile, not from the end of an earlier path, and the old path
  // stays in force if no way is found.
  auto path = walk.find_path({player->character.tile_x, player->character.tile_y}, destination);
  if (!path) return false;
  player->path.assign(path->begin(), path->end());
  // Without this reset, ticks counted for the old path would shorten the wait before the first
  // step of the new one.
  player->step_ticks = 0;
  return true;
}

tl::expected<ChatBroadcast, std::string> WorldState::chat_line(const Uuid& speaker, std::string_view text) const {
  auto it = players.find(speaker);
  if (it == players.end()) return tl::unexpected(std::string("You must be in the world to chat."));
  auto clean = chat::sanitize_chat_text(text);
  if (!clean) return tl::unexpected(fmt::format("Chat messages must be 1 to {} characters.", chat::kMaxChatChars));
  return ChatBroadcast{speaker, it->second.character.display_name, std::move(*clean)};
}

bool WorldState::players_fit_resize(const zone::ZoneDefinition& edited, ContentShift shift) const {
  for (const auto& [id, player] : players) {
    auto s = shifted(player.character.tile_x, player.character.tile_y, shift);
    // The range test must come first, since there is no tile to look up when the shift leaves the
    // coordinate range.
    if (!s || !edited.is_walkable(*s)) return false;
  }
  return true;
}

// Looser than the check for players: entities need only lie within the new bounds, and whether
// their shifted tile is walkable is not asked.
bool WorldState::entities_fit_resize(ContentShift shift, std::uint32_t width, std::uint32_t height) const {
  for (const auto& [id, n] : npcs) {
    if (!inside(n.tile_x, n.tile_y, shift, width, height)) return false;
  }
  for (const auto& [id, o] : world_objects) {
    if (!inside(o.tile_x, o.tile_y, shift, width, height)) return false;
  }
  for (const auto& [id, d] : ground_drops) {
    if (!inside(d.tile_x, d.tile_y, shift, width, height)) return false;
  }
  return true;
}

void WorldState::apply_resize_shift(const zone::ZoneDefinition& resized, ContentShift shift) {
  for (auto& [id, player] : players) {
    if (auto s = shifted(player.character.tile_x, player.character.tile_y, shift)) {
      player.character.tile_x = s->tile_x;
      player.character.tile_y = s->tile_y;
    }
    // The shifted path is collected separately so that one bad tile discards all of it. With a
    // shift of (2, 0), the path (4,4), (5,4) becomes (6,4), (7,4); if (7,4) is not walkable, the
    // player keeps no path rather than half of one.
    std::deque<TilePosition> path;
    bool kept = true;
    for (const TilePosition& t : player.path) {
      auto s = shifted(t.tile_x, t.tile_y, shift);
      if (!s || !resized.is_walkable(*s)) {
        kept = false;
        break;
      }
      path.push_back(*s);
    }
    player.path = kept ? std::move(path) : std::deque<TilePosition>();
  }
  // Generic because the three maps hold different row types that share the tile fields. A row
  // whose shifted tile is out of range stays where it was.
  auto move = [&](auto& row) {
    if (auto s = shifted(row.tile_x, row.tile_y, shift)) {
      row.tile_x = s->tile_x;
      row.tile_y = s->tile_y;
    }
  };
  for (auto& [id, n] : npcs) move(n);
  for (auto& [id, o] : world_objects) move(o);
  for (auto& [id, d] : ground_drops) move(d);
}

void WorldState::advance_tick(const VersionedZone& zone) {
  const zone::WalkabilityCache& walk = zone.walkability();
  ++tick;
  for (auto& [id, player] : players) {
    // Cleared before any early exit, so a step from an earlier tick is never reported again.
    player.moved = false;
    if (player.path.empty()) {
      player.step_ticks = 0;
      continue;
    }
    // Counts 1 to 4 only wait; the fifth tick reaches TICKS_PER_STEP and takes the step.
    if (++player.step_ticks < TICKS_PER_STEP) continue;
    player.step_ticks = 0;
    const TilePosition next = player.path.front();
    player.path.pop_front();
    const TilePosition here{player.character.tile_x, player.character.tile_y};
    // Checked again at the moment of the step, because an edit that is not a resize leaves stored
    // paths alone and may have blocked a tile since the route was found. The next tile is already
    // off the path by then, so a refusal drops the remainder and the player stays put.
    if (walk.can_step_between(here, next)) {
      player.character.tile_x = next.tile_x;
      player.character.tile_y = next.tile_y;
      player.moved = true;
    } else {
      player.path.clear();
    }
  }
}

// Fills the lists, the tick and the time of day. The version, index, interim mark and encoded
// frame keep their defaults here.
WorldSnapshot WorldState::snapshot(const game_content::GameContent& content) const {
  using protocol::WorldEntityKind;
  WorldSnapshot out;
  out.entities.reserve(players.size() + npcs.size() + world_objects.size() + ground_drops.size());
  out.connected_players.reserve(players.size());
  for (const auto& [id, p] : players) {
    out.entities.push_back(entity(id, WorldEntityKind::Player, p.character.display_name, p.character.tile_x,
                                  p.character.tile_y));
    out.connected_players.push_back(protocol::ConnectedPlayerSnapshot{id, p.character.display_name});
  }
  for (const auto& [id, n] : npcs) {
    const auto* def = content.npc(n.npc_type_id);
    // Unlike examine, a missing definition is not refused: the entity still appears, under a
    // generic name.
    out.entities.push_back(entity(id, WorldEntityKind::Npc, def ? def->display_name : "NPC", n.tile_x, n.tile_y));
  }
  for (const auto& [id, o] : world_objects) {
    const auto* def = content.world_object(o.object_type_id);
    out.entities.push_back(
        entity(id, WorldEntityKind::Object, def ? def->display_name : "Object", o.tile_x, o.tile_y, 0, o.is_open));
  }
  for (const auto& [id, d] : ground_drops) {
    const auto* def = content.item(d.item_id);
    out.entities.push_back(
        entity(id, WorldEntityKind::GroundDrop, def ? def->display_name : "Item", d.tile_x, d.tile_y, d.quantity));
  }
  std::stable_sort(out.entities.begin(), out.entities.end(),
                   [](const auto& a, const auto& b) { return a.entity_id < b.entity_id; });
  // Display names can be equal, so the id settles ties; otherwise two players with one name could
  // swap places between snapshots of an unchanged world.
  std::stable_sort(out.connected_players.begin(), out.connected_players.end(), [](const auto& a, const auto& b) {
    if (a.display_name != b.display_name) return a.display_name < b.display_name;
    return a.player_id < b.player_id;
  });
  out.server_tick = tick;
  out.day_night_cycle_tick = (tick + day_night_offset_ticks) % DAY_NIGHT_CYCLE_TICKS;  // the sum wraps at 2^64
  return out;
}

double WorldState::day_night_seconds() const {
  // Uses the same sum and remainder as snapshot, so both agree: tick 47000 with offset 3000 gives
  // 2000, which is 100 seconds.
  return static_cast<double>((tick + day_night_offset_ticks) % DAY_NIGHT_CYCLE_TICKS) / WORLD_TICKS_PER_SECOND;
}

void WorldState::moved_positions(std::vector<database::PositionUpdate>& out) const {
  out.clear();
  for (const auto& [id, p] : players) {
    // Reading does not clear the flag, so a second call before the next tick lists the same
    // players again, with their tiles as they are at that time.
    if (p.moved) out.push_back(database::PositionUpdate{id, p.character.zone_id, p.character.tile_x, p.character.tile_y});
  }
}

}  // namespace kestrove::server::simulation
