// protocol::decode<ClientDatagram> on arbitrary bytes, with the round-trip property of wire_fuzz.hpp.
#include "wire_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return kestrove::fuzz::decode_message<kestrove::protocol::ClientDatagram>(data, size);
}
