/*
 * Checks, repairs, decodes and prints UTF-8 text. utf8_error() is the validator that
 * to_utf8_lossy() and quote() call in a loop, each time handling the valid run before the fault,
 * then the bad bytes, and cutting both off the front. decode_scalar() does no checking, so trim()
 * and capitalize_first() need valid input from their caller, while quote() decodes only runs that
 * have passed the validator. ICU supplies the character categories and the upper-case mapping.
 */
#include "core/text.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>

namespace kestrove::text {

std::string Utf8Error::describe() const {
  if (error_len) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error_len, valid_up_to);
  return fmt::format("incomplete utf-8 byte sequence from index {}", valid_up_to);
}

// Stops at the first fault. error_len is absent only when the input ends inside a sequence that is
// well formed so far, so more bytes could still complete it: E2 82 is incomplete, while E2 82 41
// is invalid with length 2. The byte that breaks a sequence is not counted in the length, so a
// caller that resumes after the fault looks at it again as a possible start.
std::optional<Utf8Error> utf8_error(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (i < n) {
    // Fast path over ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      __builtin_memcpy(&w, s + i, 8);
      // A set top bit means a non-ASCII byte somewhere in the word; the code below then takes one
      // character before the eight-byte test is tried again.
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    auto incomplete = [&] { return Utf8Error{start, std::nullopt}; };
    auto invalid = [&](std::size_t len) { return Utf8Error{start, len}; };
    // C0 and C1 could only spell values below 0x80 in two bytes, so they fall through to the
    // invalid case.
    if (b >= 0xC2 && b <= 0xDF) {
      if (i + 1 >= n) return incomplete();
      if (!cont(s[i + 1])) return invalid(1);
      i += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (i + 1 >= n) return incomplete();
      unsigned char c = s[i + 1];
      // The second byte is narrowed after E0 to refuse overlong forms of values below 0x800, and
      // after ED to refuse the surrogates D800 to DFFF.
      bool ok = (b == 0xE0) ? (c >= 0xA0 && c <= 0xBF) : (b == 0xED) ? (c >= 0x80 && c <= 0x9F) : cont(c);
      if (!ok) return invalid(1);
      if (i + 2 >= n) return incomplete();
      if (!cont(s[i + 2])) return invalid(2);
      i += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (i + 1 >= n) return incomplete();
      unsigned char c = s[i + 1];
      // In the same way F0 refuses overlong forms of values below 0x10000, and F4 refuses values
      // above 0x10FFFF.
      bool ok = (b == 0xF0) ? (c >= 0x90 && c <= 0xBF) : (b == 0xF4) ? (c >= 0x80 && c <= 0x8F) : cont(c);
      if (!ok) return invalid(1);
      if (i + 2 >= n) return incomplete();
      if (!cont(s[i + 2])) return invalid(2);
      if (i + 3 >= n) return incomplete();
      if (!cont(s[i + 3])) return invalid(3);
      i += 4;
    } else {
      return invalid(1);
    }
  }
  return std::nullopt;
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    auto bad = utf8_error(s);
    if (!bad) {
      out.append(s);
      break;
    }
    out.append(s.substr(0, bad->valid_up_to));
    out.append("\xEF\xBF\xBD", 3);
    // An incomplete tail has no length, so all the remaining bytes are dropped for a single
    // replacement character.
    s.remove_prefix(bad->valid_up_to + bad->error_len.value_or(s.size() - bad->valid_up_to));
  }
  return out;
}

std::size_t count_scalars(std::string_view utf8) {
  std::size_t count = 0;
  // Adds one for each byte that is not a continuation byte, which equals the number of characters
  // only in valid UTF-8.
  for (unsigned char b : utf8) count += (b & 0xC0) != 0x80;
  return count;
}

