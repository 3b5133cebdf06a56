/*
 * Holds the non-template part of the decoder: its error texts, the bounds-checked reads of
 * strings, UUIDs and variant indexes, and public wrappers over them. The detail functions store an
 * error in the Reader and return false; the wrappers then move that error out into a Status or
 * Result. A failure does not rewind the cursor to where the value began.
 */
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
  // Checked before anything moves, so on failure both the cursor and the output stay as they were.
  if (remaining() < n) return fail(end_of_input_error());
  std::memcpy(out, data_ + pos_, n);
  pos_ += n;
  return ok();
}

Result<ByteView> Reader::content(std::uint64_t n) {
  // The content of a string or UUID that runs past the end reports an empty description.
  if (n > remaining()) return fail(Error("io error: "));
  // The view borrows the reader's input, so it is valid only while that buffer lives.
  ByteView v(data_ + pos_, static_cast<std::size_t>(n));
  pos_ += static_cast<std::size_t>(n);
  return v;
}

bool Reader::fail_end_of_input() { return set_error(end_of_input_error()); }

namespace detail {

bool read_string(Reader& r, std::string& out) {
  std::uint64_t n = 0;
  if (!read_number(r, n)) return false;
  // The content of a string that runs past the end reports an empty description.
  if (n > r.remaining()) return r.set_error(Error("io error: "));
  const std::string_view s(reinterpret_cast<const char*>(r.take(static_cast<std::size_t>(n))),
                           static_cast<std::size_t>(n));
  // The cursor is already past the content here; bad UTF-8 leaves the output string unchanged.
  if (auto bad = text::utf8_error(s)) {
    return r.set_error(Error::format("string is not valid utf8: {}", bad->describe()));
  }
  out.assign(s);
  return true;
}

bool read_uuid(Reader& r, Uuid& out) {
  std::uint64_t n = 0;
  if (!read_number(r, n)) return false;
  if (n > r.remaining()) return r.set_error(Error("io error: "));
  const std::uint8_t* p = r.take(static_cast<std::size_t>(n));
  // Tested after the bounds check: a count of 20 with 5 bytes left gives the io error, with 20
  // left the length error.
  if (n != 16) return r.set_error(Error::format("UUID parsing failed: invalid length: expected 16 bytes, found {}", n));
  std::memcpy(out.bytes.data(), p, 16);
  return true;
}

bool read_variant_index(Reader& r, std::size_t variants, std::uint32_t& index) {
  if (!read_number(r, index)) return false;
  // Callers rely on this bound: the enum cast is unchecked, and read_alternative returns true
  // without decoding when no index matches. With 3 variants, 2 passes and 3 fails.
  if (index >= variants) return r.set_error(bad_variant_error(index, variants));
  return true;
}

}  // namespace detail

Result<std::uint64_t> decode_count(Reader& r) {
  std::uint64_t n = 0;
  KS_CHECK(decode_value(r, n));
  return n;
}

Status decode_string(Reader& r, std::string& out) { return decode_value(r, out); }

Status decode_uuid(Reader& r, Uuid& out) { return decode_value(r, out); }

Result<std::uint32_t> decode_variant_index(Reader& r, std::size_t variants) {
  std::uint32_t index = 0;
  // Calls the detail reader directly because decode_value has no parameter for the variant count.
  if (!detail::read_variant_index(r, variants, index)) return fail(r.take_error());
  return index;
}

}  // namespace kestrove::codec
