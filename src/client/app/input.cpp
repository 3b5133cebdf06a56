// Window input: the pointer state, clicks and drags on the interface, the camera, the move
// request of a click on the ground, keys, resizes and the frame of each redraw.
//
// The left button pairs a press with its release: the control under the cursor at the press is
// kept, and a click happens only when the release lands on that same control, however far the
// cursor travelled in between. A drag control (slider, seek bar, resize grip) follows the cursor
// from the press on and never clicks. A gesture belongs to what took its press: only one pressed
// and released on the world, away from every interface element, walks the player.

#include <algorithm>
#include <type_traits>

#include "client/app/app.hpp"
#include "core/log.hpp"

namespace kestrove::app {

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

bool window_dimension_ok(std::uint32_t v) { return v >= 1 && v <= settings::kMaxWindowDimension; }

using window::KeyCode;

}  // namespace

bool is_drag_control(const hud::HudAction& action) {
  if (auto s = action.settings_action()) {
    return *s == hud::SettingsAction::MusicVolume || *s == hud::SettingsAction::ChatTransparency ||
           *s == hud::SettingsAction::DrawDistance;
  }
  if (auto op = action.window_op()) return *op == hud::HudWindowOp::Resize;
  if (auto j = action.jukebox_control()) return *j == hud::JukeboxControl::Seek;
  return false;
}

bool is_dropdown_control(const hud::HudAction& action) {
  auto s = action.settings_action();
  return s && (*s == hud::SettingsAction::ToggleDisplayModeDropdown || *s == hud::SettingsAction::SelectDisplayMode ||
               *s == hud::SettingsAction::ToggleResolutionDropdown || *s == hud::SettingsAction::SelectResolution);
}

std::optional<std::uint8_t> entity_menu_option_for_key(KeyCode key) {
  const auto k = static_cast<std::uint16_t>(key);
  // 1 to 9 are consecutive usage ids in both rows.
  if (k >= static_cast<std::uint16_t>(KeyCode::Digit1) && k <= static_cast<std::uint16_t>(KeyCode::Digit9)) {
    return static_cast<std::uint8_t>(k - static_cast<std::uint16_t>(KeyCode::Digit1));
  }
  if (k >= static_cast<std::uint16_t>(KeyCode::Numpad1) && k <= static_cast<std::uint16_t>(KeyCode::Numpad9)) {
    return static_cast<std::uint8_t>(k - static_cast<std::uint16_t>(KeyCode::Numpad1));
  }
  return std::nullopt;
}

void KestroveApp::window_event(LoopControl& loop, window::WindowId id, const window::WindowEvent& event) {
  // Events before the window exists, or of another window, are dropped.
  if (!window || id != window->id()) return;
  using E = window::WindowEvent;
  std::visit(Overloaded{
                 [&](const E::Resized& e) { on_resized(e.width, e.height); },
                 [&](const E::Moved&) { on_moved(); },
                 [&](const E::CloseRequested&) { loop.exit(); },
                 [&](const E::Focused& e) {
                   if (!e.focused) on_focus_lost();
                 },
                 [&](const E::CursorMoved& e) { on_cursor_moved({e.x, e.y}); },
                 [&](const E::CursorLeft&) { on_cursor_left(); },
                 [&](const E::MouseWheel& e) { on_wheel(e); },
                 [&](const E::MouseInput& e) { on_mouse_input(loop, e); },
                 [&](const E::KeyboardInput& e) { on_keyboard(loop, e); },
                 [&](const E::RedrawRequested&) { on_redraw(loop); },
             },
             static_cast<const E::variant&>(event));
}

// ---- Size and position ------------------------------------------------------------------------

void KestroveApp::on_resized(std::uint32_t width, std::uint32_t height) {
  const bool windowed = settings.display.mode == settings::DisplayMode::Windowed;
  if (windowed && !display_change_pending()) {
    // Kept in memory only; the size is saved at exit.
    if (window_dimension_ok(width) && window_dimension_ok(height)) {
      settings.display.window_width = width;
      settings.display.window_height = height;
    }
    if (renderer) renderer->ui().current_size = {width, height};
  }
  if (!renderer) {
    request_redraw();
    return;
  }
  // A minimised window asks for no swapchain.
  renderer->set_swapchain_needs_rebuild(width != 0 && height != 0);
  if (settings.display.mode == settings::DisplayMode::WindowedBorderless) {
    const window::InnerSize monitor = display->monitor_resolution(*window);
    renderer->ui().current_size = {monitor.width, monitor.height};
  }
  if (cursor_position) {
    refresh_hud_hover();
    refresh_world_hover();
  }
  request_redraw();
}

