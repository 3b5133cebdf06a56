// What the application does with each HUD and menu action, the chat keys, the dock toggle, the
// context-menu options, the settings saves after HUD changes and the music step of each
// iteration. (Signing out and the way back to the title menu end the session: they live with the
// session's other state changes.) The interface rules themselves (which window mode follows
// which, what a dock tab click does, the chat draft's limits) are the interface state's own
// operations; this file decides when to call them and what follows: saves, the music, the game
// connection, the hover refresh and the redraw.
//
// Every menu action ends with a redraw, also when it was ignored. A HUD action that changed the
// layout ends with the layout refresh: the hovered control is looked up again under the cursor,
// the world hover is recomputed, and the window redraws.

#include <algorithm>

#include "client/app/app.hpp"
#include "content/chat/chat.hpp"
#include "core/log.hpp"

namespace kestrove::app {

namespace {

bool settings_shown(const hud::UiState& ui) {
  return ui.screen == hud::UiScreen::Settings || ui.screen == hud::UiScreen::InWorld;
}

}  // namespace

// ---- Menu actions -------------------------------------------------------------------------------

void KestroveApp::handle_menu_action(LoopControl& loop, hud::MenuAction action, std::uint8_t option_index) {
  switch (action) {
    case hud::MenuAction::Exit: loop.exit(); break;
    case hud::MenuAction::Play: begin_saved_session_play(); break;
    case hud::MenuAction::SignIn: begin_authentication(auth_client::AuthScreen::Login); break;
    case hud::MenuAction::CreateAccount: begin_authentication(auth_client::AuthScreen::Signup); break;
    case hud::MenuAction::SignOut: forget_saved_login(); break;
    case hud::MenuAction::Reconnect:
      return_to_title();
      // The chat goes on in the world entered next: its history and an unsent line stay.
      if (renderer) renderer->ui().keep_chat_on_entry = true;
      if (renderer && renderer->ui().remembered_sign_in) {
        begin_saved_session_play();
      } else {
        begin_authentication(auth_client::AuthScreen::Login);
      }
      break;
    case hud::MenuAction::ReturnToTitle: return_to_title(); break;
    case hud::MenuAction::EntityMenuOption: select_entity_menu_option(option_index); break;
    case hud::MenuAction::Continue:
    case hud::MenuAction::Settings:
    case hud::MenuAction::Back:
    case hud::MenuAction::CloseEntityMenu:
      // The screen changes (and the hover they clear) are the interface's rules.
      if (renderer) {
        renderer->apply_menu_navigation(action);
        rehover();
      }
      break;
  }
  request_redraw();
}

// ---- HUD actions --------------------------------------------------------------------------------

void KestroveApp::handle_hud_action(const hud::HudAction& action) {
  switch (action.kind()) {
    case hud::HudActionKind::Menu: return;  // the caller routes these to handle_menu_action
    case hud::HudActionKind::Window: {
      const hud::HudWindowOp op = *action.window_op();
      if (!renderer || op == hud::HudWindowOp::Resize) return;  // a resize is saved at the end of its drag
      if (!renderer->ui().apply_window_action(op, *action.hud_window())) return;
      save_hud_settings();
      hud_layout_changed();
      return;
    }
    case hud::HudActionKind::DockTab:
      if (renderer && renderer->ui().select_dock_tab(*action.dock_tab())) hud_layout_changed();
      return;
    case hud::HudActionKind::Chat:
      if (*action.chat_control() == hud::ChatControl::Send) {
        send_chat_draft();
        hud_layout_changed();
      } else if (renderer && renderer->ui().screen == hud::UiScreen::InWorld && renderer->set_chat_focused(true)) {
        hud_layout_changed();
      }
      return;
    case hud::HudActionKind::Jukebox: {
      const hud::JukeboxControl control = *action.jukebox_control();
      if (control == hud::JukeboxControl::Seek) return;  // at the end of its drag
      music->apply(control, action.track_index());
      refresh_jukebox_view();
      hud_layout_changed();
      return;
    }
    case hud::HudActionKind::Settings: handle_settings_action(action); return;
  }
}

void KestroveApp::handle_settings_action(const hud::HudAction& action) {
  using hud::SettingsAction;
  const SettingsAction a = *action.settings_action();
  switch (a) {
    case SettingsAction::ToggleDisplayModeDropdown:
      if (renderer && renderer->ui().toggle_settings_dropdown()) hud_layout_changed();
      return;
    case SettingsAction::ToggleResolutionDropdown:
      if (renderer && renderer->ui().toggle_resolution_dropdown()) hud_layout_changed();
      return;
    case SettingsAction::SelectDisplayMode:
      if (window) {
        DisplayContext context = display_context();
        display->select_mode(context, action.display_mode(), clock->now());
      }
      hud_layout_changed();
      return;
    case SettingsAction::SelectResolution:
      if (window) {
        DisplayContext context = display_context();
        display->select_resolution(context, action.resolution()[0], action.resolution()[1], clock->now());
      }
      hud_layout_changed();
      return;
    case SettingsAction::KeepDisplay:
      if (window) {
        DisplayContext context = display_context();
        display->confirm_change(context);
      }
      hud_layout_changed();
      return;
    case SettingsAction::RevertDisplay:
      revert_display_change();
      hud_layout_changed();
      return;
    case SettingsAction::MusicVolume:
    case SettingsAction::ChatTransparency:
    case SettingsAction::DrawDistance:
      return;  // sliders act while dragged and are saved at the end of the drag
    case SettingsAction::RotateMinimap:
      if (!renderer || !renderer->ui().toggle_minimap_rotation()) return;
      save_hud_settings();
      hud_layout_changed();
      return;
    case SettingsAction::FpsCounter:
    case SettingsAction::Roofs: {
      if (!renderer || !settings_shown(renderer->ui())) return;
      hud::UiState& ui = renderer->ui();
      bool& flag = a == SettingsAction::FpsCounter ? ui.show_fps : ui.show_roofs;
      flag = !flag;
      ui.hovered_control.reset();
      ui.pressed_control.reset();
      save_player_render_settings();
      hud_layout_changed();
      return;
    }
  }
}

void KestroveApp::finish_hud_drag(const hud::HudAction& action) {
  if (!renderer) return;
  if (action.window_op() == hud::HudWindowOp::Resize) {
    save_hud_settings();  // the new size is in the window layout already
    return;
  }
  if (action.jukebox_control() == hud::JukeboxControl::Seek) {
    const std::optional<float> preview = renderer->ui().take_seek_preview();
    if (!preview) return;
    music->seek_to_fraction(*preview);
    refresh_jukebox_view();
    request_redraw();
    return;
  }
  // The music volume is saved by the caller, which applied it while the slider moved.
  const std::optional<hud::SettingsAction> slider = action.settings_action();
  if (slider == hud::SettingsAction::DrawDistance) save_player_render_settings();
  if (slider == hud::SettingsAction::ChatTransparency) save_hud_settings();
}

// ---- Chat ---------------------------------------------------------------------------------------

void KestroveApp::handle_chat_key(const window::WindowEvent::KeyboardInput& key) {
  if (!renderer) return;
  hud::UiState& ui = renderer->ui();
  switch (key.key) {
    case window::KeyCode::Backspace:
      if (ui.chat_backspace()) request_redraw();
      return;
    case window::KeyCode::Enter:
    case window::KeyCode::NumpadEnter:
      send_chat_draft();
      renderer->set_chat_focused(false);
      request_redraw();
      return;
    case window::KeyCode::Escape:
      if (renderer->set_chat_focused(false)) request_redraw();
      return;
    default:
      if (!key.text.empty() && ui.insert_chat_text(key.text)) request_redraw();
      return;
  }
}

void KestroveApp::send_chat_draft() {
  if (!renderer) return;
  // After the world's connection was lost, a line that could be sent stays in the input, so the
  // player sees what did not go out.
  if (!quic_client && connection_lost && chat::sanitize_chat_text(renderer->ui().hud.chat.draft)) {
    report_not_sent("could not send chat message", "chat message", "your chat message");
    return;
  }
  // The draft leaves the input whatever happens next; blank or over-long text is dropped.
  const std::optional<std::string> text = renderer->ui().take_chat_draft();
  if (!text || !quic_client) return;
  if (auto sent = quic_client->send_control(protocol::ClientControlMessage::ChatSend{*text}); !sent) {
    log::warn(kLogTarget, "could not send chat message", {{"error", sent.error().display()}});
  }
}

// ---- The dock and the context menu --------------------------------------------------------------

void KestroveApp::toggle_dock_tab(hud::DockTab tab) {
  if (!renderer || !renderer->ui().toggle_dock_tab(tab)) return;
  refresh_jukebox_view();
  hud_layout_changed();
}

void KestroveApp::select_entity_menu_option(std::uint8_t index) {
  if (!renderer) return;
  const auto chosen = renderer->ui().select_entity_menu_option(index);
  if (!chosen) return;  // no menu, or no such option: the menu stays as it is
  if (const auto* entity = std::get_if<hud::ContextMenuTarget::Entity>(&chosen->target.target)) {
    std::optional<std::uint64_t> request;
    if (chosen->kind == hud::EntityMenuOptionKind::Interact) {
      request = send_game_action(protocol::GameAction::Interact{entity->id}, "interact with world entity");
    } else if (chosen->kind == hud::EntityMenuOptionKind::Examine) {
      request = send_game_action(protocol::GameAction::Examine{entity->id}, "examine world entity");
    }
    if (request) pending_entity_requests.insert(*request);
  } else if (const auto* asset = std::get_if<hud::ContextMenuTarget::ZoneAsset>(&chosen->target.target)) {
    // A zone asset's examine text is known here: nothing goes to the server.
    if (chosen->kind == hud::EntityMenuOptionKind::Examine) renderer->examine_zone_asset(asset->index);
  }
  if (cursor_position) {
    renderer->set_hovered_menu_button(std::nullopt);
    rehover();
  }
  request_redraw();
}

// ---- Saving -------------------------------------------------------------------------------------

void KestroveApp::save_hud_settings() {
  if (!renderer) return;
  const hud::UiState& ui = renderer->ui();
  settings::HudSettings next = settings.hud;
  next.chat_window = ui.windows.chat;
  next.dock_window = ui.windows.dock;
  next.rotate_minimap_with_camera = ui.rotate_minimap;
  next.chat_transparency_percent = ui.chat_transparency;
  if (next == settings.hud) return;
  settings.hud = next;
  save_settings();
}

void KestroveApp::save_player_render_settings() {
  if (!renderer) return;
  const hud::UiState& ui = renderer->ui();
  if (ui.draw_distance == settings.draw_distance_meters && ui.show_fps == settings.show_fps_counter &&
      ui.show_roofs == settings.show_roofs) {
    return;
  }
  settings.draw_distance_meters = ui.draw_distance;
  settings.show_fps_counter = ui.show_fps;
  settings.show_roofs = ui.show_roofs;
  save_settings();
}

// ---- Layout refresh and music -------------------------------------------------------------------

void KestroveApp::rehover() {
  if (!renderer || !cursor_position || !window) return;
  const window::InnerSize size = window->inner_size();
  renderer->update_hovered_tile(*cursor_position, size);
  renderer->update_hovered_world_entity(*cursor_position, size);
}

void KestroveApp::hud_layout_changed() {
  if (renderer && cursor_position && window) {
    const window::InnerSize size = window->inner_size();
    const std::shared_ptr<const hud::HudLayout> layout = renderer->ui_layout(size);
    renderer->set_hovered_menu_button(
        layout ? layout->control_at(cursor_position->x, cursor_position->y, size.width, size.height) : std::nullopt);
    rehover();
  }
  request_redraw();
}

bool KestroveApp::refresh_jukebox_view() {
  if (!renderer) return false;
  music->view_into(jukebox_view);
  hud::UiState& ui = renderer->ui();
  // Compared first, so that an unchanged view (most iterations) copies nothing.
  if (jukebox_view == ui.jukebox_view) return false;
  return ui.set_jukebox_view(jukebox_view);
}

bool KestroveApp::service_music() {
  const bool advanced = music->update();
  if (!renderer) return false;
  if (!advanced && !renderer->ui().jukebox_visible()) return false;
  return refresh_jukebox_view();
}


}  // namespace kestrove::app
