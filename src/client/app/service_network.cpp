// The connection phase and the zone the server sends: the newest world snapshot, every network
// event in arrival order, the connecting screen's resolution, the day/night time, zone snapshots
// and edits in revision order, and the fresh-zone request of each iteration.
//
// Everything runs on the event-loop thread inside about_to_wait; events are collected first and
// handled afterwards, so what arrives meanwhile waits for the next iteration.

#include <limits>
#include <string>
#include <vector>

#include "client/app/app.hpp"
#include "client/app/sheet_changes.hpp"
#include "client/hud/chat.hpp"
#include "client/hud/inventory.hpp"
#include "core/log.hpp"
#include "world/building/house_budget.hpp"

namespace kestrove::app {

namespace {

// The text of a tile position in log lines.
std::string tile_text(const zone::TilePosition& t) {
  // Gives for instance "(12, 7)", x before y.
  return "(" + std::to_string(t.tile_x) + ", " + std::to_string(t.tile_y) + ")";
}

// The revision an edit must carry to follow `revision`; the last revision expects itself.
std::uint64_t next_revision(std::uint64_t revision) {
  // With revision 41 the answer is 42. At the largest 64-bit value a plain addition would wrap
  // round to 0, so the value is kept instead.
  return revision == std::numeric_limits<std::uint64_t>::max() ? revision : revision + 1;
}

// The first stat with exactly this identifier.
const protocol::PlayerStatSnapshot* find_stat(const protocol::PlayerStateSnapshot& s, std::string_view id) {
  for (const auto& stat : s.stats) {
    if (stat.stat_id == id) return &stat;
  }
  return nullptr;
}

}  // namespace

// ---- One iteration's network steps -------------------------------------------------------------

void KestroveApp::service_network(Instant now) {
  // World snapshots travel apart from the events: one at most is taken in an iteration, and it is
  // applied before the events below are handled. A snapshot taken together with the welcome
  // therefore still finds the state from before that welcome.
  std::optional<protocol::ServerDatagram> snapshot;
  // Reused between iterations so that a steady stream of events does not allocate.
  network_events.clear();
  // Without a client there is nothing to collect, but the later steps still run: a failed attempt
  // has already lost its client and still has to leave the connecting screen.
  if (quic_client) {
    snapshot = quic_client->take_latest_snapshot();
    while (std::optional<network::NetworkEvent> event = quic_client->try_recv()) {
      network_events.push_back(std::move(*event));
    }
  }
  if (snapshot) {
    // Renews the silence timer but does not start it. The timer starts when
    // resolve_connecting_screen enters the world, so a snapshot that comes earlier leaves it
    // empty.
    if (last_snapshot_at) last_snapshot_at = now;
    apply_world_snapshot(std::get<protocol::ServerDatagram::WorldSnapshot>(*snapshot), now);
  }

  // fail_connection raises this flag while the batch is handled. The cleanup then runs once after
  // the last event, however many of them failed the connection, and the flag is lowered again for
  // the next iteration.
  failure_this_iteration = false;
  for (network::NetworkEvent& event : network_events) handle_network_event(event);
  network_events.clear();
  if (failure_this_iteration) {
    failure_this_iteration = false;
    run_failure_cleanup();
  }
  // Comes after the events, so a zone completed in this batch can open the world in the same
  // iteration. The notice follows, because entering the world resets the values it reads.
  resolve_connecting_screen(now);
  service_connection_notice(now);
}

void KestroveApp::apply_world_snapshot(protocol::ServerDatagram::WorldSnapshot& snapshot, Instant now) {
  log::debug(kLogTarget, "received world snapshot",
             {{"server_tick", snapshot.server_tick}, {"acknowledged_input", snapshot.acknowledged_input}});
  // An older snapshot never moves the clock back; an equal tick renews it.
  if (server_tick_rate != 0 && (!day_night_anchor || snapshot.server_tick >= day_night_anchor->server_tick)) {
    // The cycle position is kept in seconds: cycle tick 900 at 30 ticks per second gives 30.0. The
    // check for a zero rate above guards this division, and `now` is the moment from which
    // service_world_time counts on.
    day_night_anchor = DayNightAnchor{
        snapshot.server_tick,
        static_cast<double>(snapshot.day_night_cycle_tick) / static_cast<double>(server_tick_rate), now};
  }
  // The clock anchor above is renewed even without a renderer. The entities need both: the
  // player's id tells the own figure from the others.
  if (!player_id || !renderer) return;

  std::optional<zone::TilePosition> own_tile;
  // The own tile must be read before update_world_entities, since the entity list is moved away
  // there.
  for (const protocol::EntitySnapshot& e : snapshot.entities) {
    if (e.entity_id == *player_id && e.kind == protocol::WorldEntityKind::Player) {
      // A negative coordinate cast to unsigned would become a huge one: -1 turns into 4294967295.
      // In that case own_tile stays empty and the renderer keeps the location it had.
      if (e.tile_x >= 0 && e.tile_y >= 0) {
        own_tile = zone::TilePosition{static_cast<std::uint32_t>(e.tile_x), static_cast<std::uint32_t>(e.tile_y)};
      }
      break;
    }
  }
  bool changed = renderer->update_world_entities(std::move(snapshot.entities), *player_id);
  if (own_tile) changed |= renderer->update_player_location(own_tile->tile_x, own_tile->tile_y);
  if (cursor_position && window) {
    const window::InnerSize size = window->inner_size();
    // Both always: the entities under a still cursor move as well as the tile.
    changed |= renderer->update_hovered_tile(*cursor_position, size);
    changed |= renderer->update_hovered_world_entity(*cursor_position, size);
  }
  // Results are gathered with |=, which, unlike ||, does not skip a call once something has
  // changed. One redraw then covers them together.
  if (changed) request_redraw();
}

// ---- Network events ------------------------------------------------------------------------------

void KestroveApp::handle_network_event(network::NetworkEvent& event) {
  if (auto* connected = std::get_if<network::NetworkEvent::Connected>(&event)) {
    log::info(kLogTarget, "connected to Kestrove QUIC server", {{"server", connected->server.to_string()}});
    return;
  }
  if (auto* disconnected = std::get_if<network::NetworkEvent::Disconnected>(&event)) {
    handle_disconnect(*disconnected);
    return;
  }
  // std::get throws when the event holds another alternative, so a new kind of event needs its own
  // branch above this line.
  handle_server_message(std::get<network::NetworkEvent::Message>(event).message);
}

// Takes the message by non-const reference because zone chunk payloads and chat texts are moved
// out of it; the caller must not read it afterwards. An alternative without a branch here is
// passed over silently.
void KestroveApp::handle_server_message(protocol::ServerControlMessage& message) {
  using M = protocol::ServerControlMessage;
  if (auto* welcome = std::get_if<M::Welcome>(&message)) {
    log::info(kLogTarget, "received server welcome",
              {{"session_id", welcome->session_id},
               {"player_id", welcome->player_id.to_string()},
               {"server_tick_rate", welcome->server_tick_rate},
               {"zone_id", welcome->zone_id},
               {"player_location", tile_text(welcome->player_location)},
               {"display_name", welcome->display_name},
               {"is_game_admin", welcome->is_game_admin}});
    // A welcome in any other phase is logged and dropped. Otherwise a repeated one would throw
    // away the zone already held or the chunks collected so far.
    if (connection_phase != ConnectionPhase::Connecting) return;
    player_id = welcome->player_id;
    server_tick_rate = welcome->server_tick_rate;
    // The old anchor's seconds were worked out with the former tick rate, so it cannot serve under
    // the new one.
    day_night_anchor.reset();
    if (renderer) renderer->set_player_profile(welcome->display_name);
    // With no earlier sheet to compare with, the next PlayerState is logged as the first of a
    // session.
    last_player_state.reset();
    welcome_zone = WelcomeZone{welcome->zone_id, welcome->player_location};
    // Neither a held zone nor half-collected chunks from before this welcome may mix with the zone
    // it announces.
    held_zone.reset();
    zone_snapshot_assembly.reset();
    // This is half of what the connecting screen waits for; it also needs held_zone, which
    // install_server_zone_snapshot fills.
    connection_phase = ConnectionPhase::Welcomed;
  } else if (auto* protocol_error = std::get_if<M::ProtocolError>(&message)) {
    log::warn(kLogTarget, "server rejected client protocol version",
              {{"supported_version", protocol_error->supported_version}});
    // Once the connecting screen is resolved the phase is None, and the error is logged without
    // further effect.
    if (connection_phase == ConnectionPhase::Connecting || connection_phase == ConnectionPhase::Welcomed) {
      fail_connection();
    }
  } else if (auto* rejected = std::get_if<M::SessionRejected>(&message)) {
    // The server's text goes to the log only; the player sees the generic failure.
    log::warn(kLogTarget, "server rejected the player session", {{"message", rejected->message}});
    fail_connection();
  } else if (auto* result = std::get_if<M::ActionResult>(&message)) {
    log::info(kLogTarget, "received server action result",
              {{"request_id", result->request_id}, {"accepted", result->accepted}, {"message", result->message}});
    // The id is erased before the renderer is looked at, so it does not stay pending without one.
    // Answers to requests that were not noted here go to the log but not to the chat.
    if (pending_entity_requests.erase(result->request_id) != 0 && renderer) {
      renderer->push_chat(hud::ChatLine::system(result->message));
      request_redraw();
    }
    // An empty optional equals no id, and an answer with a different id leaves the move target
    // alone. A rejected move takes the target marker away; an accepted one leaves it standing.
    if (pending_move_request == result->request_id) {
      pending_move_request.reset();
      if (!result->accepted && renderer && renderer->set_move_target(std::nullopt)) request_redraw();
    }
  } else if (auto* state = std::get_if<M::PlayerState>(&message)) {
    const protocol::PlayerStateSnapshot& s = state->snapshot;
    // Logged before the renderer check, so last_player_state follows the server even when nothing
    // can be drawn.
    log_player_state(s);
    if (!renderer) return;
    bool changed = renderer->set_player_inventory(hud::InventoryView::from(s));
    const auto* health = find_stat(s, "health");
    const auto* max_health = find_stat(s, "max_health");
    const auto* mana = find_stat(s, "mana");
    const auto* max_mana = find_stat(s, "max_mana");
    // The four values are handed over together or not at all. If one stat is absent from the
    // sheet, the vitals shown stay as they were.
    if (health && max_health && mana && max_mana) {
      changed |= renderer->set_player_vitals(health->value, max_health->value, mana->value, max_mana->value);
    }
    if (changed) request_redraw();
  } else if (auto* chunk = std::get_if<M::ZoneSnapshotChunk>(&message)) {
    // There are three outcomes: an error asks for a fresh zone, an empty result means there is
    // nothing to install yet, and a pair of revision and zone is installed at once.
    auto pushed = zone_snapshot_assembly.push(chunk->revision, chunk->chunk_index, chunk->chunk_count,
                                              std::move(chunk->payload));
    if (!pushed) {
      log::warn(kLogTarget, "could not assemble the server scene snapshot", {{"error", pushed.error().display()}});
      needs_fresh_zone = true;
    } else if (*pushed) {
      log::debug(kLogTarget, "assembled server zone snapshot",
                 {{"revision", (*pushed)->first}, {"zone_id", (*pushed)->second.id}});
      install_server_zone_snapshot((*pushed)->first, std::move((*pushed)->second));
    }
  } else if (auto* edit_result = std::get_if<M::ZoneEditResult>(&message)) {
    log::info(kLogTarget, "received server scene edit result",
              {{"request_id", edit_result->request_id},
               {"accepted", edit_result->accepted},
               {"revision", edit_result->revision},
               {"message", edit_result->message}});
  } else if (auto* applied = std::get_if<M::ZoneEditApplied>(&message)) {
    handle_server_zone_edit(applied->request_id, applied->editor_id, applied->revision, applied->edit);
  } else if (auto* save = std::get_if<M::SaveSceneResult>(&message)) {
    log::info(kLogTarget, "received server scene save result",
              {{"request_id", save->request_id},
               {"accepted", save->accepted},
               {"revision", save->revision},
               {"message", save->message}});
  } else if (auto* cycle = std::get_if<M::DayNightCyclePositionResult>(&message)) {
    log::info(kLogTarget, "received server day/night cycle result",
              {{"request_id", cycle->request_id},
               {"accepted", cycle->accepted},
               {"position_seconds", cycle->position_seconds},
               {"message", cycle->message}});
  } else if (std::holds_alternative<M::ConnectedPlayers>(message)) {
    // The client shows no player list.
  } else if (auto* chat = std::get_if<M::ChatMessage>(&message)) {
    if (!renderer) return;
    if (chat->channel == protocol::ChatChannel::System) {
      renderer->push_chat(hud::ChatLine::system(std::move(chat->text)));
    } else {
      // Both ids must be known. A line without a sender id, or one handled after player_id was
      // cleared, counts as someone else's.
      const bool own = chat->sender_id && player_id && *chat->sender_id == *player_id;
      renderer->push_chat(hud::ChatLine::zone(std::move(chat->sender_name), std::move(chat->text), own));
    }
    request_redraw();
  }
}

void KestroveApp::log_player_state(const protocol::PlayerStateSnapshot& sheet) {
  log::info(kLogTarget, "received persisted character state",
            {{"display_name", sheet.display_name},
             {"changed", describe_sheet_change(last_player_state ? &*last_player_state : nullptr, sheet)}});
  log::debug(kLogTarget, "persisted character state in full",
             {{"display_name", sheet.display_name},
              {"stats", protocol::debug_string(sheet.stats)},
              {"inventory", protocol::debug_string(sheet.inventory)},
              {"equipment", protocol::debug_string(sheet.equipment)}});
  // Stored last, because the description above compares the new sheet with the former one.
  last_player_state = sheet;
}

void KestroveApp::handle_disconnect(const network::NetworkEvent::Disconnected& disconnected) {
  if (disconnected.server_reason) {
    log::warn(kLogTarget, "disconnected from Kestrove QUIC server",
              {{"reason", disconnected.error}, {"server_reason", *disconnected.server_reason}});
  } else {
    log::warn(kLogTarget, "disconnected from Kestrove QUIC server", {{"reason", disconnected.error}});
  }
  // Set before the phases are told apart, since the connecting screen, the chat line and the
  // connection notice all read it. Without a server reason the comparison gives false.
  signed_in_elsewhere = disconnected.server_reason == protocol::kSessionSupersededReason;
  // Events already collected are held in network_events, so the rest of the batch is still handled
  // after the client is gone.
  quic_client.reset();
  day_night_anchor.reset();
  server_tick_rate = 0;
  player_id.reset();
  pending_move_request.reset();
  pending_entity_requests.clear();
  held_zone.reset();
  needs_fresh_zone = false;
  if (renderer && renderer->set_move_target(std::nullopt)) request_redraw();
  // While connecting, the failure is noted and shown later by resolve_connecting_screen. With
  // phase None the loss is announced at once in chat and by the notice. If the phase is already
  // Failed, nothing is added.
  if (connection_phase == ConnectionPhase::Connecting || connection_phase == ConnectionPhase::Welcomed) {
    fail_connection();
  } else if (connection_phase == ConnectionPhase::None) {
    // In the world the view stays on screen; the HUD's notice says so for as long as it lasts,
    // and whatever the player then tries is answered.
    connection_lost = true;
    last_snapshot_at.reset();
    if (renderer) {
      renderer->push_chat(
          hud::ChatLine::system(std::string(signed_in_elsewhere ? kSignedInElsewhereChatLine : kDisconnectedChatLine)));
      request_redraw();
    }
  }
}

// Notes the failure and leaves the rest for later: the cleanup waits for the end of the batch, and
// the screen changes after the connecting screen's minimum time.
void KestroveApp::fail_connection() {
  connection_phase = ConnectionPhase::Failed;
  failure_this_iteration = true;
}

// Leaves connection_phase, connecting_since and signed_in_elsewhere alone, because
// resolve_connecting_screen still needs them to decide when to leave the screen and what to say.
void KestroveApp::run_failure_cleanup() {
  quic_client.reset();
  day_night_anchor.reset();
  server_tick_rate = 0;
  player_id.reset();
  welcome_zone.reset();
  held_zone.reset();
  zone_snapshot_assembly.reset();
  needs_fresh_zone = false;
  pending_move_request.reset();
  pending_entity_requests.clear();
  if (renderer && renderer->set_move_target(std::nullopt)) request_redraw();
}

// ---- The connecting screen --------------------------------------------------------------------

void KestroveApp::resolve_connecting_screen(Instant now) {
  // An empty connecting_since means that no connecting screen is waiting. Until the minimum time
  // has passed, success and failure alike are held back.
  if (!connecting_since || now - *connecting_since < kConnectingScreenMinimum) return;
  if (connection_phase == ConnectionPhase::Failed) {
    // These are dropped here as well because a zone that does not match the welcome sets Failed
    // without going through fail_connection, and so without run_failure_cleanup.
    quic_client.reset();
    player_id.reset();
    welcome_zone.reset();
    held_zone.reset();
    if (renderer && signed_in_elsewhere) {
      // Not "Reconnect to server": that would take the game back from there unasked.
      renderer->show_menu_with_status(std::string(kSignedInElsewhereStatus));
    } else if (renderer) {
      renderer->show_connection_failed();
    }
    // Used up by the message above; left set, it would give the next failed attempt the wrong
    // explanation.
    signed_in_elsewhere = false;
    music->stop();
  } else if (connection_phase == ConnectionPhase::Welcomed) {
    if (!welcome_zone || !held_zone) return;  // keep waiting for the zone
    // Both values are taken out and the members emptied first, so no branch below leaves a used-up
    // zone behind.
    WelcomeZone welcome = std::move(*welcome_zone);
    std::pair<std::uint64_t, zone::ZoneDefinition> held = std::move(*held_zone);
    welcome_zone.reset();
    held_zone.reset();
    if (!renderer) {
      log::warn(kLogTarget, "server connected after the renderer was shut down");
      quic_client.reset();
    } else if (auto installed =
                   renderer->install_zone(std::move(held.second), welcome.start_tile.tile_x, welcome.start_tile.tile_y);
               !installed && building::is_past_house_budget(installed.error())) {
      // Must be tested before the general failure, which would also match. The return skips the
      // common ending, as refuse_zone_past_house_budget goes back to the title and asks for the
      // redraw itself.
      refuse_zone_past_house_budget("could not load the server-assigned zone", installed.error());
      return;
    } else if (!installed) {
      log::warn(kLogTarget, "could not load the server-assigned zone",
                {{"error", installed.error().display()}, {"zone_id", welcome.zone_id}});
      renderer->show_menu();
      music->stop();
      quic_client.reset();
    } else {
      // Later edits are counted from the revision that was installed: after revision 12, the next
      // edit expected is 13.
      zone_revision = held.first;
      forget_world_connection();
      // Must follow forget_world_connection, which empties this timer. Starting it now, not at the
      // first snapshot, means that a server which sends none at all still brings up the
      // interruption notice.
      last_snapshot_at = now;
      renderer->start_game();
      renderer->push_chat(hud::ChatLine::system(std::string(kConnectedChatLine)));
      music->set_zone(welcome.zone_id);
      // The new zone may put another tile or entity under a cursor that has not moved. The results
      // are ignored because a redraw is requested below anyway.
      if (window && cursor_position) {
        const window::InnerSize size = window->inner_size();
        renderer->update_hovered_tile(*cursor_position, size);
        renderer->update_hovered_world_entity(*cursor_position, size);
      }
    }
  } else {
    return;
  }
  // Reached after success and after most failures alike. With connecting_since empty, the first
  // check returns at once in later iterations.
  connection_phase = ConnectionPhase::None;
  connecting_since.reset();
  request_redraw();
}

// ---- The connection notice ----------------------------------------------------------------------

void KestroveApp::service_connection_notice(Instant now) {
  std::optional<hud::ConnectionNotice> notice;
  // The notice is worked out afresh in each iteration. A lost connection outranks silence; silence
  // counts only with a live client, phase None and a running snapshot timer.
  if (connection_lost) {
    notice = signed_in_elsewhere ? hud::ConnectionNotice::SignedInElsewhere : hud::ConnectionNotice::Lost;
  } else if (quic_client && connection_phase == ConnectionPhase::None && last_snapshot_at &&
             now - *last_snapshot_at >= kSnapshotSilenceNotice) {
    notice = hud::ConnectionNotice::Interrupted;
  }
  // Returning on an unchanged notice keeps a long silence to one warning and one redraw, not one
  // per iteration.
  if (!renderer || renderer->ui().connection_notice == notice) return;
  if (notice == hud::ConnectionNotice::Interrupted) {
    // last_snapshot_at holds a value here, because Interrupted is chosen only when it does.
    const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_snapshot_at);
    log::warn(kLogTarget, "no world snapshot from the server for a while; the connection is interrupted",
              {{"silent_ms", silent.count()}});
  } else if (!notice && renderer->ui().connection_notice == hud::ConnectionNotice::Interrupted) {
    log::info(kLogTarget, "world snapshots arrive again");
  }
  renderer->ui().connection_notice = notice;
  request_redraw();
}

