#pragma once
// The server's in-memory picture of the one zone it runs: the players in the world with the
// tiles they still have to walk, the non-player characters, world objects and items on the
// ground, the server tick and the day/night offset.
//
// Exactly one WorldState exists, behind the world mutex (world_simulation.hpp); everything here is
// synchronous and never waits, and every caller holds that mutex (and the zone lock first, when
// it also needs the zone). The maps have no order: whatever depends on order sorts explicitly.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "core/error.hpp"
#include "core/uuid.hpp"
#include "content/game_content/game_content.hpp"
#include "net/protocol/messages.hpp"
#include "server/database/records.hpp"
#include "server/simulation/snapshot_index.hpp"
#include "world/zone/walkability.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::server::simulation {

using database::PersistedCharacter;
using database::PersistedGroundDrop;
using database::PersistedNpc;
using database::PersistedWorldObject;
using zone::TilePosition;

class VersionedZone;

// Period of the world tick: 20 ticks a second.
inline constexpr std::chrono::milliseconds WORLD_TICK_INTERVAL{50};
// The same as a rate, for converting seconds of the day/night cycle into ticks and back.
inline constexpr double WORLD_TICKS_PER_SECOND = 20.0;
// Ticks between two steps of a walking player: one tile every 250 ms.
inline constexpr std::uint16_t TICKS_PER_STEP = 5;
// One day/night cycle in ticks: its 2400 seconds at 20 ticks a second.
inline constexpr std::uint64_t DAY_NIGHT_CYCLE_TICKS = 48000;
// Largest time of day an administrator may set, in seconds (the same moment as 0).
inline constexpr double kMaxDayNightPositionSeconds = 2400.0;

// A tile shift of a zone resize: (dx, dy).
using ContentShift = std::array<std::int32_t, 2>;

struct ActivePlayer {
  PersistedCharacter character;    // its tile_x/tile_y are the live position
  std::deque<TilePosition> path;   // tiles still to walk, the next one first
  Uuid session_id;                 // random per join; a request with another one is superseded
  std::uint16_t step_ticks = 0;    // ticks counted toward the next step, 0 to 4
  bool moved = false;              // stepped during the most recent tick
  std::optional<Uuid> account_id;  // the account of the connection that joined
};

// One chat line on its way to every session.
struct ChatBroadcast {
  Uuid sender_id;
  std::string sender_name;
  std::string text;  // already through chat::sanitize_chat_text
};

// The result of one game action: the answer's sentence and, when present, the player's new sheet.
struct ActionOutcome {
  bool accepted = false;
  std::string message;
  std::optional<protocol::PlayerStateSnapshot> player_state;
};

// A refused action: not accepted, the message, no player state.
ActionOutcome rejected(std::string_view message);

// The refusal of a request from a player session that a later sign-in of the character took over.
inline constexpr std::string_view kSupersededText = "This game session has been superseded.";

// The stat row of a registered player. Error: "character is missing stat \"<id>\"" (also when the
// player is not registered).
Result<database::PersistedStat*> player_stat(std::unordered_map<Uuid, ActivePlayer>& players, const Uuid& player_id,
                                             std::string_view stat_id);

// Checks a stored character against the content before it enters the world: its stats, inventory
// items (and slots below the capacity) and equipped items (in their own slot) must all exist.
Status validate_character_content(const PersistedCharacter& character, const game_content::GameContent& content);

// The newest state of the world as every session sees it.
struct WorldSnapshot {
  std::vector<protocol::ConnectedPlayerSnapshot> connected_players;  // by display name, then player id
  std::vector<protocol::EntitySnapshot> entities;                    // by entity id
  std::uint64_t server_tick = 0;
  std::uint64_t day_night_cycle_tick = 0;
  // One more than the previous published snapshot's whenever the list of connected players
  // differs from that snapshot's, else the same: a session compares the lists only when it moved.
  std::uint64_t connected_players_version = 0;
  // The entities by tile, built once for every published snapshot; none in snapshots made by hand.
  std::shared_ptr<const SnapshotIndex> index;
  // Published between two ticks (a join, a leave, an action): it wakes no session by itself, and a
  // session that has sent this tick's datagram already leaves the change to the next tick's. When no
  // tick follows in time, the same world is published again without this mark.
  bool interim = false;
  // The ConnectedPlayers control frame (length and encoded message) of the list, encoded once for
  // every session (and shared by the snapshots of one version); none in snapshots made by hand.
  std::shared_ptr<const std::vector<std::uint8_t>> connected_players_frame;
};

// The day/night offset that makes (tick + offset) mod 48000 the requested time of day; the
// refusal text when the seconds are not finite or outside 0 to 2400.
tl::expected<std::uint64_t, std::string> day_night_cycle_offset_ticks(std::uint64_t current_tick, double seconds);

class WorldState {
 public:
  std::unordered_map<Uuid, ActivePlayer> players;
  std::unordered_map<Uuid, PersistedNpc> npcs;
  std::unordered_map<Uuid, PersistedWorldObject> world_objects;
  std::unordered_map<Uuid, PersistedGroundDrop> ground_drops;
  std::uint64_t tick = 0;
  std::uint64_t day_night_offset_ticks = 0;

  // The world of the stored rows (no players), each row checked against the content and the
  // zone; the first row that does not fit is the error.
  static Result<WorldState> from_persisted(database::PersistedWorld rows, const zone::ZoneDefinition& zone,
                                           const game_content::GameContent& content);

  // What the player learns by looking at an entity: itself, another player, or the content's
  // examine text of an NPC, world object or ground drop. Changes nothing.
  ActionOutcome examine(const game_content::GameContent& content, const Uuid& player_id, const Uuid& entity_id) const;

  // The movement of a MoveTo on the locked zone: the player's path becomes the way from its tile to
  // `destination` (empty when it stands there) and its step count starts again; false, changing
  // nothing, when the player or its session is not registered or no way exists.
  // The player in the world under this player session; null when the player is not registered or
  // a later sign-in took it over.
  ActivePlayer* session_player(const Uuid& player_id, const Uuid& session_id);
  const ActivePlayer* session_player(const Uuid& player_id, const Uuid& session_id) const;

  bool route_player(const zone::WalkabilityCache& walk, const Uuid& player_id, const Uuid& session_id,
                    TilePosition destination);

  // A chat line from a player in the world, or the refusal text for the speaker.
  tl::expected<ChatBroadcast, std::string> chat_line(const Uuid& speaker, std::string_view text) const;

  // Zone-edit support: whether every player's shifted tile exists and is walkable in the edited
  // zone; whether every entity's shifted tile lies inside the new bounds; and the shift itself
  // (players' paths shift too, or are dropped when any shifted tile is not walkable).
  bool players_fit_resize(const zone::ZoneDefinition& edited, ContentShift shift) const;
  bool entities_fit_resize(ContentShift shift, std::uint32_t width, std::uint32_t height) const;
  void apply_resize_shift(const zone::ZoneDefinition& resized, ContentShift shift);

  // One tick: the counter moves on and every walking player counts toward its next step, taking
  // it every TICKS_PER_STEP ticks when the zone allows the step (else the path is dropped).
  void advance_tick(const VersionedZone& zone);

  // The time of day in effect, in seconds: the day/night tick of the next snapshot over 20.
  double day_night_seconds() const;

  // The world as sessions see it; display names come from the content.
  WorldSnapshot snapshot(const game_content::GameContent& content) const;
  // The positions of the players who stepped in the last tick (the list is cleared first).
  void moved_positions(std::vector<database::PositionUpdate>& out) const;
};

}  // namespace kestrove::server::simulation
