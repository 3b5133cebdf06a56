#pragma once
// The game connection worker's side: its ends of the channels and the connection task.
// Only quic_client.cpp and the tests include this.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "net/network/quic_client.hpp"
#include "platform/quic/quic.hpp"
#include "platform/runtime/channel.hpp"
#include "platform/runtime/oneshot.hpp"
#include "platform/runtime/task.hpp"
#include "platform/runtime/watch.hpp"

namespace kestrove::network {

// The snapshot cell's value: the newest world snapshot, or null before the first. Shared so the
// cell's lock is never held while a snapshot is copied.
using SnapshotValue = std::shared_ptr<const protocol::ServerDatagram>;

// What the control-stream reader hands to the connection task: a message, or the outermost
// phrase of the error that ended reading.
using ReaderItem = std::variant<protocol::ServerControlMessage, std::string>;

// The worker's close of its connection (QUIC CONNECTION_CLOSE with an application error code and a
// reason phrase, RFC 9000 19.19), by how the connection task ended:
//
//   code  reason phrase                          the connection task ended because
//   0     none                                   the player left: the handle was dropped, or the
//                                                application ended the control queue or the event queue
//   1     the error's outermost phrase, e.g.     the server's side could not be used any more: a
//         "decode game protocol message"         control message or datagram that does not decode,
//                                                a control stream that ended or broke, the connection's end
//   2     the error's outermost phrase           the client could not go on: its Hello or a control
//                                                message was not written, its input did not encode
//
// The server logs a close with code 0 as the player leaving, and any other as a client that gave
// up, with its reason.
inline constexpr std::uint64_t kCloseLeft = 0;
inline constexpr std::uint64_t kCloseServerFault = 1;
inline constexpr std::uint64_t kCloseClientFault = 2;
// Longest reason phrase sent: a short phrase, shown whole in the server's log line.
inline constexpr std::size_t kMaxCloseReasonBytes = 160;

// The one-shot signal's payload: firing carries nothing.
using ShutdownSignal = std::monostate;

// The worker's ends of the five channels.
struct ClientChannels {
  runtime::Receiver<protocol::ClientControlMessage> control_receiver;
  runtime::WatchReceiver<protocol::PlayerInput> input_reader;
  runtime::WatchSender<SnapshotValue> snapshot_writer;
  runtime::OneshotReceiver<ShutdownSignal> shutdown_receiver;
  runtime::UnboundedSender<NetworkEvent> event_sender;
};

// How the connection task ended: its result and, when the server closed the connection with an
// application close, the reason phrase it gave (none for an empty one).
struct ClientEnd {
  Status status;
  std::optional<std::string> server_reason;
};

// Connects, writes Hello, then serves the six-way loop until the connection fails (the error),
// or the shutdown signal fires or the control queue ends (success). Runs on the worker's runtime.
runtime::Task<ClientEnd> run_client(quic::SocketAddress server, std::string server_name, protocol::GameTicket ticket,
                                 quic::ClientConfig config, ClientChannels channels);

// The worker thread's body: builds the runtime, runs run_client on it, and reports an error as
// the log line "QUIC client stopped" and NetworkEvent::Disconnected.
void run_worker(quic::SocketAddress server, std::string server_name, protocol::GameTicket ticket,
                quic::ClientConfig config, ClientChannels channels);

}  // namespace kestrove::network