void KestroveApp::forget_world_connection() {
  connection_lost = false;
  signed_in_elsewhere = false;
  last_snapshot_at.reset();
}

// ---- The world clock ----------------------------------------------------------------------------

void KestroveApp::service_world_time(Instant now) {
  if (!renderer) return;
  if (day_night_anchor) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(now - day_night_anchor->received_at);
    // Lets the clock run on between snapshots: an anchor of 30.0 seconds received 250 ms ago gives
    // 30.25. The sum is not wrapped at the end of a cycle here.
    renderer->set_world_time_seconds(day_night_anchor->cycle_seconds + static_cast<double>(elapsed.count()) / 1e9);
  } else {
    renderer->set_world_time_seconds(std::nullopt);
  }
  const hud::UiState& ui = renderer->ui();
  // Settings count only when opened from the pause screen, where the world is still behind them.
  const bool world_on_screen = ui.screen == hud::UiScreen::InWorld || ui.screen == hud::UiScreen::Paused ||
                               (ui.screen == hud::UiScreen::Settings && ui.settings_return == hud::UiScreen::Paused);
  if (!world_on_screen) return;
  // The first pass redraws at once because no earlier time is stored. The world time is set before
  // this limit, so a redraw requested elsewhere also shows the current time.
  if (!last_world_redraw || now - *last_world_redraw >= kWorldRedrawInterval) {
    last_world_redraw = now;
    request_redraw();
  }
}

