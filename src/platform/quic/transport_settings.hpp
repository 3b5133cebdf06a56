#pragma once
// The QUIC transport settings, one table for client and server.
//
// ngtcp2's own defaults leave almost everything switched off (no streams, no flow-control window,
// no datagrams, no idle timeout), so both ends set every value explicitly from this table. The
// values are the ones a complete QUIC stack ships with, sized for a game connection that carries
// a whole-zone transfer of up to 16 MiB on its control stream and twenty small datagrams a second.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kestrove::quic {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// --- connection lifetime ---
// A connection with no packets for this long is dropped; the effective value is the smaller one
// the two ends announce.
inline constexpr std::chrono::milliseconds kIdleTimeout{30'000};
// A handshake that has not finished by then fails ("handshake timed out").
inline constexpr std::chrono::milliseconds kHandshakeTimeout{10'000};
// The round-trip time assumed before the first measurement (RFC 9002 default).
inline constexpr std::chrono::milliseconds kInitialRtt{333};

// --- streams and flow control ---
// Bidirectional streams a peer may open: the game uses one control stream, and each further one
// would only multiply the bytes a peer can make us buffer.
inline constexpr std::uint64_t kMaxBidiStreams = 1;
// Unidirectional streams a peer may open: none are used.
inline constexpr std::uint64_t kMaxUniStreams = 0;
// Receive window of one stream: a whole 16 MiB zone transfer with its frame headers, plus the
// messages around it, fits without the sender ever waiting for credit.
inline constexpr std::uint64_t kStreamReceiveWindow = 24 * kMiB;
// Receive window of the connection: above the stream window, so the stream's is the one that binds.
inline constexpr std::uint64_t kConnectionReceiveWindow = 32 * kMiB;
// Bytes a writer may have outstanding on one stream (written, not yet acknowledged) before
// write_all waits: covers a fast long link (100 Mbit/s x 300 ms) while bounding memory.
inline constexpr std::size_t kStreamSendBuffer = 4 * kMiB;

// --- datagrams ---
// Largest DATAGRAM frame accepted: any that the path can carry; the path MTU is the real limit.
inline constexpr std::uint64_t kMaxDatagramFrameSize = 65535;
// Received datagrams kept until the application takes them; past this the oldest are dropped.
inline constexpr std::size_t kDatagramReceiveBuffer = 1 * kMiB;
// Datagrams queued for sending; past this the oldest unsent ones are dropped.
inline constexpr std::size_t kDatagramSendBuffer = 1 * kMiB;

// --- packets and paths ---
// Largest UDP payload sent: Ethernet's 1,500-byte MTU less IPv6 and UDP headers. Sending starts
// at QUIC's 1,200 bytes; path MTU discovery probes up to this.
inline constexpr std::size_t kMaxTxUdpPayloadSize = 1452;
// Largest UDP payload accepted: an Ethernet frame less IPv4 and UDP headers.
inline constexpr std::size_t kMaxRxUdpPayloadSize = 1472;
// Path MTU discovery: on, so a 1,200-byte datagram fits once the path allows it.
inline constexpr bool kPathMtuDiscovery = true;
// Length of the connection IDs we issue: unguessable enough to route by, short enough to leave
// room for datagram payload.
inline constexpr std::size_t kConnectionIdLength = 8;

// --- server limits ---
// Connections one server endpoint keeps at most; new ones beyond are refused (bounds memory
// under a flood of handshakes).
inline constexpr std::size_t kMaxConnections = 10'000;
// Connections waiting for the application's accept loop; new ones beyond are refused.
inline constexpr std::size_t kMaxPendingAccepts = 1024;

// The table as one value. Tests shorten timeouts or switch on simulated loss; everything else
// uses the defaults.
struct TransportSettings {
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
  std::chrono::milliseconds initial_rtt = kInitialRtt;
  std::uint64_t max_bidi_streams = kMaxBidiStreams;
  std::uint64_t max_uni_streams = kMaxUniStreams;
  std::uint64_t stream_receive_window = kStreamReceiveWindow;
  std::uint64_t connection_receive_window = kConnectionReceiveWindow;
  std::size_t stream_send_buffer = kStreamSendBuffer;
  std::uint64_t max_datagram_frame_size = kMaxDatagramFrameSize;
  std::size_t datagram_receive_buffer = kDatagramReceiveBuffer;
  std::size_t datagram_send_buffer = kDatagramSendBuffer;
  std::size_t max_tx_udp_payload_size = kMaxTxUdpPayloadSize;
  std::size_t max_rx_udp_payload_size = kMaxRxUdpPayloadSize;
  bool path_mtu_discovery = kPathMtuDiscovery;
  std::size_t max_connections = kMaxConnections;
  std::size_t max_pending_accepts = kMaxPendingAccepts;
};

}  // namespace kestrove::quic
