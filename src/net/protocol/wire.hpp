#pragma once
// The one way a wire message becomes bytes and back.
//
// protocol::encode and protocol::decode add the caller-facing phrases over the per-type encoders
// and decoders, which apply the 65536-byte budget (encoders) and refuse trailing bytes (decoders):
//
//   encode(message)      -> bytes | "encode game protocol message": <codec error>
//   decode<Type>(bytes)  -> value | "game protocol message exceeds the size limit"   (over 65536 bytes)
//                                 | "decode game protocol message": <codec error>

#include "core/codec.hpp"
#include "core/error.hpp"
#include "net/protocol/messages.hpp"

namespace kestrove::protocol {

template <class M>
concept WireMessage = std::is_same_v<M, ClientControlMessage> || std::is_same_v<M, ServerControlMessage> ||
                      std::is_same_v<M, ClientDatagram> || std::is_same_v<M, ServerDatagram>;
template <class M>
concept ControlMessage = std::is_same_v<M, ClientControlMessage> || std::is_same_v<M, ServerControlMessage>;

// Per-type operations: the codec's own errors, without a phrase over them.
Result<codec::Bytes> encode_client_control_message(const ClientControlMessage&);
Result<codec::Bytes> encode_server_control_message(const ServerControlMessage&);
Result<codec::Bytes> encode_client_datagram(const ClientDatagram&);
Result<codec::Bytes> encode_server_datagram(const ServerDatagram&);
Result<ClientControlMessage> decode_client_control_message(codec::ByteView);
Result<ServerControlMessage> decode_server_control_message(codec::ByteView);
Result<ClientDatagram> decode_client_datagram(codec::ByteView);
Result<ServerDatagram> decode_server_datagram(codec::ByteView);

Result<codec::Bytes> encode(const ClientControlMessage&);
Result<codec::Bytes> encode(const ServerControlMessage&);
Result<codec::Bytes> encode(const ClientDatagram&);
Result<codec::Bytes> encode(const ServerDatagram&);

// decode<ServerControlMessage>(bytes) and so on for the four message types.
template <WireMessage M>
Result<M> decode(codec::ByteView bytes);

template <>
Result<ClientControlMessage> decode<ClientControlMessage>(codec::ByteView);
template <>
Result<ServerControlMessage> decode<ServerControlMessage>(codec::ByteView);
template <>
Result<ClientDatagram> decode<ClientDatagram>(codec::ByteView);
template <>
Result<ServerDatagram> decode<ServerDatagram>(codec::ByteView);

}  // namespace kestrove::protocol
