#pragma once
// The X protocol between the window library and the X server, read with xtrace: a proxy display
// of the test's own that passes every request, reply and event on and writes them down. A test
// counts the round trips a stretch of the game's work costs: the replies the server sent on the
// window library's connection between two marks the test put into it. Xlib's names stay in
// x_trace.cpp.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace kestrove::test {

class XTrace {
 public:
  // A proxy for `display`; none when xtrace is not installed or does not start. The proxy's
  // socket goes with it: xtrace leaves it behind, and every display number the proxy may take
  // would be used up in time.
  static std::optional<XTrace> start(const std::string& display);
  // Whether xtrace is on PATH: a test skips without it, and fails when it is there and no proxy
  // started.
  static bool installed();
  XTrace(XTrace&& other) noexcept;
  XTrace& operator=(XTrace&&) = delete;
  ~XTrace();

  // ":N", for DISPLAY: the window library connects here.
  const std::string& display() const { return proxy_; }

  // Puts mark `n` into the connection of the window library's window `window_id` (a request
  // the trace shows by its name): false when the window is not an X11 window of this process.
  static bool mark(std::uint32_t window_id, int n);
  // The replies the server sent on the connection that carried the marks, after the reply to
  // mark `from` and before mark `to`; none when the trace does not hold both.
  std::optional<int> replies_between(int from, int to) const;
  // What the window library asked in that stretch, for a failure: one request name a line.
  std::string requests_between(int from, int to) const;

 private:
  XTrace() = default;
  pid_t pid_ = -1;
  std::string proxy_;
  std::string socket_;
  std::unique_ptr<TempDir> files_;
};

}  // namespace kestrove::test
