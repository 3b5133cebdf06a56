/*
 * Checks and normalises the text a person types for an account, and maps the page names a client
 * may ask for. Names and addresses take the same path: refuse text that is not UTF-8, trim it,
 * test the trimmed view, then return it with a key lowered in ASCII only. Address checks run from
 * coarse to fine, and the later ones rely on what the earlier ones have established. Each name or
 * address failure gives one fixed message, whichever rule was broken. Passwords are only measured,
 * never trimmed or changed.
 */
#include "net/auth/account_text.hpp"

#include "core/text.hpp"

namespace kestrove::auth {
namespace {

constexpr std::string_view kUsernameRule =
    "username must be 3–24 characters using only letters, numbers, and underscores";
constexpr std::string_view kEmailRule = "enter a valid email address";

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Works byte by byte without a locale: the bytes of a non-ASCII character are all 0x80 or above,
// so they pass through unchanged and "É" keeps its case in the key.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Takes a decoded character, not a byte: U+0085 is the bytes C2 85 in UTF-8, which a byte test
// would take for ordinary non-ASCII text.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// RFC 5322 atext, widened by RFC 6531 to every non-ASCII character.
bool is_atext(unsigned char c) {
  if (c >= 0x80) return true;
  if (is_ascii_alnum(static_cast<char>(c))) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// One or more runs of atext joined by single dots.
bool is_dot_atom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.') return false;
  // Remembers the last character so that "a..b" is refused at its second dot; dots at either end
  // were refused above.
  char previous = '\0';
  for (char c : s) {
    if (c == '.') {
      if (previous == '.') return false;
    } else if (!is_atext(static_cast<unsigned char>(c))) {
      return false;
    }
    previous = c;
  }
  return true;
}

// A quoted-string without folding white space (white space is refused before this check):
// printable ASCII other than '"' and '\', non-ASCII characters, and backslash pairs.
bool is_quoted_string(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (i + 2 >= s.size()) return false;  // the pair would swallow the closing quote
      const unsigned char next = static_cast<unsigned char>(s[i + 1]);
      // The byte after a backslash may be a quote or another backslash, but not a control
      // character or space. Stepping over it keeps an escaped quote from being read as a bare one.
      if (next < 0x21 || next == 0x7F) return false;
      ++i;
    } else if (c == '"' || c < 0x21 || c == 0x7F) {
      return false;
    }
  }
  return true;
}

// Dotted labels of letters, digits and "-" (or non-ASCII characters), each 1 to 63 bytes and
// neither starting nor ending with "-".
bool is_domain(std::string_view s) {
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view label = s.substr(0, dot);
    // An empty label comes from two adjacent dots or a dot at either end, and must be refused
    // before front() and back() are called.
    if (label.empty() || label.size() > kMaxDomainLabelBytes) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_ascii_alnum(c) && c != '-' && static_cast<unsigned char>(c) < 0x80) return false;
    }
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

// Needs an "@" in the address: without one, at + 1 would wrap to 0 and the whole text would be
// taken for the domain.
bool is_addr_spec(std::string_view address) {
  const std::size_t at = address.find('@');
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.size() > kMaxEmailLocalBytes) return false;
  if (!is_dot_atom(local) && !is_quoted_string(local)) return false;
  return is_domain(domain);
}

bool email_rules_hold(std::string_view s) {
  if (s.empty() || s.size() > kMaxEmailBytes) return false;
  std::size_t pos = 0;
  // decode_scalar moves pos past the character it reads, so the loop visits whole characters; the
  // text must already be known to be UTF-8.
  while (pos < s.size()) {
    if (is_control(text::decode_scalar(s, pos))) return false;
  }
  const std::size_t at = s.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= s.size()) return false;
  if (s[at + 1] == '.' || s.back() == '.') return false;
  // The domain needs a dot, so "ada@localhost" is refused although is_domain alone would accept
  // it.
  if (s.substr(at + 1).find('.') == std::string_view::npos) return false;
  pos = 0;
  while (pos < s.size()) {
    if (text::is_white_space(text::decode_scalar(s, pos))) return false;
  }
  // With a second "@" refused, even inside a quoted local part, is_addr_spec can split at the
  // first one.
  if (s.find('@', at + 1) != std::string_view::npos) return false;
  return is_addr_spec(s);
}

}  // namespace

Result<RequestedScreen> RequestedScreen::parse(std::string_view text) {
  if (text == "login") return RequestedScreen(Login);
  if (text == "signup") return RequestedScreen(Signup);
  return fail("invalid account screen");
}

std::string_view RequestedScreen::query_value() const { return kind_ == Login ? "login" : "signup"; }

Status validate_password(std::string_view password) {
  // A password that is not UTF-8 counts each broken sequence as one character.
  const std::size_t chars =
      text::is_valid_utf8(password) ? text::count_scalars(password) : text::count_scalars(text::to_utf8_lossy(password));
  if (chars < kMinPasswordChars) return failf("password must contain at least {} characters", kMinPasswordChars);
  // Measured in bytes of the text as given: 40 characters of four bytes each pass the minimum but
  // make 160 bytes and fail here.
  if (password.size() > kMaxPasswordBytes) return failf("password must be at most {} bytes", kMaxPasswordBytes);
  return ok();
}

Result<NormalizedText> normalize_username(std::string_view username) {
  if (!text::is_valid_utf8(username)) return fail(std::string(kUsernameRule));
  const std::string_view trimmed = text::trim(username);
  // Counting bytes is enough, since the loop below admits only ASCII, where one byte is one
  // character.
  if (trimmed.size() < kMinUsernameBytes || trimmed.size() > kMaxUsernameBytes) return fail(std::string(kUsernameRule));
  for (char c : trimmed) {
    if (!is_ascii_alnum(c) && c != '_') return fail(std::string(kUsernameRule));
  }
  return NormalizedText{std::string(trimmed), ascii_lower(trimmed)};
}

Result<NormalizedText> normalize_email(std::string_view email) {
  if (!text::is_valid_utf8(email)) return fail(std::string(kEmailRule));
  const std::string_view trimmed = text::trim(email);
  if (!email_rules_hold(trimmed)) return fail(std::string(kEmailRule));
  return NormalizedText{std::string(trimmed), ascii_lower(trimmed)};
}

}  // namespace kestrove::auth
