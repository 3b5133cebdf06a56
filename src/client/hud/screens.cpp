/*
 * Turns the interface's state into the title, pause and settings menus, and moves that state from
 * screen to screen. A request for a menu goes from screen_kind, which picks the menu and its
 * texts, through settings_view_into to compose_screen_into, either directly in screen_layout_into
 * or by way of the menu cache in ui_layout. The composers work in window pixels from one scale,
 * taken from the window's height. The transitions that leave a session or begin one run
 * common_reset first and then set their own fields, while pausing and menu navigation change far
 * less, so the connection's state survives them. Pointer queries read the same layouts.
 */
#include "client/hud/screens.hpp"

#include <cmath>
#include <utility>

#include "client/hud/hud_math.hpp"
#include "client/hud/hud_metrics.hpp"

namespace kestrove::hud {

namespace {

// Widest the title picture is drawn, in pixels, however wide the window.
constexpr float kMaxTitleWidth = 2080.0f;
// The least aspect a title picture counts with, so that a degenerate picture keeps a height.
constexpr float kMinTitleAspect = 0.01f;

// The measures every menu shares, for scale s.
struct MenuMeasures {
  float s;
  float gap;  // between buttons
  float button;  // button height
  // The sum of 16 for padding and 10 for the frame, so 26 at scale 1; controls placed at this
  // inset stay clear of a frame that is 10 wide.
  float margin;  // panel padding
  float frame;  // panel frame width

  explicit MenuMeasures(float scale)
      : s(scale), gap(10.0f * scale), button(46.0f * scale), margin(16.0f * scale + 10.0f * scale), frame(10.0f * scale) {}

  // The inset of the controls inside a panel of that size.
  float inset(float panel_w, float panel_h) const {
    // Capped at half of each side so that the width left for controls, panel_w - 2 * inset, does
    // not go below zero. At scale 1 a panel 40 wide gets 20 instead of 26, and its controls a
    // width of 0.
    return std::max(0.0f, min3(margin, panel_w / 2.0f, panel_h / 2.0f));
  }
};

// The region has the panel's own rectangle, so the padding and the gaps between buttons belong to
// it as well. Callers push the panel before the controls that lie on it.
void push_panel(HudLayout& layout, const HudRect& rect, const MenuMeasures& m) {
  layout.push(HudElement::Panel{.rect = rect, .frame_width = m.frame, .opacity = 1.0f});
  layout.push_region(rect);
}

struct MenuButton {
  std::string_view label;
  MenuAction action;
  ButtonTone tone;
};

// Stacks the buttons downwards from y. At scale 1 their tops are at y, y + 56 and y + 112. No gap
// follows the last one, so the panel heights count one gap fewer than buttons.
void push_buttons(HudLayout& layout, std::span<const MenuButton> buttons, float x, float y, float w,
                  const MenuMeasures& m) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    layout.push(HudElement::TextButton{.rect = {x, y + static_cast<float>(i) * (m.button + m.gap), w, m.button},
                                       .label = buttons[i].label,
                                       .tone = buttons[i].tone,
                                       .action = HudAction::menu(buttons[i].action)});
  }
}

