// The sign-in flows as the application runs them on the event-loop thread: the starts from the
// menu, the events their workers post, what a finished flow shows, the game connection a ticket
// opens, and the way back to the title menu.

#include "client/app/app.hpp"

#include "core/log.hpp"

namespace kestrove::app {

namespace {

using Tag = AuthFlowKind::Tag;

// Title statuses of the starts, of the browser's progress and of the outcomes.
constexpr std::string_view kOpeningLoginStatus = "Opening the sign-in portal in your browser…";
// Each status names the page being opened, so the sign-in and sign-up texts come in pairs. The
// code that shows them picks one by the AuthScreen it was given.
constexpr std::string_view kOpeningSignupStatus = "Opening account creation in your browser…";
constexpr std::string_view kFinishLoginStatus = "Finish sign-in in your browser, then return to Kestrove.";
constexpr std::string_view kFinishSignupStatus = "Finish creating your account in your browser, then return to Kestrove.";
constexpr std::string_view kStartingSavedSessionStatus = "Starting your saved session…";
constexpr std::string_view kSigningOutStatus = "Signing out and forgetting this device…";
constexpr std::string_view kExpiredStatus = "Remembered sign-in expired. Sign in again.";
constexpr std::string_view kStoreInaccessibleStatus = "Couldn't access the secure credential store. Sign in again.";
constexpr std::string_view kRestoreFailedStatus =
    "Couldn't restore saved sign-in. Check your connection or sign in again.";
constexpr std::string_view kRevokeFailedStatus =
    "Saved login removed, but the auth service could not be reached to revoke it.";
constexpr std::string_view kSignedOutStatus = "Signed out. Sign in again to play.";
constexpr std::string_view kStorageUpdateFailedStatus = "Could not update remembered sign-in in secure storage.";
// Under the title while a browser sign-in waits: how to get out, and how to get the page back.
constexpr std::string_view kLoginWaitHint = "Press Escape to cancel, or choose Sign In to open the page again.";
constexpr std::string_view kSignupWaitHint = "Press Escape to cancel, or choose Create Account to open the page again.";

// A browser sign-in that could not open the browser says so, with the opener's own words
// ("xdg-open exited with status 4"); none for any other failure.
std::optional<std::string> browser_not_opened_status(std::string_view error) {
  // The opener's words are cut out only when the error is the phrase followed directly by a colon
  // and a space. For the phrase plus ": xdg-open exited with status 4", the extra 2 skips those
  // two characters and the brackets hold "xdg-open exited with status 4". Any other shape gives
  // none, and the caller falls back to failure_status.
  const std::string_view phrase = auth_client::kOpenBrowserPhrase;
  if (!error.starts_with(phrase) || !error.substr(phrase.size()).starts_with(": ")) return std::nullopt;
  return "Your browser could not be opened (" + std::string(error.substr(phrase.size() + 2)) + "). Try again.";
}

// What a failed flow shows, by kind.
std::string_view failure_status(Tag kind) {
  // The switch has no default, so a compiler can warn when a new kind lacks a text; the return
  // after it serves a value outside the listed kinds.
  switch (kind) {
    case Tag::Browser: return "Browser sign-in failed or timed out. Try again.";
    case Tag::CheckSavedSession: return "Couldn't check the secure credential store. Sign in again.";
    case Tag::PlaySavedSession: return "Couldn't restore saved sign-in. Check your connection or sign in again.";
    case Tag::ForgetSession: return "Could not remove the saved sign-in. Try again.";
  }
  return "Browser sign-in failed or timed out. Try again.";
}

}  // namespace

// ---- Starts -----------------------------------------------------------------------------------

void KestroveApp::begin_authentication(auth_client::AuthScreen screen) {
  // Signing in never waits for the start-up check.
  if (auth_flow && auth_flow->kind.tag == Tag::CheckSavedSession) cancel_authentication();
  // A browser flow that is still waiting is kept and only its page is opened again, so a second
  // press on the menu does not start a competing flow.
  if (auth_flow && auth_flow->kind.tag == Tag::Browser) {
    reopen_sign_in_page(screen);
    return;
  }
  // When no flow starts, the status, the music and the connection fields stay as they are. Past
  // this line auth_flow must be set, because it is dereferenced at once.
  if (!spawn_auth_flow(AuthFlowKind::browser(screen))) return;
  auth_flow->opening_page = true;
  show_browser_sign_in_status(
      screen == auth_client::AuthScreen::Login ? kOpeningLoginStatus : kOpeningSignupStatus, screen);
  request_redraw();
  music->stop();
  clear_connection_attempt();
  if (renderer) renderer->ui().remembered_sign_in = false;
}

// Needs a running browser flow: auth_flow is dereferenced without a test, which
// begin_authentication makes before it calls this.
void KestroveApp::reopen_sign_in_page(auth_client::AuthScreen screen) {
  // A page on its way to the browser is not asked for twice (a double click).
  if (!auth_flow->opening_page) {
    log::info(kLogTarget, "opening the sign-in page again", {{"screen", auth_client::debug_name(screen)}});
    auth_flow->worker->reopen_browser(screen);
    // The kind takes over the new screen because the AuthBrowserOpened handler reads it to choose
    // its text. A flow started for sign-in and reopened for account creation then shows the
    // account-creation status and hint.
    auth_flow->kind.screen = screen;
    auth_flow->opening_page = true;
    show_browser_sign_in_status(
        screen == auth_client::AuthScreen::Login ? kOpeningLoginStatus : kOpeningSignupStatus, screen);
  }
  request_redraw();
}

// Shared by the start, the reopening and the opened event, so the hint under the title always
// matches the screen whose status is shown. Without a renderer nothing is shown and the flow goes
// on.
void KestroveApp::show_browser_sign_in_status(std::string_view status, auth_client::AuthScreen screen) {
  if (!renderer) return;
  renderer->show_menu_with_status(std::string(status));
  renderer->ui().menu_hint = std::string(screen == auth_client::AuthScreen::Login ? kLoginWaitHint : kSignupWaitHint);
}

void KestroveApp::begin_saved_session_play() {
  if (!spawn_auth_flow(AuthFlowKind::play_saved_session())) return;
  if (renderer) renderer->show_menu_with_status(std::string(kStartingSavedSessionStatus));
  request_redraw();
}

void KestroveApp::forget_saved_login() {
  // The flow is started before anything is torn down: if it does not start, the running connection
  // and the player's state are left untouched.
  if (!spawn_auth_flow(AuthFlowKind::forget_session())) return;
  if (renderer) renderer->show_menu_with_status(std::string(kSigningOutStatus));
  request_redraw();
  quic_client.reset();
  forget_world_connection();
  last_player_state.reset();
  music->stop();
  connection_phase = ConnectionPhase::None;
  connecting_since.reset();
  // After a sign-out the next world starts with an empty chat.
  if (renderer) renderer->ui().keep_chat_on_entry = false;
  // Has to come before player_id is reset below, since the renderer is handed the id along with
  // the empty entity list.
  if (renderer && player_id) renderer->update_world_entities({}, *player_id);
  player_id.reset();
  welcome_zone.reset();
  held_zone.reset();
  pending_move_request.reset();
}

// Resets only the phase, its start time and the player id. An open quic_client and the zone fields
// are not touched; return_to_title and forget_saved_login clear those themselves.
void KestroveApp::clear_connection_attempt() {
  connection_phase = ConnectionPhase::None;
  connecting_since.reset();
  player_id.reset();
}

// ---- Events of the workers -----------------------------------------------------------------------

void KestroveApp::user_event(LoopControl&, AppUserEvent event) {
  if (auto* opened = std::get_if<AppUserEvent::AuthBrowserOpened>(&event)) {
    // The event was posted from a worker and may arrive after its flow was cancelled or replaced.
    // The id ties it to the current flow, and the tag makes sure that kind.screen belongs to a
    // browser sign-in.
    if (!auth_flow || auth_flow->flow_id != opened->flow_id || auth_flow->kind.tag != Tag::Browser) return;
    // From here another press on the menu may open the page again; while the flag was set,
    // reopen_sign_in_page only redrew.
    auth_flow->opening_page = false;
    const auth_client::AuthScreen screen = auth_flow->kind.screen;
    show_browser_sign_in_status(screen == auth_client::AuthScreen::Login ? kFinishLoginStatus : kFinishSignupStatus,
                                screen);
    request_redraw();
    return;
  }
  auto& finished = std::get<AppUserEvent::AuthFlowFinished>(event);
  // A cancelled or superseded flow's last event changes nothing.
  if (!auth_flow || auth_flow->flow_id != finished.flow_id) return;
  // The task is moved out and auth_flow emptied before the outcome is handled, so
  // finish_authentication runs with no flow marked as active. The worker is joined first, which
  // means its thread has ended by the time the task is destroyed.
  AuthFlowTask flow = std::move(*auth_flow);
  auth_flow.reset();
  flow.worker->join();
  finish_authentication(flow, std::move(finished.result));
}

// The result holds either a completion or an error text. Every outcome except Connect ends on the
// menu with a redraw; Connect hands over to connect_with_ticket, which sets its own screen and
// asks for its own redraw.
void KestroveApp::finish_authentication(const AuthFlowTask& flow, std::variant<AuthFlowCompletion, std::string> result) {
  using C = AuthFlowCompletion;
  auto set_flag = [this](bool value) {
    if (renderer) renderer->ui().remembered_sign_in = value;
  };
  auto status = [this](std::string_view text) {
    if (renderer) renderer->show_menu_with_status(std::string(text));
  };

  if (auto* error = std::get_if<std::string>(&result)) {
    log::warn(kLogTarget, "authentication flow did not complete",
              {{"error", *error}, {"flow.kind", flow.kind.debug_name()}});
    clear_connection_attempt();
    // Only a browser flow can report an unopened browser, so the error text of the other kinds is
    // never matched against the phrase.
    const std::optional<std::string> not_opened =
        flow.kind.tag == Tag::Browser ? browser_not_opened_status(*error) : std::nullopt;
    // The view into not_opened is good for this call only; the status helper copies it into a
    // string before that local goes away.
    status(not_opened ? std::string_view(*not_opened) : failure_status(flow.kind.tag));
  } else {
    C& completion = std::get<C>(result);
    if (auto* connect = std::get_if<C::Connect>(&completion)) {
      set_flag(connect->remembered);
      connect_with_ticket(std::move(connect->game_ticket), connect->storage_update_failed);
      return;
    }
    if (std::holds_alternative<C::SavedSessionFound>(completion)) {
      set_flag(true);
      if (renderer) renderer->show_menu();
    } else if (std::holds_alternative<C::NoSavedSession>(completion)) {
      set_flag(false);
      if (renderer) renderer->show_menu();
    } else if (std::holds_alternative<C::SavedSessionExpired>(completion)) {
      set_flag(false);
      status(kExpiredStatus);
    } else if (auto* unavailable = std::get_if<C::SavedSessionUnavailable>(&completion)) {
      set_flag(unavailable->remembered);
      status(unavailable->store_inaccessible ? kStoreInaccessibleStatus : kRestoreFailedStatus);
    } else if (auto* signed_out = std::get_if<C::SignedOut>(&completion)) {
      set_flag(false);
      // The remembered flag is already false in both cases: the local sign-in is gone even when
      // the server could not be reached, and only the text differs.
      if (signed_out->revoke_failed) {
        log::warn(kLogTarget, "removed the local remembered sign-in, but the server could not be reached to revoke it");
        status(kRevokeFailedStatus);
      } else {
        status(kSignedOutStatus);
      }
    }
  }
  request_redraw();
}

// ---- The game connection ----------------------------------------------------------------------------

void KestroveApp::connect_with_ticket(protocol::GameTicket ticket, bool storage_update_failed) {
  // Tested before any state changes, so without a window an earlier connection and its fields stay
  // as they were.
  if (!window) return;  // the ticket is dropped
  music->stop();
  if (renderer) {
    if (storage_update_failed) {
      renderer->show_connecting_with_status(std::string(kStorageUpdateFailedStatus));
    } else {
      renderer->show_connecting();
    }
  }
  // Everything learned from an earlier world is cleared before the new connection is started, so
  // its zone, player id and pending requests cannot be mixed with what the new one brings.
  connection_phase = ConnectionPhase::Connecting;
  connecting_since.reset();
  forget_world_connection();
  last_player_state.reset();
  welcome_zone.reset();
  held_zone.reset();
  player_id.reset();
  pending_move_request.reset();
  zone_snapshot_assembly.reset();
  pending_entity_requests.clear();
  request_redraw();

  auto client = connector->connect(runtime_settings, std::move(ticket));
  if (!client) {
    log::warn(kLogTarget, "could not start authenticated QUIC connection", {{"error", client.error().display()}});
    // The phase records the failure and quic_client is not replaced. The redraw was already
    // requested above, before the attempt.
    connection_phase = ConnectionPhase::Failed;
    return;
  }
  // The earlier connection, if any, is stopped only once the new one runs.
  std::unique_ptr<GameConnection> previous = std::exchange(quic_client, std::move(*client));
  // By now quic_client already holds the new connection, so code that runs while the old one is
  // being destroyed finds the new one there.
  previous.reset();
}

// ---- Back to the title menu -------------------------------------------------------------------------

void KestroveApp::return_to_title() {
  quic_client.reset();
  forget_world_connection();
  last_player_state.reset();
  music->stop();
  // Copied before player_id is reset, because the renderer needs the id further down to drop the
  // world's entities. It is empty when no player id had been set, and the entity update is then
  // skipped.
  const std::optional<Uuid> previous_player = player_id;
  connection_phase = ConnectionPhase::None;
  connecting_since.reset();
  last_world_redraw.reset();
  day_night_anchor.reset();
  player_id.reset();
  server_tick_rate = 0;
  welcome_zone.reset();
  held_zone.reset();
  zone_snapshot_assembly.reset();
  pending_move_request.reset();
  zone_revision = 0;
  pending_entity_requests.clear();
  needs_fresh_zone = false;
  // The fields above are reset with or without a renderer; only the display steps depend on one.
  if (renderer) {
    if (previous_player) renderer->update_world_entities({}, *previous_player);
    renderer->show_menu();
    renderer->ui().keep_chat_on_entry = false;
  }
}

}  // namespace kestrove::app