void KestroveApp::on_moved() {
  if (renderer) {
    if (settings.display.mode == settings::DisplayMode::WindowedBorderless) {
      const window::InnerSize monitor = display->monitor_resolution(*window);
      renderer->ui().current_size = {monitor.width, monitor.height};
    }
    // The window may be on another monitor now.
    renderer->ui().display_resolutions =
        display->display_resolutions(*window, {settings.display.window_width, settings.display.window_height});
  }
  request_redraw();
}

void KestroveApp::on_focus_lost() {
  left_button_down = false;
  press_on_world = false;
  pressed_control.reset();
  camera_drag_active = false;
  camera_drag_anchor.reset();
  if (clear_hover_feedback()) request_redraw();
}

// ---- Cursor -----------------------------------------------------------------------------------

void KestroveApp::on_cursor_moved(CursorPosition cursor) {
  cursor_position = cursor;
  bool changed = false;
  if (camera_drag_active) {
    const std::optional<CursorPosition> previous = std::exchange(camera_drag_anchor, cursor);
    if (previous && renderer) changed |= renderer->rotate_camera(cursor.x - previous->x, cursor.y - previous->y);
  }
  if (renderer) {
    const window::InnerSize size = window_size();
    // The renderer leaves the world alone while the cursor is over the HUD.
    changed |= renderer->set_hovered_menu_button(renderer->menu_hover_action_at(cursor, size));
    changed |= renderer->update_hovered_tile(cursor, size);
    changed |= renderer->update_hovered_world_entity(cursor, size);
    if (left_button_down) {
      if (pressed_control && is_drag_control(*pressed_control)) changed |= apply_drag(*pressed_control);
      const hud::OptionalAction control = control_under_cursor();
      changed |= renderer->set_pressed_menu_button(pressed_control == control ? pressed_control : std::nullopt);
    }
  }
  if (changed) request_redraw();
}

void KestroveApp::on_cursor_left() {
  cursor_position.reset();
  camera_drag_active = false;
  camera_drag_anchor.reset();
  if (clear_hover_feedback()) request_redraw();
}

// ---- Wheel ------------------------------------------------------------------------------------

void KestroveApp::on_wheel(const window::WindowEvent::MouseWheel& wheel) {
  const double lines = wheel.unit == window::ScrollUnit::Lines ? wheel.delta_y : wheel.delta_y / kPixelsPerWheelLine;
  const auto amount = static_cast<float>(lines);
  if (!renderer) return;
  if (cursor_position) {
    switch (renderer->scroll_hud_at(*cursor_position, window_size(), amount)) {
      case HudScroll::NotOverHud: break;
      case HudScroll::Unchanged: return;  // the HUD takes the wheel; the camera stays
      case HudScroll::Scrolled:
        refresh_hud_hover();
        request_redraw();
        return;
    }
  }
  if (renderer->zoom_camera(amount)) {
    if (cursor_position) refresh_world_hover();
    request_redraw();
  }
}

// ---- Buttons ----------------------------------------------------------------------------------

void KestroveApp::on_mouse_input(LoopControl& loop, const window::WindowEvent::MouseInput& input) {
  const bool pressed = input.state == window::ElementState::Pressed;
  switch (input.button) {
    case window::MouseButton::Left:
      if (pressed) {
        start_left_press();
      } else {
        finish_left_press(loop);
      }
      return;
    case window::MouseButton::Right: {
      if (pressed || !renderer || !cursor_position) return;
      bool changed = renderer->open_entity_menu(*cursor_position, window_size());
      changed |= refresh_hud_hover();
      changed |= refresh_world_hover();
      if (changed) request_redraw();
      return;
    }
    case window::MouseButton::Middle:
      if (!pressed) {
        camera_drag_active = false;
        camera_drag_anchor.reset();
      } else if (renderer) {
        camera_drag_active = renderer->ui().screen == hud::UiScreen::InWorld;
        camera_drag_anchor = camera_drag_active ? cursor_position : std::nullopt;
      } else {
        camera_drag_active = false;
        camera_drag_anchor.reset();
      }
      return;
    case window::MouseButton::Back:
    case window::MouseButton::Forward:
    case window::MouseButton::Other: return;
  }
}

