#pragma once
// The game server's address as the client settings give it: "host:port", resolved with the
// system resolver; an IPv4 address is preferred, and only UDP port 4455 is accepted.

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/quic/quic.hpp"
#include "net/protocol/messages.hpp"

namespace kestrove::network {

// The only port a game server listens on.
using protocol::GAME_SERVER_PORT;

// Every address "host:port" stands for: a numeric address as it is, a name through the system
// resolver. Fails with "resolve client server address \"{text}\"" over the resolver's error.
Result<std::vector<quic::SocketAddress>> resolve_server_address(const std::string& text);

// The first IPv4 address of the list, else its first address; then the port check. Fails with
// "client server address \"{text}\" resolved to no addresses" or "Kestrove QUIC server must use
// UDP port 4455".
Result<quic::SocketAddress> choose_server_address(const std::string& text,
                                                  const std::vector<quic::SocketAddress>& addresses);

}  // namespace kestrove::network
