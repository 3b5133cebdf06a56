#pragma once
// The shared handle on the running world that every part of the server works through.
//
//   auto sim = co_await WorldSimulation::start(database, zone, content);   // spawns writer + tick
//   auto copy = sim;                                                     // shares the same world
//   { auto z = co_await sim->inner().zone.read();                        // zone lock first,
//     auto w = co_await sim->inner().world.lock();                       // then the world mutex
//     ... sim->publish_snapshot(*w); }                                   // released world first
//
// Lock order: whoever holds both locks takes the zone lock (read or write) first and the world
// mutex second, and never asks for the zone lock while holding the world mutex. Both locks serve
// waiters in arrival order, so that order is what keeps the tick, the sessions and the zone edits
// free of deadlock. A lock is held across a wait only where the design says so: the tick waits for
// room in the position-write queue while holding both; a full queue therefore holds up everyone
// who waits for those locks until the writer catches up.
//
// Channels: the newest world snapshot (a latest-value cell of shared, immutable snapshots; each
// session subscribes its own receiver), applied zone edits and chat lines (broadcasts of 256
// entries), and the position-write queue (128 batches) to the writer, which owns its receiver.
// The handle and everything it holds belong to the runtime it started on.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "content/game_content/game_content.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/flag.hpp"
#include "platform/runtime/lock.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/watch.hpp"
#include "net/protocol/game_ticket.hpp"
#include "server/database/game_database.hpp"
#include "server/simulation/account_checks.hpp"
#include "server/simulation/position_writer.hpp"
#include "server/simulation/sign_in_turns.hpp"
#include "server/simulation/versioned_zone.hpp"
#include "server/simulation/world_state.hpp"
#include "world/zone/zone_edit.hpp"

namespace kestrove::server::simulation {

// How long an interim snapshot (published between ticks) waits for a tick before it wakes the
// sessions itself: one tick.
inline constexpr std::chrono::milliseconds kInterimDelivery{50};
// Entries each broadcast channel keeps for a session that falls behind.
inline constexpr std::size_t kZoneEditBroadcastCapacity = 256;
inline constexpr std::size_t kChatBroadcastCapacity = 256;

// One applied zone edit on its way to every session (the editor's own included).
struct ZoneEditBroadcast {
  std::uint64_t request_id = 0;
  Uuid editor_id;
  std::uint64_t revision = 0;  // the zone revision after the edit
  zone::ZoneEdit edit;
};

using SharedWorldSnapshot = std::shared_ptr<const WorldSnapshot>;

// The ConnectedPlayers control frame of a list (its length and encoded message). A list too large
// for one message is cut to the longest beginning that fits.
std::shared_ptr<const codec::Bytes> connected_players_frame(const std::vector<protocol::ConnectedPlayerSnapshot>& players);

// A chat line on its way to every session, with its whole control frame (the length and the
// encoded zone ChatMessage) made once for all of them: a session writes the frame as it is.
struct RelayedChatLine {
  ChatBroadcast line;
  codec::Bytes frame;
};
using SharedChatLine = std::shared_ptr<const RelayedChatLine>;

// Sign-ins in their database work at once for each pooled connection: two keep a connection busy
// while the other's answer is being read, and none of a sign-in's statements waits for more than
// a few others.
inline constexpr std::size_t kSignInsPerPoolConnection = 2;
// How long a sign-in may wait for its turn before it is refused as the server being too busy. A
// client that gives up waits about a minute for its Welcome (the load bots 60 s; the game's own
// client as long as the connection lives), and once its turn comes a sign-in needs a few seconds
// at most even on a saturated server: with 40 s the refusal comes before the client gives up,
// never silence, and the ticket stays unused for the next try.
inline constexpr std::chrono::seconds kSignInTurnWait{40};

// Immutable after creation but for the fields at the end (the stop's, the interim snapshot's, the
// sign-in turns): all other change happens inside the locks and channels it holds.
struct WorldSimulationInner {
  runtime::Mutex<WorldState> world;
  runtime::RwLock<VersionedZone> zone;
  database::GameDatabase database;
  std::shared_ptr<const game_content::GameContent> content;
  runtime::WatchSender<SharedWorldSnapshot> snapshots;
  runtime::BroadcastSender<ZoneEditBroadcast> zone_edits;
  runtime::BroadcastSender<SharedChatLine> chat;
  PositionWriteSender position_writes;
  // The number of the next admitted connection (Welcome's session_id): 1 for the first after
  // start, one more for each. Unrelated to the player-session UUIDs.
  std::atomic<std::uint64_t> next_session_id{1};
  // Where a scene save writes the zone: none for the zone's own file (assets/zones/{id}.json).
  // Set once at start.
  std::optional<std::string> zone_file;
  // Raised when the server stops: every session then closes its connection, and its player
  // leaves the world as on any leave (its position stored).
  runtime::Flag stopping;
  // Connection tasks still running, for the stop to wait for. Runtime thread only.
  std::size_t connection_tasks = 0;
  // An interim snapshot waits for the next tick's; this tells the task that publishes it by itself
  // when no tick comes in time (one item while one waits). Runtime thread only.
  runtime::UnboundedSender<std::monostate> interim_published;
  bool interim_pending = false;
  // Sign-ins doing their database work at once, at most: kSignInsPerPoolConnection for each of
  // the pool's connections.
  SignInTurns sign_in_turns;
  // How long a sign-in waits for its turn at most (kSignInTurnWait unless a test says otherwise).
  runtime::Duration sign_in_turn_wait = kSignInTurnWait;
  // Every signed-in session's periodic account check goes through these, many per statement.
  std::shared_ptr<AccountChecks> account_checks;