void KestroveApp::start_left_press() {
  left_button_down = true;
  pressed_control = action_under_cursor();
  press_on_world = !pressed_control && on_world_under_cursor();
  bool changed = false;
  if (renderer) {
    // A click anywhere but the chat takes the focus from the chat input.
    if (!pressed_control || pressed_control->kind() != hud::HudActionKind::Chat) {
      changed |= renderer->set_chat_focused(false);
    }
    if (!pressed_control || !is_dropdown_control(*pressed_control)) changed |= renderer->close_settings_dropdown();
  }
  if (pressed_control && is_drag_control(*pressed_control) && cursor_position) changed |= apply_drag(*pressed_control);
  if (renderer) {
    const hud::OptionalAction control = control_under_cursor();
    changed |= renderer->set_hovered_menu_button(control);
    changed |= renderer->set_pressed_menu_button(pressed_control == control ? pressed_control : std::nullopt);
  }
  if (changed) request_redraw();
}

void KestroveApp::finish_left_press(LoopControl& loop) {
  if (!left_button_down) return;
  left_button_down = false;
  const bool from_world = std::exchange(press_on_world, false);
  const hud::OptionalAction taken = std::exchange(pressed_control, std::nullopt);
  const bool visual_changed = renderer && renderer->set_pressed_menu_button(std::nullopt);

  if (taken && is_drag_control(*taken)) {
    // The end of a drag: no click. The music volume is saved here, the others by the drag's end.
    if (visual_changed) request_redraw();
    if (taken->is_music_volume()) save_settings();
    finish_hud_drag(*taken);
    return;
  }

  const hud::OptionalAction under = action_under_cursor();
  if (taken && under && *taken == *under) {
    if (visual_changed) request_redraw();
    if (auto menu = taken->menu_action()) {
      handle_menu_action(loop, *menu, taken->index());
    } else {
      handle_hud_action(*taken);
    }
    return;
  }

  if (from_world && !under && on_world_under_cursor()) {
    // A press and a release on the ground ask the server to walk there.
    const std::optional<zone::TilePosition> tile = renderer->tile_at_cursor(*cursor_position, window_size());
    if (quic_client && tile) {
      const std::uint64_t id = ++request_counter;
      auto sent = quic_client->send_control(
          protocol::ClientControlMessage::ActionRequest{id, protocol::GameAction::MoveTo{*tile}});
      if (sent) {
        pending_move_request = id;
        if (renderer->set_move_target(*tile)) request_redraw();
      } else {
        log::warn(kLogTarget, "could not send the move request", {{"error", sent.error().display()}});
      }
    } else if (tile && connection_lost) {
      report_not_sent("could not send the move request", "move to a tile", "your walk");
    }
  }
  if (visual_changed) request_redraw();
}

// ---- Keys -------------------------------------------------------------------------------------

void KestroveApp::on_keyboard(LoopControl&, const window::WindowEvent::KeyboardInput& key) {
  const bool pressed = key.state == window::ElementState::Pressed;
  // A focused chat input in the world takes every press, auto-repeats included.
  if (renderer && renderer->ui().screen == hud::UiScreen::InWorld && renderer->chat_focused()) {
    if (pressed) handle_chat_key(key);
    return;
  }
  if (!pressed || key.repeat) return;

  switch (key.key) {
    case KeyCode::Escape:
      if (display_change_pending()) {
        revert_display_change();
        return;
      }
      if (auth_flow) {
        switch (auth_flow->kind.tag) {
          case AuthFlowKind::Tag::CheckSavedSession:
          case AuthFlowKind::Tag::PlaySavedSession:
            cancel_authentication();
            if (renderer) renderer->show_menu_with_status("Remembered sign-in cancelled.");
            reset_pointer_state();
            return;
          case AuthFlowKind::Tag::Browser:
            cancel_authentication();
            if (renderer) renderer->show_menu_with_status("Browser sign-in cancelled. Try again.");
            reset_pointer_state();
            return;
          case AuthFlowKind::Tag::ForgetSession: return;  // signing out runs to its end
        }
      }
      if (renderer && renderer->toggle_pause()) reset_pointer_state();
      return;
    case KeyCode::KeyJ: toggle_dock_tab(hud::DockTab::Jukebox); return;
    case KeyCode::Enter:
    case KeyCode::NumpadEnter:
      if (renderer && renderer->ui().screen == hud::UiScreen::InWorld && renderer->set_chat_focused(true)) {
        request_redraw();
      }
      return;
    case KeyCode::KeyI: send_game_action(protocol::GameAction::RequestPlayerState{}, "request player state"); return;
    case KeyCode::KeyE:
      // Answered in the chat, as the context menu's options are.
      if (auto id = send_game_action(protocol::GameAction::EquipBestAvailable{}, "equip the available item")) {
        pending_entity_requests.insert(*id);
      }
      return;
    default: break;
  }
  // The digits choose an option of an open context menu; the rows above still act while it is open.
  if (renderer && renderer->context_menu_open()) {
    if (auto option = entity_menu_option_for_key(key.key)) select_entity_menu_option(*option);
  }
}

