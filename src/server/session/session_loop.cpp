#include <optional>
#include <utility>

#include "core/log.hpp"
#include "net/protocol/quic_control_stream.hpp"
#include "net/protocol/wire.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/log_targets.hpp"
#include "server/session/requests.hpp"
#include "server/session/session.hpp"
#include "server/session/world_datagram.hpp"
#include "server/session/zone_transfer.hpp"

namespace kestrove::server {

namespace {

using protocol::ClientControlMessage;
using protocol::ServerControlMessage;
using simulation::SharedWorldSnapshot;
using simulation::ZoneEditBroadcast;

// What one branch leaves the loop with: nothing (go on) or the session's end.
using Step = std::optional<Status>;

Step go_on() { return std::nullopt; }

Step end(Status s) { return Step(std::move(s)); }

// Keeps the connection alive while its Hello is served: a sign-in may wait for its turn at the
// database longer than the transport's idle timeout, and the client sends nothing meanwhile.
// Only then: a connection that never signs in still expires.
class KeepAliveWhileSigningIn {
 public:
  explicit KeepAliveWhileSigningIn(quic::Connection& c) : c_(c) { c_.set_keep_alive(true); }
  ~KeepAliveWhileSigningIn() { c_.set_keep_alive(false); }
  KeepAliveWhileSigningIn(const KeepAliveWhileSigningIn&) = delete;
  KeepAliveWhileSigningIn& operator=(const KeepAliveWhileSigningIn&) = delete;

 private:
  quic::Connection& c_;
};

class Session {
 public:
  Session(quic::Connection& connection, quic::SendStream& send, runtime::Receiver<ControlItem>& queue,
          const simulation::WorldSimulation& simulation, const std::string& peer, SessionCells& cells,
          const SessionOptions& options)
      : conn_(connection), send_(send), queue_(queue), sim_(simulation), peer_(peer), cells_(cells),
        options_(options), context_(simulation, send, peer, cells) {}

  runtime::Task<Status> run();

 private:
  runtime::Task<Step> on_control(std::optional<ControlItem> item);
  runtime::Task<Step> on_message(const ClientControlMessage& message);
  runtime::Task<Step> on_hello(const ClientControlMessage::Hello& hello);
  runtime::Task<Step> on_action(const ClientControlMessage::ActionRequest& request);
  runtime::Task<Step> on_datagram(Result<quic::Bytes> datagram);
  runtime::Task<Step> on_snapshot(bool changed);
  // The list of players that had to wait for its byte budget.
  runtime::Task<Step> on_deferred();
  void defer_until(runtime::TimePoint t);
  // The list of players when it changed and may go, then (unless `list_only`) this player's
  // datagram.
  runtime::Task<Step> serve_snapshot(SharedWorldSnapshot snapshot, bool list_only);
  runtime::Task<Step> on_zone_edit(runtime::BroadcastResult<ZoneEditBroadcast> edit);
  runtime::Task<Step> on_chat(runtime::BroadcastResult<simulation::SharedChatLine> line);
  // A refused line is answered after every line relayed before it that is still waiting for the
  // tick: the speaker reads its own lines and the refusal in the order it sent them.
  runtime::Task<Step> on_chat_send(const ClientControlMessage::ChatSend& request);
  // The held line and every line after it, in one write.
  runtime::Task<Step> write_held_chat();
  runtime::Task<Step> on_account_check();
  runtime::Task<Step> on_session_check();
  Step on_closed(const quic::CloseReason& why);
  // The player left (the connection closed, or the control stream finished between messages).
  Step on_left(std::string_view reason);
  // Closes the connection with a reason for the client and ends the session with success.
  Step close_with(std::string_view reason);
  // A later sign-in took the character over: logged with both player sessions, then closed.
  runtime::Task<Step> superseded();
  // Writes a message; its failure ends the session.
  runtime::Task<Step> write(const ServerControlMessage& message);
  // The player-session check: false once a later sign-in took the character over.
  runtime::Task<bool> still_current();

  quic::Connection& conn_;
  quic::SendStream& send_;
  runtime::Receiver<ControlItem>& queue_;
  const simulation::WorldSimulation& sim_;
  const std::string& peer_;
  SessionCells& cells_;
  const SessionOptions& options_;
  SessionContext context_;

