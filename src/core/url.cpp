#include "core/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <memory>

#include "core/text.hpp"

namespace kestrove::url {

namespace {

constexpr int kEof = -1;

// ---- Character classes and percent-encode sets ------------------------------------------------

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return text::hex_digit_value(c) >= 0; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// Input bytes are UTF-8; every byte of a non-ASCII character lies above U+007E and is encoded in
// every set, so encoding byte by byte equals the standard's UTF-8 percent-encoding.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0Control:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|';
  }
  return true;
}

void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  } else {
    out += static_cast<char>(c);
  }
}

std::string encode(std::string_view s, EncodeSet set) {
  std::string out;
  for (unsigned char c : s) append_encoded(out, c, set);
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(text::hex_digit_value(s[i + 1]) * 16 + text::hex_digit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- IPv4 --------------------------------------------------------------------------------------

// The IPv4 number parser; values above 2^32 are clamped there, which is enough for every range
// check that follows.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
  std::uint64_t v = 0;
  for (char ch : s) {
    int d = -1;
    if (radix == 16 && is_hex(ch)) d = text::hex_digit_value(ch);
    if (radix == 10 && is_digit(ch)) d = ch - '0';
    if (radix == 8 && ch >= '0' && ch <= '7') d = ch - '0';
    if (d < 0) return std::nullopt;
    v = v * radix + static_cast<std::uint64_t>(d);
    if (v > kClamp) v = kClamp;
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char ch : last) digits = digits && is_digit(ch);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("invalid IPv4 address");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("invalid IPv4 address");
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t a) {
  return fmt::format("{}.{}.{}.{}", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
}

// ---- IPv6 --------------------------------------------------------------------------------------

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> int { return i < s.size() ? static_cast<unsigned char>(s[i]) : kEof; };
  auto bad = [] { return fail("invalid IPv6 address"); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    ++piece;
    compress = piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      if (compress) return bad();
      ++p;
      ++piece;
      compress = piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(text::hex_digit_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      p -= length;
      if (piece > 6) return bad();
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return bad();
          }
        }
        if (!is_digit(at(p))) return bad();
        while (is_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return bad();
          } else {
            *v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return bad();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return bad();
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == kEof) return bad();
    } else if (at(p) != kEof) {
      return bad();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // The first longest run of two or more zero pieces is compressed.
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- Domains -----------------------------------------------------------------------------------

struct IdnaCloser {
  void operator()(UIDNA* p) const { uidna_close(p); }
};

// Domain to ASCII with the standard's settings: CheckHyphens and VerifyDnsLength off, CheckBidi
// and CheckJoiners on, UseSTD3ASCIIRules off, nontransitional processing.
Result<std::string> domain_to_ascii(std::string_view domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    bool has_ace = false;
    for (auto label : split_dots(domain)) {
      has_ace = has_ace || (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
                            label[2] == '-' && label[3] == '-');
    }
    if (!has_ace) {
      std::string out;
      for (char c : domain) out += lower(static_cast<unsigned char>(c));
      return out;
    }
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status));
  if (U_FAILURE(status)) return fail("invalid international domain name");
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    status = U_ZERO_ERROR;
    out.assign(static_cast<std::size_t>(n), '\0');
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                               static_cast<int32_t>(out.size()), &info, &status);
  }
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return fail("invalid international domain name");
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return fail("invalid international domain name");
  return out;
}

struct Host {
  std::string text;
  HostKind kind;
};

Result<Host> parse_host(std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("invalid IPv6 address");
    auto a = KS_TRY(parse_ipv6(input.substr(1, input.size() - 2)));
    return Host{serialize_ipv6(a), HostKind::Ipv6};
  }
  if (not_special) {
    for (unsigned char c : input) {
      if (is_forbidden_host(c)) return fail("invalid domain character");
    }
    return Host{encode(input, EncodeSet::C0Control), HostKind::Opaque};
  }
  if (input.empty()) return fail("empty host");
  std::string domain = text::to_utf8_lossy(percent_decode(input));
  std::string ascii = KS_TRY(domain_to_ascii(domain));
  for (unsigned char c : ascii) {
    if (is_forbidden_domain(c)) return fail("invalid domain character");
  }
  if (ends_in_a_number(ascii)) {
    auto v4 = KS_TRY(parse_ipv4(ascii));
    return Host{serialize_ipv4(v4), HostKind::Ipv4};
  }
  return Host{std::move(ascii), HostKind::Domain};
}