void compose_title(HudLayout& layout, float width, float height, const ScreenKind::Title& title,
                   const MenuView& view, const MenuMeasures& m) {
  layout.push(HudElement::Backdrop{.variant = 0});

  const float a = view.title_aspect;
  const float max_w = std::min(width, kMaxTitleWidth);
  const float max_h = 0.54f * height;
  float pic_w = max_w;
  // The clamped aspect is used for this division only. An aspect of 0 gives a huge height here,
  // which the cap below brings down to max_h, while the width becomes 0 * max_h = 0. The picture
  // is then invisible but still has a bottom edge to place the panel by.
  float pic_h = max_w / std::max(a, kMinTitleAspect);
  // Fits the picture into max_w by max_h with its aspect kept. For a 1920 x 1080 window and aspect
  // 2, full width would need a height of 960; the cap is 583.2, so the picture becomes 1166.4 x
  // 583.2.
  if (max_h < pic_h) {
    pic_h = max_h;
    pic_w = a * max_h;
  }
  const HudRect picture{(width - pic_w) / 2.0f, 0.05f * height, pic_w, pic_h};
  layout.push(HudElement::TitleImage{.rect = picture});

  const float w = std::min(360.0f * m.s, 0.84f * width);
  // Four buttons and the three gaps between them: at scale 1, 52 + 30 + 184 = 266. Change the
  // factors together with the buttons array below.
  const float h = 2.0f * m.margin + 3.0f * m.gap + 4.0f * m.button;
  const float x = (width - w) / 2.0f;
  // Centred on 60% of the height, pushed down to stay 12 scaled pixels below the picture, and last
  // of all held inside the window. In the 1080 example at scale 1 the centre asks for 515, the
  // picture for 649.2 and the window allows 814, so y is 649.2. The window limit wins, so in a low
  // window the panel may cover part of the picture.
  const float y = std::min(std::max(0.6f * height - h / 2.0f, picture.bottom() + 12.0f * m.s), std::max(height - h, 0.0f));
  push_panel(layout, {x, y, w, h}, m);

  const float p = m.inset(w, h);
  // A failed connection comes before a remembered sign-in: with both set, the first button
  // reconnects and "Play" is not offered.
  const MenuButton first = title.connection_failed ? MenuButton{kReconnectLabel, MenuAction::Reconnect, ButtonTone::Primary}
                           : title.remembered      ? MenuButton{"Play", MenuAction::Play, ButtonTone::Primary}
                                                   : MenuButton{"Sign In", MenuAction::SignIn, ButtonTone::Primary};
  // Depends on the remembered sign-in alone, so after a failed connection the saved login can
  // still be forgotten.
  const MenuButton second = title.remembered ? MenuButton{"Forget Saved Login", MenuAction::SignOut, ButtonTone::Normal}
                                             : MenuButton{"Create Account", MenuAction::CreateAccount, ButtonTone::Normal};
  const MenuButton buttons[] = {first, second, {"Settings", MenuAction::Settings, ButtonTone::Normal},
                                {"Exit", MenuAction::Exit, ButtonTone::Quit}};
  push_buttons(layout, buttons, x + p, y + p, w - 2.0f * p, m);

  // The status and the hint span the window, not the panel, so they can be wider than it. The
  // status box is 32 high and starts 40 above the panel, which leaves 8 between them, the same
  // distance the hint keeps below it.
  if (title.status) {
    layout.push(HudElement::Text{.size = 19.0f * m.s,
                                 .rect = {0.0f, y - 40.0f * m.s, width, 32.0f * m.s},
                                 .text = *title.status,
                                 .style = TextStyle::Heading,
                                 .align = TextAlign::Center});
  }
  if (title.hint) {
    layout.push(HudElement::Text{.size = 16.0f * m.s,
                                 .rect = {0.0f, y + h + 8.0f * m.s, width, 28.0f * m.s},
                                 .text = *title.hint,
                                 .style = TextStyle::Body,
                                 .align = TextAlign::Center});
  }
}

