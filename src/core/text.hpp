#pragma once
// Text helpers shared by every module: UTF-8 checks, Unicode white space, the quoted form used in
// validation messages, and the full upper-case mapping of a character.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrove::text {

// Where a byte string stops being UTF-8. `valid_up_to` counts the bytes before the fault;
// `error_len` is the length of the invalid sequence (1 to 3), or absent when the input ends in
// the middle of a sequence that could still have been valid.
struct Utf8Error {
  std::size_t valid_up_to = 0;
  std::optional<std::size_t> error_len;

  // "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8 byte sequence from index {}".
  std::string describe() const;
};

std::optional<Utf8Error> utf8_error(std::string_view bytes);
inline bool is_valid_utf8(std::string_view bytes) { return !utf8_error(bytes).has_value(); }

// The bytes as text, each invalid sequence replaced by U+FFFD: how a file-system path or an
// environment value that is not UTF-8 is shown in messages.
std::string to_utf8_lossy(std::string_view bytes);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalars(std::string_view utf8);

// Decodes one scalar value at `pos` of valid UTF-8 text and advances `pos`.
char32_t decode_scalar(std::string_view utf8, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes Unicode white space from both ends of valid UTF-8 text.
std::string_view trim(std::string_view utf8);
// Empty after trimming.
inline bool is_blank(std::string_view utf8) { return trim(utf8).empty(); }

// The quoted form: between double quotes, with \" and \\ escaped, tab, line feed, carriage return
// and NUL as \t \n \r \0, and other non-printable characters as \u{hex}. Bytes that are not UTF-8
// are shown as \x{hex}.
std::string quote(std::string_view text);

// Text with its first character replaced by that character's full upper-case mapping (which may
// be several characters, as with "ß" -> "SS"); the rest is kept.
std::string capitalize_first(std::string_view utf8);

// The value of an ASCII hexadecimal digit (0-9, a-f, A-F); -1 for any other character.
constexpr int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ASCII letters, digits, "_" and "-" only, and not empty: the identifier rule of zone IDs, tile
// type IDs and content IDs.
bool is_identifier(std::string_view text);

}  // namespace kestrove::text