// ---- Zone following -------------------------------------------------------------------------------

void KestroveApp::install_server_zone_snapshot(std::uint64_t revision, zone::ZoneDefinition zone) {
  // Before the world is entered the zone is only kept; resolve_connecting_screen hands it to the
  // renderer later.
  if (connection_phase == ConnectionPhase::Welcomed && welcome_zone) {
    if (zone.id != welcome_zone->zone_id) {
      log::warn(kLogTarget, "server scene snapshot does not match the welcome zone",
                {{"expected_zone", welcome_zone->zone_id}, {"received_zone", zone.id}});
      // Reported after the connecting screen's minimum time; no cleanup now.
      connection_phase = ConnectionPhase::Failed;
      return;
    }
    // With revision 12 held, a snapshot of 11 is dropped, while another 12 or a 13 replaces it.
    if (!held_zone || revision >= held_zone->first) {
      held_zone.emplace(revision, std::move(zone));
      zone_revision = revision;
    }
    return;
  }
  if (!renderer) return;
  // Here the revision is not compared with the current one: the installed snapshot sets
  // zone_revision outright, and edits are counted on from it.
  if (auto replaced = renderer->replace_server_zone(std::move(zone)); replaced) {
    zone_revision = revision;
  } else if (building::is_past_house_budget(replaced.error())) {
    // No client shows such a zone: asking for it again would bring the same one back.
    refuse_zone_past_house_budget("could not install the server scene snapshot", replaced.error());
    return;
  } else {
    log::warn(kLogTarget, "could not install the server scene snapshot", {{"error", replaced.error().display()}});
    // This failure does not lead to another request by itself; a later gap or failed edit raises
    // the flag again.
    needs_fresh_zone = false;
  }
  request_redraw();
}