void compose_paused(HudLayout& layout, float width, float height, const ScreenKind::Paused& paused,
                    const MenuMeasures& m) {
  layout.push(HudElement::Backdrop{.variant = 2});

  // Five slots hold the longest menu: Continue, the way back to the server, Settings, Sign Out and
  // Return to Title. The writes through n are not bounds-checked, so a further button needs a
  // larger array.
  MenuButton buttons[5] = {{"Continue", MenuAction::Continue, ButtonTone::Primary}};
  std::size_t n = 1;
  if (paused.reconnect != PauseReconnect::None) {
    const std::string_view label =
        paused.reconnect == PauseReconnect::PlayHereInstead ? kPlayHereInsteadLabel : kReconnectLabel;
    buttons[n++] = {label, MenuAction::Reconnect, ButtonTone::Normal};
  }
  buttons[n++] = {"Settings", MenuAction::Settings, ButtonTone::Normal};
  if (paused.remembered) buttons[n++] = {"Sign Out", MenuAction::SignOut, ButtonTone::Normal};
  buttons[n++] = {"Return to Title", MenuAction::ReturnToTitle, ButtonTone::Quit};
  const float count = static_cast<float>(n);

  const float heading = 36.0f * m.s;
  const float w = std::min(360.0f * m.s, 0.84f * width);
  // The heading sits directly on the first button without a gap. At scale 1, five buttons give 52
  // + 36 + 40 + 230 = 358 and three give 246.
  const float h = 2.0f * m.margin + heading + (count - 1.0f) * m.gap + count * m.button;
  const float x = (width - w) / 2.0f;
  // Centred with at least 12 scaled pixels above, unless the window is too low for that. At scale
  // 1 with a height of 360 and a panel of 358, centring gives 1, the top margin raises it to 12
  // and the window limit lowers it to 2.
  const float y = std::min(std::max(0.5f * height - h / 2.0f, 12.0f * m.s), std::max(height - h, 0.0f));
  push_panel(layout, {x, y, w, h}, m);

  const float p = m.inset(w, h);
  layout.push(HudElement::Text{.size = 24.0f * m.s,
                               .rect = {x + p, y + p, w - 2.0f * p, heading},
                               .text = "PAUSED",
                               .style = TextStyle::Emphasis,
                               .align = TextAlign::Center});
  // The span ends at n, so array slots left unfilled do not become buttons.
  push_buttons(layout, std::span<const MenuButton>(buttons, n), x + p, y + p + heading, w - 2.0f * p, m);
  if (paused.notice) {
    // Held at the window's top edge when the panel starts less than 40 scaled pixels down; the
    // notice then reaches into the panel rather than leaving the window.
    layout.push(HudElement::Text{.size = 19.0f * m.s,
                                 .rect = {0.0f, std::max(y - 40.0f * m.s, 0.0f), width, 32.0f * m.s},
                                 .text = *paused.notice,
                                 .style = TextStyle::Emphasis,
                                 .align = TextAlign::Center});
  }
}

void compose_settings(HudLayout& layout, float width, float height, const ScreenKind::Settings& settings,
                      const HudState& state, const MenuView& view, const MenuMeasures& m) {
  // Opened from the pause menu, the settings keep that menu's backdrop, variant 2.
  layout.push(HudElement::Backdrop{.variant = static_cast<std::uint8_t>(settings.from_pause ? 2 : 1)});

  // The height handed to settings_tab::compose for its rows. It is fixed here, so rows that need
  // more space need a larger value, from which the panel's height follows.
  const float rows = 346.0f * m.s;
  const float w = std::min(460.0f * m.s, 0.9f * width);
  const float h = 2.0f * m.gap + 2.0f * m.margin + rows + m.button;
  const float x = (width - w) / 2.0f;
  const float y = std::min(std::max(0.5f * height - h / 2.0f, 0.0f), std::max(height - h, 0.0f));
  push_panel(layout, {x, y, w, h}, m);

  const float p = m.inset(w, h);
  // Placed from the panel's bottom edge. At scale 1 the panel is 464 high, the rows end at 26 +
  // 346 = 372 and the button starts at 464 - 26 - 46 = 392, which leaves the two gaps counted in
  // h.
  layout.push(HudElement::TextButton{.rect = {x + p, y + h - p - m.button, w - 2.0f * p, m.button},
                                     .label = "Back",
                                     .tone = ButtonTone::Normal,
                                     .action = HudAction::menu(MenuAction::Back)});
  settings_tab::compose(layout, {x + p, y + p, w - 2.0f * p, rows}, m.s, *view.settings, state.settings);
}

}  // namespace

