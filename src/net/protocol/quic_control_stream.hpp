#pragma once
// Control framing over the QUIC stream halves: write_control and read_control on a
// quic::SendStream / quic::RecvStream are runtime::Task coroutines.
//
//   Status s = co_await protocol::write_control(stream.send, message);
//   Result<ServerControlMessage> m = co_await protocol::read_control<ServerControlMessage>(stream.recv);
//
// Users of this header link the QUIC layer.

#include "platform/quic/quic.hpp"
#include "platform/runtime/task.hpp"
#include "net/protocol/control_stream.hpp"

namespace kestrove::protocol {

template <class T>
struct ControlTask<quic::SendStream, T> {
  using type = runtime::Task<T>;
};
template <class T>
struct ControlTask<quic::RecvStream, T> {
  using type = runtime::Task<T>;
};

}  // namespace kestrove::protocol
