#include "platform/window/event_loop.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "platform/window/sdl_internal.hpp"

namespace kestrove::window {

// ---- Termination signals --------------------------------------------------------------------

// SIGINT and SIGTERM, read from a signalfd on a thread of their own. Each one sets a flag and
// wakes the loop, which turns it into CloseRequested. Stopped through an eventfd.
struct EventLoop::SignalWatcher {
  int signal_fd = -1;
  int stop_fd = -1;
  std::atomic<bool> close_requested{false};
  std::shared_ptr<LoopWaker> waker;
  std::thread thread;
  // The signals this watcher blocked (those that were not blocked before it), unblocked again
  // when it goes: otherwise every process started from this thread afterwards would inherit
  // them blocked and ignore Ctrl-C and SIGTERM.
  sigset_t blocked_here{};

  ~SignalWatcher() {
    if (thread.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(stop_fd, &one, sizeof one);
      thread.join();
    }
    // A signal that came after the loop's last look was a request the loop no longer serves;
    // taken here, it does not end the process the moment it is unblocked.
    if (signal_fd >= 0) {
      signalfd_siginfo info{};
      while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      ::close(signal_fd);
    }
    if (stop_fd >= 0) ::close(stop_fd);
    (void)::pthread_sigmask(SIG_UNBLOCK, &blocked_here, nullptr);
  }

  void run() {
    std::array<pollfd, 2> fds{pollfd{signal_fd, POLLIN, 0}, pollfd{stop_fd, POLLIN, 0}};
    for (;;) {
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if ((fds[0].revents & POLLIN) != 0) {
        signalfd_siginfo info{};
        if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          close_requested = true;
          waker->wake();
        }
      }
    }
  }
};

namespace {

// Linux keeps at most 15 characters of a thread name.
constexpr const char* kSignalThreadName = "kestrove-signal";

Result<std::unique_ptr<EventLoop::SignalWatcher>> watch_termination_signals(std::shared_ptr<LoopWaker> waker) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocked here and so in every thread started from now on: only the signalfd sees them.
  sigset_t before;
  if (int e = ::pthread_sigmask(SIG_BLOCK, &set, &before); e != 0) {
    return fail(Error(std::strerror(e)).context("watch termination signals"));
  }
  auto w = std::make_unique<EventLoop::SignalWatcher>();
  sigemptyset(&w->blocked_here);
  for (int s : {SIGINT, SIGTERM}) {
    if (sigismember(&before, s) == 0) sigaddset(&w->blocked_here, s);
  }
  w->waker = std::move(waker);
  w->signal_fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  w->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (w->signal_fd < 0 || w->stop_fd < 0) return fail(Error(std::strerror(errno)).context("watch termination signals"));
  try {
    w->thread = std::thread([raw = w.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("watch termination signals"));
  }
  (void)::pthread_setname_np(w->thread.native_handle(), kSignalThreadName);
  return w;
}

// ---- Translation ------------------------------------------------------------------------------

// SDL's scancodes are the USB HID usage ids KeyCode holds.
KeyCode key_code(SDL_Scancode s) { return static_cast<KeyCode>(s); }

MouseButton mouse_button(Uint8 b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return MouseButton::Left;
    case SDL_BUTTON_RIGHT: return MouseButton::Right;
    case SDL_BUTTON_MIDDLE: return MouseButton::Middle;
    case SDL_BUTTON_X1: return MouseButton::Back;
    case SDL_BUTTON_X2: return MouseButton::Forward;
    default: return MouseButton::Other;
  }
}

// SDL reports the pointer in window coordinates; the client works in physical pixels.
std::array<double, 2> pixel_scale(SDL_Window* w) {
  int ww = 0, wh = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(w, &ww, &wh);
  SDL_GetWindowSizeInPixels(w, &pw, &ph);
  if (ww <= 0 || wh <= 0 || pw <= 0 || ph <= 0) return {1.0, 1.0};
  return {static_cast<double>(pw) / ww, static_cast<double>(ph) / wh};
}

}  // namespace

// ---- LoopWaker ----------------------------------------------------------------------------------

void LoopWaker::push_wake_event() {
  SDL_Event e{};
  e.type = event_type_;
  e.user.code = kWakeEventCode;
  // A full queue already wakes the loop.
  (void)SDL_PushEvent(&e);
}

void LoopWaker::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

bool LoopWaker::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

// ---- EventLoop ----------------------------------------------------------------------------------

