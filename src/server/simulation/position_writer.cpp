/*
 * Takes one batch at a time from the queue, runs it against the database and answers its ack, if
 * it has one, before receiving the next. Because a batch's retries finish inside its own turn,
 * later batches wait behind it and keep their order. A failed batch is logged and the loop goes
 * on.
 */
#include "server/simulation/position_writer.hpp"

#include "core/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/log_targets.hpp"

namespace kestrove::server::simulation {

namespace {

runtime::Task<Status> run_operation(const database::GameDatabase& database, const PositionWriteOperation& op) {
  if (const auto* save = std::get_if<SavePositions>(&op)) co_return co_await database.save_player_positions(save->updates);
  // Throws if the variant ever gains a third alternative that is not handled above.
  const auto& shift = std::get<ShiftZone>(op);
  co_return co_await database.shift_zone_tile_positions(shift.zone, shift.content_shift);
}

}  // namespace

runtime::Task<void> persist_player_positions(database::GameDatabase database, PositionWriteReceiver batches,
                                             runtime::Duration retry_step) {
  for (;;) {
    std::optional<PositionWriteBatch> batch = co_await batches.recv();
    if (!batch) co_return;  // closed and drained
    // True when the operation may be retried, not when it has been.
    const bool retried = std::holds_alternative<SavePositions>(batch->operation);
    int attempt = 0;
    PositionWriteResult result;
    for (;;) {
      Status done = co_await run_operation(database, batch->operation);
      if (done) break;
      // With three retries a save runs at most four times before its failure becomes the result.
      if (retried && attempt < POSITION_SAVE_RETRIES) {
        ++attempt;
        log::warn(kTarget, "retrying world-position persistence operation",
                  {{"error", done.error().chain()}, {"attempt", attempt}});
        co_await runtime::sleep_for(attempt * retry_step);
        continue;
      }
      log::warn(kTarget, "could not persist world-position operation", {{"error", done.error().chain()}});
      // The log gets the whole error chain, the producer only this text.
      result = tl::unexpected(done.error().display());
      break;
    }
    if (batch->ack) (void)batch->ack->send(std::move(result));  // a producer that went away is not told
  }
}

}  // namespace kestrove::server::simulation
