/*
 * Appending calls add to the end of one buffer and return the builder, so the order of a chain is
 * the order of the bytes. No field is checked against another, so a test can also build malformed
 * input.
 */
#pragma once
// Builds wire bytes field by field for tests: ByteBuilder().u32(6).str("hi").bytes()

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/codec.hpp"
#include "core/uuid.hpp"

namespace kestrove::test {

class ByteBuilder {
 public:
  ByteBuilder& u8(std::uint8_t v) { return put(v); }
  ByteBuilder& u16(std::uint16_t v) { return put(v); }
  ByteBuilder& u32(std::uint32_t v) { return put(v); }
  ByteBuilder& i32(std::int32_t v) { return put(v); }
  ByteBuilder& u64(std::uint64_t v) { return put(v); }
  ByteBuilder& i64(std::int64_t v) { return put(v); }
  ByteBuilder& f64(double v) { return put(v); }
  ByteBuilder& str(std::string_view s) {
    // The length goes first as eight bytes: "hi" becomes 2, seven zeros, then the two characters.
    u64(s.size());
    return raw(s);
  }
  ByteBuilder& uuid(const Uuid& id) {
    u64(16);
    out_.insert(out_.end(), id.bytes.begin(), id.bytes.end());
    return *this;
  }
  // Adds no length, unlike str().
  ByteBuilder& raw(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  ByteBuilder& raw(const codec::Bytes& b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  ByteBuilder& fill(std::size_t n, std::uint8_t byte) {
    out_.insert(out_.end(), n, byte);
    return *this;
  }
  // Returns a copy, so the builder can be extended afterwards.
  codec::Bytes bytes() const { return out_; }
  operator codec::Bytes() const { return out_; }

 private:
  // T alone sets the width: u32(6) appends 6, 0, 0, 0.
  template <class T>
  ByteBuilder& put(T v) {
    // The test machines are little-endian, like the wire.
    std::uint8_t b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out_.insert(out_.end(), b, b + sizeof(T));
    return *this;
  }
  codec::Bytes out_;
};

}  // namespace kestrove::test
