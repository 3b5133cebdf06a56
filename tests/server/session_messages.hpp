#pragma once
// Reading what a session sends a bot: any next message, the next one that answers a request (the
// connected-players list and player sheets come whenever they change), and whole zone transfers.

#include <optional>
#include <utility>

#include "net/protocol/zone_snapshot.hpp"
#include "server/session_fixture.hpp"

namespace kestrove::test {

// The next message, whatever it is.
inline runtime::Task<std::optional<ServerControlMessage>> next_message(bots::BotConnection& bot,
                                                                       runtime::Duration timeout = kWaitDeadline) {
  auto item = co_await bot.next_item(timeout);
  if (!item || item->index() != 0) co_return std::nullopt;
  co_return std::get<0>(std::move(*item));
}

// The next message other than ConnectedPlayers and PlayerState.
inline runtime::Task<std::optional<ServerControlMessage>> next_answer(bots::BotConnection& bot,
                                                                      runtime::Duration timeout = kWaitDeadline) {
  for (;;) {
    auto m = co_await next_message(bot, timeout);
    if (!m || (!std::holds_alternative<ServerControlMessage::ConnectedPlayers>(*m) &&
               !std::holds_alternative<ServerControlMessage::PlayerState>(*m))) {
      co_return m;
    }
  }
}

// The chunks of one zone transfer, assembled (revision and zone); none when the next chunk
// messages do not make one.
inline runtime::Task<std::optional<std::pair<std::uint64_t, zone::ZoneDefinition>>> read_zone(bots::BotConnection& bot) {
  protocol::ZoneSnapshotAssembly assembly;
  for (;;) {
    auto chunk = co_await bot.expect<ServerControlMessage::ZoneSnapshotChunk>();
    if (!chunk) co_return std::nullopt;
    auto pushed = assembly.push(chunk->revision, chunk->chunk_index, chunk->chunk_count, chunk->payload);
    if (!pushed) co_return std::nullopt;
    if (*pushed) co_return std::move(*pushed);
  }
}

}  // namespace kestrove::test
