/*
 * Turns the four wire message types into bytes and back in two layers. The per-type functions call
 * the codec and return its errors as they are; the encode overloads and decode specialisations
 * call them and put a phrase over any error. Encoding hands the size budget to the codec, while
 * decoding checks the length before the codec sees the bytes.
 */
#include "net/protocol/wire.hpp"

namespace kestrove::protocol {
namespace {

constexpr const char* kEncodePhrase = "encode game protocol message";
constexpr const char* kDecodePhrase = "decode game protocol message";

// M is deduced from the decoder's signature, so one helper serves all four specialisations. The
// limit is inclusive: 65536 bytes go to the decoder, 65537 fail, and that failure carries no
// decode phrase.
template <class M>
Result<M> decode_within_limit(codec::ByteView bytes, Result<M> (*decoder)(codec::ByteView)) {
  // Nothing longer than the largest message reaches a decoder.
  if (bytes.size() > MAX_MESSAGE_BYTES) return fail("game protocol message exceeds the size limit");
  return with_context(decoder(bytes), kDecodePhrase);
}

}  // namespace

Result<codec::Bytes> encode_client_control_message(const ClientControlMessage& m) {
  return codec::encode(m, MAX_MESSAGE_BYTES);
}
Result<codec::Bytes> encode_server_control_message(const ServerControlMessage& m) {
  return codec::encode(m, MAX_MESSAGE_BYTES);
}
Result<codec::Bytes> encode_client_datagram(const ClientDatagram& m) { return codec::encode(m, MAX_MESSAGE_BYTES); }
Result<codec::Bytes> encode_server_datagram(const ServerDatagram& m) { return codec::encode(m, MAX_MESSAGE_BYTES); }

// No length limit is applied in the per-type decoders; callers that need one go through
// decode<ClientControlMessage>.
Result<ClientControlMessage> decode_client_control_message(codec::ByteView b) {
  return codec::decode<ClientControlMessage>(b);
}
Result<ServerControlMessage> decode_server_control_message(codec::ByteView b) {
  return codec::decode<ServerControlMessage>(b);
}
Result<ClientDatagram> decode_client_datagram(codec::ByteView b) { return codec::decode<ClientDatagram>(b); }
Result<ServerDatagram> decode_server_datagram(codec::ByteView b) { return codec::decode<ServerDatagram>(b); }

Result<codec::Bytes> encode(const ClientControlMessage& m) {
  return with_context(encode_client_control_message(m), kEncodePhrase);
}
Result<codec::Bytes> encode(const ServerControlMessage& m) {
  return with_context(encode_server_control_message(m), kEncodePhrase);
}
Result<codec::Bytes> encode(const ClientDatagram& m) { return with_context(encode_client_datagram(m), kEncodePhrase); }
Result<codec::Bytes> encode(const ServerDatagram& m) { return with_context(encode_server_datagram(m), kEncodePhrase); }

// The header declares these specialisations, so callers link to the definitions here; a new wire
// type needs both.
template <>
Result<ClientControlMessage> decode<ClientControlMessage>(codec::ByteView b) {
  return decode_within_limit(b, &decode_client_control_message);
}
template <>
Result<ServerControlMessage> decode<ServerControlMessage>(codec::ByteView b) {
  return decode_within_limit(b, &decode_server_control_message);
}
template <>
Result<ClientDatagram> decode<ClientDatagram>(codec::ByteView b) {
  return decode_within_limit(b, &decode_client_datagram);
}
template <>
Result<ServerDatagram> decode<ServerDatagram>(codec::ByteView b) {
  return decode_within_limit(b, &decode_server_datagram);
}

}  // namespace kestrove::protocol
