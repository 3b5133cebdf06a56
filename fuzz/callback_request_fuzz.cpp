// Feeds arbitrary bytes to the judge of the browser callback's request line. Invariants: no crash;
// a refusal carries a phrase; an accepted line is short enough, its first word is exactly GET, its
// target's path comes to exactly /callback, and the code and state handed on are the first pairs
// of those names in the target's query, each of the form its rule demands. The line is taken
// apart here on its own, without the URL parser the judge uses.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "net/auth_client/callback_request.hpp"

using namespace kestrove;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

// The words of valid UTF-8 text, split at runs of Unicode white space.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t here = pos;
    const bool space = text::is_white_space(text::decode_scalar(s, pos));
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, here - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = here;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The path of an http target written after "http://127.0.0.1": from the first slash (either
// kind) that ends the authority, up to the query or fragment, with "." and ".." segments (also
// percent-encoded) resolved as browsers do.
std::string resolved_path(std::string_view target) {
  const std::size_t end = target.find_first_of("?#");
  const std::size_t slash = target.find_first_of("/\\");
  if (slash == std::string_view::npos || slash > end) return "/";
  std::string_view rest = target.substr(slash + 1, end == std::string_view::npos ? std::string_view::npos : end - slash - 1);
  std::vector<std::string_view> segments;
  for (;;) {
    const std::size_t cut = rest.find_first_of("/\\");
    segments.push_back(rest.substr(0, cut));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  std::vector<std::string_view> kept;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view s = segments[i];
    const bool last = i + 1 == segments.size();
    if (s == ".." || ieq(s, ".%2e") || ieq(s, "%2e.") || ieq(s, "%2e%2e")) {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.push_back("");
    } else if (s == "." || ieq(s, "%2e")) {
      if (last) kept.push_back("");
    } else {
      kept.push_back(s);
    }
  }
  std::string path;
  for (std::string_view s : kept) path.append("/").append(s);
  return path.empty() ? "/" : path;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: '+' is a space, %XX a byte, anything else stays as written; the bytes are then
// read as UTF-8 with each ill-formed sequence replaced by U+FFFD, as form decoding does.
std::string form_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return text::to_utf8_lossy(out);
}

// The decoded value of the first query pair with this decoded name.
std::optional<std::string> first_pair(std::string_view target, std::string_view name) {
  const std::size_t q = target.find_first_of("?#");
  if (q == std::string_view::npos || target[q] != '?') return std::nullopt;
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const std::size_t eq = pair.find('=');
      if (form_decode(pair.substr(0, eq)) == name) {
        return form_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
      }
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto r = auth_client::parse_callback_request_line(line);
  if (!r) {
    check(!r.error().display().empty());
    return 0;
  }
  check(line.size() <= auth_client::kMaxRequestLineBytes);
  check(text::is_valid_utf8(line));
  const std::vector<std::string_view> parts = words(line);
  check(parts.size() >= 3);
  check(parts[0] == "GET");
  // A URL's trailing control characters and spaces are not part of it.
  std::string_view target = parts[1];
  while (!target.empty() && static_cast<unsigned char>(target.back()) <= 0x20) target.remove_suffix(1);
  check(resolved_path(target) == "/callback");
  check(first_pair(target, "code") == r->code);
  check(first_pair(target, "state") == r->state);
  check(r->code.size() == auth_client::kAuthorizationCodeLength);
  for (char c : r->code) {
    check((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
  }
  return 0;
}