  std::optional<runtime::WatchReceiver<SharedWorldSnapshot>> snapshots_;
  std::optional<runtime::BroadcastReceiver<ZoneEditBroadcast>> zone_edits_;
  std::optional<runtime::BroadcastReceiver<simulation::SharedChatLine>> chat_;
  // The first chat line that came since the last write of lines, and when it goes at the latest.
  std::optional<runtime::BroadcastResult<simulation::SharedChatLine>> held_chat_;
  std::optional<runtime::TimePoint> chat_due_;
  // The snapshot whose list of players was written last, and the list version last looked at.
  SharedWorldSnapshot last_listed_;
  std::uint64_t last_listed_version_ = 0;
  runtime::TimePoint next_list_at_{};
  // The tick of the last datagram sent, and when a list that had to wait goes.
  std::optional<std::uint64_t> last_datagram_tick_;
  std::optional<runtime::TimePoint> deferred_until_;
  std::uint32_t acknowledged_input_ = 0;
  WorldDatagramBuilder datagrams_;
  // The number the Welcome carried (0 before it).
  std::uint64_t welcome_number_ = 0;
  // When the account checks began to fail, while they do.
  std::optional<runtime::TimePoint> account_unread_since_;
};

runtime::Task<Status> Session::run() {
  runtime::Runtime& rt = co_await runtime::current_runtime();
  // Both first tick at once; a busy session runs each check once, never a burst.
  runtime::Interval account_checks(rt, options_.account_check_interval);
  runtime::Interval session_checks(rt, options_.session_check_interval);
  for (;;) {
    // While a line waits for the tick, the rest wait in the receiver.
    runtime::BroadcastReceiver<simulation::SharedChatLine>* chat_open = chat_ && !held_chat_ ? &*chat_ : nullptr;
    auto ready = co_await runtime::select(queue_.recv(), conn_.recv_datagram(),
                                          runtime::branch_if(snapshots_, [](auto& r) { return r.changed(); }),
                                          runtime::branch_if(zone_edits_, [](auto& r) { return r.recv(); }),
                                          runtime::branch_if(chat_open, [](auto& r) { return r.recv(); }),
                                          account_checks.tick(), session_checks.tick(), conn_.closed(),
                                          sim_.inner().stopping.raised(),
                                          runtime::branch_if(deferred_until_, [](auto& t) { return runtime::sleep_until(t); }),
                                          runtime::branch_if(chat_due_, [](auto& t) { return runtime::sleep_until(t); }));
    Step step;
    switch (ready.index()) {
      case 0:
        step = co_await on_control(std::move(std::get<0>(ready)));
        break;
      case 1:
        step = co_await on_datagram(std::move(std::get<1>(ready)));
        break;
      case 2:
        step = co_await on_snapshot(std::get<2>(ready));
        break;
      case 3:
        step = co_await on_zone_edit(std::move(std::get<3>(ready)));
        break;
      case 4:
        step = co_await on_chat(std::move(std::get<4>(ready)));
        break;
      case 5:
        step = co_await on_account_check();
        break;
      case 6:
        step = co_await on_session_check();
        break;
      case 7:
        step = on_closed(std::get<7>(ready));
        break;
      case 8:
        // The server stops: the connection task takes the player out of the world and stores its
        // position, as on any leave.
        step = close_with(kShuttingDownReason);
        break;
      case 9:
        step = co_await on_deferred();
        break;
      case 10:
        step = co_await write_held_chat();
        break;
    }
    // A write that failed because the connection had ended meanwhile (before branch 7 took its
    // close: a network that lost several players at once, whose leaves each wrote the list of
    // players to the others) ends the session as that close does.
    if (step && !*step) {
      if (std::optional<quic::CloseReason> why = conn_.close_reason()) step = on_closed(*why);
    }
    if (step) co_return std::move(*step);
  }
}

Step Session::close_with(std::string_view reason) {
  conn_.close(kSessionCloseCode, reason);
  return end(ok());
}

runtime::Task<Step> Session::superseded() {
  std::string by = "none";  // the player already left the world again
  {
    auto world = co_await sim_.inner().world.lock();
    if (auto it = world->players.find(*cells_.player_id); it != world->players.end()) by = it->second.session_id.to_string();
  }
  log::info(kTarget, "QUIC session superseded",
            {{"peer", peer_},
             {"session_id", welcome_number_},
             {"character_id", cells_.player_id->to_string()},
             {"player_session", cells_.session_id->to_string()},
             {"by_player_session", by}});
  co_return close_with(kSupersededReason);
}

Step Session::on_closed(const quic::CloseReason& why) {
  using Kind = quic::CloseReason::Kind;
  // The client gave up (a message it could not read, a failure of its own: its reason says why),
  // or the network lost it (nothing heard, or nothing of ours acknowledged, for the idle timeout).
  const bool gave_up = why.kind == Kind::ClosedByPeer && why.application && why.code != kClientLeaveCode;
  if (gave_up || why.kind == Kind::IdleTimeout || why.kind == Kind::PeerLost) {
    log::warn(kTarget, "QUIC client disconnected", {{"peer", peer_}, {"reason", why.to_string()}});
    return end(ok());
  }
  return on_left(why.to_string());
}

Step Session::on_left(std::string_view reason) {
  log::info(kTarget, "QUIC client disconnected", {{"peer", peer_}, {"reason", reason}});
  return end(ok());
}

runtime::Task<Step> Session::write(const ServerControlMessage& message) {
  Status written = co_await protocol::write_control(send_, message);
  if (!written) co_return end(std::move(written));
  co_return go_on();
}

runtime::Task<bool> Session::still_current() {
  if (!cells_.signed_in()) co_return true;
  // Most of the time nobody holds the world: the check then needs no wait at all.
  if (auto world = sim_.inner().world.try_lock()) co_return (*world)->session_player(*cells_.player_id, *cells_.session_id) != nullptr;
  co_return co_await sim_.player_session_is_current(*cells_.player_id, *cells_.session_id);
}

runtime::Task<Step> Session::on_control(std::optional<ControlItem> item) {
  if (!item) co_return end(fail("client control stream closed"));
  if (std::holds_alternative<ControlStreamFinished>(*item)) {
    // The player left; when the connection's close came too, its reason is the one to log.
    if (auto why = conn_.close_reason()) co_return on_closed(*why);
    co_return on_left(kStreamFinishedLeave);
  }
  if (auto* text = std::get_if<std::string>(&*item)) {
    // A reader that failed because the connection ended reports the end, not a broken stream.
    if (auto why = conn_.close_reason()) co_return on_closed(*why);
    co_return end(failf("read client control message: {}", *text));
  }
  const ClientControlMessage& message = std::get<ClientControlMessage>(*item);
  const bool current = co_await still_current();
  if (!current) co_return co_await superseded();
  co_return co_await on_message(message);
}

runtime::Task<Step> Session::on_message(const ClientControlMessage& message) {
  switch (message.index()) {
    case 0:
      co_return co_await on_hello(std::get<ClientControlMessage::Hello>(message));
    case 1:
      co_return co_await on_action(std::get<ClientControlMessage::ActionRequest>(message));
    case 2: {
      Status done = co_await handle_zone_edit_request(context_, std::get<ClientControlMessage::ZoneEditRequest>(message));
      co_return done ? go_on() : end(std::move(done));
    }
    case 3: {
      Status done = co_await handle_save_scene_request(context_, std::get<ClientControlMessage::SaveSceneRequest>(message));
      co_return done ? go_on() : end(std::move(done));
    }
    case 4: {
      Status done =
          co_await handle_day_night_position(context_, std::get<ClientControlMessage::SetDayNightCyclePosition>(message));
      co_return done ? go_on() : end(std::move(done));
    }
    case 5: {
      // Signed out: nothing is sent.
      if (!cells_.signed_in()) co_return go_on();
      Status done = co_await context_.write_current_zone();
      co_return done ? go_on() : end(std::move(done));
    }
    case 6:
      co_return co_await on_chat_send(std::get<ClientControlMessage::ChatSend>(message));
  }
  co_return go_on();
}

runtime::Task<Step> Session::on_hello(const ClientControlMessage::Hello& hello) {
  if (hello.protocol_version != protocol::PROTOCOL_VERSION) {
    const ServerControlMessage refusal = ServerControlMessage::ProtocolError{protocol::PROTOCOL_VERSION};
    Step written = co_await write(refusal);
    if (written) co_return written;
    co_return close_with(kUnsupportedVersionReason);
  }
  if (cells_.signed_in()) {
    const ServerControlMessage refusal = ServerControlMessage::SessionRejected{std::string(kDuplicateHelloText)};
    Step written = co_await write(refusal);
    if (written) co_return written;
    co_return close_with(kDuplicateHelloReason);
  }

  // Until this Hello is answered: the refusal, or the Welcome with the zone and the sheet.
  const KeepAliveWhileSigningIn keep_alive(conn_);
  protocol::GameTicket ticket = hello.game_ticket;
  runtime::Task<Result<simulation::JoinedPlayer>> join =
      options_.join ? options_.join(sim_, std::move(ticket)) : sim_.connect_authenticated(std::move(ticket));
  Result<simulation::JoinedPlayer> joined = co_await std::move(join);
  if (!joined) {
    // Why the sign-in failed stays in the server's log; the client learns only that it did.
    log::warn(kTarget, "QUIC authentication rejected", {{"error", joined.error().chain()}, {"peer", peer_}});
    const ServerControlMessage refusal = ServerControlMessage::SessionRejected{std::string(kSignInRejectedText)};
    Step written = co_await write(refusal);
    if (written) co_return written;
    co_return close_with(kJoinFailedReason);
  }
  // The player is in the world from here on: the connection task removes it again by these two
  // cells, whatever fails below.
  cells_.session_id = joined->session_id;
  cells_.player_id = joined->player_id;
  if (!joined->account) co_return end(fail("authenticated player is missing account session metadata"));
  cells_.is_game_admin = joined->is_game_admin;
  cells_.account_session = *joined->account;
  snapshots_ = std::move(joined->snapshots);

  auto subscribed = co_await sim_.zone_snapshot_and_subscribe();
  zone_edits_ = std::move(subscribed.second);
  chat_ = sim_.subscribe_chat();
  const std::uint64_t number = sim_.inner().next_session_id.fetch_add(1);

  const simulation::PersistedCharacter& character = joined->character;
  const ServerControlMessage welcome = ServerControlMessage::Welcome{
      number,
      joined->player_id,
      kServerTickRate,
      subscribed.first.definition.id,
      zone::TilePosition{character.tile_x, character.tile_y},
      character.display_name,
      joined->is_game_admin};
  Step written = co_await write(welcome);
  if (written) co_return written;
  Status zone = co_await write_zone_snapshot(send_, subscribed.first.definition, subscribed.first.revision);
  if (!zone) co_return end(std::move(zone));
  auto sheet = co_await sim_.player_state(joined->player_id);
  if (!sheet) co_return end(fail(std::move(sheet.error())));
  if (*sheet) {
    const ServerControlMessage state = ServerControlMessage::PlayerState{std::move(**sheet)};
    written = co_await write(state);
    if (written) co_return written;
  }
  welcome_number_ = number;
  log::info(kTarget, "QUIC session initialized",
            {{"peer", peer_},
             {"session_id", number},
             {"character_id", joined->player_id.to_string()},
             {"player_session", joined->session_id.to_string()}});
  co_return go_on();
}

runtime::Task<Step> Session::on_action(const ClientControlMessage::ActionRequest& request) {
  bool accepted = false;
  if (cells_.signed_in()) {
    auto outcome = co_await process_action(sim_, *cells_.player_id, *cells_.session_id, request.action);
    if (!outcome) co_return end(fail(std::move(outcome.error())));
    accepted = outcome->accepted;
    const ServerControlMessage result =
        ServerControlMessage::ActionResult{request.request_id, outcome->accepted, std::move(outcome->message)};
    Step written = co_await write(result);
    if (written) co_return written;
    if (outcome->player_state) {
      const ServerControlMessage state = ServerControlMessage::PlayerState{std::move(*outcome->player_state)};
      written = co_await write(state);
      if (written) co_return written;
    }
  } else {
    const ServerControlMessage result =
        ServerControlMessage::ActionResult{request.request_id, false, std::string(kHelloBeforeActionsText)};
    Step written = co_await write(result);
    if (written) co_return written;
  }
  log::debug(kTarget, "processed client action request",
             {{"peer", peer_}, {"request_id", request.request_id}, {"accepted", accepted}});
  co_return go_on();
}

runtime::Task<Step> Session::on_datagram(Result<quic::Bytes> datagram) {
  if (!datagram) {
    if (auto why = conn_.close_reason()) co_return on_closed(*why);
    co_return end(fail(std::move(datagram.error()).context("read client QUIC datagram")));
  }
  const bool current = co_await still_current();
  if (!current) co_return co_await superseded();
  // Every datagram already waiting is taken in this one wake-up, in order, under the one check.
  for (;;) {
    Result<protocol::ClientDatagram> input = protocol::decode<protocol::ClientDatagram>(*datagram);
    if (!input) co_return end(fail(std::move(input.error())));
    if (cells_.player_id) {
      // The latest datagram wins, even with a lower sequence.
      acknowledged_input_ = std::get<protocol::ClientDatagram::PlayerInput>(*input).sequence;
    } else {
      log::debug(kTarget, "ignoring input datagram before protocol hello", {{"peer", peer_}});
    }
    // The buffer carries the next datagram that comes: a steady input stream allocates nothing.
    conn_.reuse_datagram_buffer(std::move(*datagram));
    std::optional<Result<quic::Bytes>> next = conn_.recv_datagram().try_take();
    if (!next || !*next) co_return go_on();  // none waiting, or the connection's end: the next wait tells
    datagram = std::move(*next);
  }
}

runtime::Task<Step> Session::on_snapshot(bool changed) {
  if (!changed) co_return end(fail(Error("channel closed").context("shared world snapshot stream closed")));
  // Shared and immutable: the session's copy is a reference to it.
  co_return co_await serve_snapshot(snapshots_->get_and_mark_seen(), false);
}

runtime::Task<Step> Session::on_deferred() {
  deferred_until_.reset();
  // The list that had to wait for its budget; the datagrams go with the snapshots as they come.
  co_return co_await serve_snapshot(snapshots_->get(), true);
}

void Session::defer_until(runtime::TimePoint t) {
  if (!deferred_until_ || t < *deferred_until_) deferred_until_ = t;
}

runtime::Task<Step> Session::serve_snapshot(SharedWorldSnapshot snapshot, bool list_only) {
  const runtime::TimePoint now = runtime::Clock::now();
  // The lists are compared only when the list moved since the one this session last looked at;
  // a lagging client gets the newest list once it has caught up, and a long list goes out no more
  // often than kConnectedPlayersBytesPerSecond allows.
  if ((!last_listed_ || snapshot->connected_players_version != last_listed_version_) && !context_.lagging()) {
    if (now < next_list_at_) {
      defer_until(next_list_at_);
    } else {
      if (!last_listed_ || last_listed_->connected_players != snapshot->connected_players) {
        std::size_t bytes = 0;
        if (snapshot->connected_players_frame) {
          const codec::Bytes& frame = *snapshot->connected_players_frame;
          bytes = frame.size();
          Status written = co_await send_.write_all(codec::ByteView(frame));
          if (!written) co_return end(fail(std::move(written.error()).context("write connected players")));
        } else {
          const ServerControlMessage players = ServerControlMessage::ConnectedPlayers{snapshot->connected_players};
          Step written = co_await write(players);
          if (written) co_return written;
        }
        last_listed_ = snapshot;
        next_list_at_ = now + std::chrono::duration_cast<runtime::Duration>(
                                  std::chrono::duration<double>(static_cast<double>(bytes) / kConnectedPlayersBytesPerSecond));
      }
      last_listed_version_ = snapshot->connected_players_version;
    }
  }
  if (list_only || !cells_.player_id) co_return go_on();
  // The chat lines of this tick go in the same wake-up as its datagram.
  if (held_chat_) {
    Step written = co_await write_held_chat();
    if (written) co_return written;
  }
  // One datagram per tick: what changed between two ticks (a join, a leave, an opened chest) goes
  // with the next tick's datagram (or with the interim world published again, when no tick comes).
  if (snapshot->interim && last_datagram_tick_ && *last_datagram_tick_ == snapshot->server_tick) co_return go_on();
  last_datagram_tick_ = snapshot->server_tick;
  Result<codec::ByteView> bytes = datagrams_.encode(*snapshot, *cells_.player_id, acknowledged_input_);
  if (!bytes) co_return end(fail(std::move(bytes.error())));
  if (bytes->size() > kWorldDatagramLimitBytes) {
    log::warn(kTarget, "dropping oversized world snapshot datagram", {{"peer", peer_}, {"size", bytes->size()}});
    co_return go_on();
  }
  // A snapshot is a latest value: one that has not left yet is replaced, never queued behind.
  Status sent = conn_.send_latest_datagram(*bytes);
  if (!sent) {
    // Not supported by the peer, larger than the path allows right now, or the connection is
    // going: the next tick's datagram supersedes this one anyway.
    log::debug(kTarget, "dropping world snapshot datagram", {{"peer", peer_}, {"error", sent.error().chain()}});
  }
  co_return go_on();
}

runtime::Task<Step> Session::on_zone_edit(runtime::BroadcastResult<ZoneEditBroadcast> edit) {
  if (auto* applied = std::get_if<ZoneEditBroadcast>(&edit)) {
    const ServerControlMessage message = ServerControlMessage::ZoneEditApplied{
        applied->request_id, applied->editor_id, applied->revision, std::move(applied->edit)};
    co_return co_await write(message);
  }
  if (std::holds_alternative<runtime::Lagged>(edit)) {
    // Edits were lost: the whole zone at its current revision brings the client back in step.
    Status done = co_await context_.write_current_zone();
    co_return done ? go_on() : end(std::move(done));
  }
  zone_edits_.reset();  // closed: the branch stays quiet from now on
  co_return go_on();
}

runtime::Task<Step> Session::on_chat(runtime::BroadcastResult<simulation::SharedChatLine> line) {
  if (std::holds_alternative<runtime::Closed>(line)) {
    chat_.reset();
    co_return go_on();
  }
  // The line waits for the tick (kChatWaitForTick at most); the lines after it stay in the
  // receiver until then.
  held_chat_ = std::move(line);
  chat_due_ = runtime::Clock::now() + kChatWaitForTick;
  co_return go_on();
}

runtime::Task<Step> Session::write_held_chat() {
  chat_due_.reset();
  if (!held_chat_) co_return go_on();
  runtime::BroadcastResult<simulation::SharedChatLine> first = std::move(*held_chat_);
  held_chat_.reset();
  // Every line waiting goes in this one wake-up and one write.
  Status done = co_await write_chat_lines(context_, &*chat_, std::move(first));
  co_return done ? go_on() : end(std::move(done));
}

runtime::Task<Step> Session::on_chat_send(const ClientControlMessage::ChatSend& request) {
  std::optional<std::string> refusal = co_await chat_send_refusal(context_, request);
  if (!refusal) co_return go_on();
  // The held line and those behind it in the receiver were relayed before this refusal was
  // decided; they go first, in the same write.
  std::optional<runtime::BroadcastResult<simulation::SharedChatLine>> held = std::move(held_chat_);
  held_chat_.reset();
  chat_due_.reset();
  Status done = co_await write_chat_lines(context_, chat_ ? &*chat_ : nullptr, std::move(held), std::move(refusal));
  co_return done ? go_on() : end(std::move(done));
}

runtime::Task<Step> Session::on_account_check() {
  if (!cells_.account_session) co_return go_on();
  const simulation::AccountSession account = *cells_.account_session;
  auto check = co_await sim_.account_session_is_current(account);
  if (!check) {
    // Not an answer about the account: the session goes on until the checks have failed for the
    // grace period.
    const runtime::TimePoint now = runtime::Clock::now();
    if (!account_unread_since_) account_unread_since_ = now;
    if (now - *account_unread_since_ >= options_.account_check_grace) co_return end(fail(std::move(check.error())));
    log::warn(kTarget, "could not check the account session; checking again",
              {{"peer", peer_}, {"error", check.error().chain()}});
    co_return go_on();
  }
  account_unread_since_.reset();
  if (!check->current) {
    log::warn(kTarget, "closing game connection after account session revocation",
              {{"peer", peer_}, {"account_id", account.account_id.to_string()}});
    co_return close_with(kRevokedReason);
  }
  if (cells_.is_game_admin && !check->is_game_admin) {
    // A revoked right ends here, not at the next sign-in. A right granted meanwhile waits for
    // the next sign-in, whose Welcome tells the client.
    cells_.is_game_admin = false;
    log::info(kTarget, "game admin right revoked for the session",
              {{"peer", peer_}, {"account_id", account.account_id.to_string()}});
  }
  co_return go_on();
}

runtime::Task<Step> Session::on_session_check() {
  if (!cells_.signed_in()) co_return go_on();
  const bool current = co_await still_current();
  if (!current) co_return co_await superseded();
  co_return go_on();
}

}  // namespace

runtime::Task<Status> run_connection_loop(quic::Connection& connection, quic::SendStream& send,
                                          runtime::Receiver<ControlItem>& queue,
                                          const simulation::WorldSimulation& simulation, const std::string& peer,
                                          SessionCells& cells, const SessionOptions& options) {
  Session session(connection, send, queue, simulation, peer, cells, options);
  co_return co_await session.run();
}

}  // namespace kestrove::server
