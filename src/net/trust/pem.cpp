/*
 * Turns PEM text into DER bytes with a parser that takes one line at a time, fed from memory or
 * from a file read in blocks. Both scans cut the input at newlines and write into the PemScan they
 * return. A begin marker opens an item, the lines after it are gathered, and the end marker
 * decodes them and closes it. A bad item leaves an error text and the scan goes on. finish() has
 * to follow the last line, since it reports an item that is still open.
 */
#include "net/trust/pem.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include <fmt/format.h>

#include "core/file.hpp"

namespace kestrove::trust {

namespace {

constexpr std::string_view kBeginMarker = "-----BEGIN ";
constexpr std::string_view kEndMarker = "-----END ";
constexpr std::string_view kMarkerTail = "-----";
constexpr std::string_view kCertificateLabel = "CERTIFICATE";
constexpr std::string_view kKeyLabels[] = {"PRIVATE KEY", "RSA PRIVATE KEY", "EC PRIVATE KEY"};

bool is_key_label(std::string_view label) {
  for (auto k : kKeyLabels) {
    if (label == k) return true;
  }
  return false;
}


int base64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_line(std::string_view line) {
  while (!line.empty() && is_space(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  while (!line.empty() && is_space(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
  return line;
}

// The label of a marker line such as "-----BEGIN CERTIFICATE-----", or nothing.
std::optional<std::string_view> marker_label(std::string_view line, std::string_view head) {
  if (line.size() < head.size() + kMarkerTail.size()) return std::nullopt;
  if (line.substr(0, head.size()) != head) return std::nullopt;
  if (line.substr(line.size() - kMarkerTail.size()) != kMarkerTail) return std::nullopt;
  return line.substr(head.size(), line.size() - head.size() - kMarkerTail.size());
}

std::string item_name(std::string_view label) {
  if (label == kCertificateLabel) return "certificate";
  if (is_key_label(label)) return "private key";
  return fmt::format("{} item", label);
}

// Feeds lines one at a time and collects the items.
class PemParser {
 public:
  PemParser(PemScan& out, PemItems items) : out_(out), keys_(items == PemItems::CertificatesAndKeys) {}

  // A begin marker is looked for outside an item only. Inside one it counts as body text, and in a
  // decoded item its '-' makes the base64 fail at the end marker.
  void line(std::string_view raw) {
    ++line_number_;
    std::string_view text = trim_line(raw);
    if (!label_) {
      if (auto label = marker_label(text, kBeginMarker)) {
        label_ = std::string(*label);
        start_line_ = line_number_;
        body_.clear();
      }
      return;
    }
    if (auto end = marker_label(text, kEndMarker)) {
      // A wrong end marker still closes the item, so one mismatch costs one item and the next
      // begin marker is seen again.
      if (*end != *label_) {
        error(fmt::format("end marker \"{}\" does not match its begin marker", text));
      } else if (is_decoded(*label_)) {
        if (auto der = decode_base64(body_)) {
          if (*label_ == kCertificateLabel) out_.certificates.push_back(std::move(*der));
          else out_.private_keys.push_back(PrivateKeyDer{*label_, std::move(*der)});
        } else {
          error("invalid base64");
        }
      }
      label_.reset();
      return;
    }
    // Lines are joined before decoding because a group of four symbols may run across a line
    // break.
    if (is_decoded(*label_)) body_.append(text);
  }

  void finish() {
    if (label_) {
      error("no end marker before the end of the file");
      label_.reset();
    }
  }

 private:
  void error(std::string_view what) {
    out_.item_errors.push_back(fmt::format("{} at line {}: {}", item_name(*label_), start_line_, what));
  }

  // The items whose bodies are decoded.
  bool is_decoded(std::string_view label) const { return label == kCertificateLabel || (keys_ && is_key_label(label)); }

  PemScan& out_;
  bool keys_;
  // Set exactly while inside an item. It is a copy, since the line it came from may sit in a
  // buffer that the next read overwrites.
  std::optional<std::string> label_;
  std::size_t start_line_ = 0;
  std::size_t line_number_ = 0;
  std::string body_;
};

}  // namespace

// Gathers 6 bits per symbol and puts out a byte whenever 8 are there. "TWE=" gives 19, 22 and 4:
// after two symbols 12 bits hold 77 above 4 spare bits, after the third 10 bits hold 97 above 2.
// Four symbols less one pad make the expected two bytes. Text without symbols gives an empty
// vector, not nothing.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t symbols = 0;
  std::size_t padding = 0;
  for (unsigned char c : text) {
    if (is_space(c)) continue;
    if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    }
    // Data after padding.
    if (padding > 0) return std::nullopt;
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    ++symbols;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  // "xx==" carries one byte and "xxx=" two: padding must stand for exactly the missing symbols.
  if (padding > 0 && (symbols / 4 * 3 - padding) != out.size()) return std::nullopt;
  return out;
}

PemScan scan_pem_text(std::string_view text, PemItems items) {
  PemScan out;
  PemParser parser(out, items);
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      parser.line(text);
      break;
    }
    parser.line(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
  parser.finish();
  return out;
}

PemScan scan_pem_file(const std::string& path, PemItems items) {
  PemScan out;
  // c_str() would end at the NUL and open a different file.
  if (path.find('\0') != std::string::npos) {
    out.file_error = "file name contained an unexpected NUL byte";
    out.open_failed = true;
    return out;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.file_error = file::os_error_text(errno);
    out.open_failed = true;
    return out;
  }
  PemParser parser(out, items);
  std::string pending;  // the unfinished line
  char buf[kPemReadBufferBytes];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.file_error = file::os_error_text(errno);
      break;
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        pending.append(chunk);
        break;
      }
      // A line that lies whole in buf goes to the parser without a copy; one cut by the block's
      // end is pieced together in pending first.
      if (pending.empty()) {
        parser.line(chunk.substr(0, nl));
      } else {
        pending.append(chunk.substr(0, nl));
        parser.line(pending);
        pending.clear();
      }
      chunk.remove_prefix(nl + 1);
    }
  }
  ::close(fd);
  // After a read error the unfinished line and open item are dropped without an item error, since
  // file_error already tells of the break. Items completed before it stay in the result.
  if (!out.file_error) {
    if (!pending.empty()) parser.line(pending);
    parser.finish();
  }
  return out;
}

}  // namespace kestrove::trust
