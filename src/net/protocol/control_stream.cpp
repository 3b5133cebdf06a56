/*
 * Holds the parts of control framing that need no stream. On sending, the body is encoded first
 * and the header is made from its size; on receiving, the header is checked before read_control
 * allocates a body.
 */
#include "net/protocol/control_stream.hpp"

namespace kestrove::protocol {
namespace {

template <class M>
Result<codec::Bytes> body_of(const M& message) {
  codec::Bytes body = KS_TRY(encode(message));
  // The encoder never produces more; a body over the frame limit must still never be framed.
  if (body.size() > MAX_MESSAGE_BYTES) return fail("control message exceeds the size limit");
  return body;
}

}  // namespace

Result<codec::Bytes> encode_control_body(const ClientControlMessage& m) { return body_of(m); }
Result<codec::Bytes> encode_control_body(const ServerControlMessage& m) { return body_of(m); }

// Low byte first: a body of 300 bytes gives 2C 01 00 00. The cast would cut a length over 32 bits,
// which the limit in body_of rules out.
ControlFrameHeader control_frame_header(std::size_t body_length) {
  const auto n = static_cast<std::uint32_t>(body_length);
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n >> 16),
          static_cast<std::uint8_t>(n >> 24)};
}

Result<std::uint32_t> control_frame_length(const ControlFrameHeader& h) {
  const std::uint32_t n = std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8 | std::uint32_t{h[2]} << 16 |
                          std::uint32_t{h[3]} << 24;
  // This bound also caps the allocation that a received length can cause.
  if (n == 0 || n > MAX_MESSAGE_BYTES) return failf("invalid control message size: {}", n);
  return n;
}

}  // namespace kestrove::protocol
