#pragma once
// A window as the X server has it (not as the window library believes it is): its place and size
// on the screen and the frame a window manager put round it, read with xwininfo and xprop on a
// given display.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "platform/window/window.hpp"
#include "support/command_output.hpp"
#include "support/wait_until.hpp"

namespace kestrove::window {
// Readable failures.
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << r.width << "x" << r.height << " at (" << r.x << ", " << r.y << ")";
}
}  // namespace kestrove::window

namespace kestrove::test {

namespace detail {
// xwininfo's absolute place and size of the window `selector` picks (-name '...' or -id ...).
inline std::optional<window::Rect> xwininfo_geometry(const std::string& display, const std::string& selector) {
  const std::string command = "xwininfo -display " + display + " " + selector + " 2>/dev/null";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::map<std::string, long> values;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string text(line);
    const auto colon = text.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = text.substr(text.find_first_not_of(' '), colon - text.find_first_not_of(' '));
    values[key] = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  }
  ::pclose(p);
  for (const char* key : {"Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"}) {
    if (values.count(key) == 0) return std::nullopt;
  }
  return window::Rect{static_cast<std::int32_t>(values["Absolute upper-left X"]),
                      static_cast<std::int32_t>(values["Absolute upper-left Y"]),
                      static_cast<std::uint32_t>(values["Width"]), static_cast<std::uint32_t>(values["Height"])};
}
}  // namespace detail

// The first window named `title`, its drawable area on the screen (xwininfo's absolute place:
// xdotool adds the offset inside a window manager's frame once more); none when xwininfo is
// missing or finds no such window.
inline std::optional<window::Rect> x_window_geometry(const std::string& display, const std::string& title) {
  return detail::xwininfo_geometry(display, "-name '" + title + "'");
}

// The window the manager put the first window named `title` into, frame and all: the
// top-level window on the screen, found by walking up the X tree, whether the manager announced
// its frame or not; the window itself when no manager took it.
inline std::optional<window::Rect> x_outer_geometry(const std::string& display, const std::string& title) {
  // How deep a manager nests its frame windows, and more.
  constexpr int kMostNesting = 16;
  const auto id_after = [](const std::string& text, const std::string& label) -> std::string {
    const auto at = text.find(label);
    if (at == std::string::npos) return {};
    const auto start = at + label.size();
    return text.substr(start, text.find_first_of(" \n", start) - start);
  };
  std::string selector = "-name '" + title + "'";
  for (int depth = 0; depth < kMostNesting; ++depth) {
    const std::string tree = command_output("xwininfo -display " + display + " -tree " + selector + " 2>/dev/null");
    const std::string root = id_after(tree, "Root window id: ");
    const std::string parent = id_after(tree, "Parent window id: ");
    if (root.empty() || parent.empty()) return std::nullopt;
    if (parent == root) return detail::xwininfo_geometry(display, selector);
    selector = "-id " + parent;
  }
  return std::nullopt;
}

// The window's geometry once it is `wanted` (any, when none), else the last one seen when
// `deadline` has passed: the X server carries out a move or a resize in its own time.
inline std::optional<window::Rect> x_window_geometry_when(const std::string& display, const std::string& title,
                                                          const std::optional<window::Rect>& wanted,
                                                          std::chrono::steady_clock::duration deadline = kWaitDeadline) {
  std::optional<window::Rect> seen;
  (void)wait_until(
      "the window's geometry",
      [&] {
        seen = x_window_geometry(display, title);
        return seen && (!wanted || seen == wanted);
      },
      deadline, std::chrono::milliseconds(50));
  return seen;
}

// The frame the window manager announced round the first window named `title`
// (_NET_FRAME_EXTENTS, read with xprop); none when it announced none.
inline std::optional<window::FrameExtents> x_frame_extents(const std::string& display, const std::string& title) {
  const std::string command = "DISPLAY=" + display + " xprop -name '" + title + "' -notype _NET_FRAME_EXTENTS 2>/dev/null";
  const std::string out = command_output(command);
  const auto eq = out.find('=');
  if (eq == std::string::npos) return std::nullopt;
  unsigned left = 0, right = 0, top = 0, bottom = 0;
  if (std::sscanf(out.c_str() + eq + 1, " %u, %u, %u, %u", &left, &right, &top, &bottom) != 4) return std::nullopt;
  return window::FrameExtents{left, right, top, bottom};
}

}  // namespace kestrove::test