Result<std::unique_ptr<EventLoop>> EventLoop::create(EventLoopOptions options) {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) return fail(Error(sdl_message()).context("initialize SDL events"));
  const Uint32 type = SDL_RegisterEvents(1);
  if (type == static_cast<Uint32>(-1)) {
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    return fail(Error("no SDL user event type is left").context("initialize SDL events"));
  }
  std::unique_ptr<SignalWatcher> signals;
  auto waker = std::make_shared<LoopWaker>(type);
  if (options.close_on_termination_signals) {
    auto watched = watch_termination_signals(waker);
    if (!watched) {
      SDL_QuitSubSystem(SDL_INIT_EVENTS);
      return fail(std::move(watched.error()));
    }
    signals = std::move(*watched);
  }
  auto loop = std::unique_ptr<EventLoop>(new EventLoop(type, std::move(signals)));
  loop->waker_ = std::move(waker);
  return loop;
}

EventLoop::EventLoop(std::uint32_t event_type, std::unique_ptr<SignalWatcher> signals)
    : event_type_(event_type), signals_(std::move(signals)) {}

EventLoop::~EventLoop() {
  if (waker_) waker_->close();
  signals_.reset();
  SDL_QuitSubSystem(SDL_INIT_EVENTS);
}

Result<std::unique_ptr<Window>> EventLoop::create_window(const WindowOptions& options) {
  auto w = KS_TRY(open_window(options, event_type_));
  windows_.push_back(w->id());
  return w;
}

namespace {

// What one polled SDL event means to the loop.
struct Translated {
  WindowId window = 0;
  std::optional<WindowEvent> event;
  bool wake = false;           // user events were posted
  bool quit = false;           // the window library asks the application to quit
  WindowId redraw_window = 0;  // a redraw request
};

Translated translate(const SDL_Event& e, std::uint32_t loop_type) {
  Translated t;
  if (e.type == loop_type) {
    if (e.user.code == kRedrawEventCode) {
      t.redraw_window = e.user.windowID;
    } else {
      t.wake = true;
    }
    return t;
  }
  switch (e.type) {
    case SDL_QUIT: t.quit = true; break;
    case SDL_WINDOWEVENT: {
      t.window = e.window.windowID;
      SDL_Window* w = SDL_GetWindowFromID(e.window.windowID);
      auto inner = [&]() -> WindowEvent::Resized {
        Window* own = Window::from_sdl(w);
        const InnerSize s = own != nullptr ? own->inner_size() : InnerSize{};
        return {s.width, s.height};
      };
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_MAXIMIZED: t.event = inner(); break;
        // X11 keeps the old size for a minimised window: it counts as 0 x 0.
        case SDL_WINDOWEVENT_MINIMIZED: t.event = WindowEvent::Resized{0, 0}; break;
        case SDL_WINDOWEVENT_MOVED: t.event = WindowEvent::Moved{e.window.data1, e.window.data2}; break;
        case SDL_WINDOWEVENT_CLOSE: t.event = WindowEvent::CloseRequested{}; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: t.event = WindowEvent::Focused{true}; break;
        case SDL_WINDOWEVENT_FOCUS_LOST: t.event = WindowEvent::Focused{false}; break;
        case SDL_WINDOWEVENT_LEAVE: t.event = WindowEvent::CursorLeft{}; break;
        case SDL_WINDOWEVENT_EXPOSED: t.redraw_window = e.window.windowID; break;
        default: break;
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      t.window = e.motion.windowID;
      const auto scale = pixel_scale(SDL_GetWindowFromID(e.motion.windowID));
      t.event = WindowEvent::CursorMoved{e.motion.x * scale[0], e.motion.y * scale[1]};
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      t.window = e.button.windowID;
      t.event = WindowEvent::MouseInput{mouse_button(e.button.button),
                                        e.type == SDL_MOUSEBUTTONDOWN ? ElementState::Pressed : ElementState::Released};
      break;
    case SDL_MOUSEWHEEL: {
      t.window = e.wheel.windowID;
      // Turned towards the user is negative; some devices report the axes flipped.
      const double flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
      t.event = WindowEvent::MouseWheel{ScrollUnit::Lines, e.wheel.preciseX * flip, e.wheel.preciseY * flip};
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      t.window = e.key.windowID;
      t.event = WindowEvent::KeyboardInput{key_code(e.key.keysym.scancode),
                                           e.type == SDL_KEYDOWN ? ElementState::Pressed : ElementState::Released,
                                           e.key.repeat != 0, {}};
      break;
    case SDL_TEXTINPUT:
      // Text that no key press carried (see attach_text): a press of no known key.
      t.window = e.text.windowID;
      t.event = WindowEvent::KeyboardInput{KeyCode::Unidentified, ElementState::Pressed, false, e.text.text};
      break;
    default: break;
  }
  return t;
}

// SDL delivers the text of a key press as an event of its own, right after the press: it is
// taken out of the queue and carried by the press.
void attach_text(WindowEvent& event) {
  auto* key = std::get_if<WindowEvent::KeyboardInput>(&event);
  if (key == nullptr || key->state != ElementState::Pressed) return;
  SDL_Event next{};
  if (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) != 1 || next.type != SDL_TEXTINPUT) return;
  if (SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT) == 1) key->text = next.text.text;
}

}  // namespace