void compose_screen_into(HudLayout& layout, std::uint32_t width, std::uint32_t height, const ScreenKind& kind,
                         const HudState& state, const MenuView& view) {
  // Comes before the size check, so that a reused layout does not keep the previous menu when the
  // window has no area.
  layout.reset(width, height);
  if (width == 0 || height == 0) return;
  const MenuMeasures m(HudMetrics::for_height(height));
  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  if (const auto* title = std::get_if<ScreenKind::Title>(&kind.kind)) {
    compose_title(layout, w, h, *title, view, m);
  } else if (const auto* paused = std::get_if<ScreenKind::Paused>(&kind.kind)) {
    compose_paused(layout, w, h, *paused, m);
  } else {
    // Takes whatever is neither title nor pause to be Settings; std::get would throw for a new
    // alternative of the variant, which therefore needs its own branch above.
    compose_settings(layout, w, h, std::get<ScreenKind::Settings>(kind.kind), state, view, m);
  }
  // Pushed after the menu and given the whole window, whichever menu is shown. This is why the
  // title and pause menus need view.settings too.
  if (view.settings->confirmation_seconds) {
    settings_tab::compose_display_confirmation(layout, {0.0f, 0.0f, w, h}, m.s, *view.settings->confirmation_seconds);
  }
}

HudLayout compose_screen(std::uint32_t width, std::uint32_t height, const ScreenKind& kind, const HudState& state,
                         const MenuView& view) {
  HudLayout layout;
  compose_screen_into(layout, width, height, kind, state, view);
  return layout;
}

// --- UiState ---

void UiState::clear_controls() {
  hovered_control.reset();
  pressed_control.reset();
}

bool UiState::close_settings_dropdowns() {
  const bool was_open = hud.settings.display_dropdown_open || hud.settings.resolution_dropdown_open;
  hud.settings.display_dropdown_open = false;
  hud.settings.resolution_dropdown_open = false;
  return was_open;
}

// Leaves screen, menu_status and connection_failed alone; the callers set those afterwards. It
// does clear the hint, the notice and the offline flag, so values for the new screen must be
// written after the transition, not before.
void UiState::common_reset(RendererHooks& hooks) {
  menu_hint.reset();
  connection_notice.reset();
  offline = false;
  close_settings_dropdowns();
  store_context_menu(false);
  settings_return.reset();
  clear_controls();
  hooks.clear_world_hover();
  hooks.clear_player_movement();
}

void UiState::show_menu(RendererHooks& hooks) {
  common_reset(hooks);
  screen = UiScreen::Title;
  menu_status.reset();
  connection_failed = false;
}

void UiState::show_menu_with_status(std::string text, RendererHooks& hooks) {
  show_menu(hooks);
  // Must follow show_menu, which clears the status.
  menu_status = std::move(text);
}

void UiState::show_connection_failed(RendererHooks& hooks) {
  show_menu(hooks);
  menu_status = std::string(kConnectionFailedStatus);
  // Set after show_menu for the same reason: that call resets the flag, and the title would then
  // not offer the reconnect button.
  connection_failed = true;
}

void UiState::show_connecting(RendererHooks& hooks) {
  common_reset(hooks);
  screen = UiScreen::Connecting;
  menu_status.reset();
  connecting_status.reset();
  connection_failed = false;
}

void UiState::show_connecting_with_status(std::string text, RendererHooks& hooks) {
  show_connecting(hooks);
  connecting_status = std::move(text);
}

void UiState::start_game(RendererHooks& hooks) {
  common_reset(hooks);
  // Taken out before the HUD state is replaced, which would otherwise destroy the history and the
  // draft.
  ChatState chat = std::move(hud.chat);
  hud = HudState{};
  // Reads and clears the flag in one step, so a request to keep the chat serves a single world
  // entry. Without it the chat moved out above is dropped at the end of this function.
  if (std::exchange(keep_chat_on_entry, false)) {
    hud.chat.lines = std::move(chat.lines);
    hud.chat.draft = std::move(chat.draft);
  }
  screen = UiScreen::InWorld;
  menu_status.reset();
  connection_failed = false;
  hooks.clear_player_animation();
  hooks.select_player_animation(kIdleAnimation);
}

