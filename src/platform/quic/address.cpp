// Socket addresses and the connection-ID hash.

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>

#include "platform/quic/internal.hpp"

namespace kestrove::quic {

// The octets go in as written, which is network byte order, so addr_ can be handed to inet_ntop or
// copied into a sockaddr_in without swapping; port_ stays in host order.
SocketAddress SocketAddress::ipv4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port) {
  SocketAddress s;
  s.addr_[0] = a;
  s.addr_[1] = b;
  s.addr_[2] = c;
  s.addr_[3] = d;
  s.port_ = port;
  return s;
}

// Accepts numeric addresses only; no name is looked up. For "[::1]:443" the bracket closes at
// index 4, so host is "::1" and port_text "443".
Result<SocketAddress> SocketAddress::parse(std::string_view text) {
  std::string host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    // The size test comes before text[close + 1] is read, so "[::1]" with no port is refused
    // without reading past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return failf("invalid socket address \"{}\"", text);
    host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return failf("invalid socket address \"{}\"", text);
    host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
  }
  unsigned port = 0;
  auto [p, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so "80x" is caught by the pointer test. The range is
  // checked on the wider type, since 65536 would narrow to port 0.
  if (ec != std::errc() || p != port_text.data() + port_text.size() || port > 65535 || port_text.empty())
    return failf("invalid port in socket address \"{}\"", text);
  SocketAddress s;
  s.port_ = static_cast<std::uint16_t>(port);
  if (inet_pton(AF_INET, host.c_str(), s.addr_.data()) == 1) return s;
  if (inet_pton(AF_INET6, host.c_str(), s.addr_.data()) == 1) {
    s.v6_ = true;
    return s;
  }
  return failf("invalid IP address in socket address \"{}\"", text);
}

// Gives nullopt for another address family and for a length too short for the family named.
std::optional<SocketAddress> SocketAddress::from_sockaddr(const void* sa, std::size_t len) {
  SocketAddress s;
  auto family = static_cast<const sockaddr*>(sa)->sa_family;
  if (family == AF_INET && len >= sizeof(sockaddr_in)) {
    auto* in = static_cast<const sockaddr_in*>(sa);
    std::memcpy(s.addr_.data(), &in->sin_addr, 4);
    s.port_ = ntohs(in->sin_port);
    return s;
  }
  if (family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    auto* in6 = static_cast<const sockaddr_in6*>(sa);
    s.v6_ = true;
    std::memcpy(s.addr_.data(), &in6->sin6_addr, 16);
    s.port_ = ntohs(in6->sin6_port);
    // Kept so that to_sockaddr can restore it: a link-local address is ambiguous without its
    // interface. to_string leaves it out.
    s.scope_id_ = in6->sin6_scope_id;
    return s;
  }
  return std::nullopt;
}

// The caller must supply room for a whole sockaddr_storage, as all of it is cleared; the result is
// the length that belongs to the family.
std::size_t SocketAddress::to_sockaddr(void* storage) const {
  std::memset(storage, 0, sizeof(sockaddr_storage));
  if (!v6_) {
    auto* in = static_cast<sockaddr_in*>(storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(port_);
    std::memcpy(&in->sin_addr, addr_.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* in6 = static_cast<sockaddr_in6*>(storage);
  in6->sin6_family = AF_INET6;
  in6->sin6_port = htons(port_);
  std::memcpy(&in6->sin6_addr, addr_.data(), 16);
  in6->sin6_scope_id = scope_id_;
  return sizeof(sockaddr_in6);
}

std::string SocketAddress::to_string() const {
  char buf[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6_ ? AF_INET6 : AF_INET, addr_.data(), buf, sizeof buf);
  return v6_ ? fmt::format("[{}]:{}", buf, port_) : fmt::format("{}:{}", buf, port_);
}

namespace detail {

std::string sockaddr_text(const sockaddr* sa, socklen_t len) {
  auto a = SocketAddress::from_sockaddr(sa, len);
  return a ? a->to_string() : std::string("?");
}

namespace {
// The splitmix64 finaliser: the hashes below mix each 8-byte word with a per-endpoint key, so
// that collisions cannot be chosen without the key.
std::uint64_t mix(std::uint64_t z) {
  // Each step can be undone (xor-shift, odd multiplier), so distinct inputs never merge here.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}
}  // namespace

std::size_t CidHash::operator()(const CidKey& k) const noexcept {
  // Seeding with the length separates IDs that differ only in trailing zero bytes.
  std::uint64_t h = mix(key ^ k.len);
  for (std::size_t i = 0; i < k.len; i += 8) {
    std::uint64_t w = 0;
    // A 10-byte ID takes two rounds, of 8 and 2 bytes; the zeroed w keeps the short tail's hash
    // repeatable.
    std::memcpy(&w, k.bytes.data() + i, std::min<std::size_t>(8, k.len - i));
    h = mix(h ^ w ^ key);
  }
  return static_cast<std::size_t>(h);
}

SourceKey SourceKey::of(const sockaddr_storage& sa) {
  SourceKey k;
  if (sa.ss_family == AF_INET) {
    k.bits = ntohl(reinterpret_cast<const sockaddr_in&>(sa).sin_addr.s_addr);
  } else if (sa.ss_family == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      std::uint32_t v4;
      std::memcpy(&v4, a.s6_addr + 12, 4);
      k.bits = ntohl(v4);
    } else {
      // 2001:db8:0:1::5 and 2001:db8:0:1::9 both give 0x20010db800000001.
      for (int i = 0; i < 8; ++i) k.bits = (k.bits << 8) | a.s6_addr[i];  // the /64 prefix
      k.v6 = true;
    }
  }
  return k;
}

std::size_t SourceHash::operator()(const SourceKey& k) const noexcept {
  // Mixing v6 in first keeps an IPv4 address apart from an IPv6 prefix with equal bits.
  return static_cast<std::size_t>(mix(mix(key ^ k.v6) ^ k.bits ^ key));
}

}  // namespace detail

}  // namespace kestrove::quic
