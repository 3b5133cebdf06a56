// Feeds arbitrary text to the URL parser, alone and against a base, and to the password finder.
// Invariants: a parsed URL's serialization parses back to the same URL; the passwords found lie
// in the text, in order, without overlapping.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url.hpp"

using namespace kestrove;

namespace {

void check_round_trip(const url::Url& u) {
  auto again = url::parse(u.serialize());
  if (!again || !(*again == u)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = url::parse(text)) check_round_trip(*u);
  static const url::Url base = *url::parse("https://user@example.com:8443/a/b/c?q=1#f");
  if (auto u = url::parse(text, base)) check_round_trip(*u);
  std::size_t after = 0;
  for (const url::Span& p : url::find_url_passwords(text)) {
    if (p.begin < after || p.end < p.begin || p.end > text.size()) std::abort();
    after = p.end;
  }
  return 0;
}