// Undoes one layer per call: with a dropdown open on the settings screen, the first call closes it
// and stays there, and the second leaves the screen. It does not go through common_reset, so the
// connection notice and the offline flag are still there for the pause menu to read.
bool UiState::toggle_pause(RendererHooks& hooks) {
  if (screen == UiScreen::Title || screen == UiScreen::Connecting) return false;
  if ((screen == UiScreen::InWorld || screen == UiScreen::Settings) && close_settings_dropdowns()) {
    clear_controls();
    return true;
  }
  if (screen == UiScreen::InWorld && context_menu) {
    store_context_menu(false);
    clear_controls();
    return true;
  }
  switch (screen) {
    case UiScreen::InWorld: screen = UiScreen::Paused; break;
    case UiScreen::Paused:
      store_context_menu(false);
      screen = UiScreen::InWorld;
      break;
    default:  // Settings
      // An empty settings_return compares unequal to Paused and so leads to the title. It must be
      // read before the reset below.
      screen = settings_return == UiScreen::Paused ? UiScreen::Paused : UiScreen::Title;
      close_settings_dropdowns();
      settings_return.reset();
      break;
  }
  clear_controls();
  hooks.clear_world_hover();
  return true;
}

bool UiState::apply_menu_navigation(MenuAction action, RendererHooks& hooks) {
  switch (action) {
    case MenuAction::Settings:
      if (screen != UiScreen::Title && screen != UiScreen::Paused) return false;
      close_settings_dropdowns();
      // Stored before screen is overwritten, since Back and Escape find their way by it.
      settings_return = screen;
      screen = UiScreen::Settings;
      break;
    case MenuAction::Back:
      if (screen != UiScreen::Settings) return false;
      close_settings_dropdowns();
      screen = settings_return == UiScreen::Paused ? UiScreen::Paused : UiScreen::Title;
      settings_return.reset();
      break;
    case MenuAction::Continue:
      if (screen != UiScreen::Paused) return false;
      screen = UiScreen::InWorld;
      break;
    case MenuAction::CloseEntityMenu:
      // Hover and press never outlive the context menu that showed them.
      return close_entity_menu();
    default: return false;
  }
  clear_controls();
  hooks.clear_world_hover();
  return true;
}

namespace {

// Reports a change only when the stored value differs. With Play stored, giving Play again returns
// false, so a cursor moving within one button causes no change; on the connecting screen the same
// call clears Play and returns true.
bool store_control(OptionalAction& stored, OptionalAction control, UiScreen screen) {
  if (screen == UiScreen::Connecting) control.reset();
  if (!control) {
    if (!stored) return false;
    stored.reset();
    return true;
  }
  if (stored && *stored == *control) return false;
  stored = control;
  return true;
}

}  // namespace

bool UiState::set_hovered_menu_button(OptionalAction control) { return store_control(hovered_control, control, screen); }

bool UiState::set_pressed_menu_button(OptionalAction control) { return store_control(pressed_control, control, screen); }

void UiState::settings_view_into(SettingsView& out) const {
  // Assigning into the caller's vector reuses its storage when it is large enough, so repeated
  // queries need not allocate.
  out.resolutions.assign(display_resolutions.begin(), display_resolutions.end());
  out.current_size = current_size;
  out.display_mode = display_mode;
  out.resolution_selectable = display_mode != settings::DisplayMode::WindowedBorderless;
  out.confirmation_seconds = display_countdown;
  out.draw_distance_meters = draw_distance;
  out.music_volume_percent = music_volume;
  out.chat_transparency_percent = chat_transparency;
  out.rotate_minimap = rotate_minimap;
  out.show_fps_counter = show_fps;
  out.show_roofs = show_roofs;
}

