#include "config/runtime_config/runtime_config.hpp"

#include <cstdlib>

namespace kestrove::runtime_config {

Result<std::optional<std::string>> read_environment_override(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (!value) return std::nullopt;
  std::string text(value);
  if (!text::is_valid_utf8(text)) return failf("{} must contain valid UTF-8", name);
  return text;
}

}  // namespace kestrove::runtime_config
