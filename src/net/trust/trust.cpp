/*
 * Builds one list of trusted roots from the platform's PEM store and an optional bundle, each read
 * through scan_pem_file. The two are held to different rules: damage in the store is tolerated as
 * long as some certificate comes out of it, while a single fault in the bundle fails the whole
 * call. The store is judged first, so its failure hides any trouble with the bundle.
 */
#include "net/trust/trust.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/text.hpp"

namespace kestrove::trust {

namespace {

constexpr std::string_view kLogTarget = "kestrove_online::trust";

// For messages only: files are opened by the original bytes, since the lossy text may no longer
// name the same file.
std::string shown(const std::string& path) { return text::to_utf8_lossy(path); }

}  // namespace

std::string render_error_list(const std::vector<std::string>& errors) {
  std::string out = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += ", ";
    out += text::quote(errors[i]);
  }
  out += ']';
  return out;
}

PlatformRoots read_platform_roots(const std::string& store_path) {
  PemScan scan = scan_pem_file(store_path);
  PlatformRoots roots;
  roots.certificates = std::move(scan.certificates);
  for (std::string& e : scan.item_errors) roots.errors.push_back(fmt::format("{}: {}", shown(store_path), e));
  if (scan.file_error) {
    roots.errors.push_back(
        fmt::format("{} {}: {}", scan.open_failed ? "open" : "read", shown(store_path), *scan.file_error));
  }
  return roots;
}

Result<RootCertificates> load_root_certificates(const std::optional<std::string>& bundle_path,
                                                const std::string& platform_store) {
  PlatformRoots platform = read_platform_roots(platform_store);
  if (!platform.errors.empty()) {
    std::string rendered = render_error_list(platform.errors);
    if (platform.certificates.empty()) return failf("load platform trust roots: {}", rendered);
    log::warn(kLogTarget, "some platform trust roots could not be loaded", {{"errors", rendered}});
  }
  RootCertificates roots = std::move(platform.certificates);

  if (bundle_path) {
    const std::string& path = *bundle_path;
    PemScan scan = scan_pem_file(path);
    if (scan.file_error && scan.open_failed) {
      return fail(Error(*scan.file_error).context(fmt::format("open custom CA bundle {}", shown(path))));
    }
    if (scan.file_error) {
      return fail(Error(*scan.file_error).context(fmt::format("parse custom CA bundle {}", shown(path))));
    }
    // One bad item refuses the bundle, even beside good certificates, and the first error stands
    // for the rest.
    if (!scan.item_errors.empty()) {
      return fail(Error(scan.item_errors.front()).context(fmt::format("parse custom CA bundle {}", shown(path))));
    }
    if (scan.certificates.empty()) return failf("custom CA bundle {} contains no certificates", shown(path));
    for (CertificateDer& der : scan.certificates) roots.push_back(std::move(der));
  }

  // Reached when the store was read without error but held no certificate and no bundle was given;
  // a bundle that got this far has added at least one root.
  if (roots.empty()) return fail("the platform trust store contains no certificates");
  return roots;
}

}  // namespace kestrove::trust
