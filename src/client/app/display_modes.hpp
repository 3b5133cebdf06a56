#pragma once
// Display modes of the client window and the safety net around a change made in the settings.
//
//   windowed     decorated, at the saved inner size and the remembered position
//   borderless   fullscreen at the desktop resolution of the window's monitor
//   exclusive    fullscreen in a video mode of that monitor: the mode of the wanted size with the
//                highest refresh rate, then bit depth; else one of the monitor's own size; else
//                the largest; with none at all, borderless instead
//
// A windowed size is never larger than the usable area of the window's monitor with the window
// manager's frame round it: a larger one is shrunk to the largest of its shape that fits, and the
// window is moved as little as it takes for the whole of it, title bar included, to lie inside
// that area, so the whole window and the question below stay on the display. While the window
// waits for its frame (just opened, just back from fullscreen) its place and size wait too: a
// place asked for before the frame is known would be taken for the frame's and land the window
// the frame's height lower. They are asked for once the frame is there, or after kFrameWait
// without one.
//
// A change from the settings is applied at once and then checked: from 0.5 s after it, every
// 0.1 s, the window must show the mode (windowed: not fullscreen, a non-zero size, placed, and
// usable as the window manager put it: its drawable area inside the usable area and its title
// bar reachable; borderless: borderless on a monitor of the applied size; exclusive: a video mode
// of the applied size). Once it does the question asks, and the player has 15 s to keep the
// change, counted from the first frame with the question that reached the screen: until then the
// count shows 15 and each step asks for a redraw, so however slow the frames, the question is on
// screen for all of its count. A change that still does not show 5 s after it was made is undone
// with a warning, except that an exclusive mode that never came up (or a monitor without video
// modes) falls back to borderless fullscreen: that fallback asks nothing and is checked as any
// change; it is saved once it shows, and undone with the warning, back to the settings before
// the exclusive mode, when it does not. A change that shows but whose question never reaches the
// screen within kDisplayQuestionBound is undone with the same warning. The question is only on
// screen while Keep can keep the change. Nothing is saved before Keep: the file holds the
// previous settings until then.
//
//     begin ──► pending, unverified ──check holds──► pending, verified ──Keep──► saved
//                 │          │                          │
//                 │          └──still failing at 5 s    └──15 s, Revert, Escape, exit──► undone
//                 │               ├─ exclusive: borderless fallback, pending ──shows──► saved
//                 │               └─ windowed, borderless, fallback: undone
//                 └──Revert, Escape, exit──► undone
//
// A windowed window the manager keeps over the whole usable area (maximised) is not asked for
// another size while it stays so: the size it shows is the windowed size.
//
// While a change is pending, further mode or resolution choices are ignored. Event-loop thread
// only; the caller gives the current monotonic time where one is needed.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "client/app/ports.hpp"

