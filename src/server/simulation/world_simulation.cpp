#include "server/simulation/world_simulation.hpp"

#include "core/log.hpp"

namespace kestrove::server::simulation {

namespace {
constexpr std::string_view kTarget = "kestrove_online::simulation";
}  // namespace

runtime::Task<Result<WorldSimulation>> WorldSimulation::start(database::GameDatabase database,
                                                              std::shared_ptr<const zone::ZoneDefinition> zone,
                                                              std::shared_ptr<const game_content::GameContent> content,
                                                              SimulationOptions options) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  auto seeded = co_await database.seed_static_world(*zone, *content);
  if (!seeded) co_return fail(std::move(seeded.error()));
  auto rows = co_await database.load_world(zone->id);
  if (!rows) co_return fail(std::move(rows.error()));
  auto world = WorldState::from_persisted(std::move(*rows), *zone, *content);
  if (!world) co_return fail(std::move(world.error()));

  auto [snapshot_tx, first_snapshot_rx] =
      runtime::watch_channel<SharedWorldSnapshot>(std::make_shared<const WorldSnapshot>(world->snapshot(*content)));
  auto [edits_tx, first_edits_rx] = runtime::broadcast_channel<ZoneEditBroadcast>(kZoneEditBroadcastCapacity);
  auto [chat_tx, first_chat_rx] = runtime::broadcast_channel<ChatBroadcast>(kChatBroadcastCapacity);
  auto [writes_tx, writes_rx] = runtime::bounded_channel<PositionWriteBatch>(kPositionWriteQueueCapacity);
  // Sessions subscribe receivers of their own; the first ones are not needed.
  { auto drop = std::move(first_snapshot_rx); }
  { auto drop = std::move(first_edits_rx); }
  { auto drop = std::move(first_chat_rx); }

  auto inner = std::make_shared<WorldSimulationInner>(std::move(*world), zone->clone(), database, std::move(content),
                                                      std::move(snapshot_tx), std::move(edits_tx), std::move(chat_tx),
                                                      std::move(writes_tx));
  inner->zone_file = std::move(options.zone_file);
  rt.spawn(persist_player_positions(database, std::move(writes_rx), options.retry_step));
  rt.spawn(run_tick_loop(inner, options.tick_interval, std::move(options.on_tick)));
  co_return WorldSimulation(std::move(inner));
}

SharedWorldSnapshot WorldSimulation::next_snapshot(const WorldSimulationInner& inner, WorldSnapshot next) {
  // Only the publishers (the tick and the world's changes, all under the world mutex) replace the
  // value, so the current one is the previous published snapshot.
  const SharedWorldSnapshot previous = inner.snapshots.get();
  next.connected_players_version = previous->connected_players == next.connected_players
                                       ? previous->connected_players_version
                                       : previous->connected_players_version + 1;
  return std::make_shared<const WorldSnapshot>(std::move(next));
}

void WorldSimulation::publish_snapshot(const WorldState& world) const {
  inner_->snapshots.send_replace(next_snapshot(*inner_, world.snapshot(*inner_->content)));
}

runtime::Task<ZoneAtRevision> WorldSimulation::zone_snapshot() const {
  auto zone = co_await inner_->zone.read();
  co_return zone->copy();
}

runtime::Task<void> WorldSimulation::run_tick_loop(std::shared_ptr<WorldSimulationInner> inner,
                                                   runtime::Duration interval,
                                                   std::function<void(runtime::Duration)> on_tick) {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  runtime::Interval ticks(rt, interval);
  std::vector<database::PositionUpdate> moved;
  for (;;) {
    co_await ticks.tick();
    const runtime::TimePoint started = runtime::Clock::now();
    SharedWorldSnapshot snapshot;
    {
      auto zone = co_await inner->zone.read();
      auto world = co_await inner->world.lock();
      world->advance_tick(*zone);
      world->moved_positions(moved);
      if (!moved.empty()) {
        // Waits for room while both locks are held: a writer that falls a whole queue behind
        // stalls the world until it catches up.
        PositionWriteBatch batch{SavePositions{moved}, std::nullopt};
        auto sent = co_await inner->position_writes.send(std::move(batch));
        if (!sent) {
          log::warn(kTarget, "could not queue player position persistence",
                    {{"error", "the position writer is gone"}});
        }
      }
      snapshot = next_snapshot(*inner, world->snapshot(*inner->content));
      world.unlock();
    }
    inner->snapshots.send_replace(std::move(snapshot));
    if (on_tick) on_tick(runtime::Clock::now() - started);
  }
}

}  // namespace kestrove::server::simulation
