#pragma once
// A window as the X server has it (not as the window library believes it is): its place and size
// on the screen, read with xdotool on a given display.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "platform/window/window.hpp"

namespace kestrove::window {
// Readable failures.
inline void PrintTo(const Rect& r, std::ostream* os) {
  *os << r.width << "x" << r.height << " at (" << r.x << ", " << r.y << ")";
}
}  // namespace kestrove::window

namespace kestrove::test {

// The first window named `title`; none when xdotool is missing or finds no such window.
inline std::optional<window::Rect> x_window_geometry(const std::string& display, const std::string& title) {
  const std::string command =
      "DISPLAY=" + display + " xdotool search --name '" + title + "' getwindowgeometry --shell %1 2>/dev/null";
  std::FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::map<std::string, long> values;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    const std::string text(line);
    const auto eq = text.find('=');
    if (eq != std::string::npos) values[text.substr(0, eq)] = std::strtol(text.c_str() + eq + 1, nullptr, 10);
  }
  ::pclose(p);
  for (const char* key : {"X", "Y", "WIDTH", "HEIGHT"}) {
    if (values.count(key) == 0) return std::nullopt;
  }
  return window::Rect{static_cast<std::int32_t>(values["X"]), static_cast<std::int32_t>(values["Y"]),
                      static_cast<std::uint32_t>(values["WIDTH"]), static_cast<std::uint32_t>(values["HEIGHT"])};
}

// The window's geometry once it is `wanted` (any, when none), else the last one seen when
// `bound` has passed: the X server carries out a move or a resize in its own time.
inline std::optional<window::Rect> x_window_geometry_when(const std::string& display, const std::string& title,
                                                          const std::optional<window::Rect>& wanted,
                                                          std::chrono::steady_clock::duration bound) {
  std::optional<window::Rect> seen;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = x_window_geometry(display, title);
    if (seen && (!wanted || seen == wanted)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return seen;
}

}  // namespace kestrove::test
