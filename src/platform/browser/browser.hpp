#pragma once
// Opening a web page in the user's default browser: xdg-open, started directly (no shell) with
// the URL as its one argument.
//
// A desktop's opener hands the page to a running browser and exits at once, but a bare xdg-open
// may run the browser itself in the foreground until the browser quits. So the call waits for
// the opener only for a short while: an early non-zero exit is reported as a failure, and an
// opener still running after the wait counts as success and is reaped in the background.

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace kestrove::browser {

// How long to wait for the opener's own verdict before taking its silence as success.
inline constexpr std::chrono::milliseconds kOpenerVerdictWait{2000};

struct OpenOptions {
  // The program, looked up on PATH.
  std::string program = "xdg-open";
  std::chrono::milliseconds verdict_wait = kOpenerVerdictWait;
};

// Starts the opener for `url`. Fails when the program cannot be started ("could not start
// xdg-open: No such file or directory") or exits unsuccessfully within the wait ("xdg-open exited
// with status 3"). A URL that begins with "-" or holds a control character is refused, so it can
// never be read as an option or break the opener's argument handling.
Status open_url(std::string_view url, const OpenOptions& options = {});

}  // namespace kestrove::browser
