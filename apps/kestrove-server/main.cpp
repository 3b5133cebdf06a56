// The game server program: structured logging on standard error, then the server until it stops.
// A failed start prints its error chain and ends with status 1.

#include <cstdio>

#include "core/log.hpp"
#include "server/server.hpp"

int main() {
  kestrove::log::install_console_logger();
  auto result = kestrove::server::run();
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().report().c_str());
    return 1;
  }
  return 0;
}
