#pragma once
// The runtime settings files of the client and the server: one reader for both, and the reader
// of their environment overrides.
//
// A runtime settings file is UTF-8 TOML in which every key has a default: a missing file gives
// the type's defaults, a key the type does not describe is an error, and so is a value of the
// wrong type. Environment values are bytes on Linux; an override must be UTF-8 text.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/file.hpp"
#include "core/text.hpp"
#include "core/toml.hpp"

namespace kestrove::runtime_config {

// A file-system path as messages show it (bytes that are not UTF-8 become U+FFFD).
inline std::string display_path(std::string_view path) { return text::to_utf8_lossy(path); }

// Reads one runtime settings file into T: the type's default value when the file does not
// exist; "read settings from {}" over the system's error when it cannot be read or is not UTF-8;
// "parse settings from {}" over the TOML reader's error.
template <describe::Described T>
Result<T> load_from_path(const std::string& path) {
  auto text = file::read_text_if_exists(path);
  if (!text) return fail(std::move(text.error()).context(fmt::format("read settings from {}", display_path(path))));
  if (!*text) return T{};
  auto parsed = toml::parse<T>(**text);
  if (!parsed) {
    return fail(std::move(parsed.error()).context(fmt::format("parse settings from {}", display_path(path))));
  }
  return parsed;
}

// The value of an environment variable exactly as set (not trimmed; an empty value is a value),
// nothing when it is not set, or "{} must contain valid UTF-8" with the variable's name.
Result<std::optional<std::string>> read_environment_override(std::string_view name);

// Every one of the variables, in order, before any is applied: the first bad one is the result.
template <std::size_t N>
Result<std::array<std::optional<std::string>, N>> read_environment_overrides(const std::array<std::string_view, N>& names) {
  std::array<std::optional<std::string>, N> values;
  for (std::size_t i = 0; i < N; ++i) values[i] = KS_TRY(read_environment_override(names[i]));
  return values;
}

}  // namespace kestrove::runtime_config
