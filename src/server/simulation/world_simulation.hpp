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

#include <memory>

#include "core/error.hpp"
#include "game_content/game_content.hpp"
#include "platform/runtime/broadcast.hpp"
#include "platform/runtime/lock.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/watch.hpp"
#include "server/database/game_database.hpp"
#include "server/simulation/position_writer.hpp"
#include "server/simulation/versioned_zone.hpp"
#include "server/simulation/world_state.hpp"
#include "zone/zone_edit.hpp"

namespace kestrove::server::simulation {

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

// Immutable after creation: all change happens inside the locks and channels it holds.
struct WorldSimulationInner {
  runtime::Mutex<WorldState> world;
  runtime::RwLock<VersionedZone> zone;
  database::GameDatabase database;
  std::shared_ptr<const game_content::GameContent> content;
  runtime::WatchSender<SharedWorldSnapshot> snapshots;
  runtime::BroadcastSender<ZoneEditBroadcast> zone_edits;
  runtime::BroadcastSender<ChatBroadcast> chat;
  PositionWriteSender position_writes;

  WorldSimulationInner(WorldState w, zone::ZoneDefinition z, database::GameDatabase db,
                       std::shared_ptr<const game_content::GameContent> c, runtime::WatchSender<SharedWorldSnapshot> s,
                       runtime::BroadcastSender<ZoneEditBroadcast> e, runtime::BroadcastSender<ChatBroadcast> ch,
                       PositionWriteSender p)
      : world(std::move(w)), zone(std::move(z)), database(std::move(db)), content(std::move(c)),
        snapshots(std::move(s)), zone_edits(std::move(e)), chat(std::move(ch)), position_writes(std::move(p)) {}
};

// What start-up may change for tests: the tick period and the writer's retry step.
struct SimulationOptions {
  runtime::Duration tick_interval = WORLD_TICK_INTERVAL;
  runtime::Duration retry_step = kPositionRetryStep;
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
  // holds the world mutex and passes the guarded world; this takes no lock.
  void publish_snapshot(const WorldState& world) const;
  // A receiver of the world snapshots, for which the current one counts as seen.
  runtime::WatchReceiver<SharedWorldSnapshot> subscribe_snapshots() const { return inner_->snapshots.subscribe(); }
  // A receiver of the chat lines sent from now on.
  runtime::BroadcastReceiver<ChatBroadcast> subscribe_chat() const { return inner_->chat.subscribe(); }
  // A copy of the zone and its revision, taken under the zone read lock.
  runtime::Task<ZoneAtRevision> zone_snapshot() const;

  // The tick task: advances the world every `interval` (missed ticks skipped) and never returns.
  static runtime::Task<void> run_tick_loop(std::shared_ptr<WorldSimulationInner> inner, runtime::Duration interval);

 private:
  explicit WorldSimulation(std::shared_ptr<WorldSimulationInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<WorldSimulationInner> inner_;
};

}  // namespace kestrove::server::simulation