  WorldSimulationInner(WorldState w, zone::ZoneDefinition z, database::GameDatabase db,
                       std::shared_ptr<const game_content::GameContent> c, runtime::WatchSender<SharedWorldSnapshot> s,
                       runtime::BroadcastSender<ZoneEditBroadcast> e, runtime::BroadcastSender<SharedChatLine> ch,
                       PositionWriteSender p)
      : world(std::move(w)), zone(std::move(z)), database(std::move(db)), content(std::move(c)),
        snapshots(std::move(s)), zone_edits(std::move(e)), chat(std::move(ch)), position_writes(std::move(p)),
        sign_in_turns(kSignInsPerPoolConnection * database.pool().settings().max_connections),
        account_checks(std::make_shared<AccountChecks>(database)) {}
};

// What start-up may change for tests: the tick period and the writer's retry step, and an
// observer of every tick's duration (load runs).
struct SimulationOptions {
  runtime::Duration tick_interval = WORLD_TICK_INTERVAL;
  runtime::Duration retry_step = kPositionRetryStep;
  // Called on the runtime's thread after each tick with the time it took: from its wake-up to its
  // snapshot's publication.
  std::function<void(runtime::Duration)> on_tick = {};
  // Where scene saves write the zone; none for the zone's own file.
  std::optional<std::string> zone_file = {};
  // How long a sign-in waits for its turn before it is refused.
  runtime::Duration sign_in_turn_wait = kSignInTurnWait;
};

// The answer to a zone edit: whether it was accepted, the zone revision it leaves, and the
// sentence for the editor.
struct ZoneEditReply {
  bool accepted = false;
  std::uint64_t revision = 0;
  std::string message;
};

// The answer to a day/night change: accepted or not, the time of day in effect afterwards in
// seconds (the day/night tick over 20), and the sentence for the administrator.
struct DayNightReply {
  bool accepted = false;
  double position_seconds = 0;
  std::string message;
};

using database::AccountSession;
using database::AccountSessionCheck;

// A player who has just entered the world, with what its session needs from then on.
struct JoinedPlayer {
  Uuid player_id;
  // The ticket's account and the session version read while consuming the ticket; always there
  // after a ticket sign-in.
  std::optional<AccountSession> account;
  // The character as it entered the world: after a move to the spawn tile, and on a takeover the
  // state the world already held.
  PersistedCharacter character;
  // Subscribed before the join published its snapshot: its first change already lists the player.
  runtime::WatchReceiver<SharedWorldSnapshot> snapshots;
  // The registered player session; a later join of the same character replaces it.
  Uuid session_id;
  // The account's administrator right at the join.
  bool is_game_admin = false;
};

class WorldSimulation {
 public:
  // Seeds the zone's static world, loads it, builds the world and its channels, then spawns the
  // position writer and the tick task. Errors are those of the seeding, the loading and
  // WorldState::from_persisted.
  static runtime::Task<Result<WorldSimulation>> start(database::GameDatabase database,
                                                      std::shared_ptr<const zone::ZoneDefinition> zone,
                                                      std::shared_ptr<const game_content::GameContent> content,
                                                      SimulationOptions options = {});

