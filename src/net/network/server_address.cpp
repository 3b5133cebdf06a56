/*
 * Turns the "host:port" text of the settings into one socket address. Numeric text is parsed
 * directly; otherwise the host goes to the system resolver and the port from the text is written
 * into each result. The choice among the results and the port check are a separate second step.
 * The resolver call blocks, and QuicClient::from_settings makes it on its caller's thread.
 */
#include "net/network/server_address.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "core/text.hpp"

namespace kestrove::network {

namespace {

// The resolver's list is one allocation chain that must go back through freeaddrinfo, on whichever
// path the function returns.
struct AddrInfoFree {
  void operator()(addrinfo* a) const { freeaddrinfo(a); }
};

Result<std::vector<quic::SocketAddress>> lookup(const std::string& text) {
  // A numeric address needs no resolver.
  if (auto numeric = quic::SocketAddress::parse(text)) return std::vector<quic::SocketAddress>{*numeric};

  // Splits at the last colon: "localhost:4455" gives the host "localhost" and the port "4455".
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return fail("invalid socket address");
  std::string host = text.substr(0, colon);
  std::string_view port_text = std::string_view(text).substr(colon + 1);
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // "65536" fails as out of range for 16 bits, and "4455x" because parsing stops before the end of
  // the text.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port_text.empty()) {
    return fail("invalid port value");
  }
  // c_str() would end at the NUL, and the resolver would look up a shortened name.
  if (host.find('\0') != std::string::npos) return fail("host name contained an unexpected NUL byte");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // QUIC runs over UDP; naming the socket type also keeps the resolver from listing an address
  // once per type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM the real reason is in errno, which must be read before another call changes
    // it.
    std::string why = rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc);
    return failf("failed to look up address information: {}", why);
  }
  std::unique_ptr<addrinfo, AddrInfoFree> list(found);
  std::vector<quic::SocketAddress> out;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    auto address = quic::SocketAddress::from_sockaddr(a->ai_addr, a->ai_addrlen);
    // Skipped entries can leave the list empty on success; choose_server_address() turns that into
    // an error.
    if (!address) continue;
    // The resolver was asked for the host only; the port comes from the text.
    sockaddr_storage storage{};
    std::size_t len = address->to_sockaddr(&storage);
    // The two families keep the port in different structures, both in network byte order: 4455 is
    // stored as the bytes 0x11 0x67.
    if (storage.ss_family == AF_INET) {
      reinterpret_cast<sockaddr_in*>(&storage)->sin_port = htons(port);
    } else {
      reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port = htons(port);
    }
    if (auto with_port = quic::SocketAddress::from_sockaddr(&storage, len)) out.push_back(*with_port);
  }
  return out;
}

}  // namespace

Result<std::vector<quic::SocketAddress>> resolve_server_address(const std::string& text) {
  return with_context(lookup(text), fmt::format("resolve client server address {}", text::quote(text)));
}

Result<quic::SocketAddress> choose_server_address(const std::string& text,
                                                  const std::vector<quic::SocketAddress>& addresses) {
  // Must come first, since front() on an empty vector is undefined.
  if (addresses.empty()) return failf("client server address {} resolved to no addresses", text::quote(text));
  // The first address stands unless an IPv4 one follows: of two IPv6 addresses and then an IPv4
  // one, the third is chosen.
  const quic::SocketAddress* chosen = &addresses.front();
  for (const quic::SocketAddress& a : addresses) {
    if (!a.is_ipv6()) {
      chosen = &a;
      break;
    }
  }
  if (chosen->port() != GAME_SERVER_PORT) return failf("Kestrove QUIC server must use UDP port {}", GAME_SERVER_PORT);
  return *chosen;
}

}  // namespace kestrove::network
