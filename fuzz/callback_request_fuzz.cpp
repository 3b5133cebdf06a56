// Feeds arbitrary bytes to the judge of the browser callback's request line. Invariants: no crash;
// an accepted line is short enough, was a GET, and yields a code of the authorization code form.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "net/auth_client/callback_request.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto r = auth_client::parse_callback_request_line(line);
  if (r) {
    if (line.size() > auth_client::kMaxRequestLineBytes) std::abort();
    if (line.find("GET") == std::string_view::npos) std::abort();
    if (r->code.size() != auth_client::kAuthorizationCodeLength) std::abort();
    for (char c : r->code) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      if (!ok) std::abort();
    }
  } else if (r.error().display().empty()) {
    std::abort();
  }
  return 0;
}
