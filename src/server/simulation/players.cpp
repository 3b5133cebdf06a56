// Players entering the world (ticket sign-in and registration) and leaving it.

#include "core/log.hpp"
#include "server/simulation/world_simulation.hpp"

namespace kestrove::server::simulation {

namespace {

constexpr std::string_view kInvalidTicket = "game login ticket is invalid, expired, or already used";

}  // namespace

runtime::Task<std::pair<ZoneAtRevision, runtime::BroadcastReceiver<ZoneEditBroadcast>>>
WorldSimulation::zone_snapshot_and_subscribe() const {
  // Edits are broadcast under the zone write lock, so under the read lock no edit can fall between
  // the copy and the subscription.
  auto zone = co_await inner_->zone.read();
  auto edits = inner_->zone_edits.subscribe();
  co_return std::pair(zone->copy(), std::move(edits));
}

runtime::Task<Result<JoinedPlayer>> WorldSimulation::connect_authenticated(protocol::GameTicket ticket) const {
  WorldSimulationInner& in = *inner_;
  // Every statement below, up to the player's registration, runs in this sign-in's turn.
  const std::optional<SignInTurns::Turn> turn = co_await in.sign_in_turns.take_until(runtime::Clock::now() + in.sign_in_turn_wait);
  if (!turn) {
    co_return failf("server too busy: no sign-in turn within {} s",
                    std::chrono::duration_cast<std::chrono::seconds>(in.sign_in_turn_wait).count());
  }
  auto account = co_await database::AuthStore::consume_game_ticket(in.database.pool(), ticket.text());
  if (!account) co_return fail(std::move(account.error()));
  if (!*account) co_return fail(std::string(kInvalidTicket));
  const AccountSession session = **account;

  auto admin = co_await in.database.account_is_game_admin(session.account_id);
  if (!admin) co_return fail(std::move(admin.error()));

  zone::ZoneDefinition zone;
  std::uint64_t revision = 0;
  {
    auto guard = co_await in.zone.read();
    zone = guard->definition().clone();
    revision = guard->revision();
  }
  auto player_id = co_await in.database.load_or_create_default_character(zone, *in.content, session.account_id);
  if (!player_id) co_return fail(std::move(player_id.error()));
  auto character = co_await in.database.load_character(*player_id);
  if (!character) co_return fail(std::move(character.error()));
  std::optional<AccountSession> joined_account = session;
  // The character was read after this revision: an edit since (a resize shifts stored tiles) is
  // noticed under the zone lock.
  co_return co_await connect_character(std::move(joined_account), std::move(*character), *admin, revision);
}

runtime::Task<Result<JoinedPlayer>> WorldSimulation::connect_character(std::optional<AccountSession> account,
                                                                       PersistedCharacter character,
                                                                       bool is_game_admin,
                                                                       std::optional<std::uint64_t> read_at_revision) const {
  WorldSimulationInner& in = *inner_;
  KS_CO_CHECK(validate_character_content(character, *in.content));

  // Held until the player is registered: no edit can make its tile unwalkable meanwhile.
  auto zone = co_await in.zone.read();
  const zone::ZoneDefinition& running = zone->definition();
  if (read_at_revision && *read_at_revision != zone->revision()) {
    // The zone changed since the character was read: a resize towards West or South has shifted
    // its stored tile meanwhile. Read under the lock, the row is in this revision's coordinates.
    KS_CO_CHECK(co_await in.database.reload_character_position(character));
  }
  if (character.zone_id != running.id ||
      !zone->walkability().is_walkable(TilePosition{character.tile_x, character.tile_y})) {
    character.zone_id = running.id;
    character.tile_x = running.spawn.tile_x;
    character.tile_y = running.spawn.tile_y;
    const std::vector<PositionUpdate> moved{
        PositionUpdate{character.player_id, character.zone_id, character.tile_x, character.tile_y}};
    auto saved = co_await in.database.save_player_positions(moved);
    if (!saved) co_return fail(std::move(saved.error()));
  }

  auto snapshots = subscribe_snapshots();
  auto world = co_await in.world.lock();
  if (auto it = world->players.find(character.player_id); it != world->players.end()) {
    const bool same_account = account && it->second.account_id && *it->second.account_id == account->account_id;
    if (!same_account) co_return fail("this character is already connected");
    // A takeover: the live character wins over the stored rows; its walk is dropped.
    character = std::move(it->second.character);
    world->players.erase(it);
  }
  ActivePlayer player;
  player.character = character;
  player.session_id = random_uuid_v4();
  player.account_id = account ? std::optional<Uuid>(account->account_id) : std::nullopt;
  const Uuid session_id = player.session_id;
  const Uuid player_id = character.player_id;
  world->players.emplace(player_id, std::move(player));
  publish_snapshot(*world);
  world.unlock();
  zone.unlock();
  co_return JoinedPlayer{player_id, account, std::move(character), std::move(snapshots), session_id, is_game_admin};
}

runtime::Task<Status> WorldSimulation::disconnect_player(Uuid player_id, std::optional<Uuid> expected_session) const {
  WorldSimulationInner& in = *inner_;
  auto [ack_tx, ack_rx] = runtime::oneshot_channel<PositionWriteResult>();
  {
    auto world = co_await in.world.lock();
    auto it = world->players.find(player_id);
    if (it == world->players.end()) co_return ok();
    if (expected_session && *expected_session != it->second.session_id) co_return ok();  // a newer connection owns it
    const PersistedCharacter& c = it->second.character;
    PositionUpdate last{player_id, c.zone_id, c.tile_x, c.tile_y};
    world->players.erase(it);
    PositionWriteBatch batch{SavePositions{{std::move(last)}}, std::move(ack_tx)};
    // Waits for room with the mutex held, as the tick does: the write stays in order with the
    // tick's batches.
    auto queued = co_await in.position_writes.send(std::move(batch));
    if (!queued) co_return fail(Error("channel closed").context("queue final player position on disconnect"));
    // Every other session stops showing the player with its next datagram.
    publish_snapshot(*world);
  }
  std::optional<PositionWriteResult> answer = co_await ack_rx.recv();
  if (!answer) co_return fail(Error("channel closed").context("wait for final player position persistence"));
  if (!*answer) co_return fail(answer->error());
  co_return ok();
}

runtime::Task<bool> WorldSimulation::player_session_is_current(Uuid player_id, Uuid session_id) const {
  auto world = co_await inner_->world.lock();
  co_return world->session_player(player_id, session_id) != nullptr;
}

runtime::Task<Result<AccountSessionCheck>> WorldSimulation::account_session_is_current(AccountSession session) const {
  co_return co_await inner_->account_checks->check(session);
}

}  // namespace kestrove::server::simulation
