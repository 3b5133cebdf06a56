/*
 * Answers a client's control-stream requests: game actions, zone edits, scene saves, the day/night
 * position and chat. The request handlers check the session's cells, let the simulation decide,
 * and write one result message carrying the request's id; a refused edit or failed save is
 * followed by a fresh copy of the zone. process_action and chat_send_refusal write nothing and
 * hand their verdict back to the caller. write_chat_lines drains the zone's chat broadcast into
 * one buffer and sends it in a single write, with session.chat_missed carrying the count of unsent
 * lines from one drain to the next.
 */
#include "server/session/requests.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "net/protocol/control_stream.hpp"
#include "net/protocol/quic_control_stream.hpp"
#include "server/log_targets.hpp"
#include "server/session/zone_transfer.hpp"

namespace kestrove::server {

namespace {

using protocol::ServerControlMessage;

constexpr std::string_view kDayNightAdminText = "Game admin privileges are required to change the day/night cycle.";
constexpr std::string_view kSavedText = "Scene saved on the server.";
constexpr std::string_view kChatTooFastText = "You are sending messages too quickly.";
constexpr std::string_view kCurrentStateText = "Current character state.";
constexpr std::string_view kMovedText = "Movement path accepted.";
constexpr std::string_view kUnreachableText = "That tile cannot be reached.";
constexpr std::string_view kSaveFailedPrefix = "Could not save scene: ";

// The zone's revision now (what a fresh zone copy would carry).
runtime::Task<std::uint64_t> current_revision(const simulation::WorldSimulation& simulation) {
  // The lock goes when this coroutine ends, so the number can already be old when a caller puts it
  // in a reply.
  auto zone = co_await simulation.inner().zone.read();
  co_return zone->revision();
}

// The time of day in effect, in seconds: the day/night tick the next snapshot carries, over 20.
runtime::Task<double> current_day_night_seconds(const simulation::WorldSimulation& simulation) {
  auto world = co_await simulation.inner().world.lock();
  co_return world->day_night_seconds();
}

ServerControlMessage system_line(std::string text) {
  return ServerControlMessage::ChatMessage{protocol::ChatChannel::System, std::nullopt, std::string(), std::move(text)};
}

}  // namespace

runtime::Task<Status> SessionContext::write(const protocol::ServerControlMessage& message) {
  co_return co_await protocol::write_control(send_, message);
}

runtime::Task<Status> SessionContext::write_current_zone() {
  // Definition and revision come out of one snapshot. Fetched by two separate awaits, an edit in
  // between could pair an old definition with a newer revision.
  simulation::ZoneAtRevision zone = co_await simulation_.zone_snapshot();
  co_return co_await write_zone_snapshot(send_, zone.definition, zone.revision);
}

// The alternatives are tested in turn and whatever matches none is answered as a state request, so
// a new GameAction needs its own branch above that point. A refused move is still a successful
// Result holding a rejected outcome; the error side is for failures such as a player lookup that
// breaks.
runtime::Task<Result<simulation::ActionOutcome>> process_action(const simulation::WorldSimulation& simulation,
                                                                Uuid player_id, Uuid session_id,
                                                                const protocol::GameAction& action) {
  using protocol::GameAction;
  if (const auto* move = std::get_if<GameAction::MoveTo>(&action)) {
    const bool moved = co_await simulation.move_player_inner(player_id, session_id, move->destination);
    co_return moved ? simulation::ActionOutcome{true, std::string(kMovedText), std::nullopt}
                    : simulation::rejected(kUnreachableText);
  }
  if (const auto* interact = std::get_if<GameAction::Interact>(&action)) {
    co_return co_await simulation.interact_inner(player_id, session_id, interact->entity_id);
  }
  if (const auto* examine = std::get_if<GameAction::Examine>(&action)) {
    co_return co_await simulation.examine(player_id, examine->entity_id);
  }
  if (std::holds_alternative<GameAction::EquipBestAvailable>(action)) {
    co_return co_await simulation.equip_best_available_inner(player_id, session_id);
  }
  // RequestPlayerState.
  auto sheet = co_await simulation.player_state(player_id);
  // Two layers to unwrap: a failed lookup goes up as an error, while a lookup that worked but
  // holds no sheet becomes a rejection.
  if (!sheet) co_return fail(std::move(sheet.error()));
  if (!*sheet) co_return simulation::rejected(kCurrentStateText);
  co_return simulation::ActionOutcome{true, std::string(kCurrentStateText), std::move(*sheet)};
}

runtime::Task<Status> handle_zone_edit_request(SessionContext& session,
                                               const protocol::ClientControlMessage::ZoneEditRequest& request) {
  simulation::ZoneEditReply reply;
  if (session.signed_in()) {
    // Both ids are dereferenced below without a check, so signed_in() has to imply that both are
    // set.
    const SessionCells& cells = session.cells();
    zone::ZoneEdit edit = request.edit;
    reply = co_await session.simulation().apply_zone_edit_for_session(
        *cells.player_id, *cells.session_id, cells.is_game_admin, request.request_id, request.base_revision,
        std::move(edit));
  } else {
    // Even a client that has not signed in is told the current revision, matching the zone copy
    // that follows the refusal.
    const std::uint64_t revision = co_await current_revision(session.simulation());
    reply = simulation::ZoneEditReply{false, revision, std::string(kHelloBeforeEditText)};
  }
  const ServerControlMessage result =
      ServerControlMessage::ZoneEditResult{request.request_id, reply.accepted, reply.revision, std::move(reply.message)};
  Status written = co_await session.write(result);
  if (!written || reply.accepted) co_return written;
  // A refused edit leaves the client's copy out of step: it gets the server's zone again.
  co_return co_await session.write_current_zone();
}

runtime::Task<Status> handle_save_scene_request(SessionContext& session,
                                                const protocol::ClientControlMessage::SaveSceneRequest& request) {
  // Starts as success when signed in, to be overwritten by the save's own result. Otherwise the
  // failure stays and takes the same path as a failed save: prefixed text, current revision, then
  // the zone.
  Status saved = session.signed_in() ? Status() : Status(fail(std::string(kHelloBeforeSaveText)));
  if (session.signed_in()) {
    const SessionCells& cells = session.cells();
    saved = co_await session.simulation().save_zone_inner(*cells.player_id, *cells.session_id, cells.is_game_admin,
                                                          request.base_revision);
  }
  // A save succeeds only on the revision it names, so that is the revision in the file. An edit
  // waiting for the zone lock may already have moved the zone on by the time the reply is built:
  // the zone's revision then would tell the client an unsaved edit was saved. A failed save
  // reports the zone's revision now, which the zone transfer after it brings the client to.
  std::uint64_t revision = request.base_revision;
  // For example, a save on revision 12 succeeds while a waiting edit moves the zone to 13: the
  // reply says 12, and the client still knows that 13 is unsaved.
  if (!saved) revision = co_await current_revision(session.simulation());
  const std::string message =
      saved ? std::string(kSavedText) : std::string(kSaveFailedPrefix) + saved.error().chain();
  const ServerControlMessage result =
      ServerControlMessage::SaveSceneResult{request.request_id, saved.has_value(), revision, message};
  Status written = co_await session.write(result);
  if (!written || saved) co_return written;
  co_return co_await session.write_current_zone();
}

runtime::Task<Status> handle_day_night_position(SessionContext& session,
                                                const protocol::ClientControlMessage::SetDayNightCyclePosition& request) {
  // The refusing branch fills in only the text and the time, so it relies on a fresh DayNightReply
  // counting as not accepted.
  simulation::DayNightReply reply;
  const SessionCells& cells = session.cells();
  // Unlike the edit and save calls, the simulation call below is not given the admin flag, so the
  // flag has to be tested here.
  if (!session.signed_in() || !cells.is_game_admin) {
    // Refused before any lock; the reply still tells the time of day in effect.
    reply.message = session.signed_in() ? std::string(kDayNightAdminText) : std::string(kHelloBeforeDayNightText);
    reply.position_seconds = co_await current_day_night_seconds(session.simulation());
  } else {
    reply = co_await session.simulation().set_day_night_cycle_position_for_session(*cells.player_id, *cells.session_id,
                                                                                   request.position_seconds);
  }
  const ServerControlMessage result = ServerControlMessage::DayNightCyclePositionResult{
      request.request_id, reply.accepted, reply.position_seconds, std::move(reply.message)};
  co_return co_await session.write(result);
}

runtime::Task<std::optional<std::string>> chat_send_refusal(SessionContext& session,
                                                            const protocol::ClientControlMessage::ChatSend& request) {
  const SessionCells& cells = session.cells();
  if (!cells.player_id) {
    // Before Hello the bucket is not consulted.
    co_return std::string(kHelloBeforeChatText);
  }
  if (!session.chat_limiter().allow(chat::ChatRateLimiter::Clock::now())) {
    // Consulted before the other checks: a refused line still costs its token.
    co_return std::string(kChatTooFastText);
  }
  // The player id was tested before the bucket, the session id only here, so a session with the
  // first but not the second has already spent a token.
  if (!cells.session_id) co_return std::string(kHelloBeforeChatText);
  std::string text = request.text;
  co_return co_await session.simulation().send_chat_for_session(*cells.player_id, *cells.session_id, std::move(text));
}

// `first` is a result the caller has already taken from the broadcast, so it is handled before the
// receiver is polled, which keeps the lines in order. With a null `receiver`, just `first` and the
// refusal are dealt with.
runtime::Task<Status> write_chat_lines(SessionContext& session,
                                       runtime::BroadcastReceiver<simulation::SharedChatLine>* receiver,
                                       std::optional<runtime::BroadcastResult<simulation::SharedChatLine>> first,
                                       std::optional<std::string> refusal) {
  // The buffer belongs to the session and is still being read while the write at the end is
  // suspended, so two calls for one session must not overlap.
  codec::Bytes& batch = session.chat_batch;
  batch.clear();
  // Read once: the loop below never suspends, so one answer holds for the whole drain.
  const bool lagging = session.lagging();
  // One control frame of its own, after the lines in the batch.
  auto append_system_line = [&](std::string text) -> Status {
    // The body is encoded first because the header is made from its size. If encoding fails, the
    // batch is left as it was.
    auto body = protocol::encode_control_body(system_line(std::move(text)));
    if (!body) return fail(std::move(body.error()));
    const protocol::ControlFrameHeader header = protocol::control_frame_header(body->size());
    batch.insert(batch.end(), header.begin(), header.end());
    batch.insert(batch.end(), body->begin(), body->end());
    return ok();
  };
  // The missed lines are reported before the first line written after them.
  auto report_missed = [&]() -> Status {
    if (session.chat_missed == 0) return ok();
    // Zeroed as it is read, so the same gap is not reported again by the next line or by the call
    // after the loop.
    const std::uint64_t missed = std::exchange(session.chat_missed, 0);
    return append_system_line(fmt::format("{} chat messages were missed.", missed));
  };
  std::uint64_t unwritten = 0;  // lines of this drain not written because the session lags
  std::optional<runtime::BroadcastResult<simulation::SharedChatLine>> next = std::move(first);
  if (!next && receiver != nullptr) next = receiver->try_recv();
  while (next) {
    // A closed broadcast ends the drain, but lines already in the batch are still written.
    if (std::holds_alternative<runtime::Closed>(*next)) break;
    if (const auto* lost = std::get_if<runtime::Lagged>(&*next)) {
      log::warn(kTarget, "client fell behind on zone chat", {{"peer", session.peer()}, {"skipped", lost->missed}});
      // Without lag on the session, line A, a loss of 3 and line B go out as A, "3 chat messages
      // were missed.", B.
      session.chat_missed += lost->missed;
    } else if (lagging) {
      // A lagging session still takes its lines off the receiver, but they are counted instead of
      // written.
      ++unwritten;
    } else {
      KS_CO_CHECK(report_missed());
      // Refers into the line held by `next`, so the bytes must be copied before `next` is replaced
      // below.
      const codec::Bytes& frame = std::get<simulation::SharedChatLine>(*next)->frame;
      batch.insert(batch.end(), frame.begin(), frame.end());
    }
    next = receiver != nullptr ? receiver->try_recv() : std::nullopt;
  }
  if (unwritten > 0) {
    // Warns once per gap: a first lagging drain of 4 lines logs 4, a second of 2 logs nothing and
    // brings the count to 6, which the client is told once it has caught up.
    if (session.chat_missed == 0) {
      log::warn(kTarget, "client fell behind on zone chat", {{"peer", session.peer()}, {"skipped", unwritten}});
    }
    session.chat_missed += unwritten;
  }
  // Covers a loss with no line after it. While the session lags, the count is kept for a later
  // drain.
  if (!lagging) KS_CO_CHECK(report_missed());
  // Goes last, and also to a lagging session, since it answers the client's own message.
  if (refusal) KS_CO_CHECK(append_system_line(std::move(*refusal)));
  if (batch.empty()) co_return ok();
  Status written = co_await session.stream().write_all(codec::ByteView(batch));
  if (!written) co_return fail(std::move(written.error()).context("write chat lines"));
  co_return ok();
}

}  // namespace kestrove::server
