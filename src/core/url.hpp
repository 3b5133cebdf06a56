#pragma once
// URLs parsed by the WHATWG URL Standard's basic URL parser (no encoding override, no state
// override), with its host parser (domains through UTS #46 as the standard configures it, IPv4
// in all its legacy forms, IPv6, opaque hosts) and its serializer.
//
//   auto u = url::parse("HTTPS://Example.com:8443");   // scheme "https", host "example.com",
//   u->serialize();                                     // port 8443, path "/": "https://example.com:8443/"
//
// Fields hold the standard's URL record in its serialized forms: components are percent-encoded
// as the parser leaves them, the host is the serialized host.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace kestrove::url {

enum class HostKind : std::uint8_t {
  Domain,  // an ASCII domain, lower case
  Ipv4,    // dotted decimal
  Ipv6,    // between brackets, compressed, lower-case hex
  Opaque,  // the host of a URL whose scheme is not special
  Empty,   // "", as in file:///path
};

struct Url {
  std::string scheme;  // lower case, without the ":"
  std::string username;
  std::string password;
  std::optional<std::string> host;  // the serialized host; absent when the URL has none
  HostKind host_kind = HostKind::Empty;
  std::optional<std::uint16_t> port;  // absent when not given or when the scheme's default
  // A URL like "mailto:x" has an opaque path (one string); every other URL a list of segments.
  bool has_opaque_path = false;
  std::string opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;     // without the "?"; "" when written as a bare "?"
  std::optional<std::string> fragment;  // without the "#"; "" when written as a bare "#"

  // The scheme is one of ftp, file, http, https, ws, wss.
  bool is_special() const;
  // The serialized path: the opaque path, or "/" before each segment.
  std::string path_text() const;
  // The href.
  std::string serialize() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The default port of a special scheme (80 for http, 443 for https, ...).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL. The failure is the parser's reason ("relative URL without a base",
// "invalid port number", "empty host", ...).
Result<Url> parse(std::string_view input);
// Parses a URL relative to `base`.
Result<Url> parse(std::string_view input, const Url& base);

// application/x-www-form-urlencoded, as query strings and HTML forms carry name/value pairs.
// Serializing keeps ASCII letters, digits and "*-._", writes a space as "+" and percent-encodes
// every other byte; pairs are joined with "&" in the given order.
struct FormPair {
  std::string name;
  std::string value;
  friend bool operator==(const FormPair&, const FormPair&) = default;
};
std::string form_urlencode(const std::vector<FormPair>& pairs);
// Splits at "&", skips empty pieces, takes the name up to the first "=", turns "+" into a space
// and percent-decodes; bytes that are not UTF-8 after decoding become U+FFFD. Never fails.
std::vector<FormPair> form_urldecode(std::string_view input);

// The text of a connection string with its password replaced by "[REDACTED]", for logs and
// error texts. Works on the text, so it also covers strings the parser refuses: the password of
// a URL's user information ("postgres://user:secret@host/db") and the value of every "password"
// keyword of a key=value connection string ("host=db password='it\\'s' user=x"). Anything else
// is returned unchanged.
std::string redact_password(std::string_view text);

// Where URL passwords lie in a longer text (a line of a settings file, a quoted value): for each
// "scheme://" whose user information holds a ":", the bytes after that ":" up to the user
// information's last "@", within the authority (which ends at the first "/", "?", "#", quote or
// white space). Byte ranges [begin, end), in order.
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};
std::vector<Span> find_url_passwords(std::string_view text);

}  // namespace kestrove::url
