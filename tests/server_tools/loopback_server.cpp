// The game server program as kestrove-server runs it (its settings file and KESTROVE_* overrides,
// its start-up, its stop on SIGINT or SIGTERM and its exit status), bound to a loopback address of
// the caller's choice instead of 0.0.0.0:4455, so that tests can run it beside other servers.
//
//   loopback_server 127.a.b.c:PORT

#include <cstdio>

#include "core/log.hpp"
#include "server/server.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: loopback_server ADDRESS:PORT\n");
    return 2;
  }
  auto bind = kestrove::quic::SocketAddress::parse(argv[1]);
  if (!bind) {
    std::fprintf(stderr, "loopback_server: %s\n", bind.error().chain().c_str());
    return 2;
  }
  kestrove::log::install_console_logger();
  kestrove::server::ServerOptions options;
  options.bind = *bind;
  auto result = kestrove::server::run(std::move(options));
  if (!result) {
    std::fprintf(stderr, "Error: %s\n", result.error().report().c_str());
    return 1;
  }
  return 0;
}