// ---- Path helpers ------------------------------------------------------------------------------

bool is_special_scheme(std::string_view s) {
  return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || ieq(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e");
}

void shorten_path(Url& u) {
  if (u.scheme == "file" && u.path.size() == 1 && is_normalized_drive_letter(u.path[0])) return;
  if (!u.path.empty()) u.path.pop_back();
}

// ---- The basic URL parser ----------------------------------------------------------------------

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// One run of the state machine over prepared input, one member function per state. The loop
// hands each state the code point at the pointer (kEof once past the end) and then advances the
// pointer; a state moves the pointer back one to have the next state read the same code point
// again, or on one to skip the code point after it.
class BasicParser {
 public:
  BasicParser(std::string input, const Url* base)
      : in_(std::move(input)), n_(static_cast<std::ptrdiff_t>(in_.size())), base_(base) {}

  Result<Url> run() {
    for (p_ = 0;; ++p_) {
      KS_CHECK(step(at(p_)));
      if (p_ >= n_) break;
    }
    return std::move(url_);
  }

 private:
  Status step(int c) {
    switch (state_) {
      case State::SchemeStart: scheme_start_state(c); return ok();
      case State::Scheme: scheme_state(c); return ok();
      case State::NoScheme: return no_scheme_state(c);
      case State::SpecialRelativeOrAuthority: special_relative_or_authority_state(c); return ok();
      case State::PathOrAuthority: path_or_authority_state(c); return ok();
      case State::Relative: relative_state(c); return ok();
      case State::RelativeSlash: relative_slash_state(c); return ok();
      case State::SpecialAuthoritySlashes: special_authority_slashes_state(c); return ok();
      case State::SpecialAuthorityIgnoreSlashes: special_authority_ignore_slashes_state(c); return ok();
      case State::Authority: return authority_state(c);
      case State::Host: return host_state(c);
      case State::Port: return port_state(c);
      case State::File: file_state(c); return ok();
      case State::FileSlash: file_slash_state(c); return ok();
      case State::FileHost: return file_host_state(c);
      case State::PathStart: path_start_state(c); return ok();
      case State::Path: path_state(c); return ok();
      case State::OpaquePath: opaque_path_state(c); return ok();
      case State::Query: query_state(c); return ok();
      case State::Fragment: fragment_state(c); return ok();
    }
    return ok();
  }

  // ---- The states, in the order the standard lists them ----

  void scheme_start_state(int c) {
    if (is_alpha(c)) {
      buffer_ += lower(c);
      state_ = State::Scheme;
    } else {
      state_ = State::NoScheme;
      --p_;
    }
  }

  void scheme_state(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += lower(c);
    } else if (c == ':') {
      url_.scheme = std::move(buffer_);
      buffer_.clear();
      if (url_.scheme == "file") {
        state_ = State::File;
      } else if (special() && base_ && base_->scheme == url_.scheme) {
        state_ = State::SpecialRelativeOrAuthority;
      } else if (special()) {
        state_ = State::SpecialAuthoritySlashes;
      } else if (next_is('/')) {
        state_ = State::PathOrAuthority;
        ++p_;
      } else {
        url_.has_opaque_path = true;
        state_ = State::OpaquePath;
      }
    } else {
      // Not a scheme after all: start over from the first code point without one.
      buffer_.clear();
      state_ = State::NoScheme;
      p_ = -1;
    }
  }

  Status no_scheme_state(int c) {
    if (!base_ || (base_->has_opaque_path && c != '#')) return fail("relative URL without a base");
    if (base_->has_opaque_path && c == '#') {
      url_.scheme = base_->scheme;
      url_.has_opaque_path = true;
      url_.opaque_path = base_->opaque_path;
      url_.query = base_->query;
      begin_fragment();
    } else if (base_->scheme != "file") {
      state_ = State::Relative;
      --p_;
    } else {
      state_ = State::File;
      --p_;
    }
    return ok();
  }

  void special_relative_or_authority_state(int c) {
    if (c == '/' && next_is('/')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
      ++p_;
    } else {
      state_ = State::Relative;
      --p_;
    }
  }

  void path_or_authority_state(int c) {
    if (c == '/') {
      state_ = State::Authority;
    } else {
      state_ = State::Path;
      --p_;
    }
  }

  void relative_state(int c) {
    url_.scheme = base_->scheme;
    if (is_slash(c)) {
      state_ = State::RelativeSlash;
      return;
    }
    take_base_authority();
    url_.path = base_->path;
    url_.query = base_->query;
    if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    } else if (c != kEof) {
      url_.query.reset();
      shorten_path(url_);
      state_ = State::Path;
      --p_;
    }
  }

  void relative_slash_state(int c) {
    if (special() && (c == '/' || c == '\\')) {
      state_ = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::Authority;
    } else {
      take_base_authority();
      state_ = State::Path;
      --p_;
    }
  }

  void special_authority_slashes_state(int c) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && next_is('/')) {
      ++p_;
    } else {
      --p_;
    }
  }

  void special_authority_ignore_slashes_state(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::Authority;
      --p_;
    }
  }

  Status authority_state(int c) {
    if (c == '@') {
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (unsigned char ch : buffer_) {
        if (ch == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(password_token_seen_ ? url_.password : url_.username, ch, EncodeSet::Userinfo);
      }
      buffer_.clear();
    } else if (ends_component(c)) {
      if (at_sign_seen_ && buffer_.empty()) return fail("empty host");
      // The host state reads the buffered code points again.
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return ok();
  }

  // The host state, which is also the hostname state.
  Status host_state(int c) {
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return fail("empty host");
      set_host(KS_TRY(parse_host(buffer_, !special())));
      buffer_.clear();
      state_ = State::Port;
    } else if (ends_component(c)) {
      --p_;
      if (special() && buffer_.empty()) return fail("empty host");
      if (buffer_.empty()) {
        set_host(Host{"", HostKind::Empty});
      } else {
        set_host(KS_TRY(parse_host(buffer_, !special())));
      }
      buffer_.clear();
      state_ = State::PathStart;
    } else {
      if (c == '[') inside_brackets_ = true;
      if (c == ']') inside_brackets_ = false;
      buffer_ += static_cast<char>(c);
    }
    return ok();
  }

  Status port_state(int c) {
    if (is_digit(c)) {
      buffer_ += static_cast<char>(c);
      return ok();
    }
    if (!ends_component(c)) return fail("invalid port number");
    if (!buffer_.empty()) {
      std::uint32_t port = 0;
      for (char d : buffer_) {
        port = port * 10 + static_cast<std::uint32_t>(d - '0');
        if (port > 65535) return fail("invalid port number");
      }
      auto def = default_port(url_.scheme);
      if (def && *def == port) {
        url_.port.reset();
      } else {
        url_.port = static_cast<std::uint16_t>(port);
      }
      buffer_.clear();
    }
    state_ = State::PathStart;
    --p_;
    return ok();
  }

  void file_state(int c) {
    url_.scheme = "file";
    set_host(Host{"", HostKind::Empty});
    if (c == '/' || c == '\\') {
      state_ = State::FileSlash;
    } else if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.host_kind = base_->host_kind;
      url_.path = base_->path;
      url_.query = base_->query;
      if (c == '?') {
        begin_query();
      } else if (c == '#') {
        begin_fragment();
      } else if (c != kEof) {
        url_.query.reset();
        if (!starts_with_drive_letter(rest_from_pointer())) {
          shorten_path(url_);
        } else {
          url_.path.clear();
        }
        state_ = State::Path;
        --p_;
      }
    } else {
      state_ = State::Path;
      --p_;
    }
  }

  void file_slash_state(int c) {
    if (c == '/' || c == '\\') {
      state_ = State::FileHost;
      return;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      url_.host_kind = base_->host_kind;
      if (!starts_with_drive_letter(rest_from_pointer()) && !base_->path.empty() &&
          is_normalized_drive_letter(base_->path[0])) {
        url_.path.push_back(base_->path[0]);
      }
    }
    state_ = State::Path;
    --p_;
  }

  Status file_host_state(int c) {
    if (!(c == kEof || c == '/' || c == '\\' || c == '?' || c == '#')) {
      buffer_ += static_cast<char>(c);
      return ok();
    }
    --p_;
    if (is_drive_letter(buffer_)) {
      // The drive letter quirk: the buffer is kept and becomes the first path segment.
      state_ = State::Path;
    } else if (buffer_.empty()) {
      set_host(Host{"", HostKind::Empty});
      state_ = State::PathStart;
    } else {
      Host h = KS_TRY(parse_host(buffer_, false));
      if (h.text == "localhost") h = Host{"", HostKind::Empty};
      set_host(std::move(h));
      buffer_.clear();
      state_ = State::PathStart;
    }
    return ok();
  }

  void path_start_state(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --p_;
    } else if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    } else if (c != kEof) {
      state_ = State::Path;
      if (c != '/') --p_;
    }
  }

  void path_state(int c) {
    if (!ends_component(c)) {
      append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      return;
    }
    const bool slash = is_slash(c);
    if (is_double_dot(buffer_)) {
      shorten_path(url_);
      if (!slash) url_.path.emplace_back();
    } else if (is_single_dot(buffer_) && !slash) {
      url_.path.emplace_back();
    } else if (!is_single_dot(buffer_)) {
      if (url_.scheme == "file" && url_.path.empty() && is_drive_letter(buffer_)) buffer_[1] = ':';
      url_.path.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') begin_query();
    if (c == '#') begin_fragment();
  }

  void opaque_path_state(int c) {
    if (c == '?') {
      begin_query();
    } else if (c == '#') {
      begin_fragment();
    } else if (c != kEof) {
      append_encoded(url_.opaque_path, static_cast<unsigned char>(c), EncodeSet::C0Control);
    }
  }

  void query_state(int c) {
    if (c != '#' && c != kEof) {
      buffer_ += static_cast<char>(c);
      return;
    }
    *url_.query += encode(buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
    buffer_.clear();
    if (c == '#') begin_fragment();
  }

  void fragment_state(int c) {
    if (c != kEof) append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
  }

  // ---- What several states share ----

  int at(std::ptrdiff_t i) const { return i >= 0 && i < n_ ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)]) : kEof; }
  // The code point after the pointer is `c`.
  bool next_is(char c) const { return p_ + 1 < n_ && in_[static_cast<std::size_t>(p_ + 1)] == c; }
  // The input from the pointer on.
  std::string_view rest_from_pointer() const { return std::string_view(in_).substr(static_cast<std::size_t>(p_)); }
  bool special() const { return is_special_scheme(url_.scheme); }
  // A path separator: "/", and "\" in a special URL.
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }
  // Ends the authority's parts, the host, the port and a path segment alike.
  bool ends_component(int c) const { return c == kEof || is_slash(c) || c == '?' || c == '#'; }

  void take_base_authority() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.host_kind = base_->host_kind;
    url_.port = base_->port;
  }
  void set_host(Host h) {
    url_.host = std::move(h.text);
    url_.host_kind = h.kind;
  }
  void begin_query() {
    url_.query = "";
    state_ = State::Query;
  }
  void begin_fragment() {
    url_.fragment = "";
    state_ = State::Fragment;
  }

  const std::string in_;
  const std::ptrdiff_t n_;
  const Url* const base_;
  Url url_;
  State state_ = State::SchemeStart;
  std::ptrdiff_t p_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