namespace kestrove::app {

// The first check of a change, once the window library had time to carry it out.
inline constexpr auto kFirstDisplayCheck = std::chrono::milliseconds(500);
// Between two failed checks.
inline constexpr auto kDisplayRecheck = std::chrono::milliseconds(100);
// From a change until a failed check is final.
inline constexpr auto kDisplaySettle = std::chrono::seconds(5);
// Failed checks a change needs before one is final. At a frame every few seconds (a software
// renderer on a busy machine) the settle time can pass before the first look: the window manager
// still gets a few of the loop's turns to carry the change out before it is undone.
inline constexpr std::uint32_t kMinFailedChecks = 3;
// The time the player has to keep a change, counted from its successful check.
inline constexpr auto kDisplayConfirmWindow = std::chrono::seconds(15);
inline constexpr std::uint8_t kDisplayConfirmSeconds = 15;
// From a successful check until a change whose question never reached the screen is undone: no
// frame got through, so the player cannot see it to keep it.
inline constexpr auto kDisplayQuestionBound = std::chrono::seconds(15);
// Between two redraws asked for while the question waits for its first frame on screen.
inline constexpr auto kDisplayQuestionRedraw = std::chrono::milliseconds(100);
// How long a windowed place waits for the window manager's frame before it is taken as none:
// a window manager frames a window in a few frames' time; one that never announces a frame
// must not hold the window where fullscreen left it.
inline constexpr auto kFrameWait = std::chrono::seconds(1);
// Between two looks for the frame.
inline constexpr auto kFramePoll = std::chrono::milliseconds(20);
// Looks for the frame before the wait may give up, for a loop that turns slower than the wait.
inline constexpr std::uint32_t kMinFrameLooks = 3;
// How long after a windowed place the frame is followed: a window manager may frame the window
// a second time a moment after the first (as if maximised, then for its real size), or only once
// the place is asked for; the window is placed again for the frame it ends with.
inline constexpr auto kFrameFollow = std::chrono::seconds(10);
// Between two looks at the frame while it is followed: a frame that changes is seen within a
// frame's time or so, and the loop, which no event wakes for it, wakes for the look.
inline constexpr auto kFrameFollowPoll = std::chrono::milliseconds(50);
// Times a followed window left where the player cannot use it (its title bar above the screen,
// its drawable area partly off it) is placed again: a manager that keeps it there is not chased.
inline constexpr std::uint32_t kMaxPlacesAgain = 2;

// The whole window: its drawable area of `size` at `at` with `frame` round it.
window::Rect whole_window(window::Position at, window::InnerSize size, const window::FrameExtents& frame);
// Whether `inner` lies inside `area`.
bool lies_inside(const window::Rect& inner, const window::Rect& area);
// Whether a window of `size` with `frame` round it fits inside `area`.
bool fits_within(window::InnerSize size, const window::Rect& area, const window::FrameExtents& frame = {});
// The largest size of `wanted`'s shape that fits inside `area` with `frame` round it; `wanted`
// itself when it fits.
window::InnerSize fit_window_size(window::InnerSize wanted, const window::Rect& area,
                                  const window::FrameExtents& frame = {});
// The place of a window of `size` whose whole window, `frame` included, lies in the middle of
// `area` (which it fits).
window::Position centred_in(const window::Rect& area, window::InnerSize size, const window::FrameExtents& frame = {});
// The place nearest `wanted` at which a window of `size` (which fits) lies inside `area` with
// `frame` round it.
window::Position kept_inside(window::Position wanted, window::InnerSize size, const window::Rect& area,
                             const window::FrameExtents& frame = {});

// "Windowed", "WindowedBorderless", "Fullscreen": the mode names of log fields.
std::string_view display_mode_log_name(settings::DisplayMode mode);

// Puts the window in the mode of `wanted` and says what it got: when windowed the requested size
// fitted with the frame to the usable area, at the remembered position (else where the window
// is) kept inside it (not measured), or, while the window waits for its frame, nothing placed
// yet (`awaits_frame`); the monitor's size when borderless; the video mode's size when exclusive.
AppliedDisplay apply_display_mode_to_window(WindowPort& window, const settings::DisplaySettings& wanted,
                                            std::optional<window::Position> windowed_position);
// What a windowed place asked for: the size, and the place (none when neither a place was given
// nor the window's own could be read).
struct WindowedPlace {
  window::InnerSize size;
  std::optional<window::Position> at;
};
// Asks for a windowed place and size: `wanted` fitted to the usable area with `frame` round it,
// at `at` (else where the window is) kept inside it.
WindowedPlace place_windowed(WindowPort& window, window::InnerSize wanted, std::optional<window::Position> at,
                             const window::FrameExtents& frame);
// Stores what was applied: the mode always, the size unless borderless (which keeps the size
// asked for last, for a later switch back).
void store_applied(settings::DisplaySettings& display, const AppliedDisplay& applied);

// The mode of exactly that size with the highest refresh rate, then bit depth; among equals the
// last listed.
std::optional<window::VideoMode> preferred_video_mode(const std::vector<window::VideoMode>& modes, std::uint32_t width,
                                                      std::uint32_t height);
// The largest mode (64-bit area), then the highest refresh rate, then bit depth; among equals
// the last listed.
std::optional<window::VideoMode> fallback_video_mode(const std::vector<window::VideoMode>& modes);

// Sizes sorted by (area, width, height) without repeats, `current` among them.
std::vector<hud::PixelSize> ordered_display_resolutions(std::vector<hud::PixelSize> sizes, hud::PixelSize current);
// The distinct sizes of the current monitor's video modes, plus `current`, in that order.
std::vector<hud::PixelSize> display_resolutions(const WindowPort& window, window::InnerSize current);
// The desktop size of the window's current monitor; the window's own size without one.
window::InnerSize monitor_resolution(const WindowPort& window);

// A change awaiting its check or the player's confirmation.
struct PendingDisplayChange {
  settings::DisplaySettings previous;
  settings::DisplayMode mode = settings::DisplayMode::Windowed;  // as applied, which is as requested
  window::InnerSize size;                                        // as applied
  Instant check_at;
  Instant settle_at;
  Instant revert_at;
  bool verified = false;
  // Checks that failed since the change, or since its windowed place was carried out.
  std::uint32_t failed_checks = 0;
  std::uint8_t countdown_seconds = kDisplayConfirmSeconds;
  // Borderless in place of an exclusive mode that did not come up: nothing is asked, and it is
  // kept once it shows.
  bool fallback = false;
  // A frame with the question reached the screen after the check: the count runs from it.
  bool question_presented = false;
  // Verified, while the question waits for its first frame: the next redraw asked for, and the
  // end of the wait.
  Instant question_redraw_at;
  Instant question_bound;
};

// The windowed place and size last asked for, with the frame they were fitted to.
struct WindowedPlacement {
  window::InnerSize wanted;                   // before fitting
  std::optional<window::Position> wanted_at;  // before keeping inside
  WindowedPlace asked;
  window::FrameExtents frame;
  std::optional<Instant> follow_until = std::nullopt;  // set at the first look
  std::uint32_t looks = 0;
  Instant look_at{};  // the next look at the frame
  // The window was seen as asked under that frame: a change of place or size after it is the
  // player's, and the frame is no longer followed.
  bool carried_out = false;
  // From when the window is judged as the manager keeps it: the place asked for had time to be
  // carried out (set at the first look when the place was asked for by an apply).
  std::optional<Instant> judged_from = std::nullopt;
  // Places asked for again for a window left where it could not be used.
  std::uint32_t placed_again = 0;
  // Not asked for yet: the window was framed over the whole usable area, kept so by the manager.
  bool held_back = false;
};

// A windowed place and size waiting for the window manager's frame.
struct PendingPlacement {
  window::InnerSize wanted;
  std::optional<window::Position> at;
  Instant look_at;                      // the next look for the frame
  std::optional<Instant> give_up_at;    // set at the first look
  std::uint32_t looks = 0;
};

struct StartupFullscreenCheck {
  Instant deadline;
  window::InnerSize size;
};

class DisplayModeController final : public DisplayModes {
 public:
  AppliedDisplay apply_to_window(WindowPort& window, const settings::DisplaySettings& display,
                                 std::optional<window::Position> windowed_position) override;
  void arm_startup_fullscreen_check(Instant deadline, window::InnerSize size) override;
  std::vector<hud::PixelSize> display_resolutions(WindowPort& window, window::InnerSize current) override;
  window::InnerSize monitor_resolution(WindowPort& window) override;

