#pragma once
// The trusted root list of the client's TLS peers: every root of the operating system's store,
// then the certificates of an optional PEM bundle (`quic_ca` for the game server, `auth_ca` for
// the account service). The store is read afresh on every call.
//
//   auto roots = trust::load_root_certificates(settings.quic_ca);
//
// Both the QUIC trust configuration and the HTTPS client take exactly this list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "net/trust/pem.hpp"

namespace kestrove::trust {

// Where Debian keeps the system's trusted roots (maintained by update-ca-certificates).
inline constexpr std::string_view kPlatformRootStore = "/etc/ssl/certs/ca-certificates.crt";

// DER certificates: the platform's first, in store order, then the bundle's, in file order.
using RootCertificates = std::vector<CertificateDer>;

// What the platform store gave: the certificates it could read, and one text per certificate
// or store that failed to load.
struct PlatformRoots {
  RootCertificates certificates;
  std::vector<std::string> errors;
};

// Reads the platform's roots from a PEM store file.
PlatformRoots read_platform_roots(const std::string& store_path);

// The root list. A store that reports errors but gives certificates is logged once as a warning
// ("some platform trust roots could not be loaded") and the call goes on; one that gives none
// fails with "load platform trust roots: [...]", a bundle notwithstanding. Bundle failures:
// "open custom CA bundle {path}", "parse custom CA bundle {path}", "custom CA bundle {path}
// contains no certificates"; an empty list: "the platform trust store contains no certificates".
// `platform_store` is the store file; callers other than tests keep the default.
Result<RootCertificates> load_root_certificates(const std::optional<std::string>& bundle_path,
                                                const std::string& platform_store = std::string(kPlatformRootStore));

// The debug rendering of an error list: ["first", "second"], each text in the quoted form.
std::string render_error_list(const std::vector<std::string>& errors);

}  // namespace kestrove::trust