namespace {

// A minimised or hidden window shows no frame: its redraw waits until it is on screen again.
bool can_show_frames(WindowId id) {
  SDL_Window* w = SDL_GetWindowFromID(id);
  return w != nullptr && (SDL_GetWindowFlags(w) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) == 0;
}

void add_once(std::vector<WindowId>& ids, WindowId id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
}

}  // namespace

Status EventLoop::run(EventHandler& handler) {
  ActiveEventLoop loop;
  std::vector<WindowId> redraws;
  // Redraws asked for by windows that cannot show them now. The window's request stays taken
  // meanwhile, so further requests add no wake-up event and the loop sleeps to its deadline.
  std::vector<WindowId> held_redraws;
  Status result = ok();

  auto close_all = [&] {
    bool any = false;
    for (WindowId id : windows_) {
      if (SDL_GetWindowFromID(id) == nullptr) continue;
      any = true;
      handler.window_event(loop, id, WindowEvent::CloseRequested{});
      if (loop.exit_requested()) return;
    }
    if (!any) loop.exit();
  };
  auto handle = [&](const SDL_Event& e) {
    // What the X server tells of the windows: each keeps what it knows of itself from it.
    if (e.type == SDL_SYSWMEVENT) {
      if (e.syswm.msg == nullptr) return;
      for (WindowId id : windows_) {
        if (Window* w = Window::from_sdl(SDL_GetWindowFromID(id))) w->note_system_event(*e.syswm.msg);
      }
      return;
    }
    Translated t = translate(e, event_type_);
    if (t.event) {
      attach_text(*t.event);
      handler.window_event(loop, t.window, std::move(*t.event));
    }
    if (t.wake) handler.user_events(loop);
    if (t.quit) close_all();
    if (t.redraw_window != 0) add_once(can_show_frames(t.redraw_window) ? redraws : held_redraws, t.redraw_window);
  };

  handler.resumed(loop);
  while (!loop.exit_requested()) {
    // Every pending event.
    SDL_Event e;
    while (!loop.exit_requested() && SDL_PollEvent(&e) != 0) handle(e);
    if (!loop.exit_requested() && signals_ && signals_->close_requested.exchange(false)) close_all();
    if (loop.exit_requested()) break;
    for (WindowId id : windows_) {
      if (Window* w = Window::from_sdl(SDL_GetWindowFromID(id))) w->keep_library_size();
    }

    // A held redraw is due once its window is back on screen; a closed window's is dropped.
    std::erase_if(held_redraws, [&](WindowId id) {
      if (SDL_GetWindowFromID(id) == nullptr) return true;
      if (!can_show_frames(id)) return false;
      add_once(redraws, id);
      return true;
    });
    // One redraw per window that asked.
    for (WindowId id : redraws) {
      Window* w = Window::from_sdl(SDL_GetWindowFromID(id));
      if (w != nullptr) w->take_redraw_request();
      handler.window_event(loop, id, WindowEvent::RedrawRequested{});
      if (loop.exit_requested()) break;
    }
    redraws.clear();
    if (loop.exit_requested()) break;

    loop.deadline_.reset();
    handler.about_to_wait(loop);
    if (loop.exit_requested()) break;

    // Sleep until an event arrives or the deadline passes.
    int timeout_ms = -1;
    if (loop.deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*loop.deadline_ - std::chrono::steady_clock::now());
      timeout_ms = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
    }
    SDL_ClearError();
    if (timeout_ms < 0 ? SDL_WaitEvent(&e) != 0 : SDL_WaitEventTimeout(&e, timeout_ms) != 0) {
      handle(e);
    } else if (timeout_ms < 0) {
      result = fail(Error(sdl_message()).context("wait for window events"));
      loop.exit();
    }
  }
  // From here on posts are refused; what was queued is dropped with the queue.
  waker_->close();
  handler.exiting(loop);
  return result;
}

}  // namespace kestrove::window