SettingsView UiState::settings_view() const {
  SettingsView view;
  settings_view_into(view);
  return view;
}

float UiState::title_aspect() const {
  return static_cast<float>(title_size[0]) / static_cast<float>(std::max<std::uint32_t>(title_size[1], 1));
}

// The title's texts are views into menu_status and menu_hint, so the result must be used before
// either of them changes or this state goes away.
std::optional<ScreenKind> UiState::screen_kind() const {
  switch (screen) {
    case UiScreen::Title:
      return ScreenKind{ScreenKind::Title{.status = menu_status ? std::optional<std::string_view>(*menu_status) : std::nullopt,
                                          .hint = menu_hint ? std::optional<std::string_view>(*menu_hint) : std::nullopt,
                                          .remembered = remembered_sign_in,
                                          .connection_failed = connection_failed}};
    case UiScreen::Paused: {
      std::optional<std::string_view> notice;
      if (connection_notice) notice = connection_notice::heading(*connection_notice);
      // Reconnecting is offered even without a notice. Being offline is tested first and removes
      // the button, whatever the notice says.
      PauseReconnect reconnect = PauseReconnect::Reconnect;
      if (offline) {
        reconnect = PauseReconnect::None;
      } else if (connection_notice == ConnectionNotice::SignedInElsewhere) {
        reconnect = PauseReconnect::PlayHereInstead;
      }
      return ScreenKind{ScreenKind::Paused{.remembered = remembered_sign_in, .notice = notice, .reconnect = reconnect}};
    }
    case UiScreen::Settings: return ScreenKind{ScreenKind::Settings{.from_pause = settings_return == UiScreen::Paused}};
    default: return std::nullopt;
  }
}

bool UiState::screen_layout_into(HudLayout& layout, SettingsView& view, std::uint32_t width,
                                 std::uint32_t height) const {
  const std::optional<ScreenKind> kind = screen_kind();
  if (!kind) return false;
  // Filled before composing, because the MenuView only points at it. When there is no menu the
  // function has already returned, leaving the caller's layout and view as they were.
  settings_view_into(view);
  compose_screen_into(layout, width, height, *kind, hud, MenuView{.settings = &view, .title_aspect = title_aspect()});
  return true;
}

std::optional<HudLayout> UiState::screen_layout(std::uint32_t width, std::uint32_t height) const {
  HudLayout layout;
  SettingsView view;
  if (!screen_layout_into(layout, view, width, height)) return std::nullopt;
  return layout;
}

std::shared_ptr<const HudLayout> UiState::ui_layout(std::uint32_t width, std::uint32_t height,
                                                    RendererHooks& hooks) {
  // Handled before screen_kind, which has no menu for the world; the null result below is thus
  // left for the connecting screen.
  if (screen == UiScreen::InWorld) return cached_hud_layout(width, height, hooks);
  const std::optional<ScreenKind> kind = screen_kind();
  if (!kind) return nullptr;
  settings_view_into(settings_scratch_);
  return menu_cache_.layout(width, height, *kind, hud.settings, settings_scratch_, title_aspect());
}

OptionalAction UiState::menu_action_at(double x, double y, std::uint32_t width, std::uint32_t height,
                                       RendererHooks& hooks) {
  const auto layout = ui_layout(width, height, hooks);
  // Clicks and hover are looked up in the layout from ui_layout, so both see the same rectangles
  // for the same state and size. No layout means no action.
  return layout ? layout->action_at(x, y, width, height) : std::nullopt;
}

OptionalAction UiState::menu_hover_action_at(double x, double y, std::uint32_t width, std::uint32_t height,
                                             RendererHooks& hooks) {
  const auto layout = ui_layout(width, height, hooks);
  return layout ? layout->control_at(x, y, width, height) : std::nullopt;
}

}  // namespace kestrove::hud
