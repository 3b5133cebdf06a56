/*
 * Both forms start from std::to_chars, which gives the shortest digits that read back as the same
 * float. The file form takes its scientific output apart into sign, digits and decimal exponent,
 * then lays these out again plainly or with an exponent; the message form uses the fixed output as
 * it comes.
 */
#include "core/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kestrove::float_text {

void append_file_form(std::string& out, float x) {
  // Both zeros compare equal to 0.0f, so the sign bit has to tell -0.0 apart.
  if (x == 0.0f) {
    out += std::signbit(x) ? "-0.0" : "0.0";
    return;
  }
  // Shortest round-trip digits in scientific notation: "d[.ddd]e[+-]xx".
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  const char* p = buf;
  const char* end = res.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[16];
  int n = 0;
  while (p < end && *p != 'e') {
    if (*p != '.') digits[n++] = *p;
    ++p;
  }
  ++p;  // 'e'
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so the plus is stepped over.
  std::from_chars(*p == '+' ? p + 1 : p, end, exponent);
  while (n > 1 && digits[n - 1] == '0') --n;

  if (exponent >= -6 && exponent <= 12) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out.append(digits, static_cast<std::size_t>(n));
    } else {
      // 1500 has the digits "15" and exponent 3: whole is 4, so two zeros are added, giving
      // "1500.0".
      const int whole = exponent + 1;
      if (n <= whole) {
        out.append(digits, static_cast<std::size_t>(n));
        out.append(static_cast<std::size_t>(whole - n), '0');
        out += ".0";
      } else {
        out.append(digits, static_cast<std::size_t>(whole));
        out += '.';
        out.append(digits + whole, static_cast<std::size_t>(n - whole));
      }
    }
    return;
  }
  out += digits[0];
  if (n >= 2) {
    out += '.';
    out.append(digits + 1, static_cast<std::size_t>(n - 1));
  }
  out += 'e';
  out += exponent < 0 ? '-' : '+';
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exponent < 0 ? -exponent : exponent);
  out.append(ebuf, er.ptr);
}

std::string file_form(float x) {
  std::string out;
  append_file_form(out, x);
  return out;
}

std::string message_form(float x) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace kestrove::float_text
