// What the application does with each HUD and menu action, the chat keys, the dock toggle, the
// context-menu options, the way back to the title menu and the music step of each iteration.
//
// Owned by the HUD-actions work; only what window input needs so far is here: Exit, the screen
// navigation of the menus, the sign-in starts and the music step. The other handlers are entry
// points that do nothing yet.

#include "client/app/app.hpp"

namespace kestrove::app {

void KestroveApp::handle_menu_action(LoopControl& loop, hud::MenuAction action, std::uint8_t option_index) {
  switch (action) {
    case hud::MenuAction::Exit: loop.exit(); break;
    case hud::MenuAction::Play: begin_saved_session_play(); break;
    case hud::MenuAction::SignIn: begin_authentication(auth_client::AuthScreen::Login); break;
    case hud::MenuAction::CreateAccount: begin_authentication(auth_client::AuthScreen::Signup); break;
    case hud::MenuAction::SignOut: forget_saved_login(); break;
    case hud::MenuAction::Reconnect:
      return_to_title();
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
      if (renderer) {
        renderer->apply_menu_navigation(action);
        if (cursor_position) {
          renderer->update_hovered_tile(*cursor_position, window_size());
          renderer->update_hovered_world_entity(*cursor_position, window_size());
        }
      }
      break;
  }
  request_redraw();
}

void KestroveApp::handle_hud_action(const hud::HudAction&) {}

void KestroveApp::finish_hud_drag(const hud::HudAction&) {}

void KestroveApp::handle_chat_key(const window::WindowEvent::KeyboardInput&) {}

void KestroveApp::toggle_dock_tab(hud::DockTab) {}

void KestroveApp::select_entity_menu_option(std::uint8_t) {}

bool KestroveApp::service_music() { return music->update(); }

}  // namespace kestrove::app
