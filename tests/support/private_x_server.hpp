#pragma once
// An X server (Xvfb) of a test's own, for tests whose windows must not share the screen with
// the windows of tests running beside them: without a window manager every window opens at the
// top-left corner, so real input and window dumps would reach whichever window lies on top.
// Started on a free display number, stopped by its PID when the object goes. On request it runs
// a real window manager too, for what a desktop does to a window: a frame round it, its own
// placement, minimising and the state changes of fullscreen. The managers, as Debian ships them:
//
//   openbox            its stock configuration: a title bar of 22 pixels, borders of 1
//                      (_NET_FRAME_EXTENTS 1, 1, 22, 5)
//   openbox_frameless  no decoration and a theme with borders of 0: announces a frame of zero
//   xfwm4              without its compositor (5, 5, 29, 5); a window as large as the screen it
//                      first frames as if maximised (0, 0, 24, 0)
//   i3                 tiles every window (1276x700 at 2, 18 on a 1280x720 screen), keeps the
//                      size it chose and announces no frame and no work area
//   weston             a Wayland desktop (its x11 backend in a window on the Xvfb, its panel of
//                      32 pixels on top) with XWayland: windows are X11 clients of the XWayland
//                      server, which weston frames (a shadow of 32 pixels round a title bar and
//                      borders) without announcing a frame or a work area, and places itself
//   mutter             GNOME's, as an X11 window and compositing manager (0, 0, 37, 0, round a
//                      frame window with invisible borders for resizing); going fullscreen it
//                      takes the focus away and gives it back (FocusIn with detail NotifyPointer);
//                      it sets the screen's size in millimetres to 96 dpi (Xvfb's is 100)
//   kwin               KDE's kwin_x11 with Breeze, the decoration a Plasma desktop draws, and its
//                      compositor (0, 0, 41, 0 at the Xvfb's 100 dpi: the title bar follows the
//                      title font, and is 37 at 96 dpi); a window as large as the screen it opens
//                      maximised (1280x679 on 1280x720) and keeps so against a later size
//                      request, without a ConfigureNotify; it publishes no work area
//
// mutter and kwin run on a session bus of their own that starts no services (kwin would start
// KDE's global shortcut daemon, which outlives the bus), with a home, settings and caches of the
// server's own and no way to the machine's system bus: nothing of the user's session is read or
// written. `restart_window_manager()` kills the manager as a crash would and starts it again.
//
// Under weston the game connects to the XWayland server (`display()`), while what the player sees
// and the input a player gives are on the Xvfb (`screen_display()`): the output fills it from its
// corner, so the coordinates of both are the same. Elsewhere both are the one server.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "support/command_output.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

extern char** environ;

