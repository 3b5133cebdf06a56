#pragma once
// The QUIC transport settings, one table for client and server.
//
// ngtcp2's own defaults leave almost everything switched off (no streams, no flow-control window,
// no datagrams, no idle timeout), so both ends set every value explicitly from this table. The
// values are the ones a complete QUIC stack ships with, sized for a game connection that carries
// a whole-zone transfer of up to 16 MiB on its control stream and twenty small datagrams a second.
// Where the two roles differ (the receive windows: a server streams whole zones to a client, a
// client sends the server a few small control messages) the table gives both values.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrove::quic {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// --- connection lifetime ---
// A connection with no packets for this long is dropped; the effective value is the smaller one
// the two ends announce. So is one whose peer still sends but has acknowledged nothing of ours for
// this long since the first packet it left unacknowledged (the path failed one way: "peer lost").
inline constexpr std::chrono::milliseconds kIdleTimeout{30'000};
// While the application keeps a connection alive (Connection::set_keep_alive), a PING goes out
// after this share of the idle timeout without packets: two may be lost before the connection
// would expire.
inline constexpr int kKeepAlivesPerIdleTimeout = 3;
// Longest either end stays silent while packets of its own go unanswered (an outage, mostly): it
// sends a PING at least this often, however far QUIC's probe timeout has doubled (it doubles with
// every probe left unanswered: after a 25 s outage the next probe may be 20 s away). Once the
// network is back, each end hears the other within this time, well before the idle timeout, and
// a server that hears its client again after a silence probes at once (see ConnImpl::on_packet),
// so the world moves again within about this time of the network's return. In steady play both
// ends send every tick and no PING ever goes.
inline constexpr std::chrono::milliseconds kMaxProbeInterval{1000};
// Bytes of the congestion window that datagrams and new stream data never take. During an outage
// unacknowledged packets fill the window, and then nothing may be sent but QUIC's own probes; this
// room keeps the PINGs above and below and a server's probe frame able to leave: some 40 bytes
// each, and room for all that an outage as long as the idle timeout sends. A third of the
// smallest window QUIC allows (two full packets), so datagrams still go after a collapse of the
// window.
inline constexpr std::size_t kProbeRoomBytes = 1024;
// While something of ours (a datagram, stream data) waits for the congestion window and no
// acknowledgement has come for this long, a PING goes into the room kept above. Under heavy loss
// the packets in flight are mostly lost ones, and QUIC learns that only from the acknowledgement
// of a later packet: with the window full, none can go but QUIC's own probe, whose timeout doubles
// with every probe lost (at half the packets lost each way, snapshots stopped for many seconds
// while the control stream's small answers still fitted). The PING's acknowledgement shows the
// lost packets at once and frees the window. Half a tick, so a snapshot that waits is freed
// before the next. In steady play acknowledgements come every tick and no PING goes.
inline constexpr std::chrono::milliseconds kWindowProbeInterval{25};
// Window probes in a row at that pace with nothing heard from the peer in between. Past these the
// peer may be gone (an outage's first moment) or only unlucky (at half the packets lost each way it
// goes unheard for 100 ms many times a minute), and until it counts as silent (kMaxProbeInterval)
// a window probe goes only just before QUIC's own probe would: that one resends the unacknowledged
// stream data, twice and past the congestion window, and with the window overfull nothing but
// QUIC's probes may go, each acknowledged once, the acknowledgement as likely lost, the timeout
// doubling every time (snapshots stopped for 10 s and more while the peer's inputs kept arriving).
inline constexpr std::uint32_t kWindowProbesUnheard = 3;
// How long before QUIC's own probe timeout the window probe that forestalls it goes: the deadline
// timer fires on whole milliseconds, and a busy machine wakes a few late.
inline constexpr std::chrono::milliseconds kProbeTimeoutLead{10};
// A handshake that has not finished by then fails ("handshake timed out").
inline constexpr std::chrono::milliseconds kHandshakeTimeout{10'000};
// Server: a handshake from an address not yet validated (no Retry token) must finish sooner. A
// real client answers the server's first flight within a round trip, or a few retransmissions on
// a lossy link; a peer that sent one Initial and went quiet holds its slot no longer than this.
inline constexpr std::chrono::milliseconds kUnvalidatedHandshakeTimeout{3'000};
// The round-trip time assumed before the first measurement (RFC 9002 default).
inline constexpr std::chrono::milliseconds kInitialRtt{333};
// Longest an acknowledgement may be held back, as announced to the peer (which allows for it
// before it probes for loss).
inline constexpr std::chrono::milliseconds kMaxAckDelay{80};
// How long a connection with nothing of its own in flight holds what it owes after a packet came
// in (an acknowledgement, mostly) before sending it alone: a little over one game tick (50 ms),
// so that it rides on the next tick's datagram (the client's input, the server's snapshot) and a
// steady session sends one packet a tick each way instead of two. Well below kMaxAckDelay, so the
// peer never probes for it. A connection with stream data waiting or in flight never holds
// (a transfer is paced by its acknowledgements), nor does one that is still shaking hands.
inline constexpr std::chrono::milliseconds kAckHold{55};

// --- streams and flow control ---
// Bidirectional streams a peer may open: the game uses one control stream, and each further one
// would only multiply the bytes a peer can make us buffer.
inline constexpr std::uint64_t kMaxBidiStreams = 1;
// Unidirectional streams a peer may open: none are used.
inline constexpr std::uint64_t kMaxUniStreams = 0;
// Client: receive window of one stream. A whole 16 MiB zone transfer with its frame headers, plus
// the messages around it, fits without the server ever waiting for credit.
inline constexpr std::uint64_t kClientStreamReceiveWindow = 24 * kMiB;
// Client: receive window of the connection: above the stream window, so the stream's binds.
inline constexpr std::uint64_t kClientConnectionReceiveWindow = 32 * kMiB;
// Server: receive window of one stream. A client sends control messages of at most 64 KiB each;
// room for four of them in flight keeps a busy client from waiting for credit, and a client whose
// messages are not being read can make the server hold no more than this.
inline constexpr std::uint64_t kServerStreamReceiveWindow = 256 * 1024;
// Server: receive window of the connection: above the stream window, so the stream's binds.
inline constexpr std::uint64_t kServerConnectionReceiveWindow = 512 * 1024;
// Bytes a writer may have outstanding on one stream (written, not yet acknowledged) before
// write_all waits: covers a fast long link (100 Mbit/s x 300 ms) while bounding memory.
inline constexpr std::size_t kStreamSendBuffer = 4 * kMiB;

// --- datagrams ---
// Largest DATAGRAM frame accepted: any that the path can carry; the path MTU is the real limit.
inline constexpr std::uint64_t kMaxDatagramFrameSize = 65535;
// Memory for received datagrams kept until the application takes them, counted as allocated
// (payload plus kDatagramEntryOverhead each); past this the oldest are dropped.
inline constexpr std::size_t kDatagramReceiveBuffer = 1 * kMiB;
// Memory for datagrams queued for sending, counted the same way; past this the oldest unsent
// ones are dropped.
inline constexpr std::size_t kDatagramSendBuffer = 1 * kMiB;
// What one queued datagram costs beyond its payload bytes: its queue slot, the vector that holds
// it and the allocator's header and rounding. Tiny datagrams are mostly this.
inline constexpr std::size_t kDatagramEntryOverhead = 64;
// Datagrams one queue holds at most, whatever their size: fifty seconds of the game's twenty a
// second, and a flood of one-byte datagrams stays small.
inline constexpr std::size_t kMaxQueuedDatagrams = 1024;

// --- packets and paths ---
// Largest UDP payload sent: Ethernet's 1,500-byte MTU less IPv6 and UDP headers. Sending starts
// at QUIC's 1,200 bytes; path MTU discovery probes up to this.
inline constexpr std::size_t kMaxTxUdpPayloadSize = 1452;
// Largest UDP payload accepted: an Ethernet frame less IPv4 and UDP headers.
inline constexpr std::size_t kMaxRxUdpPayloadSize = 1472;
// Path MTU discovery: on, so a 1,200-byte datagram fits once the path allows it. Every packet
// leaves with the IP don't-fragment bit (IP_PMTUDISC_PROBE), so a probe too large for the path is
// lost rather than fragmented and discovery settles on the path's real size.
inline constexpr bool kPathMtuDiscovery = true;
// Length of the connection IDs we issue: unguessable enough to route by, short enough to leave
// room for datagram payload.
inline constexpr std::size_t kConnectionIdLength = 8;

// Kernel socket buffers asked for (the kernel caps them at net.core.rmem_max / wmem_max): room
// for a busy server's bursts, such as one snapshot datagram to every player in the same tick.
// When the send buffer is full anyway, sending waits for the socket to drain, in order.
inline constexpr std::size_t kSocketReceiveBuffer = 4 * kMiB;
inline constexpr std::size_t kSocketSendBuffer = 4 * kMiB;

// --- server limits ---
// Connections one server endpoint keeps at most; new ones beyond are refused (bounds memory
// under a flood of handshakes).
inline constexpr std::size_t kMaxConnections = 10'000;
// Connections waiting for the application's accept loop; new ones beyond are refused.
inline constexpr std::size_t kMaxPendingAccepts = 1024;
// Handshakes in progress from one source (an IPv4 address, an IPv6 /64) at most; further Initials
// from it are dropped and its clients retransmit. Room for a household or a NAT gateway whose
// players all log in at once, while one flooding host holds no more than this many slots.
inline constexpr std::size_t kMaxHandshakesPerSource = 16;
// Once this many handshakes from unvalidated addresses are in progress, new clients are sent a
// Retry first and must echo its token, which proves their address before the server keeps any
// state. Below it the Retry's extra round trip is saved. 0 sends a Retry to every client.
inline constexpr std::size_t kRetryThreshold = 64;
// How long a Retry token is accepted after it was issued: a real client echoes it within a round
// trip, and a captured token soon becomes useless.
inline constexpr std::chrono::milliseconds kRetryTokenLifetime{10'000};
// Stateless resets (the answer to a packet for a connection this server does not know, such as
// one from before a restart) sent at most per second, and in one burst: a restarted server's
// players learn at once, while a flood of unknown packets cannot make the server a reflector.
inline constexpr double kStatelessResetsPerSecond = 500;
inline constexpr std::size_t kStatelessResetBurst = 1000;

// The table as one value. Tests shorten timeouts or switch on simulated loss; everything else
// uses the defaults. A receive window left unset takes its role's value from the table.
struct TransportSettings {
  std::chrono::milliseconds idle_timeout = kIdleTimeout;
  std::chrono::milliseconds handshake_timeout = kHandshakeTimeout;
  std::chrono::milliseconds unvalidated_handshake_timeout = kUnvalidatedHandshakeTimeout;
  std::chrono::milliseconds initial_rtt = kInitialRtt;
  std::chrono::milliseconds max_ack_delay = kMaxAckDelay;
  std::chrono::milliseconds ack_hold = kAckHold;  // 0 sends what is owed at once
  std::chrono::milliseconds max_probe_interval = kMaxProbeInterval;  // 0: only QUIC's own probes
  std::size_t probe_room_bytes = kProbeRoomBytes;
  std::chrono::milliseconds window_probe_interval = kWindowProbeInterval;  // 0: none
  std::uint64_t max_bidi_streams = kMaxBidiStreams;
  std::uint64_t max_uni_streams = kMaxUniStreams;
  std::optional<std::uint64_t> stream_receive_window;      // unset: kClient/kServerStreamReceiveWindow
  std::optional<std::uint64_t> connection_receive_window;  // unset: kClient/kServerConnectionReceiveWindow
  std::size_t stream_send_buffer = kStreamSendBuffer;
  std::uint64_t max_datagram_frame_size = kMaxDatagramFrameSize;
  std::size_t datagram_receive_buffer = kDatagramReceiveBuffer;
  std::size_t datagram_send_buffer = kDatagramSendBuffer;
  std::size_t max_queued_datagrams = kMaxQueuedDatagrams;
  std::size_t max_tx_udp_payload_size = kMaxTxUdpPayloadSize;
  std::size_t max_rx_udp_payload_size = kMaxRxUdpPayloadSize;
  bool path_mtu_discovery = kPathMtuDiscovery;
  std::size_t socket_receive_buffer = kSocketReceiveBuffer;
  std::size_t socket_send_buffer = kSocketSendBuffer;
  std::size_t max_connections = kMaxConnections;
  std::size_t max_pending_accepts = kMaxPendingAccepts;
  std::size_t max_handshakes_per_source = kMaxHandshakesPerSource;
  std::size_t retry_threshold = kRetryThreshold;
  std::chrono::milliseconds retry_token_lifetime = kRetryTokenLifetime;
  double stateless_resets_per_second = kStatelessResetsPerSecond;
  std::size_t stateless_reset_burst = kStatelessResetBurst;

  // The receive windows this role grants its peer.
  std::uint64_t stream_receive_window_for(bool server) const {
    return stream_receive_window.value_or(server ? kServerStreamReceiveWindow : kClientStreamReceiveWindow);
  }
  std::uint64_t connection_receive_window_for(bool server) const {
    return connection_receive_window.value_or(server ? kServerConnectionReceiveWindow : kClientConnectionReceiveWindow);
  }
};

}  // namespace kestrove::quic
