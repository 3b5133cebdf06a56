// What game administrators change in the running zone: edits (each one revision, broadcast to
// every session), saves of the zone to its file, and the time of day.

#include "core/log.hpp"
#include "server/log_targets.hpp"
#include "server/simulation/world_simulation.hpp"
#include "world/building/house_budget.hpp"

namespace kestrove::server::simulation {

namespace {

constexpr std::string_view kEditAdminText = "Game admin privileges are required to edit the scene.";
constexpr std::string_view kEditStaleText = "The scene changed elsewhere; synchronized the latest scene.";
constexpr std::string_view kEditRejectedPrefix = "Scene edit rejected: ";
constexpr std::string_view kEditNoChangeText = "Scene already has the requested value.";
constexpr std::string_view kEditPlayersText = "The edit would leave a connected player outside walkable ground.";
constexpr std::string_view kEditEntitiesText = "The edit would remove a world entity from the scene.";
constexpr std::string_view kEditHousesText = "The edit would give the scene more houses than game clients can draw.";
constexpr std::string_view kEditExhaustedText = "The scene revision counter is exhausted.";
constexpr std::string_view kEditAppliedText = "Scene edit applied.";

constexpr std::string_view kDayNightInactiveText = "The player session is no longer active.";
constexpr std::string_view kDayNightUpdatedText = "Day/night cycle position updated for all players.";

}  // namespace

runtime::Task<ZoneEditReply> WorldSimulation::apply_zone_edit_for_session(Uuid player_id, Uuid session_id,
                                                                          bool is_game_admin, std::uint64_t request_id,
                                                                          std::uint64_t base_revision,
                                                                          zone::ZoneEdit edit) const {
  co_return co_await apply_zone_edit_inner(player_id, session_id, is_game_admin, request_id, base_revision,
                                           std::move(edit));
}

runtime::Task<ZoneEditReply> WorldSimulation::apply_zone_edit_inner(Uuid editor_id, Uuid expected_session,
                                                                    bool is_game_admin, std::uint64_t request_id,
                                                                    std::uint64_t base_revision,
                                                                    zone::ZoneEdit edit) const {
  WorldSimulationInner& in = *inner_;
  auto zone = co_await in.zone.write();
  const std::uint64_t revision = zone->revision();
  auto refused = [&](std::string message) { return ZoneEditReply{false, revision, std::move(message)}; };
  if (!is_game_admin) co_return refused(std::string(kEditAdminText));
  if (base_revision != revision) co_return refused(std::string(kEditStaleText));

  // Tried on a copy: a refused edit never needs undoing.
  zone::ZoneDefinition edited = zone->definition().clone();
  auto outcome = edited.apply_edit(edit, zone->validation_cache());
  if (!outcome) co_return refused(std::string(kEditRejectedPrefix) + outcome.error().chain());
  if (!outcome->changed) co_return ZoneEditReply{true, revision, std::string(kEditNoChangeText)};
  // The houses the clients would have to build; the zone on the server only ever holds what they can.
  if (auto weighed = building::check_house_budget(edited.id, edited.buildings); !weighed) {
    log::info(kTarget, "refused a zone edit past the house budget",
              {{"request_id", request_id}, {"error", weighed.error().chain()}});
    co_return refused(std::string(kEditHousesText));
  }

  auto world = co_await in.world.lock();
  if (!world->session_player(editor_id, expected_session)) co_return refused(std::string(kSupersededText));
  const ContentShift shift = outcome->content_shift;
  if (!world->players_fit_resize(edited, shift)) co_return refused(std::string(kEditPlayersText));
  const auto width = static_cast<std::uint32_t>(edited.tiles.empty() ? 0 : edited.tiles.front().size());
  const auto height = static_cast<std::uint32_t>(edited.tiles.size());
  if (!world->entities_fit_resize(shift, width, height)) co_return refused(std::string(kEditEntitiesText));
  if (revision == std::numeric_limits<std::uint64_t>::max()) co_return refused(std::string(kEditExhaustedText));

  const bool resize = std::holds_alternative<zone::ZoneEdit::Resize>(edit);
  if (resize) {
    // The stored positions move first, in order after every position already queued; the world
    // and the zone follow only once they are stored.
    auto [ack_tx, ack_rx] = runtime::oneshot_channel<PositionWriteResult>();
    PositionWriteBatch batch{ShiftZone{edited.clone(), shift}, std::move(ack_tx)};
    auto queued = co_await in.position_writes.send(std::move(batch));
    if (!queued) {
      co_return refused(std::string(kEditRejectedPrefix) + "could not queue saved entity position shift: channel closed");
    }
    std::optional<PositionWriteResult> answer = co_await ack_rx.recv();
    if (!answer || !*answer) {
      const std::string why = answer ? answer->error() : std::string("channel closed");
      co_return refused(std::string(kEditRejectedPrefix) + "could not shift saved entity positions: " + why);
    }
    world->apply_resize_shift(edited, shift);
  }

  const std::uint64_t next = zone->install_next(std::move(edited));
  // Sent under the zone write lock: a session subscribing under the read lock sees the edit either
  // in its zone copy or from its receiver. Without sessions the send finds nobody, which is fine.
  (void)in.zone_edits.send(ZoneEditBroadcast{request_id, editor_id, next, std::move(edit)});
  if (resize) publish_snapshot(*world);
  world.unlock();
  zone.unlock();
  co_return ZoneEditReply{true, next, std::string(kEditAppliedText)};
}

runtime::Task<Status> WorldSimulation::save_zone_inner(Uuid player_id, Uuid session_id, bool is_game_admin,
                                                       std::uint64_t base_revision) const {
  WorldSimulationInner& in = *inner_;
  auto zone = co_await in.zone.read();
  if (!is_game_admin) co_return fail("game admin privileges are required to save the scene");
  if (base_revision != zone->revision()) co_return fail("the scene changed elsewhere; reload it before saving");
  auto world = co_await in.world.lock();
  if (!world->session_player(player_id, session_id)) co_return fail("this game session has been superseded");
  const zone::ZoneDefinition& definition = zone->definition();
  // Checked before anything is stored: a recovery row must never hold a zone the next start
  // would refuse.
  KS_CO_CHECK(definition.validate());

  // A recovery row after a resize stands in for the file at the next start. It is brought up to
  // the zone being saved first and removed only after the file holds that zone, so a failure at
  // any step leaves the next start the newest zone that was saved: the row's, or the file's.
  auto had_row = co_await in.database.replace_zone_resize_recovery(definition);
  if (!had_row) co_return fail(std::move(had_row.error()));
  Status written = in.zone_file ? zone::save_to_path(definition, *in.zone_file) : definition.save();
  if (!written) co_return written;
  if (*had_row) {
    Status cleared = co_await in.database.clear_zone_resize_recovery(definition.id);
    if (!cleared) {
      // The row holds the file's zone: the next start runs what was saved either way.
      log::warn(kTarget, "could not clear recovered zone definition after saving",
                {{"zone_id", definition.id}, {"error", cleared.error().chain()}});
      co_return cleared;
    }
  }
  world.unlock();
  zone.unlock();
  co_return ok();
}

runtime::Task<DayNightReply> WorldSimulation::set_day_night_cycle_position_for_session(Uuid player_id,
                                                                                       Uuid session_id,
                                                                                       double position_seconds) const {
  auto world = co_await inner_->world.lock();
  if (!world->session_player(player_id, session_id)) {
    co_return DayNightReply{false, world->day_night_seconds(), std::string(kDayNightInactiveText)};
  }
  auto offset = day_night_cycle_offset_ticks(world->tick, position_seconds);
  if (!offset) co_return DayNightReply{false, world->day_night_seconds(), std::move(offset.error())};
  world->day_night_offset_ticks = *offset;
  // Published under the mutex, like every change of the world: a tick cannot slip an older
  // snapshot in after this one.
  publish_snapshot(*world);
  co_return DayNightReply{true, world->day_night_seconds(), std::string(kDayNightUpdatedText)};
}

}  // namespace kestrove::server::simulation
