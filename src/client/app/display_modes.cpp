#include "client/app/display_modes.hpp"

#include <algorithm>
#include <tuple>

#include "client/app/adapters.hpp"
#include "core/log.hpp"

namespace kestrove::app {

namespace {

using settings::DisplayMode;
using settings::DisplaySettings;

constexpr std::string_view kLog = "kestrove_online::app";

bool storable(window::InnerSize size) {
  return size.width >= 1 && size.width <= settings::kMaxWindowDimension && size.height >= 1 &&
         size.height <= settings::kMaxWindowDimension;
}

std::uint64_t area(std::uint32_t w, std::uint32_t h) { return std::uint64_t{w} * std::uint64_t{h}; }

// "[1920, 1080]"
std::string bracketed(window::InnerSize size) { return fmt::format("[{}, {}]", size.width, size.height); }

std::optional<DisplayMode> mode_from_byte(std::uint8_t mode) {
  switch (mode) {
    case 0: return DisplayMode::Windowed;
    case 1: return DisplayMode::WindowedBorderless;
    case 2: return DisplayMode::Fullscreen;
    default: return std::nullopt;
  }
}

hud::UiState* interface_of(DisplayContext& context) {
  return context.renderer != nullptr ? &context.renderer->ui() : nullptr;
}

bool shows_settings(const hud::UiState& ui) {
  return ui.screen == hud::UiScreen::Settings || ui.screen == hud::UiScreen::InWorld;
}

// A settings choice closes both dropdowns on the screens that show them; the hover state goes
// when one was open.
void close_dropdowns(DisplayContext& context) {
  hud::UiState* ui = interface_of(context);
  if (ui == nullptr || !shows_settings(*ui)) return;
  if (ui->close_settings_dropdowns()) {
    ui->hovered_control.reset();
    ui->pressed_control.reset();
  }
}

void set_countdown(DisplayContext& context, std::optional<std::uint8_t> seconds) {
  if (hud::UiState* ui = interface_of(context)) ui->display_countdown = seconds;
}

bool exclusive_of_size(const window::FullscreenState& state, window::InnerSize size) {
  return state.kind == window::FullscreenKind::Exclusive && state.mode &&
         window::InnerSize{state.mode->width, state.mode->height} == size;
}

// Where windows may go on the window's current monitor; none when the platform cannot tell.
std::optional<window::Rect> usable_area(const WindowPort& window) {
  const std::optional<window::Monitor> monitor = window.current_monitor();
  return monitor ? monitor->usable : std::nullopt;
}

// Whether the player can see and use the window as shown on the usable area of its monitor (true
// when either cannot be told); false while the window waits for its frame. With a frame the
// window manager announced, the drawable area lies inside the area and the title bar can be
// reached: at most half of the frame's top above the area's (xfwm4 may leave its border of 5
// pixels above the screen, and that window is still used as shown). A frame measured from the
// window the manager put the game in may hold a compositor's shadow, never drawn on, and such a
// manager puts windows where it likes (weston ignores a place asked for, and back from
// fullscreen it leaves the window a shadow's width further up and left each time): there the
// middle of the drawable area, where the question shows, lies inside it.
bool usable_as_shown(const WindowPort& window) {
  const std::optional<window::FrameExtents> frame = window.frame_extents();
  if (!frame) return false;
  const std::optional<window::Rect> area = usable_area(window);
  const std::optional<window::Position> at = window.outer_position();
  if (!area || !at) return true;
  const window::InnerSize size = window.inner_size();
  if (frame->source == window::FrameSource::Announced) {
    return lies_inside({at->x, at->y, size.width, size.height}, *area) &&
           std::int64_t{at->y} - frame->top + frame->top / 2 >= area->y;
  }
  const window::Position middle{static_cast<std::int32_t>(at->x + std::int64_t{size.width} / 2),
                                static_cast<std::int32_t>(at->y + std::int64_t{size.height} / 2)};
  return lies_inside({middle.x, middle.y, 0, 0}, *area);
}

// Whether the window with `frame` round it covers exactly the usable area of its monitor, as a
// window the manager or the player maximised does.
bool fills_usable_area(const WindowPort& window, const window::FrameExtents& frame) {
  const std::optional<window::Rect> area = usable_area(window);
  const std::optional<window::Position> at = window.outer_position();
  return area && at && window.fullscreen_state().kind == window::FullscreenKind::None &&
         whole_window(*at, window.inner_size(), frame) == *area;
}

// The area left for the drawable part of a window with `frame` round it.
window::Rect inside_frame(const window::Rect& area, const window::FrameExtents& frame) {
  const std::uint64_t across = std::uint64_t{frame.left} + frame.right;
  const std::uint64_t down = std::uint64_t{frame.top} + frame.bottom;
  return {static_cast<std::int32_t>(area.x + std::int64_t{frame.left}),
          static_cast<std::int32_t>(area.y + std::int64_t{frame.top}),
          static_cast<std::uint32_t>(area.width > across ? area.width - across : 0),
          static_cast<std::uint32_t>(area.height > down ? area.height - down : 0)};
}

// A change just applied, to be checked from now on.
PendingDisplayChange pending_change(const DisplaySettings& previous, const AppliedDisplay& applied, Instant now,
                                    bool fallback) {
  PendingDisplayChange change;
  change.previous = previous;
  change.mode = applied.mode;
  change.size = applied.size;
  change.check_at = now + kFirstDisplayCheck;
  change.settle_at = now + kDisplaySettle;
  change.revert_at = change.settle_at + kDisplayConfirmWindow;
  change.fallback = fallback;
  return change;
}

void warn_not_applied(const PendingDisplayChange& change, window::InnerSize actual) {
  log::warn(kLog, "display change was not applied; reverting it",
            {{"requested_mode", display_mode_log_name(change.mode)},
             {"requested_resolution", bracketed(change.size)},
             {"actual_resolution", bracketed(actual)}});
}

}  // namespace

window::Rect whole_window(window::Position at, window::InnerSize size, const window::FrameExtents& frame) {
  return {static_cast<std::int32_t>(at.x - std::int64_t{frame.left}),
          static_cast<std::int32_t>(at.y - std::int64_t{frame.top}),
          static_cast<std::uint32_t>(std::uint64_t{size.width} + frame.left + frame.right),
          static_cast<std::uint32_t>(std::uint64_t{size.height} + frame.top + frame.bottom)};
}

bool lies_inside(const window::Rect& inner, const window::Rect& area) {
  return inner.x >= area.x && inner.y >= area.y &&
         std::int64_t{inner.x} + inner.width <= std::int64_t{area.x} + area.width &&
         std::int64_t{inner.y} + inner.height <= std::int64_t{area.y} + area.height;
}

bool fits_within(window::InnerSize size, const window::Rect& area, const window::FrameExtents& frame) {
  const window::Rect room = inside_frame(area, frame);
  return size.width <= room.width && size.height <= room.height;
}

window::InnerSize fit_window_size(window::InnerSize wanted, const window::Rect& area, const window::FrameExtents& frame) {
  const window::Rect room = inside_frame(area, frame);
  if (fits_within(wanted, area, frame) || wanted.width == 0 || wanted.height == 0 || room.width == 0 ||
      room.height == 0) {
    return wanted;
  }
  // The side that meets the area first sets the scale; the other follows, rounded down.
  if (room.width * std::uint64_t{wanted.height} <= room.height * std::uint64_t{wanted.width}) {
    const auto height = static_cast<std::uint32_t>(room.width * std::uint64_t{wanted.height} / wanted.width);
    return {room.width, std::max<std::uint32_t>(height, 1)};
  }
  const auto width = static_cast<std::uint32_t>(room.height * std::uint64_t{wanted.width} / wanted.height);
  return {std::max<std::uint32_t>(width, 1), room.height};
}

window::Position centred_in(const window::Rect& area, window::InnerSize size, const window::FrameExtents& frame) {
  const window::Rect whole = whole_window({0, 0}, size, frame);
  return kept_inside({static_cast<std::int32_t>(area.x + (std::int64_t{area.width} - whole.width) / 2 + frame.left),
                      static_cast<std::int32_t>(area.y + (std::int64_t{area.height} - whole.height) / 2 + frame.top)},
                     size, area, frame);
}

window::Position kept_inside(window::Position wanted, window::InnerSize size, const window::Rect& area,
                             const window::FrameExtents& frame) {
  // The far edge first, so that a window larger than the area keeps its top-left corner, and so
  // its title bar, on it.
  auto keep = [](std::int64_t at, std::uint32_t length, std::int32_t start, std::uint32_t room) {
    at = std::min(at, std::int64_t{start} + room - length);
    return std::max(at, std::int64_t{start});
  };
  const window::Rect whole = whole_window(wanted, size, frame);
  return {static_cast<std::int32_t>(keep(whole.x, whole.width, area.x, area.width) + frame.left),
          static_cast<std::int32_t>(keep(whole.y, whole.height, area.y, area.height) + frame.top)};
}

std::string_view display_mode_log_name(DisplayMode mode) {
  switch (mode) {
    case DisplayMode::Windowed: return "Windowed";
    case DisplayMode::WindowedBorderless: return "WindowedBorderless";
    case DisplayMode::Fullscreen: return "Fullscreen";
  }
  return "Windowed";
}

// ---- Applying a mode ----------------------------------------------------------------------------

std::optional<window::VideoMode> preferred_video_mode(const std::vector<window::VideoMode>& modes, std::uint32_t width,
                                                      std::uint32_t height) {
  std::optional<window::VideoMode> best;
  for (const window::VideoMode& m : modes) {
    if (m.width != width || m.height != height) continue;
    if (!best || std::tie(m.refresh_millihertz, m.bit_depth) >= std::tie(best->refresh_millihertz, best->bit_depth)) {
      best = m;
    }
  }
  return best;
}

std::optional<window::VideoMode> fallback_video_mode(const std::vector<window::VideoMode>& modes) {
  std::optional<window::VideoMode> best;
  auto key = [](const window::VideoMode& m) {
    return std::make_tuple(area(m.width, m.height), m.refresh_millihertz, m.bit_depth);
  };
  for (const window::VideoMode& m : modes) {
    if (!best || key(m) >= key(*best)) best = m;
  }
  return best;
}

AppliedDisplay apply_display_mode_to_window(WindowPort& window, const DisplaySettings& wanted,
                                            std::optional<window::Position> windowed_position) {
  switch (wanted.mode) {
    case DisplayMode::Windowed: {
      window.leave_fullscreen(true);
      window.unmaximize();
      const window::InnerSize size{wanted.window_width, wanted.window_height};
      if (const std::optional<window::FrameExtents> frame = window.frame_extents()) {
        const WindowedPlace place = place_windowed(window, size, windowed_position, *frame);
        return {DisplayMode::Windowed, place.size, false, place.at, *frame};
      }
      const std::optional<window::Rect> area = usable_area(window);
      return {DisplayMode::Windowed, area ? fit_window_size(size, *area) : size, true};
    }
    case DisplayMode::WindowedBorderless: {
      window.unmaximize();
      window.set_decorations(false);
      const std::optional<window::Monitor> monitor = window.current_monitor();
      if (!monitor) return {DisplayMode::WindowedBorderless, window.inner_size()};
      window.enter_borderless_fullscreen(*monitor);
      return {DisplayMode::WindowedBorderless, {monitor->width, monitor->height}};
    }
    case DisplayMode::Fullscreen: {
      window.unmaximize();
      window.set_decorations(false);
      const std::optional<window::Monitor> monitor = window.current_monitor();
      std::optional<window::VideoMode> mode;
      if (monitor) {
        mode = preferred_video_mode(monitor->modes, wanted.window_width, wanted.window_height);
        if (!mode) mode = preferred_video_mode(monitor->modes, monitor->width, monitor->height);
        if (!mode) mode = fallback_video_mode(monitor->modes);
      }
      if (mode) {
        // Whether it came up is for the check to see.
        (void)window.enter_exclusive_fullscreen(*mode);
        return {DisplayMode::Fullscreen, {mode->width, mode->height}};
      }
      if (!monitor) return {DisplayMode::WindowedBorderless, window.inner_size()};
      window.enter_borderless_fullscreen(*monitor);
      return {DisplayMode::WindowedBorderless, {monitor->width, monitor->height}};
    }
  }
  return {wanted.mode, {wanted.window_width, wanted.window_height}};
}

WindowedPlace place_windowed(WindowPort& window, window::InnerSize wanted, std::optional<window::Position> at,
                             const window::FrameExtents& frame) {
  window::InnerSize size = wanted;
  if (const std::optional<window::Rect> area = usable_area(window)) {
    size = fit_window_size(size, *area, frame);
    if (!at) at = window.outer_position();
    if (at) at = kept_inside(*at, size, *area, frame);
  }
  if (at) window.set_outer_position(*at);
  window.request_inner_size(size);
  return {size, at};
}

void store_applied(DisplaySettings& display, const AppliedDisplay& applied) {
  display.mode = applied.mode;
  if (applied.mode != DisplayMode::WindowedBorderless) {
    display.window_width = applied.size.width;
    display.window_height = applied.size.height;
  }
}

std::vector<hud::PixelSize> ordered_display_resolutions(std::vector<hud::PixelSize> sizes, hud::PixelSize current) {
  sizes.push_back(current);
  auto key = [](const hud::PixelSize& s) { return std::make_tuple(area(s[0], s[1]), s[0], s[1]); };
  std::sort(sizes.begin(), sizes.end(), [&](const auto& a, const auto& b) { return key(a) < key(b); });
  sizes.erase(std::unique(sizes.begin(), sizes.end()), sizes.end());
  return sizes;
}

std::vector<hud::PixelSize> display_resolutions(const WindowPort& window, window::InnerSize current) {
  std::vector<hud::PixelSize> sizes;
  if (const auto monitor = window.current_monitor()) {
    for (const window::VideoMode& m : monitor->modes) sizes.push_back({m.width, m.height});
  }
  return ordered_display_resolutions(std::move(sizes), {current.width, current.height});
}

window::InnerSize monitor_resolution(const WindowPort& window) {
  const auto monitor = window.current_monitor();
  return monitor ? window::InnerSize{monitor->width, monitor->height} : window.inner_size();
}

// ---- The controller -----------------------------------------------------------------------------

AppliedDisplay DisplayModeController::apply_to_window(WindowPort& window, const DisplaySettings& display,
                                                      std::optional<window::Position> windowed_position) {
  return apply(window, display, windowed_position);
}

AppliedDisplay DisplayModeController::apply(WindowPort& window, const DisplaySettings& display,
                                            std::optional<window::Position> windowed_position) {
  placement_.reset();
  placed_.reset();
  const AppliedDisplay applied = apply_display_mode_to_window(window, display, windowed_position);
  const window::InnerSize wanted{display.window_width, display.window_height};
  if (applied.awaits_frame) {
    placement_ = PendingPlacement{wanted, windowed_position, Instant{}, {}};
  } else if (applied.mode == DisplayMode::Windowed) {
    placed_ = WindowedPlacement{wanted, windowed_position, {applied.size, applied.place}, applied.frame};
  }
  return applied;
}

void DisplayModeController::windowed_place_asked(DisplayContext& context, Instant now,
                                                 const WindowedPlacement& placement) {
  placed_ = placement;
  placed_->judged_from = now + kFirstDisplayCheck;
  const window::InnerSize size = placement.asked.size;
  DisplaySettings& saved = context.settings.display;
  if (saved.mode == DisplayMode::Windowed) {
    saved.window_width = size.width;
    saved.window_height = size.height;
  }
  if (pending_ && pending_->mode == DisplayMode::Windowed && !pending_->verified) {
    pending_->size = size;
    // The window manager carries the place out in its own time: the check judges it after that,
    // with its failed checks counted from here, also when the settle time has passed meanwhile.
    pending_->check_at = std::max(pending_->check_at, now + kFirstDisplayCheck);
    pending_->settle_at = std::max(pending_->settle_at, pending_->check_at);
    pending_->failed_checks = 0;
  }
  // Not a choice of the player's: what the interface shows stays open.
  refresh_interface(context, DisplayMode::Windowed, size, false);
}

bool DisplayModeController::place_when_framed(DisplayContext& context, Instant now) {
  PendingPlacement& placement = *placement_;
  if (!placement.give_up_at) placement.give_up_at = now + kFrameWait;
  ++placement.looks;
  const std::optional<window::FrameExtents> frame = context.window.frame_extents();
  if (!frame && (now < *placement.give_up_at || placement.looks < kMinFrameLooks)) {
    placement.look_at = now + kFramePoll;
    return false;
  }
  const window::FrameExtents used = frame.value_or(window::FrameExtents{});
  // Framed over the whole usable area (kwin maximises a window as large as the screen as it
  // frames it): the place waits while the manager keeps it so, and is asked for once it lets go.
  if (frame && frame->left + frame->right + frame->top + frame->bottom > 0 &&
      fills_usable_area(context.window, *frame)) {
    WindowedPlacement waiting{placement.wanted, placement.at, {placement.wanted, placement.at}, used};
    waiting.held_back = true;
    waiting.judged_from = now + kFirstDisplayCheck;
    placement_.reset();
    placed_ = waiting;
    return false;
  }
  const WindowedPlace place = place_windowed(context.window, placement.wanted, placement.at, used);
  const WindowedPlacement placed{placement.wanted, placement.at, place, used};
  placement_.reset();
  windowed_place_asked(context, now, placed);
  return true;
}

bool DisplayModeController::follow_frame(DisplayContext& context, Instant now) {
  WindowedPlacement& placed = *placed_;
  if (!placed.follow_until) placed.follow_until = now + kFrameFollow;
  if (!placed.judged_from) placed.judged_from = now + kFirstDisplayCheck;
  ++placed.looks;
  if (now >= *placed.follow_until && placed.looks >= kMinFrameLooks) {
    placed_.reset();
    return false;
  }
  placed.look_at = now + kFrameFollowPoll;
  if (context.window.fullscreen_state().kind != window::FullscreenKind::None) return false;
  const std::optional<window::FrameExtents> frame = context.window.frame_extents();
  if (!frame) return false;
  const std::optional<window::Position> at = context.window.outer_position();
  const window::InnerSize size = context.window.inner_size();
  const bool as_asked = size == placed.asked.size && (!placed.asked.at || at == placed.asked.at);
  const bool judged = now >= *placed.judged_from;
  const bool fills = fills_usable_area(context.window, *frame);
  if (placed.held_back && !fills) return ask_followed_place(context, now, *frame, placed.placed_again);
  // Over the whole usable area with no frame, and not as asked, is where fullscreen left the
  // window, not a manager keeping it maximised: a tiling compositor with the game on its Xwayland
  // (sway) shows it in its tile, draws the title bar itself and leaves the X window so until a
  // place is asked again, which it then carries out in the tile.
  if (fills && frame->left + frame->right + frame->top + frame->bottom == 0 && !as_asked &&
      placed.placed_again < kMaxPlacesAgain) {
    return ask_followed_place(context, now, *frame, placed.placed_again + 1);
  }
  // A window kept over the whole usable area (kwin maximises one as large as the screen, and
  // keeps it so whatever size is asked; a player may maximise it) is not fought for its size:
  // once the place asked for had its time, what it shows is the windowed size, and the window is
  // followed from there.
  if (fills && (!as_asked || placed.held_back)) {
    if (!judged) return false;
    WindowedPlacement kept = placed;
    kept.asked = {size, at};
    kept.frame = *frame;
    kept.carried_out = true;
    kept.held_back = false;
    windowed_place_asked(context, now, kept);
    return true;
  }
  // Left where the player cannot use it: placed again, with its whole frame on the display.
  if (judged && !usable_as_shown(context.window) && placed.placed_again < kMaxPlacesAgain) {
    return ask_followed_place(context, now, *frame, placed.placed_again + 1);
  }
  if (*frame == placed.frame) {
    if (as_asked) {
      placed.carried_out = true;
    } else if (placed.carried_out) {
      placed_.reset();  // moved or sized by the player
    }
    return false;
  }
  // Another frame. Once the place was carried out, the window manager moves the window by the
  // frame's growth at most; anything else is the player's doing, which stays.
  if (placed.carried_out && !as_asked) {
    const bool shifted =
        size == placed.asked.size && placed.asked.at && at &&
        *at == window::Position{
                   static_cast<std::int32_t>(placed.asked.at->x + (std::int64_t{frame->left} - placed.frame.left)),
                   static_cast<std::int32_t>(placed.asked.at->y + (std::int64_t{frame->top} - placed.frame.top))};
    if (!shifted) {
      placed_.reset();
      return false;
    }
  }
  return ask_followed_place(context, now, *frame, placed.placed_again);
}

bool DisplayModeController::ask_followed_place(DisplayContext& context, Instant now, const window::FrameExtents& frame,
                                               std::uint32_t placed_again) {
  // The frame is followed for as long as it was from the first place: a manager that keeps
  // changing it is not chased for ever.
  WindowedPlacement again = *placed_;
  again.asked = place_windowed(context.window, again.wanted, again.wanted_at, frame);
  again.frame = frame;
  again.carried_out = false;
  again.held_back = false;
  again.placed_again = placed_again;
  windowed_place_asked(context, now, again);
  return true;
}

void DisplayModeController::arm_startup_fullscreen_check(Instant deadline, window::InnerSize size) {
  startup_check_ = StartupFullscreenCheck{deadline, size};
}

std::vector<hud::PixelSize> DisplayModeController::display_resolutions(WindowPort& window, window::InnerSize current) {
  return app::display_resolutions(window, current);
}

window::InnerSize DisplayModeController::monitor_resolution(WindowPort& window) {
  return app::monitor_resolution(window);
}

void DisplayModeController::refresh_interface(DisplayContext& context, DisplayMode mode, window::InnerSize size,
                                              bool closes_dropdowns) {
  hud::UiState* ui = interface_of(context);
  if (ui == nullptr) return;
  if (closes_dropdowns && shows_settings(*ui)) {
    ui->close_settings_dropdowns();
    ui->hovered_control.reset();
    ui->pressed_control.reset();
  }
  // The mode is refreshed on every screen: a change undone while the title or pause menu is up
  // must not leave the settings rows naming the mode that was undone.
  ui->display_mode = mode;
  ui->current_size = {size.width, size.height};
  const DisplaySettings& saved = context.settings.display;
  ui->display_resolutions = app::display_resolutions(context.window, {saved.window_width, saved.window_height});
}

void DisplayModeController::select_mode(DisplayContext& context, std::uint8_t mode, Instant now) {
  close_dropdowns(context);
  const std::optional<DisplayMode> chosen = mode_from_byte(mode);
  DisplaySettings& saved = context.settings.display;
  if (!chosen || *chosen == saved.mode) {
    context.window.request_redraw();
    return;
  }
  // While a change is pending the choice is ignored: the place and size to come back to stay.
  if (pending_) {
    context.window.request_redraw();
    return;
  }
  if (saved.mode == DisplayMode::Windowed) {
    const window::InnerSize inner = context.window.inner_size();
    if (storable(inner)) {
      saved.window_width = inner.width;
      saved.window_height = inner.height;
    }
    context.windowed_position = context.window.outer_position();
    windowed_size_ = window::InnerSize{saved.window_width, saved.window_height};
  }
  DisplaySettings requested{*chosen, saved.window_width, saved.window_height};
  // Back to a window: the size it had, not the resolution an exclusive mode left in the settings.
  if (*chosen == DisplayMode::Windowed && windowed_size_) {
    requested.window_width = windowed_size_->width;
    requested.window_height = windowed_size_->height;
  }
  begin_change(context, requested, now);
}

void DisplayModeController::select_resolution(DisplayContext& context, std::uint32_t width, std::uint32_t height,
                                              Instant now) {
  close_dropdowns(context);
  const DisplaySettings& saved = context.settings.display;
  // A size the settings file could not hold is never offered; refuse one anyway.
  if (saved.mode == DisplayMode::WindowedBorderless || !storable({width, height})) {
    context.window.request_redraw();
    return;
  }
  // A window no larger than the display, frame included: the size that would show is the one
  // compared.
  window::InnerSize wanted{width, height};
  if (saved.mode == DisplayMode::Windowed) {
    if (const std::optional<window::Rect> area = usable_area(context.window)) {
      wanted = fit_window_size(wanted, *area, context.window.frame_extents().value_or(window::FrameExtents{}));
    }
  }
  if (wanted == window::InnerSize{saved.window_width, saved.window_height}) {
    context.window.request_redraw();
    return;
  }
  // Undoing the change puts the window back where it is now.
  if (saved.mode == DisplayMode::Windowed && !pending_) context.windowed_position = context.window.outer_position();
  begin_change(context, DisplaySettings{saved.mode, width, height}, now);
}

void DisplayModeController::begin_change(DisplayContext& context, const DisplaySettings& requested, Instant now) {
  DisplaySettings& saved = context.settings.display;
  if (pending_ || requested == saved) return;
  const DisplaySettings previous = saved;
  saved = requested;
  const AppliedDisplay applied = apply(context.window, requested, context.windowed_position);
  store_applied(saved, applied);
  refresh_interface(context, applied.mode, applied.size);
  set_countdown(context, std::nullopt);
  if (applied.mode != requested.mode) {
    log::warn(kLog, "exclusive fullscreen is unavailable; using borderless fullscreen",
              {{"requested_mode", display_mode_log_name(requested.mode)},
               {"actual_mode", display_mode_log_name(applied.mode)}});
  }
  pending_ = pending_change(previous, applied, now, applied.mode != requested.mode);
  context.window.request_redraw();
}

bool DisplayModeController::change_shows(const WindowPort& window, const PendingDisplayChange& change) const {
  const window::FullscreenState state = window.fullscreen_state();
  switch (change.mode) {
    case DisplayMode::Windowed: {
      const window::InnerSize inner = window.inner_size();
      return state.kind == window::FullscreenKind::None && inner.width > 0 && inner.height > 0 && !placement_ &&
             usable_as_shown(window);
    }
    // Fullscreen as the window library has it, and the window at the monitor's or the video
    // mode's size as the display has it: the window manager has carried the change out.
    case DisplayMode::WindowedBorderless: {
      const auto monitor = window.current_monitor();
      return state.kind == window::FullscreenKind::Borderless && monitor &&
             window::InnerSize{monitor->width, monitor->height} == change.size && window.inner_size() == change.size;
    }
    case DisplayMode::Fullscreen: return exclusive_of_size(state, change.size) && window.inner_size() == change.size;
  }
  return false;
}

bool DisplayModeController::service(DisplayContext& context, Instant now) {
  bool placed = placement_ && now >= placement_->look_at && place_when_framed(context, now);
  if (!placement_ && placed_ && !placed) placed = follow_frame(context, now);

  if (pending_ && !pending_->verified && now >= pending_->check_at) {
    PendingDisplayChange& change = *pending_;
    // What the player got: the mode, its size and, windowed, the whole window on the display.
    // Whether its frames reach the screen is for the question to wait for.
    if (change_shows(context.window, change) && change.fallback) {
      keep_fallback(context);
      return true;
    }
    if (change_shows(context.window, change)) {
      change.verified = true;
      // Provisional: the count starts again with the first frame that asks.
      change.revert_at = now + kDisplayConfirmWindow;
      change.countdown_seconds = kDisplayConfirmSeconds;
      change.question_redraw_at = now + kDisplayQuestionRedraw;
      change.question_bound = now + kDisplayQuestionBound;
      // Without a renderer no frame will tell: the count runs from now.
      change.question_presented = context.renderer == nullptr;
      set_countdown(context, kDisplayConfirmSeconds);
      return true;
    }
    ++change.failed_checks;
    if (now < change.settle_at || change.failed_checks < kMinFailedChecks) {
      change.check_at = now + kDisplayRecheck;
      if (now < change.settle_at) change.check_at = std::min(change.check_at, change.settle_at);
      return placed;
    }
    if (change.mode == DisplayMode::Fullscreen) {
      use_borderless_fallback(context, now);
    } else {
      warn_not_applied(change, context.window.inner_size());
      revert_change(context);
    }
    return true;
  }

  if (startup_check_ && now >= startup_check_->deadline) {
    const window::InnerSize size = startup_check_->size;
    startup_check_.reset();
    if (!exclusive_of_size(context.window.fullscreen_state(), size)) {
      use_borderless_fallback(context, now);
      return true;
    }
  }

  if (!pending_ || !pending_->verified) return placed;
  PendingDisplayChange& change = *pending_;
  if (!change.question_presented) {
    // The count waits for the question's first frame on screen and asks for it.
    if (now >= change.question_bound) {
      warn_not_applied(change, context.window.inner_size());
      revert_change(context);
      return true;
    }
    if (now < change.question_redraw_at) return placed;
    change.question_redraw_at = now + kDisplayQuestionRedraw;
    return true;
  }
  if (now >= change.revert_at) {
    revert_change(context);
    return true;
  }
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(change.revert_at - now).count();
  // Whole seconds, rounded up, within what the dialog's byte holds.
  const std::int64_t rounded_up = (left + 999'999'999) / 1'000'000'000;
  const auto seconds = static_cast<std::uint8_t>(std::clamp<std::int64_t>(rounded_up, 0, 255));
  if (seconds == change.countdown_seconds) return placed;
  change.countdown_seconds = seconds;
  set_countdown(context, seconds);
  return true;
}

void DisplayModeController::frame_presented(window::InnerSize size, bool confirmation_shown, Instant at) {
  (void)size;
  if (!pending_) return;
  if (pending_->verified && confirmation_shown && !pending_->question_presented) {
    pending_->question_presented = true;
    pending_->revert_at = at + kDisplayConfirmWindow;
  }
}

void DisplayModeController::confirm_change(DisplayContext& context) {
  if (!pending_ || !pending_->verified) return;
  pending_.reset();
  DisplaySettings& saved = context.settings.display;
  if (saved.mode == DisplayMode::Windowed) {
    const window::InnerSize inner = context.window.inner_size();
    if (storable(inner)) {
      saved.window_width = inner.width;
      saved.window_height = inner.height;
      if (hud::UiState* ui = interface_of(context)) ui->current_size = {inner.width, inner.height};
    }
  }
  set_countdown(context, std::nullopt);
  context.save_settings();
  context.window.request_redraw();
}

bool DisplayModeController::revert_change(DisplayContext& context) {
  if (!pending_) return false;
  const DisplaySettings previous = pending_->previous;
  pending_.reset();
  DisplaySettings& saved = context.settings.display;
  saved = previous;
  const AppliedDisplay applied = apply(context.window, previous, context.windowed_position);
  store_applied(saved, applied);
  refresh_interface(context, applied.mode, applied.size);
  set_countdown(context, std::nullopt);
  context.window.request_redraw();
  return true;
}

void DisplayModeController::use_borderless_fallback(DisplayContext& context, Instant now) {
  log::warn(kLog, "exclusive fullscreen is unavailable; using borderless fullscreen at the monitor's native resolution");
  // Undone, the fallback brings back the settings before the exclusive mode: those of before the
  // change, or at start-up those the game started with.
  DisplaySettings& saved = context.settings.display;
  const DisplaySettings previous = pending_ ? pending_->previous : saved;
  pending_.reset();
  startup_check_.reset();
  saved.mode = DisplayMode::WindowedBorderless;
  const AppliedDisplay applied = apply(context.window, saved, context.windowed_position);
  store_applied(saved, applied);
  refresh_interface(context, applied.mode, applied.size);
  set_countdown(context, std::nullopt);
  pending_ = pending_change(previous, applied, now, true);
  context.window.request_redraw();
}

void DisplayModeController::keep_fallback(DisplayContext& context) {
  pending_.reset();
  context.save_settings();
  context.window.request_redraw();
}

std::unique_ptr<DisplayModes> make_display_modes() { return std::make_unique<DisplayModeController>(); }

std::optional<Instant> DisplayModeController::next_deadline() const {
  std::optional<Instant> at;
  auto take = [&](Instant t) {
    if (!at || t < *at) at = t;
  };
  if (pending_) {
    take(pending_->revert_at);
    if (!pending_->verified) take(pending_->check_at);
    if (pending_->verified && !pending_->question_presented) take(pending_->question_redraw_at);
  }
  if (placement_) take(placement_->look_at);
  // A frame that changes wakes nothing: the loop wakes for the look at it.
  if (placed_) take(placed_->look_at);
  if (startup_check_) take(startup_check_->deadline);
  return at;
}

}  // namespace kestrove::app