  WorldSimulationInner& inner() const noexcept { return *inner_; }
  const game_content::GameContent& content() const noexcept { return *inner_->content; }

  // Replaces the shared snapshot with one of `world` now, instead of at the next tick. The caller
  // holds the world mutex and passes the guarded world; this takes no lock. The snapshot is an
  // interim one: the sessions take it with the next tick's wake-up, or kInterimDelivery later
  // when no tick has come by then. A receiver that looks sees it at once.
  void publish_snapshot(const WorldState& world) const;
  // A receiver of the world snapshots, for which the current one counts as seen.
  runtime::WatchReceiver<SharedWorldSnapshot> subscribe_snapshots() const { return inner_->snapshots.subscribe(); }
  // A receiver of the chat lines sent from now on.
  runtime::BroadcastReceiver<SharedChatLine> subscribe_chat() const { return inner_->chat.subscribe(); }
  // Sends the line to every session, its frame made here once. A line that cannot be encoded (it
  // cannot happen for a line of at most 200 characters) is dropped with a warning.
  void relay_chat(ChatBroadcast line) const;
  // A copy of the zone and its revision, taken under the zone read lock.
  runtime::Task<ZoneAtRevision> zone_snapshot() const;
  // The zone copy and a zone-edit receiver taken together under the zone read lock: the receiver
  // delivers exactly the edits applied after the copy's revision.
  runtime::Task<std::pair<ZoneAtRevision, runtime::BroadcastReceiver<ZoneEditBroadcast>>> zone_snapshot_and_subscribe()
      const;

  // ---- players entering and leaving ----

  // Signs a player in with a one-time ticket: waits for a sign-in turn, consumes the ticket, reads
  // the administrator right, finds or creates the account's default character, loads it and
  // registers it. A consumed ticket stays consumed whatever fails later. Errors: "game login
  // ticket is invalid, expired, or already used", "server too busy: no sign-in turn within <n> s"
  // (the ticket untouched), or the failed step's own (see GameDatabase and connect_character).
  runtime::Task<Result<JoinedPlayer>> connect_authenticated(protocol::GameTicket ticket) const;

  // Registers a loaded character as a new player session: checked against the content, moved to
  // the spawn tile (and stored there) when its zone or tile is no longer valid, then inserted with
  // a fresh session ID and published in a snapshot. A character already in the world is taken over
  // (its live state kept) when the join is of the same account; otherwise "this character is
  // already connected". On failure the world is unchanged. `read_at_revision` is the zone
  // revision before the character's position was read from the database: when the zone has moved
  // on since, the stored position is read again under the zone lock (a resize shifts it). None
  // takes the character's tile as given.
  runtime::Task<Result<JoinedPlayer>> connect_character(std::optional<AccountSession> account,
                                                        PersistedCharacter character, bool is_game_admin,
                                                        std::optional<std::uint64_t> read_at_revision = std::nullopt) const;

  // Takes the player out of the world and stores its final position through the writer, waiting
  // for the write. Does nothing when the player is not there or, with `expected_session`, when
  // another session owns it now. Errors: "queue final player position on disconnect", "wait for
  // final player position persistence", or the writer's own text.
  runtime::Task<Status> disconnect_player(Uuid player_id, std::optional<Uuid> expected_session) const;

  // Whether this player session is still the registered one (a later join takes it over).
  runtime::Task<bool> player_session_is_current(Uuid player_id, Uuid session_id) const;

  // The periodic account check of a signed-in session (GameDatabase::game_session_is_current's
  // answer), made together with the other sessions' checks that wait (AccountChecks).
  runtime::Task<Result<AccountSessionCheck>> account_session_is_current(AccountSession session) const;

  // The sheet of a registered player (stats, inventory, equipment, with their display names), or
  // none when no sheet is to be reported.
  runtime::Task<Result<std::optional<protocol::PlayerStateSnapshot>>> player_state(Uuid player_id) const;

  // The sheet of a character: its stats, inventory and equipment with the content's display names.
  // Errors: "unknown inventory item \"<id>\"", "unknown equipped item \"<id>\"". Takes no lock.
  static Result<protocol::PlayerStateSnapshot> player_state_from(const game_content::GameContent& content,
                                                                 const PersistedCharacter& character);

