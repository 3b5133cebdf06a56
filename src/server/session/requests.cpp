#include "server/session/requests.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "protocol/quic_control_stream.hpp"
#include "server/session/zone_transfer.hpp"

namespace kestrove::server {

namespace {

using protocol::ServerControlMessage;

constexpr std::string_view kTarget = "kestrove_online::server";

// Refusals of a signed-in connection while the feature has no code of its own yet.
constexpr std::string_view kActionsUnavailableText = "This action is not available yet.";
constexpr std::string_view kEditingUnavailableText = "Scene editing is not available yet.";
constexpr std::string_view kSavingUnavailableText = "scene saving is not available yet";
constexpr std::string_view kDayNightUnavailableText = "Changing the day/night cycle is not available yet.";
constexpr std::string_view kChatUnavailableText = "Chat is not available yet.";
constexpr std::string_view kSaveFailedPrefix = "Could not save scene: ";

// The zone's revision now (what a fresh zone copy would carry).
runtime::Task<std::uint64_t> current_revision(const simulation::WorldSimulation& simulation) {
  auto zone = co_await simulation.inner().zone.read();
  co_return zone->revision();
}

// The time of day in effect, in seconds: the day/night tick the next snapshot carries, over 20.
runtime::Task<double> current_day_night_seconds(const simulation::WorldSimulation& simulation) {
  auto world = co_await simulation.inner().world.lock();
  const std::uint64_t tick = (world->tick + world->day_night_offset_ticks) % simulation::DAY_NIGHT_CYCLE_TICKS;
  co_return static_cast<double>(tick) / static_cast<double>(kServerTickRate);
}

ServerControlMessage system_line(std::string text) {
  return ServerControlMessage::ChatMessage{protocol::ChatChannel::System, std::nullopt, std::string(), std::move(text)};
}

}  // namespace

runtime::Task<Status> SessionContext::write(const protocol::ServerControlMessage& message) {
  co_return co_await protocol::write_control(send_, message);
}

runtime::Task<Status> SessionContext::write_current_zone() {
  simulation::ZoneAtRevision zone = co_await simulation_.zone_snapshot();
  co_return co_await write_zone_snapshot(send_, zone.definition, zone.revision);
}

runtime::Task<Result<simulation::ActionOutcome>> process_action(const simulation::WorldSimulation& simulation,
                                                                Uuid player_id, Uuid session_id,
                                                                const protocol::GameAction& action) {
  (void)simulation;
  (void)player_id;
  (void)session_id;
  (void)action;
  co_return simulation::rejected(kActionsUnavailableText);
}

runtime::Task<Status> handle_zone_edit_request(SessionContext& session,
                                               const protocol::ClientControlMessage::ZoneEditRequest& request) {
  const std::string_view refusal = session.signed_in() ? kEditingUnavailableText : kHelloBeforeEditText;
  const std::uint64_t revision = co_await current_revision(session.simulation());
  const ServerControlMessage result =
      ServerControlMessage::ZoneEditResult{request.request_id, false, revision, std::string(refusal)};
  Status written = co_await session.write(result);
  if (!written) co_return written;
  // A refused edit leaves the client's copy out of step: it gets the server's zone again.
  co_return co_await session.write_current_zone();
}

runtime::Task<Status> handle_save_scene_request(SessionContext& session,
                                                const protocol::ClientControlMessage::SaveSceneRequest& request) {
  const std::string_view failure = session.signed_in() ? kSavingUnavailableText : kHelloBeforeSaveText;
  const std::uint64_t revision = co_await current_revision(session.simulation());
  const ServerControlMessage result = ServerControlMessage::SaveSceneResult{
      request.request_id, false, revision, std::string(kSaveFailedPrefix) + std::string(failure)};
  Status written = co_await session.write(result);
  if (!written) co_return written;
  co_return co_await session.write_current_zone();
}

runtime::Task<Status> handle_day_night_position(SessionContext& session,
                                                const protocol::ClientControlMessage::SetDayNightCyclePosition& request) {
  const std::string_view refusal = session.signed_in() ? kDayNightUnavailableText : kHelloBeforeDayNightText;
  const double position = co_await current_day_night_seconds(session.simulation());
  const ServerControlMessage result =
      ServerControlMessage::DayNightCyclePositionResult{request.request_id, false, position, std::string(refusal)};
  co_return co_await session.write(result);
}

runtime::Task<Status> handle_chat_send(SessionContext& session, const protocol::ClientControlMessage::ChatSend& request) {
  (void)request;
  // Before Hello the bucket is not consulted.
  const std::string_view refusal = session.cells().player_id ? kChatUnavailableText : kHelloBeforeChatText;
  const ServerControlMessage line = system_line(std::string(refusal));
  co_return co_await session.write(line);
}

runtime::Task<Status> handle_chat_broadcast(SessionContext& session,
                                            const runtime::BroadcastResult<simulation::ChatBroadcast>& line) {
  if (const auto* chat = std::get_if<simulation::ChatBroadcast>(&line)) {
    const ServerControlMessage message =
        ServerControlMessage::ChatMessage{protocol::ChatChannel::Zone, chat->sender_id, chat->sender_name, chat->text};
    co_return co_await session.write(message);
  }
  const std::uint64_t missed = std::get<runtime::Lagged>(line).missed;
  log::warn(kTarget, "client fell behind on zone chat", {{"peer", session.peer()}, {"skipped", missed}});
  const ServerControlMessage notice = system_line(fmt::format("{} chat messages were missed.", missed));
  co_return co_await session.write(notice);
}

}  // namespace kestrove::server
