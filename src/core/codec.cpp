#include "core/codec.hpp"

#include <fmt/format.h>

namespace kestrove::codec {

Error end_of_input_error() { return Error("io error: unexpected end of file"); }
Error bad_bool_error(std::uint8_t found) {
  return Error::format("invalid u8 while decoding bool, expected 0 or 1, found {}", found);
}
Error bad_option_tag_error(std::uint8_t found) { return Error::format("tag for enum is not valid, found {}", found); }
Error bad_variant_error(std::uint64_t found, std::size_t variants) {
  return Error::format("invalid value: integer `{}`, expected variant index 0 <= i < {}", found, variants);
}
Error size_limit_error() { return Error("the size limit has been reached"); }
Error trailing_bytes_error() { return Error("Slice had bytes remaining after deserialization"); }

Status Reader::fixed(void* out, std::size_t n) {
  if (remaining() < n) return fail(end_of_input_error());
  std::memcpy(out, input_.data() + pos_, n);
  pos_ += n;
  return ok();
}

Result<ByteView> Reader::content(std::uint64_t n) {
  // The content of a string or UUID that runs past the end reports an empty description.
  if (n > remaining()) return fail(Error("io error: "));
  ByteView v = input_.subspan(pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return v;
}

Result<std::uint64_t> decode_count(Reader& r) {
  std::uint64_t n = 0;
  KS_CHECK(decode_number(r, n));
  return n;
}

Status decode_string(Reader& r, std::string& out) {
  const std::uint64_t n = KS_TRY(decode_count(r));
  ByteView bytes = KS_TRY(r.content(n));
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (auto bad = text::utf8_error(s)) return failf("string is not valid utf8: {}", bad->describe());
  out.assign(s);
  return ok();
}

Status decode_uuid(Reader& r, Uuid& out) {
  const std::uint64_t n = KS_TRY(decode_count(r));
  ByteView bytes = KS_TRY(r.content(n));
  if (bytes.size() != 16) {
    return failf("UUID parsing failed: invalid length: expected 16 bytes, found {}", bytes.size());
  }
  std::memcpy(out.bytes.data(), bytes.data(), 16);
  return ok();
}

Result<std::uint32_t> decode_variant_index(Reader& r, std::size_t variants) {
  std::uint32_t index = 0;
  KS_CHECK(decode_number(r, index));
  if (index >= variants) return fail(bad_variant_error(index, variants));
  return index;
}

}  // namespace kestrove::codec