  void select_mode(DisplayContext& context, std::uint8_t mode, Instant now) override;
  void select_resolution(DisplayContext& context, std::uint32_t width, std::uint32_t height, Instant now) override;
  void confirm_change(DisplayContext& context) override;
  bool change_pending() const override { return pending_.has_value(); }
  bool revert_change(DisplayContext& context) override;
  bool service(DisplayContext& context, Instant now) override;
  void frame_presented(window::InnerSize size, bool confirmation_shown, Instant at) override;
  std::optional<Instant> next_deadline() const override;

  // Every change from the settings goes through here.
  void begin_change(DisplayContext& context, const settings::DisplaySettings& requested, Instant now);
  // Borderless fullscreen in place of an exclusive mode that is not on screen, checked as any
  // change is; kept and saved without a question once it shows, undone when it does not.
  void use_borderless_fallback(DisplayContext& context, Instant now);

  const std::optional<PendingDisplayChange>& pending() const { return pending_; }
  const std::optional<StartupFullscreenCheck>& startup_check() const { return startup_check_; }
  const std::optional<PendingPlacement>& placement() const { return placement_; }
  const std::optional<WindowedPlacement>& placed() const { return placed_; }

 private:
  // The renderer's display state after an apply; after one the player chose, the settings'
  // dropdowns close and the hover and press looks go.
  void refresh_interface(DisplayContext& context, settings::DisplayMode mode, window::InnerSize size,
                         bool closes_dropdowns = true);
  bool change_shows(const WindowPort& window, const PendingDisplayChange& change) const;
  // A fallback that shows is the mode from now on, saved.
  void keep_fallback(DisplayContext& context);
  // Applies a mode; a windowed one that waits for its frame is placed by a later step.
  AppliedDisplay apply(WindowPort& window, const settings::DisplaySettings& display,
                       std::optional<window::Position> windowed_position);
  // Places a window that waited for its frame once the frame is there or the wait is over; true
  // when it did.
  bool place_when_framed(DisplayContext& context, Instant now);
  // Places the window again when the frame it was placed for changed meanwhile and the player
  // has not moved or sized it; true when it did.
  bool follow_frame(DisplayContext& context, Instant now);
  // Asks the followed place again, fitted to `frame`, counting `placed_again`; true.
  bool ask_followed_place(DisplayContext& context, Instant now, const window::FrameExtents& frame,
                          std::uint32_t placed_again);
  // What follows a windowed place asked for after the apply, or taken as the manager keeps it:
  // the settings, a pending change and the interface take its size.
  void windowed_place_asked(DisplayContext& context, Instant now, const WindowedPlacement& placement);

  std::optional<PendingDisplayChange> pending_;
  std::optional<PendingPlacement> placement_;
  std::optional<WindowedPlacement> placed_;
  // The windowed size to come back to from fullscreen: an exclusive mode keeps its video mode's
  // size in the settings, which is not the window's.
  std::optional<window::InnerSize> windowed_size_;
  std::optional<StartupFullscreenCheck> startup_check_;
};

}  // namespace kestrove::app
