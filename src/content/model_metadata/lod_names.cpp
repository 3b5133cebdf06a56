// Level-of-detail file names: level n of "S.E" is "S.lod{n}.E" in the same folder.

#include <fmt/format.h>

#include "core/path.hpp"
#include "core/text.hpp"
#include "content/model_metadata/model_metadata.hpp"

namespace kestrove::model_metadata {

namespace {

// An unsigned 64-bit decimal number: an optional single leading "+", then at least one digit
// (leading zeros allowed), below 2^64.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::string> model_lod_path(std::string_view model_path, std::uint64_t level) {
  const auto name = path::file_name(model_path);
  const auto stem = path::file_stem(model_path);
  const auto ext = path::extension(model_path);
  if (!name || !stem || !ext || !text::is_valid_utf8(*stem) || !text::is_valid_utf8(*ext)) return std::nullopt;
  // The folder part is kept as written: everything before the file name's own text.
  std::string out(model_path.substr(0, static_cast<std::size_t>(name->data() - model_path.data())));
  out += fmt::format("{}.lod{}.{}", *stem, level, *ext);
  return out;
}

bool is_model_lod_path(std::string_view p) {
  const auto stem = path::file_stem(p);
  if (!stem || !text::is_valid_utf8(*stem)) return false;
  const auto dot = stem->rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view tail = stem->substr(dot + 1);
  if (!tail.starts_with("lod")) return false;
  const auto level = parse_u64(tail.substr(3));
  return level == 1u || level == 2u;
}

}  // namespace kestrove::model_metadata
