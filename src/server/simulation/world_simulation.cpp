#include "server/simulation/world_simulation.hpp"

#include "core/log.hpp"
#include "net/protocol/control_stream.hpp"
#include "server/log_targets.hpp"

namespace kestrove::server::simulation {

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

  WorldSnapshot first = world->snapshot(*content);
  first.index = std::make_shared<const SnapshotIndex>(SnapshotIndex::build(first.entities));
  first.connected_players_frame = connected_players_frame(first.connected_players);
  auto [snapshot_tx, first_snapshot_rx] =
      runtime::watch_channel<SharedWorldSnapshot>(std::make_shared<const WorldSnapshot>(std::move(first)));
  auto [edits_tx, first_edits_rx] = runtime::broadcast_channel<ZoneEditBroadcast>(kZoneEditBroadcastCapacity);
  auto [chat_tx, first_chat_rx] = runtime::broadcast_channel<SharedChatLine>(kChatBroadcastCapacity);
  auto [writes_tx, writes_rx] = runtime::bounded_channel<PositionWriteBatch>(kPositionWriteQueueCapacity);
  auto [interim_tx, interim_rx] = runtime::unbounded_channel<std::monostate>();
  // Sessions subscribe receivers of their own; the first ones are not needed.
  { auto drop = std::move(first_snapshot_rx); }
  { auto drop = std::move(first_edits_rx); }
  { auto drop = std::move(first_chat_rx); }

  auto inner = std::make_shared<WorldSimulationInner>(std::move(*world), zone->clone(), database, std::move(content),
                                                      std::move(snapshot_tx), std::move(edits_tx), std::move(chat_tx),
                                                      std::move(writes_tx));
  inner->zone_file = std::move(options.zone_file);
  inner->sign_in_turn_wait = options.sign_in_turn_wait;
  inner->interim_published = std::move(interim_tx);
  rt.spawn(persist_player_positions(database, std::move(writes_rx), options.retry_step));
  rt.spawn(run_tick_loop(inner, options.tick_interval, std::move(options.on_tick)));
  rt.spawn(deliver_interim_snapshots(inner, std::move(interim_rx)));
  co_return WorldSimulation(std::move(inner));
}

std::shared_ptr<const codec::Bytes> connected_players_frame(const std::vector<protocol::ConnectedPlayerSnapshot>& players) {
  auto encode = [&](std::size_t n) {
    const protocol::ServerControlMessage message = protocol::ServerControlMessage::ConnectedPlayers{
        std::vector<protocol::ConnectedPlayerSnapshot>(players.begin(), players.begin() + static_cast<std::ptrdiff_t>(n))};
    return protocol::encode_control_body(message);
  };
  auto body = encode(players.size());
  if (!body) {
    // More players than one message can list (some 2,300 with short names): the list is cut to
    // the longest beginning that fits, rather than fail every session that writes it.
    std::size_t fits = 0, over = players.size();
    while (over - fits > 1) {
      const std::size_t mid = fits + (over - fits) / 2;
      if (encode(mid)) fits = mid;
      else over = mid;
    }
    body = encode(fits);
    if (!body) return nullptr;
  }
  auto frame = std::make_shared<codec::Bytes>();
  const protocol::ControlFrameHeader header = protocol::control_frame_header(body->size());
  frame->reserve(header.size() + body->size());
  frame->insert(frame->end(), header.begin(), header.end());
  frame->insert(frame->end(), body->begin(), body->end());
  return frame;
}

SharedWorldSnapshot WorldSimulation::next_snapshot(const WorldSimulationInner& inner, WorldSnapshot next) {
  // Only the publishers (the tick and the world's changes, all under the world mutex) replace the
  // value, so the current one is the previous published snapshot.
  const SharedWorldSnapshot previous = inner.snapshots.get();
  const bool same_players = previous->connected_players == next.connected_players;
  next.connected_players_version =
      same_players ? previous->connected_players_version : previous->connected_players_version + 1;
  // Once here for every session: each finds its player's neighbourhood by tile, and writes the
  // list of players as it is.
  next.index = std::make_shared<const SnapshotIndex>(SnapshotIndex::build(next.entities));
  next.connected_players_frame =
      same_players && previous->connected_players_frame ? previous->connected_players_frame
                                                          : connected_players_frame(next.connected_players);
  return std::make_shared<const WorldSnapshot>(std::move(next));
}

void WorldSimulation::publish_snapshot(const WorldState& world) const {
  WorldSnapshot next = world.snapshot(*inner_->content);
  next.interim = true;
  // A crowd signing in publishes at every join: waking every session each time would cost each
  // session a wake-up per join.
  inner_->snapshots.send_replace_quietly(next_snapshot(*inner_, std::move(next)));
  if (!inner_->interim_pending) {
    inner_->interim_pending = true;
    (void)inner_->interim_published.send(std::monostate{});
  }
}

runtime::Task<void> WorldSimulation::deliver_interim_snapshots(std::shared_ptr<WorldSimulationInner> inner,
                                                               runtime::Receiver<std::monostate> published) {
  while (co_await published.recv()) {
    co_await runtime::sleep_for(kInterimDelivery);
    inner->interim_pending = false;
    // A tick since has woken everyone with a newer world; else the interim world goes by itself.
    const SharedWorldSnapshot current = inner->snapshots.get();
    if (!current->interim) continue;
    auto again = std::make_shared<WorldSnapshot>(*current);
    again->interim = false;
    inner->snapshots.send_replace(std::move(again));
  }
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