Result<Url> basic_parse(std::string_view raw, const Url* base) {
  if (!text::is_valid_utf8(raw)) return fail("input is not valid UTF-8");
  // Leading and trailing C0 controls and spaces go, and so do tabs and newlines anywhere.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string in;
  for (std::size_t i = b; i < e; ++i) {
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') in += raw[i];
  }
  return BasicParser(std::move(in), base).run();
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::path_text() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) out += fmt::format(":{}", *port);
  }
  if (!host && !has_opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Result<Url> parse(std::string_view input) { return basic_parse(input, nullptr); }
Result<Url> parse(std::string_view input, const Url& base) { return basic_parse(input, &base); }

namespace {

constexpr std::string_view kRedacted = "[REDACTED]";

bool is_conninfo_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// "scheme://user:password@host...": the password is what lies between the first ":" of the user
// information and its last "@" (a password may contain "@" when not percent-encoded).
std::optional<std::string> redact_url_password(std::string_view text) {
  const auto scheme_end = text.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t authority = scheme_end + 3;
  std::size_t authority_end = text.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = text.size();
  const auto at = text.substr(authority, authority_end - authority).rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  const auto colon = text.substr(authority, at).find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string out(text.substr(0, authority + colon + 1));
  out += kRedacted;
  out += text.substr(authority + at);
  return out;
}

// key=value pairs separated by white space; a value is a bare word or single-quoted, with
// backslash escapes, as libpq reads them.
std::optional<std::string> redact_conninfo_password(std::string_view text) {
  std::string out;
  bool changed = false;
  std::size_t i = 0;
  while (i < text.size()) {
    if (is_conninfo_space(text[i])) { out += text[i++]; continue; }
    const std::size_t key_start = i;
    while (i < text.size() && text[i] != '=' && !is_conninfo_space(text[i])) ++i;
    const std::string_view key = text.substr(key_start, i - key_start);
    while (i < text.size() && is_conninfo_space(text[i])) ++i;
    if (i >= text.size() || text[i] != '=') return std::nullopt;  // not a conninfo string
    out += key;
    out += '=';
    ++i;
    while (i < text.size() && is_conninfo_space(text[i])) ++i;
    const std::size_t value_start = i;
    if (i < text.size() && text[i] == '\'') {
      ++i;
      while (i < text.size() && text[i] != '\'') i += (text[i] == '\\' && i + 1 < text.size()) ? 2 : 1;
      if (i < text.size()) ++i;
    } else {
      while (i < text.size() && !is_conninfo_space(text[i])) i += (text[i] == '\\' && i + 1 < text.size()) ? 2 : 1;
    }
    if (key == "password") {
      out += kRedacted;
      changed = true;
    } else {
      out += text.substr(value_start, i - value_start);
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

}  // namespace

std::string form_urlencode(const std::vector<FormPair>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  auto append = [&](std::string_view s) {
    for (unsigned char c : s) {
      if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i > 0) out += '&';
    append(pairs[i].name);
    out += '=';
    append(pairs[i].value);
  }
  return out;
}

std::vector<FormPair> form_urldecode(std::string_view input) {
  auto decode = [](std::string_view s) {
    std::string plus_as_space(s);
    for (char& c : plus_as_space) {
      if (c == '+') c = ' ';
    }
    return text::to_utf8_lossy(percent_decode(plus_as_space));
  };
  std::vector<FormPair> out;
  while (!input.empty()) {
    const std::size_t amp = input.find('&');
    const std::string_view piece = input.substr(0, amp);
    input = amp == std::string_view::npos ? std::string_view{} : input.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    out.push_back({decode(piece.substr(0, eq)),
                   eq == std::string_view::npos ? std::string{} : decode(piece.substr(eq + 1))});
  }
  return out;
}

std::vector<Span> find_url_passwords(std::string_view text) {
  std::vector<Span> out;
  for (std::size_t from = 0;;) {
    const auto scheme_end = text.find("://", from);
    if (scheme_end == std::string_view::npos) return out;
    const std::size_t authority = scheme_end + 3;
    std::size_t authority_end = text.find_first_of("/?#\"' \t\r\n", authority);
    if (authority_end == std::string_view::npos) authority_end = text.size();
    const std::string_view info = text.substr(authority, authority_end - authority);
    const auto at = info.rfind('@');
    const auto colon = at == std::string_view::npos ? std::string_view::npos : info.substr(0, at).find(':');
    if (colon != std::string_view::npos) out.push_back({authority + colon + 1, authority + at});
    from = authority_end;
  }
}

std::string redact_password(std::string_view text) {
  if (auto r = redact_url_password(text)) return std::move(*r);
  if (auto r = redact_conninfo_password(text)) return std::move(*r);
  return std::string(text);
}

}  // namespace kestrove::url