// Needs valid UTF-8 and pos at the first byte of a character; pos is moved past it. The lead byte
// alone decides how many bytes are read, with no check against the end. For E2 82 AC the result is
// 0x2000 | 0x80 | 0x2C = 0x20AC, and pos grows by 3.
char32_t decode_scalar(std::string_view utf8, std::size_t& pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  unsigned char b = s[pos];
  if (b < 0x80) {
    ++pos;
    return b;
  }
  if (b < 0xE0) {
    char32_t c = ((b & 0x1F) << 6) | (s[pos + 1] & 0x3F);
    pos += 2;
    return c;
  }
  if (b < 0xF0) {
    char32_t c = ((b & 0x0F) << 12) | ((s[pos + 1] & 0x3F) << 6) | (s[pos + 2] & 0x3F);
    pos += 3;
    return c;
  }
  char32_t c = ((b & 0x07) << 18) | ((s[pos + 1] & 0x3F) << 12) | ((s[pos + 2] & 0x3F) << 6) | (s[pos + 3] & 0x3F);
  pos += 4;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) {
  // The White_Space property is a fixed, closed set of 25 code points.
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0020: case 0x0085:
    case 0x00A0: case 0x1680: case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004:
    case 0x2005: case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x2028:
    case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

namespace {

// Start of the scalar value that ends at `end` (exclusive) in valid UTF-8.
std::size_t previous_scalar_start(std::string_view s, std::size_t end) {
  // end must be above 0, or the subtraction wraps around.
  std::size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    char32_t c = decode_scalar(s, next);
    if (!is_white_space(c)) break;
    begin = next;
  }
  std::size_t end = s.size();
  // When the text is all white space the first loop has already reached the end, so this one does
  // not run and the result is empty.
  while (end > begin) {
    std::size_t start = previous_scalar_start(s, end);
    std::size_t probe = start;
    char32_t c = decode_scalar(s, probe);
    if (!is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

namespace {

bool is_printable(char32_t c) {
  if (c == 0x20) return true;
  if (c < 0x20 || c == 0x7F) return false;
  if (c < 0x7F) return true;
  const auto category = u_charType(static_cast<UChar32>(c));
  switch (category) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

namespace {

void append_quoted_valid(std::string& out, std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = i;
    char32_t c = decode_scalar(s, i);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default:
        if (is_printable(c)) {
          out.append(s.substr(start, i - start));
        } else {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    auto err = utf8_error(s);
    if (!err) {
      append_quoted_valid(out, s);
      break;
    }
    append_quoted_valid(out, s.substr(0, err->valid_up_to));
    // Bytes that do not form UTF-8 are shown one by one.
    std::size_t bad = err->error_len.value_or(s.size() - err->valid_up_to);
    // A truncated E2 82 at the end of the input prints as \x{e2}\x{82}.
    for (std::size_t k = 0; k < bad; ++k) {
      out += fmt::format("\\x{{{:02x}}}", static_cast<unsigned char>(s[err->valid_up_to + k]));
    }
    s.remove_prefix(err->valid_up_to + bad);
  }
  out.push_back('"');
  return out;
}

std::string capitalize_first(std::string_view s) {
  if (s.empty()) return {};
  std::size_t pos = 0;
  char32_t first = decode_scalar(s, pos);
  // Full mapping (SpecialCasing included) in a locale without tailoring, so that the result does
  // not depend on the user's language settings.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, static_cast<UChar32>(first));
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToUpper(dst, 8, src, src_len, "en", &status);
  std::string out;
  // One character can become several: "ßa" gives "SSa". If the mapping fails, the first character
  // is kept as it was.
  if (U_FAILURE(status) || len > 8) {
    out.append(s.substr(0, pos));
  } else {
    for (int32_t k = 0; k < len;) {
      UChar32 c;
      U16_NEXT_UNSAFE(dst, k, c);
      append_utf8(out, static_cast<char32_t>(c));
    }
  }
  out.append(s.substr(pos));
  return out;
}

// ASCII only: bytes of 0x80 and above are refused, while a digit or "-" may come first.
bool is_identifier(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kestrove::text
