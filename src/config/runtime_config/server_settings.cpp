#include "config/runtime_config/server_settings.hpp"

#include <array>
#include <optional>

#include "config/runtime_config/runtime_config.hpp"

namespace kestrove::runtime_config {

namespace {

// The server's environment variables, in the order they are read.
constexpr std::array<std::string_view, 4> kServerVariables{
    "KESTROVE_DEFAULT_ZONE",
    "KESTROVE_QUIC_CERT",
    "KESTROVE_QUIC_KEY",
    "KESTROVE_DATABASE_URL",
};

}  // namespace

Result<ServerRuntimeSettings> ServerRuntimeSettings::load() {
  ServerRuntimeSettings settings =
      KS_TRY(runtime_config::load_from_path<ServerRuntimeSettings>(std::string(kServerSettingsFile)));
  auto values = KS_TRY(read_environment_overrides(kServerVariables));
  if (values[0]) settings.default_zone = std::move(*values[0]);
  if (values[1]) settings.quic_cert = std::move(*values[1]);
  if (values[2]) settings.quic_key = std::move(*values[2]);
  if (values[3]) settings.database_url = std::move(*values[3]);
  return settings;
}

}  // namespace kestrove::runtime_config
