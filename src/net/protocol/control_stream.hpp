#pragma once
// Control messages on the control stream: one length-prefixed frame per message.
//
//   offset  size  field
//   0       4     L: body length, u32 little-endian, 1 <= L <= 65536
//   4       L     body: exactly one encoded message
//
// Frames follow each other with nothing between them; there is no header, trailer or end marker.
//
// The framing is split in two: pure pieces (body encoding, header bytes, header check) that know
// nothing of I/O, and the coroutines `write_control` / `read_control`, templates over any stream
// half whose operations are awaitables yielding a `Status`:
//
//   send half:     s.write_all(codec::ByteView)            -> awaitable<Status>; completes when every byte is accepted
//   receive half:  s.read_exact(std::span<std::uint8_t>)   -> awaitable<Status>; fills the whole span, or fails
//                                                             (a clean end of stream before that is a failure too)
//
// The coroutines return the same awaitable template as the stream, re-instantiated for their
// result (an `asio::awaitable<Status>` stream gives `asio::awaitable<Result<M>>`), or the type a
// ControlTask specialisation names, so nothing of the runtime appears here. A send half has one
// writer at a time and a receive half one reader.

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "net/protocol/messages.hpp"
#include "net/protocol/wire.hpp"

namespace kestrove::protocol {

// Bytes of the length that opens every frame.
inline constexpr std::size_t kControlFrameHeaderBytes = 4;

using ControlFrameHeader = std::array<std::uint8_t, kControlFrameHeaderBytes>;

// The body of one frame: the encoded message ("encode game protocol message" over the encoder's
// error), never longer than MAX_MESSAGE_BYTES.
Result<codec::Bytes> encode_control_body(const ClientControlMessage&);
Result<codec::Bytes> encode_control_body(const ServerControlMessage&);

ControlFrameHeader control_frame_header(std::size_t body_length);

// The body length a header announces; "invalid control message size: {}" unless 1 <= L <= 65536.
Result<std::uint32_t> control_frame_length(const ControlFrameHeader& header);

// ---- Over a stream --------------------------------------------------------------------------

template <class S>
concept ControlSendStream = requires(S& s, codec::ByteView bytes) { s.write_all(bytes); };
template <class S>
concept ControlReceiveStream = requires(S& s, std::span<std::uint8_t> buffer) { s.read_exact(buffer); };

namespace detail {
template <class Awaitable, class T>
struct rebind_awaitable {
  static_assert(sizeof(T) == 0,
                "the stream's operations return an awaitable that is not a class template: "
                "name the coroutine type with protocol::ControlTask");
};
template <template <class, class...> class A, class U, class... Rest, class T>
struct rebind_awaitable<A<U, Rest...>, T> {
  using type = A<T, Rest...>;
};
template <class S, bool Send = ControlSendStream<S>>
struct stream_operation {
  using type = decltype(std::declval<S&>().write_all(codec::ByteView{}));
};
template <class S>
struct stream_operation<S, false> {
  using type = decltype(std::declval<S&>().read_exact(std::span<std::uint8_t>{}));
};
}  // namespace detail

// The coroutine type that write_control and read_control return over a stream half S, for the
// result T. By default it is the awaitable class template of S's operations re-instantiated for
// T. Streams whose operations return plain awaiter classes specialise this (quic_control_stream.hpp
// does so for the QUIC stream halves).
template <class S, class T>
struct ControlTask {
  using type = typename detail::rebind_awaitable<typename detail::stream_operation<S>::type, T>::type;
};
template <class S, class T>
using control_task_t = typename ControlTask<S, T>::type;

// Encodes the message and writes its frame: the length, then the body. Neither flushes nor
// finishes the stream. Errors: "encode game protocol message" (nothing written), "write control
// message length" or "write control message payload" over the stream's error. After a failure
// the stream may hold a partial frame and must not be written again. With a lazy awaitable the
// message is read when the result is first awaited: await it in the same expression.
template <ControlSendStream S, ControlMessage M>
control_task_t<S, Status> write_control(S& stream, const M& message) {
  Result<codec::Bytes> body = encode_control_body(message);
  if (!body) co_return Status(tl::unexpected(std::move(body.error())));
  const ControlFrameHeader header = control_frame_header(body->size());
  Status written = co_await stream.write_all(codec::ByteView(header));
  if (!written) co_return Status(tl::unexpected(std::move(written.error()).context("write control message length")));
  written = co_await stream.write_all(codec::ByteView(*body));
  if (!written) co_return Status(tl::unexpected(std::move(written.error()).context("write control message payload")));
  co_return ok();
}

// Reads one frame and decodes its body as one message of type M. Errors: "read control message
// length" over the stream's error (a clean end between frames included), "invalid control message
// size: {}", "read control message payload" over the stream's error, or the decoder's phrases
// (wire.hpp). After a failure the stream must not be read again.
template <ControlMessage M, ControlReceiveStream S>
control_task_t<S, Result<M>> read_control(S& stream) {
  ControlFrameHeader header{};
  Status got = co_await stream.read_exact(std::span<std::uint8_t>(header));
  if (!got) co_return Result<M>(tl::unexpected(std::move(got.error()).context("read control message length")));
  Result<std::uint32_t> length = control_frame_length(header);
  if (!length) co_return Result<M>(tl::unexpected(std::move(length.error())));
  // The length has been checked, so this allocates at most 64 KiB.
  codec::Bytes body(*length);
  got = co_await stream.read_exact(std::span<std::uint8_t>(body));
  if (!got) co_return Result<M>(tl::unexpected(std::move(got.error()).context("read control message payload")));
  co_return decode<M>(body);
}

}  // namespace kestrove::protocol
