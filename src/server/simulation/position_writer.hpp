#pragma once
// The position writer: every position write of the running world goes through one bounded queue
// to one task, which applies the batches to the database one at a time, in queue order. The tick
// never waits for a statement, only for room in the queue.
//
// Producers: the tick (positions of the players who stepped; no answer), a player's leave (its
// final position; waits for the answer) and a zone resize (shift every saved tile of the zone and
// keep the resized zone for recovery; waits for the answer). Because batches are applied in order,
// positions queued before a resize are stored in the old coordinates before the shift moves them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task.hpp"
#include "server/database/game_database.hpp"
#include "server/simulation/world_state.hpp"

namespace kestrove::server::simulation {

using database::PositionUpdate;

// Batches the queue holds before producers wait for room.
inline constexpr std::size_t kPositionWriteQueueCapacity = 128;
// Retries of a failed position save; the k-th waits k steps first (100, 200 and 300 ms).
inline constexpr int POSITION_SAVE_RETRIES = 3;
inline constexpr std::chrono::milliseconds kPositionRetryStep{100};

// Store these positions (retried on failure).
struct SavePositions {
  std::vector<PositionUpdate> updates;
};
// Check and shift every saved tile of the zone by the content shift, and keep the resized zone as
// its recovery definition (never retried).
struct ShiftZone {
  zone::ZoneDefinition zone;
  ContentShift content_shift{0, 0};
};
using PositionWriteOperation = std::variant<SavePositions, ShiftZone>;

// Success, or the failure's outermost message ("persist player movement").
using PositionWriteResult = tl::expected<void, std::string>;

struct PositionWriteBatch {
  PositionWriteOperation operation;
  // Answered once the operation has finished, finally failed included; absent for the tick's.
  std::optional<runtime::OneshotSender<PositionWriteResult>> ack;
};

using PositionWriteSender = runtime::BoundedSender<PositionWriteBatch>;
using PositionWriteReceiver = runtime::Receiver<PositionWriteBatch>;

// The writer task: runs until the queue is closed and empty. `retry_step` is the unit of the
// retry waits (tests shorten it).
runtime::Task<void> persist_player_positions(database::GameDatabase database, PositionWriteReceiver batches,
                                             runtime::Duration retry_step = kPositionRetryStep);

}  // namespace kestrove::server::simulation