void KestroveApp::refuse_zone_past_house_budget(std::string_view message, const Error& weighed) {
  log::warn(kLogTarget, message, {{"error", weighed.display()}});
  return_to_title();
  // Shown after return_to_title, so that the reason is the last thing put on the menu.
  if (renderer) renderer->show_menu_with_status(std::string(kTooManyHousesStatus));
  request_redraw();
}

void KestroveApp::handle_server_zone_edit(std::uint64_t request_id, const Uuid& editor_id, std::uint64_t revision,
                                          const zone::ZoneEdit& edit) {
  // The own edits are already on screen.
  if (player_id && *player_id == editor_id) {
    // The revision still has to advance: at 7, an own edit numbered 8 makes it 8, and another
    // player's 9 then follows without a gap. Taking the larger value keeps a late answer from
    // moving it back.
    zone_revision = std::max(zone_revision, revision);
    return;
  }
  if (connection_phase == ConnectionPhase::Welcomed && welcome_zone) {
    // An edit needs a base to apply to. With 12 held only 13 is taken; a repeated 12 or a 14 asks
    // for a fresh zone.
    if (!held_zone || revision != next_revision(held_zone->first)) {
      needs_fresh_zone = true;
      return;
    }
    // On a copy: an edit that fails halfway must not leave the held zone partly changed.
    zone::ZoneDefinition edited = held_zone->second;
    if (auto applied = edited.apply_edit(edit); !applied) {
      log::warn(kLogTarget, "could not apply scene edit before entering the world",
                {{"error", applied.error().display()}, {"revision", revision}});
      needs_fresh_zone = true;
      return;
    }
    // Zone and revision change together, and only after the whole edit has succeeded, so the held
    // pair always belongs together.
    held_zone->second = std::move(edited);
    held_zone->first = revision;
    zone_revision = revision;
    return;
  }
  // Compared with the zone on screen: at revision 7 an edit numbered 8 is applied, while 7 or 9
  // leads to a fresh zone.
  const std::uint64_t expected = next_revision(zone_revision);
  if (revision != expected) {
    log::warn(kLogTarget, "scene edit revision gap; requesting a fresh scene",
              {{"request_id", request_id}, {"expected_revision", expected}, {"revision", revision}});
    needs_fresh_zone = true;
    return;
  }
  if (!renderer) {
    needs_fresh_zone = true;
    return;
  }
  if (auto applied = renderer->apply_server_zone_edit(edit); !applied) {
    log::warn(kLogTarget, "could not apply server scene edit",
              {{"error", applied.error().display()}, {"revision", revision}});
    // zone_revision stays where it was. If edit 8 fails at revision 7, a following 9 is a gap too,
    // until a snapshot sets the count anew.
    needs_fresh_zone = true;
    return;
  }
  zone_revision = revision;
  request_redraw();
}

void KestroveApp::service_scene_network() {
  // However many edits raised the flag since the last call, one request goes out. Without a client
  // the flag stays up.
  if (!needs_fresh_zone || !quic_client) return;
  if (auto sent = quic_client->send_control(protocol::ClientControlMessage::RequestZoneSnapshot{}); !sent) {
    log::warn(kLogTarget, "could not request the current server scene", {{"error", sent.error().display()}});
    return;
  }
  // Lowered only once the request is sent; after a failed send the next call tries again.
  needs_fresh_zone = false;
}

}  // namespace kestrove::app