  // ---- game actions (actions.cpp, interaction.cpp) ----
  // Each takes the world mutex (movement the zone read lock first) and checks that `session_id`
  // is the player's registered session before it changes anything.

  // A new path to `destination` on the running zone for the player; false (nothing changed) when
  // the tile cannot be reached or the session is not the registered one.
  runtime::Task<bool> move_player_inner(Uuid player_id, Uuid session_id, TilePosition destination) const;
  // What the player learns by looking at the entity (WorldState::examine).
  runtime::Task<ActionOutcome> examine(Uuid player_id, Uuid entity_id) const;
  // Equips the first inventory item that can be worn, as the stored rows chose it; holds the world
  // mutex through the transaction. Errors: the transaction's, or a failed sheet.
  runtime::Task<Result<ActionOutcome>> equip_best_available_inner(Uuid player_id, Uuid session_id) const;
  // Talks to an NPC, opens a world object or picks up a ground drop next to the player; holds the
  // world mutex through the transaction. Errors: "character is missing stat \"<id>\"", "character
  // stat value overflow", the transactions', or a failed sheet.
  runtime::Task<Result<ActionOutcome>> interact_inner(Uuid player_id, Uuid session_id, Uuid entity_id) const;

  // ---- chat (chat_relay.cpp) ----

  // Broadcasts the player's line to every session; the refusal text for the speaker instead when
  // the session is not the registered one or the line is refused.
  runtime::Task<std::optional<std::string>> send_chat_for_session(Uuid player_id, Uuid session_id,
                                                                  std::string text) const;
  // The same once the session check has passed; the caller holds the world mutex.
  std::optional<std::string> send_chat_inner(const WorldState& world, const Uuid& player_id, std::string_view text) const;

  // ---- administration (zone_admin.cpp) ----

  // Applies one zone edit for a signed-in connection, checked in this order: administrator,
  // base revision, the edit itself (on a copy), no change, registered session, players on
  // walkable ground, entities inside the zone, revision counter; a resize first shifts the stored
  // positions through the writer. An applied edit becomes the next revision and is broadcast.
  runtime::Task<ZoneEditReply> apply_zone_edit_for_session(Uuid player_id, Uuid session_id, bool is_game_admin,
                                                           std::uint64_t request_id, std::uint64_t base_revision,
                                                           zone::ZoneEdit edit) const;
  // The same with the locks and the editor given.
  runtime::Task<ZoneEditReply> apply_zone_edit_inner(Uuid editor_id, Uuid expected_session, bool is_game_admin,
                                                     std::uint64_t request_id, std::uint64_t base_revision,
                                                     zone::ZoneEdit edit) const;
  // Writes the running zone to its file. A resize recovery row is brought up to this zone before
  // the file is written and deleted after, so whichever step fails, the next start runs the newest
  // zone saved. Errors: "game admin privileges are required to save the scene", "the scene
  // changed elsewhere; reload it before saving", "this game session has been superseded",
  // "store saved zone definition for recovery", the zone file's, "clear recovered zone
  // definition".
  runtime::Task<Status> save_zone_inner(Uuid player_id, Uuid session_id, bool is_game_admin,
                                        std::uint64_t base_revision) const;
  // Sets the time of day for everyone (0 to 2400 seconds) and publishes it at once.
  runtime::Task<DayNightReply> set_day_night_cycle_position_for_session(Uuid player_id, Uuid session_id,
                                                                        double position_seconds) const;

  // The snapshot to publish after the current one, with its connected-players version set, its
  // index built and the list's frame encoded (or shared with the previous snapshot's).
  static SharedWorldSnapshot next_snapshot(const WorldSimulationInner& inner, WorldSnapshot next);

  // Publishes an interim snapshot again, as a tick's, when no tick has come within
  // kInterimDelivery of it; ends when the simulation's sender goes.
  static runtime::Task<void> deliver_interim_snapshots(std::shared_ptr<WorldSimulationInner> inner,
                                                       runtime::Receiver<std::monostate> published);
  // The tick task: advances the world every `interval` (missed ticks skipped) and never returns.
  static runtime::Task<void> run_tick_loop(std::shared_ptr<WorldSimulationInner> inner, runtime::Duration interval,
                                           std::function<void(runtime::Duration)> on_tick = {});

 private:
  explicit WorldSimulation(std::shared_ptr<WorldSimulationInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<WorldSimulationInner> inner_;
};

}  // namespace kestrove::server::simulation
