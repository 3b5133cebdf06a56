#pragma once
// A reader of PEM text (RFC 7468): "-----BEGIN LABEL-----", base64 lines, "-----END LABEL-----".
// Text outside the markers is ignored. CERTIFICATE items are decoded, and on request unencrypted
// private keys (PKCS#8 "PRIVATE KEY", PKCS#1 "RSA PRIVATE KEY", SEC1 "EC PRIVATE KEY"); other
// items (keys otherwise, certificate requests, encrypted keys) are checked for matching markers
// and skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrove::trust {

using CertificateDer = std::vector<std::uint8_t>;

// A private key as its DER bytes, with the label that says its form.
struct PrivateKeyDer {
  std::string label;
  std::vector<std::uint8_t> der;
};

struct PemScan {
  // The decoded CERTIFICATE items, in file order.
  std::vector<CertificateDer> certificates;
  // The decoded private keys, in file order (when asked for).
  std::vector<PrivateKeyDer> private_keys;
  // One text per item that could not be read ("certificate at line 12: invalid base64"), in file
  // order; reading went on with the next item.
  std::vector<std::string> item_errors;
  // Set when the file itself could not be opened or read; `open_failed` tells which.
  std::optional<std::string> file_error;
  bool open_failed = false;
};

// Bytes taken from the file per read call.
inline constexpr std::size_t kPemReadBufferBytes = 8 * 1024;

// Reads the whole file at `path`. Never fails outright: what could not be read is recorded in
// the result, beside everything that could.
// Which items a scan decodes.
enum class PemItems : std::uint8_t { Certificates, CertificatesAndKeys };

PemScan scan_pem_file(const std::string& path, PemItems items = PemItems::Certificates);

// The same over text already in memory.
PemScan scan_pem_text(std::string_view text, PemItems items = PemItems::Certificates);

// The standard base64 alphabet with "=" padding; whitespace inside is skipped. Nothing on a
// malformed input.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace kestrove::trust