void KestroveApp::reset_pointer_state() {
  left_button_down = false;
  press_on_world = false;
  pressed_control.reset();
  camera_drag_active = false;
  camera_drag_anchor.reset();
  if (renderer && cursor_position) refresh_world_hover();
  request_redraw();
}

// ---- Frames -----------------------------------------------------------------------------------

void KestroveApp::on_redraw(LoopControl& loop) {
  if (!renderer) return;
  const window::InnerSize size = window->inner_size();
  const std::uint64_t presented = renderer->frames_presented();
  if (auto drawn = renderer->draw(*window); !drawn) {
    log::error(kLogTarget, "Vulkan frame failed", {{"error", drawn.error().display()}});
    exit_error = std::move(drawn.error());
    loop.exit();
    return;
  }
  // A display change counts as shown only once a frame of it reached the screen.
  if (renderer->frames_presented() != presented) {
    display->frame_presented(size, renderer->ui().display_countdown.has_value(), clock->now());
  }
  // The connecting screen's minimum time counts from its first drawn frame.
  if (size.width != 0 && size.height != 0 && connection_phase != ConnectionPhase::None && !connecting_since) {
    connecting_since = clock->now();
  }
}

// ---- Helpers ----------------------------------------------------------------------------------

hud::OptionalAction KestroveApp::action_under_cursor() {
  if (!renderer || !cursor_position) return std::nullopt;
  const window::InnerSize size = window_size();
  const std::shared_ptr<const hud::HudLayout> layout = renderer->ui_layout(size);
  if (!layout) return std::nullopt;
  return layout->action_at(cursor_position->x, cursor_position->y, size.width, size.height);
}

hud::OptionalAction KestroveApp::control_under_cursor() {
  if (!renderer || !cursor_position) return std::nullopt;
  const window::InnerSize size = window_size();
  const std::shared_ptr<const hud::HudLayout> layout = renderer->ui_layout(size);
  if (!layout) return std::nullopt;
  return layout->control_at(cursor_position->x, cursor_position->y, size.width, size.height);
}

bool KestroveApp::on_world_under_cursor() {
  return renderer && cursor_position && !renderer->cursor_over_hud(*cursor_position, window_size());
}

bool KestroveApp::apply_drag(const hud::HudAction& control) {
  if (!renderer || !cursor_position) return false;
  if (!renderer->drag_menu_slider(control, *cursor_position, window_size())) return false;
  if (control.is_music_volume()) {
    // The music follows the slider while it moves.
    settings.music_volume_percent = renderer->ui().music_volume;
    music->set_volume_percent(settings.music_volume_percent);
  }
  return true;
}

bool KestroveApp::clear_hover_feedback() {
  if (!renderer) return false;
  bool changed = renderer->clear_world_hover();
  changed |= renderer->set_hovered_menu_button(std::nullopt);
  changed |= renderer->set_pressed_menu_button(std::nullopt);
  return changed;
}

bool KestroveApp::refresh_hud_hover() {
  if (!renderer || !cursor_position) return false;
  return renderer->set_hovered_menu_button(renderer->menu_hover_action_at(*cursor_position, window_size()));
}

bool KestroveApp::refresh_world_hover() {
  if (!renderer || !cursor_position) return false;
  const window::InnerSize size = window_size();
  const bool tile = renderer->update_hovered_tile(*cursor_position, size);
  const bool entity = renderer->update_hovered_world_entity(*cursor_position, size);
  return tile || entity;
}

}  // namespace kestrove::app