namespace kestrove::test {

enum class WindowManager { none, openbox, openbox_frameless, xfwm4, i3, weston, mutter, kwin };

// The managers a window is tried under, and their names in test names and artefacts.
inline constexpr WindowManager kEveryWindowManager[] = {
    WindowManager::openbox, WindowManager::openbox_frameless, WindowManager::xfwm4, WindowManager::i3,
    WindowManager::weston,  WindowManager::mutter,            WindowManager::kwin};
inline std::string window_manager_name(WindowManager manager) {
  switch (manager) {
    case WindowManager::none: return "none";
    case WindowManager::openbox: return "openbox";
    case WindowManager::openbox_frameless: return "openbox_frameless";
    case WindowManager::xfwm4: return "xfwm4";
    case WindowManager::i3: return "i3";
    case WindowManager::weston: return "weston";
    case WindowManager::mutter: return "mutter";
    case WindowManager::kwin: return "kwin";
  }
  return "unknown";
}
inline void PrintTo(WindowManager manager, std::ostream* os) { *os << window_manager_name(manager); }

// What the server does when its last client leaves: nothing (-noreset, the tests' default), reset
// as a plain Xvfb or a kiosk session does, or end (-terminate): the reset made plain to see.
enum class WhenIdle { stay, reset, end };

// How long a window manager may take to take over the screen on a busy machine.
inline constexpr std::chrono::seconds kWindowManagerStartBound{60};
// How long a manager, a bus or the X server may take to end when asked to: they end in well under
// a second; one stuck past this is killed, so that no test waits on it without end.
inline constexpr std::chrono::seconds kStopBound{10};

// The window the manager on `display` announced itself by (_NET_SUPPORTING_WM_CHECK), "0x..."; empty
// while there is none, or while the root still names the window of a manager that has ended.
inline std::string window_manager_check_window(const std::string& display) {
  const auto named = [](const std::string& out) {
    const std::string marker = "window id # ";
    const auto at = out.find(marker);
    if (at == std::string::npos) return std::string();
    const auto start = at + marker.size();
    return out.substr(start, out.find_first_of(" \n", start) - start);
  };
  const std::string id =
      named(command_output("DISPLAY=" + display + " xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null"));
  if (id.empty()) return id;
  // A live manager's window names itself too.
  const std::string own =
      named(command_output("DISPLAY=" + display + " xprop -id " + id + " -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null"));
  return own == id ? id : std::string();
}

// Whether the window manager on `display` has announced itself and is past its start-up: the work
// area is set once it has taken the screen over. A window mapped while it still starts up may be
// left unmapped by it. Managers that publish no work area (i3, weston) are ready once announced.
inline bool window_manager_ready(const std::string& display, bool sets_work_area = true) {
  if (window_manager_check_window(display).empty()) return false;
  return !sets_work_area ||
         command_output("DISPLAY=" + display + " xprop -root -notype _NET_WORKAREA 2>/dev/null").find("_NET_WORKAREA =") !=
             std::string::npos;
}

// Whether the window `id` ("0x...") on `display` is framed by a manager (its parent is not the
// root window), or has gone.
inline bool window_framed_or_gone(const std::string& display, const std::string& id) {
  const std::string tree = command_output("xwininfo -display " + display + " -tree -id " + id + " 2>/dev/null");
  const auto id_after = [&](const std::string& label) {
    const auto at = tree.find(label);
    if (at == std::string::npos) return std::string();
    const auto start = at + label.size();
    return tree.substr(start, tree.find_first_of(" \n", start) - start);
  };
  const std::string root = id_after("Root window id: ");
  return root.empty() || id_after("Parent window id: ") != root;
}

// Changes a property of the root window, which the window manager watches: its next event. On a
// busy machine openbox can leave the map request of a window opened just after its start
// unanswered until some other event reaches it.
inline void nudge_window_manager(const std::string& display) {
  (void)std::system(("DISPLAY=" + display + " xprop -root -f _KESTROVE_NUDGE 32c -set _KESTROVE_NUDGE 1 >/dev/null 2>&1").c_str());
}

class PrivateXServer {
 public:
  // None when Xvfb (or the window manager asked for) cannot be started.
  static std::optional<PrivateXServer> start(const std::string& screen = "800x600x24",
                                             WindowManager manager = WindowManager::none,
                                             WhenIdle idle = WhenIdle::stay) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The display number comes back on descriptor 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Nothing else of the test's: a server holding the write end of a pipe the test's parent
    // reads (a death test's status pipe) would keep that parent waiting after the test ended.
    posix_spawn_file_actions_addclosefrom_np(&actions, 4);
    // A test that ran an event loop watching termination signals may still have them blocked:
    // Xvfb starts with none blocked, so SIGTERM always stops it.
    const process::DefaultSignalsSpawn signals;
    // No reset when the last client leaves: a server resetting refuses or drops the connections
    // that arrive meanwhile, and SDL's probe of X closes a connection just before the window's
    // own opens ("x11 not available" on a busy machine).
    const char* idle_flag = idle == WhenIdle::stay ? "-noreset" : idle == WhenIdle::end ? "-terminate" : nullptr;
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp", idle_flag, nullptr};
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, "Xvfb", &actions, signals.get(), const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
      ::close(fds[0]);
      return std::nullopt;
    }
    PrivateXServer server;
    server.pid_ = pid;
    std::string number;
    char c = 0;
    // Bounded by Xvfb itself: it writes the number once it listens, or exits and closes the pipe.
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return std::nullopt;  // the destructor stops it
    server.screen_display_ = ":" + number;
    server.display_ = server.screen_display_;
    server.manager_ = manager;
    if (manager != WindowManager::none && !server.start_manager(screen)) return std::nullopt;
    return server;
  }

  PrivateXServer(PrivateXServer&& o) noexcept
      : pid_(o.pid_),
        helpers_(std::move(o.helpers_)),
        files_(std::move(o.files_)),
        display_(std::move(o.display_)),
        screen_display_(std::move(o.screen_display_)),
        manager_(o.manager_),
        restart_(std::move(o.restart_)) {
    o.pid_ = -1;
    o.helpers_.clear();
  }
  PrivateXServer& operator=(PrivateXServer&&) = delete;
  ~PrivateXServer() {
    // The window manager and its helpers first, the last started first; the X server last.
    for (auto it = helpers_.rbegin(); it != helpers_.rend(); ++it) stop(*it);
    stop(pid_);
  }

  // ":N", for DISPLAY: where the game's windows go.
  const std::string& display() const { return display_; }
  // Where what the player sees is, for screenshots of the whole screen and for input.
  const std::string& screen_display() const { return screen_display_; }
  WindowManager manager() const { return manager_; }

  void nudge_window_manager() const { test::nudge_window_manager(display_); }

  // Kills the window manager as a crash would (SIGKILL) and starts the same one again (mutter and
  // kwin with --replace), with the same configuration and bus; returns once the new one has taken
  // the screen over and framed again every window the killed one managed that is still there.
  // Between the two the windows lie bare on the root. Not under weston: its end is the end of its
  // XWayland server and of every window on it.
  ::testing::AssertionResult restart_window_manager() {
    const std::string name = window_manager_name(manager_);
    if (manager_ == WindowManager::none || manager_ == WindowManager::weston || helpers_.empty() ||
        restart_.argv.empty()) {
      return ::testing::AssertionFailure() << "no window manager to restart under " << name;
    }
    const std::vector<std::string> managed = framed_windows();
    const pid_t killed = helpers_.back();
    helpers_.pop_back();
    ::kill(killed, SIGKILL);
    ::waitpid(killed, nullptr, 0);
    // The X server destroys the killed manager's windows once it has seen its connection close; a
    // new manager is started only then, so that the window it announces itself by cannot be
    // taken for the old one's.
    if (auto gone = wait_until("the killed " + name + "'s windows gone",
                               [&] { return window_manager_check_window(display_).empty(); },
                               kWindowManagerStartBound, std::chrono::milliseconds(20));
        !gone) {
      return gone;
    }
    if (!spawn(restart_.argv, restart_.env, files_->path("restarted.log"))) {
      return ::testing::AssertionFailure() << name << " could not be started again";
    }
    // The root keeps the killed one's work area: the new one counts once it has announced itself.
    if (!manager_ready(false)) {
      return ::testing::AssertionFailure() << name << " did not take the screen over again:\n"
                                           << read_text(files_->path("restarted.log"));
    }
    std::string bare;
    if (auto framed = wait_until(
            "every window " + name + " managed framed again",
            [&] {
              bare.clear();
              for (const std::string& id : managed) {
                if (!window_framed_or_gone(display_, id)) bare += " " + id;
              }
              return bare.empty();
            },
            kWindowManagerStartBound, std::chrono::milliseconds(20));
        !framed) {
      return framed << " (still bare:" << bare << ")";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  PrivateXServer() = default;

  // Asks the process to end and waits for it; one that has not ended in time is killed.
  static void stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const bool ended = static_cast<bool>(wait_until(
        "the end of process " + std::to_string(pid), [&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; },
        kStopBound, std::chrono::milliseconds(10)));
    if (ended) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }

  // Starts `argv` with the test's environment, `env` replacing what it names; its output goes to
  // `log` (discarded when empty). The process is stopped by its PID with the server.
  bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log = "") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const char* out = log.empty() ? "/dev/null" : log.c_str();
    posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const process::DefaultSignalsSpawn signals;
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      bool replaced = false;
      for (const std::string& mine : env) replaced |= entry.substr(0, entry.find('=') + 1) == mine.substr(0, mine.find('=') + 1);
      if (!replaced) env_strings.push_back(entry);
    }
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& entry : env_strings) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, args[0], &actions, signals.get(), args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    helpers_.push_back(pid);
    return true;
  }

  // Whether the last helper started has ended (its start failed).
  bool last_helper_ended() {
    if (helpers_.empty()) return true;
    if (::waitpid(helpers_.back(), nullptr, WNOHANG) != helpers_.back()) return false;
    helpers_.pop_back();
    return true;
  }

  // Waits until the manager has taken the screen over; false when it ended or never did.
  bool manager_ready(bool sets_work_area) {
    bool ended = false;
    const bool ready = static_cast<bool>(wait_until(
        "the window manager on " + display_,
        [&] {
          ended = last_helper_ended();
          return ended || window_manager_ready(display_, sets_work_area);
        },
        kWindowManagerStartBound, std::chrono::milliseconds(50)));
    return ready && !ended;
  }

  // Starts the window manager, kept to be started again the same way, and waits until it is ready.
  // Its output goes to manager.log.
  bool run_manager(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool sets_work_area) {
    restart_ = Restart{argv, env};
    return spawn(argv, env, files_->path("manager.log")) && manager_ready(sets_work_area);
  }

  // The windows a manager has framed, "0x...": the windows with a class (WM_CLASS, which every
  // client's window has and a manager's frame has not) below a window of the root's. Read from
  // the window tree, not from the manager's list of its windows, which it may publish later.
  std::vector<std::string> framed_windows() const {
    std::istringstream tree(command_output("xwininfo -display " + display_ + " -root -tree 2>/dev/null"));
    // How far xwininfo indents the root's own windows.
    constexpr std::size_t kTopLevelIndent = 5;
    std::vector<std::string> ids;
    for (std::string line; std::getline(tree, line);) {
      const auto at = line.find_first_not_of(' ');
      if (at == std::string::npos || at <= kTopLevelIndent || line.compare(at, 2, "0x") != 0) continue;
      if (line.find(": (\"") == std::string::npos) continue;
      ids.push_back(line.substr(at, line.find(' ', at) - at));
    }
    return ids;
  }

  bool start_manager(const std::string& screen) {
    files_ = std::make_unique<TempDir>();
    // Every manager (and what it starts) has the server's own folders and this display.
    const auto env = [&](std::vector<std::string> more) {
      std::vector<std::string> all = own_folders();
      all.push_back("DISPLAY=" + display_);
      all.insert(all.end(), more.begin(), more.end());
      return all;
    };
    switch (manager_) {
      case WindowManager::none: return true;
      case WindowManager::openbox:
        return run_manager({"openbox", "--sm-disable", "--config-file", "/etc/xdg/openbox/rc.xml"}, env({}), true);
      case WindowManager::openbox_frameless: {
        // Undecorated, and a copy of the stock theme whose borders are 0 pixels wide (the
        // undecorated window keeps its border otherwise).
        const std::string theme = read_text("/usr/share/themes/Clearlooks/openbox-3/themerc");
        std::string rc = read_text("/etc/xdg/openbox/rc.xml");
        if (theme.empty() || !replace_once(rc, "<name>Clearlooks</name>", "<name>KestroveFrameless</name>") ||
            !replace_once(rc, "<applications>",
                          "<applications><application class=\"*\"><decor>no</decor></application>")) {
          return false;
        }
        std::string bare = theme;
        if (!replace_once(bare, "border.width: 1", "border.width: 0")) return false;
        files_->write("share/themes/KestroveFrameless/openbox-3/themerc", bare);
        const std::string config = files_->write("rc.xml", rc);
        return run_manager({"openbox", "--sm-disable", "--config-file", config},
                           env({"XDG_DATA_DIRS=" + files_->path("share") + ":/usr/share"}), true);
      }
      case WindowManager::xfwm4: {
        // Its settings come over a session bus: one of its own, stopped with it.
        const std::string address = start_session_bus();
        if (address.empty()) return false;
        return run_manager({"xfwm4", "--compositor=off"},
                           env({"DBUS_SESSION_BUS_ADDRESS=" + address, "NO_AT_BRIDGE=1"}), true);
      }
      case WindowManager::i3: {
        const std::string config = files_->write("i3.conf", "# i3 config file (v4)\nfont pango:monospace 8\n");
        return run_manager({"i3", "-c", config}, env({}), false);
      }
      case WindowManager::weston: return start_weston(screen);
      case WindowManager::mutter:
        return start_desktop_manager({"mutter", "--x11", "--replace", "--sm-disable"}, env({}), true);
      case WindowManager::kwin:
        // Breeze, as a Plasma desktop has it: without a configuration that names it kwin draws no
        // decoration at all. Its effects off, so that nothing animates a window's changes, and
        // its crash handler off, which would start a kwin of its own after a crash.
        files_->write("config/kwinrc",
                      "[org.kde.kdecoration2]\nlibrary=org.kde.breeze\ntheme=Breeze\n"
                      "[Plugins]\nblurEnabled=false\ncontrastEnabled=false\nkwin4_effect_fadeEnabled=false\n"
                      "kwin4_effect_scaleEnabled=false\nkwin4_effect_maximizeEnabled=false\n"
                      "kwin4_effect_fullscreenEnabled=false\nkwin4_effect_loginEnabled=false\n"
                      "slidingpopupsEnabled=false\nkwin4_effect_morphingpopupsEnabled=false\n"
                      "kwin4_effect_fadingpopupsEnabled=false\nkwin4_effect_squashEnabled=false\n"
                      "kwin4_effect_dialogparentEnabled=false\nkwin4_effect_frozenappEnabled=false\n"
                      "kwin4_effect_windowapertureEnabled=false\nstartupfeedbackEnabled=false\n"
                      "screenedgeEnabled=false\n");
        files_->write("config/kdeglobals", "[KDE]\nAnimationDurationFactor=0\n");
        // It publishes no work area.
        return start_desktop_manager({"kwin_x11", "--replace"}, env({"KDE_DEBUG=1"}), false);
    }
    return false;
  }

  // A desktop's manager (mutter, kwin) on a session bus of the server's own that starts no service,
  // and with no system bus: nothing it does reaches the user's session, and nothing it would have
  // started outlives it.
  bool start_desktop_manager(const std::vector<std::string>& argv, std::vector<std::string> env, bool sets_work_area) {
    files_->mkdir("bus-services");
    const std::string address = start_session_bus(files_->write(
        "bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig><type>session</type><listen>unix:dir=" + runtime_dir() + "</listen>"
                    "<auth>EXTERNAL</auth><servicedir>" + files_->path("bus-services") + "</servicedir>"
                    "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                    "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n"));
    if (address.empty()) return false;
    env.insert(env.end(), {"DBUS_SESSION_BUS_ADDRESS=" + address,
                           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + files_->path("no-system-bus"),
                           "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1", "SESSION_MANAGER="});
    return run_manager(argv, env, sets_work_area);
  }

  // A home, settings, data, caches and sockets of the server's own: a manager, and what it or its
  // bus starts (xfwm4's settings daemon), reads and writes none of the user's (openbox would log
  // to ~/.cache, xfconfd keep xfwm4's settings in ~/.config, and read the user's own).
  std::vector<std::string> own_folders() {
    files_->mkdir("home");
    return {"HOME=" + files_->path("home"),         "XDG_CONFIG_HOME=" + files_->path("config"),
            "XDG_DATA_HOME=" + files_->path("data"), "XDG_CACHE_HOME=" + files_->path("cache"),
            "XDG_STATE_HOME=" + files_->path("state"), "XDG_RUNTIME_DIR=" + runtime_dir()};
  }

  // A folder for a manager's sockets, readable by its owner only.
  std::string runtime_dir() {
    files_->mkdir("run");
    const std::string dir = files_->path("run");
    ::chmod(dir.c_str(), 0700);
    return dir;
  }

  // A session bus of the server's own; its address, empty when it did not start.
  // The bus is the standard session bus, or one set up by `config`.
  std::string start_session_bus(const std::string& config = "") {
    const std::string address_file = files_->path("bus-address");
    const std::string kind = config.empty() ? "--session" : "--config-file=" + config;
    if (!spawn({"dbus-daemon", kind, "--nofork", "--print-address=1"}, own_folders(), address_file)) return "";
    std::string address;
    const bool started = static_cast<bool>(wait_until("the session bus's address", [&] {
      address = first_line(read_text(address_file));
      return !address.empty() || last_helper_ended();
    }));
    return started ? address : "";
  }

  // Weston in a window of the Xvfb as large as its screen, with XWayland, which it starts when the
  // first X client connects; ready once its window manager runs there and its panel is drawn.
  bool start_weston(const std::string& screen) {
    unsigned width = 0;
    unsigned height = 0;
    if (std::sscanf(screen.c_str(), "%ux%u", &width, &height) != 2) return false;
    const std::string log = files_->path("weston.log");
    const std::string socket = "kestrove-" + std::to_string(::getpid()) + "-" + screen_display_.substr(1);
    std::vector<std::string> env = own_folders();
    env.insert(env.end(), {"DISPLAY=" + screen_display_, "WAYLAND_DISPLAY="});
    if (!spawn({"weston", "--backend=x11-backend.so", "--xwayland", "--no-config", "--idle-time=0",
                "--width=" + std::to_string(width), "--height=" + std::to_string(height), "--socket=" + socket,
                "--log=" + log},
               env)) {
      return false;
    }
    std::string xwayland;
    if (!wait_until("weston's XWayland display", [&] {
          const std::string text = read_text(log);
          const std::string marker = "xserver listening on display ";
          if (const auto at = text.find(marker); at != std::string::npos) {
            xwayland = first_line(text.substr(at + marker.size()));
          }
          return !xwayland.empty() || last_helper_ended();
        }) ||
        xwayland.empty()) {
      return false;
    }
    display_ = xwayland;
    return manager_ready(false);
  }

  static std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string first_line(const std::string& text) {
    const auto end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
  }
  static bool replace_once(std::string& text, std::string_view what, std::string_view with) {
    const auto at = text.find(what);
    if (at == std::string::npos) return false;
    text.replace(at, what.size(), with);
    return true;
  }

  pid_t pid_ = -1;
  // The window manager and what it needs, in the order started.
  std::vector<pid_t> helpers_;
  // Its configuration, sockets and log.
  std::unique_ptr<TempDir> files_;
  std::string display_;
  std::string screen_display_;
  WindowManager manager_ = WindowManager::none;
  // How the window manager was started, to start it again.
  struct Restart {
    std::vector<std::string> argv;
    std::vector<std::string> env;
  };
  Restart restart_;
};

}  // namespace kestrove::test
