/*
 * Starts, feeds and stops the thread that runs one game connection. The factory resolves the
 * server, loads the trust roots, creates five channels and gives the worker one end of each; the
 * other ends live in a heap-allocated State that the handle owns. Control messages, input and the
 * shutdown signal leave through senders, while snapshots and events come back through receivers.
 * The destructor and move assignment share one stop sequence. Once the state is null, after a stop
 * or a move, sends fail and reads return nothing.
 */
#include "net/network/quic_client.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "net/network/client_worker.hpp"
#include "net/trust/trust.hpp"

namespace kestrove::network {

// The application's ends of the channels, in the order they are released, and the worker.
struct QuicClient::State {
  // Optional so that stop() can destroy each sender on its own, before the join, while the rest of
  // State still exists.
  std::optional<runtime::UnboundedSender<protocol::ClientControlMessage>> control_sender;
  std::optional<runtime::WatchSender<protocol::PlayerInput>> input_sender;
  std::optional<runtime::OneshotSender<ShutdownSignal>> shutdown_sender;
  runtime::WatchReceiver<SnapshotValue> snapshot_reader;
  runtime::Receiver<NetworkEvent> event_receiver;
  // Destroying a std::thread that is still joinable terminates the program, so stop() joins before
  // State goes away.
  std::optional<std::thread> worker;
};

Result<QuicClient> QuicClient::from_settings(const runtime_config::ClientRuntimeSettings& settings,
                                             protocol::GameTicket ticket) {
  // Address, certificate and TLS failures all return before the thread starts, so those early
  // exits have no worker to stop.
  std::vector<quic::SocketAddress> addresses = KS_TRY(resolve_server_address(settings.server_addr));
  quic::SocketAddress server = KS_TRY(choose_server_address(settings.server_addr, addresses));
  // A copy of its own, because the thread may outlive the caller's settings.
  std::string server_name = settings.quic_server_name;

  trust::RootCertificates roots = KS_TRY(trust::load_root_certificates(settings.quic_ca));
  quic::RootStore store;
  // One certificate the store refuses fails the whole start; none is skipped.
  for (const trust::CertificateDer& der : roots) {
    KS_CHECK_CTX("add certificate to the QUIC trust store", store.add_der(der));
  }
  quic::ClientConfig config = KS_TRY_CTX("create the QUIC client TLS configuration", quic::ClientConfig::create(store));

  auto [control_tx, control_rx] = runtime::unbounded_channel<protocol::ClientControlMessage>();
  // A watch channel keeps only the latest value: input set twice between two ticks reaches the
  // worker once, as the second value.
  auto [input_tx, input_rx] = runtime::watch_channel<protocol::PlayerInput>(protocol::PlayerInput{});
  // The null start value means that no snapshot has arrived yet; take_latest_snapshot() tests for
  // it.
  auto [snapshot_tx, snapshot_rx] = runtime::watch_channel<SnapshotValue>(nullptr);
  auto [shutdown_tx, shutdown_rx] = runtime::oneshot_channel<ShutdownSignal>();
  auto [event_tx, event_rx] = runtime::unbounded_channel<NetworkEvent>();

  // The worker's ends move into the thread, so the handle keeps none that would hold a channel
  // open after the worker stops.
  ClientChannels channels{std::move(control_rx), std::move(input_rx), std::move(snapshot_tx), std::move(shutdown_rx),
                          std::move(event_tx)};
  auto state = std::make_unique<State>();
  try {
    // The worker may run before the lines below fill State. That order works because it is given
    // its own channel ends and no reference to State. If the system cannot start a thread, the
    // constructor throws, and the catch turns that into an ordinary error.
    state->worker.emplace(run_worker, server, std::move(server_name), std::move(ticket), std::move(config),
                          std::move(channels));
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("start the QUIC client worker"));
  }
  // Linux keeps at most 15 characters of a thread name; a name is a nicety, so a refusal is
  // ignored.
  const std::string os_name(kWorkerThreadOsName);
  (void)::pthread_setname_np(state->worker->native_handle(), os_name.c_str());
  state->control_sender.emplace(std::move(control_tx));
  state->input_sender.emplace(std::move(input_tx));
  state->shutdown_sender.emplace(std::move(shutdown_tx));
  state->snapshot_reader = std::move(snapshot_rx);
  state->event_receiver = std::move(event_rx);
  return QuicClient(std::move(state));
}

QuicClient::QuicClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is a complete type. The move leaves the source's pointer null, so
// the source's destructor finds nothing to stop.
QuicClient::QuicClient(QuicClient&&) noexcept = default;

// Stops the current worker before taking over the other's state; replacing the pointer alone would
// destroy a joinable thread. Without the self-check, assigning a handle to itself would end its
// own connection.
QuicClient& QuicClient::operator=(QuicClient&& other) noexcept {
  if (this != &other) {
    stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

QuicClient::~QuicClient() { stop(); }

// Returns at once on a null state, so it may be called twice or on a moved-from handle. The signal
// has to precede the join, or this thread could wait for a worker that was never told to end.
void QuicClient::stop() noexcept {
  if (!state_) return;
  State& s = *state_;
  // The control queue ends once drained; the worker sees no more input; then the signal.
  s.control_sender.reset();
  s.input_sender.reset();
  if (s.shutdown_sender) {
    (void)s.shutdown_sender->send(ShutdownSignal{});
    s.shutdown_sender.reset();
  }
  if (s.worker && s.worker->joinable()) {
    // An exception leaving this noexcept function would terminate the program, so a failed join is
    // swallowed.
    try {
      s.worker->join();
    } catch (const std::system_error&) {
      // A thread that cannot be joined has already ended or was never ours to wait for.
    }
  }
  s.worker.reset();
  // The receivers are released only after the join, so they exist for as long as the worker can
  // post to them.
  s.snapshot_reader = runtime::WatchReceiver<SnapshotValue>();
  s.event_receiver = runtime::Receiver<NetworkEvent>();
  state_.reset();
}

Status QuicClient::send_control(protocol::ClientControlMessage message) {
  if (!state_ || !state_->control_sender) return fail("QUIC client is shutting down");
  if (!state_->control_sender->send(std::move(message))) return fail("QUIC client is disconnected");
  return ok();
}

Status QuicClient::set_player_input(const protocol::PlayerInput& input) {
  if (!state_ || !state_->input_sender) return fail("QUIC client is shutting down");
  if (!state_->input_sender->send(input)) return fail("QUIC client is disconnected");
  return ok();
}

std::optional<protocol::ServerDatagram> QuicClient::take_latest_snapshot() {
  if (!state_) return std::nullopt;
  runtime::WatchReceiver<SnapshotValue>& reader = state_->snapshot_reader;
  // Checked before the value is taken, so a snapshot published just before the worker ended is
  // dropped, not shown as current.
  if (!reader.sender_alive()) return std::nullopt;
  std::optional<SnapshotValue> latest = reader.take_if_changed();
  // Two kinds of nothing: an empty optional when the value has not changed, and a null pointer
  // when it is still the start value. Past both, the datagram is copied out.
  if (!latest || !*latest) return std::nullopt;
  return **latest;
}

// Has no liveness test, unlike take_latest_snapshot(), so a Disconnected posted as the worker ends
// is not withheld here.
std::optional<NetworkEvent> QuicClient::try_recv() {
  if (!state_) return std::nullopt;
  return state_->event_receiver.try_recv();
}

}  // namespace kestrove::network
