#pragma once
// The game server's runtime settings: "server_settings.toml" in the working directory, overlaid
// with the KESTROVE_* server environment variables. Loaded once at server start-up; an error ends
// it. Nothing here checks the values: the zone identifier, the two PEM files and the connection
// string meet their rules where the server uses them.
//
// The default `database_url` is the development database's connection string, password
// included; every deployment sets its own in the file or in KESTROVE_DATABASE_URL. Never log the
// value: it carries the password. It is the one secret key of the runtime settings: settings
// error texts show "[REDACTED]" for its value (and for the password of any URL).

#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"

namespace kestrove::runtime_config {

inline constexpr std::string_view kServerSettingsFile = "server_settings.toml";

struct ServerRuntimeSettings {
  std::string default_zone = "mistwood_start";
  std::string quic_cert = ".dev-certs/server-cert.pem";
  std::string quic_key = ".dev-certs/server-key.pem";
  std::string database_url = "postgres://kestrove:trialpass_42@127.0.0.1:5432/kestrove";

  // The defaults, with no environment applied (the same as a default-constructed value).
  static ServerRuntimeSettings defaults() { return ServerRuntimeSettings{}; }

  // Reads "server_settings.toml" (a missing file gives the defaults), then applies
  // KESTROVE_DEFAULT_ZONE, KESTROVE_QUIC_CERT, KESTROVE_QUIC_KEY and KESTROVE_DATABASE_URL.
  static Result<ServerRuntimeSettings> load();

  friend bool operator==(const ServerRuntimeSettings&, const ServerRuntimeSettings&) = default;
};

}  // namespace kestrove::runtime_config

template <>
struct kestrove::describe::Record<kestrove::runtime_config::ServerRuntimeSettings> {
  using T = kestrove::runtime_config::ServerRuntimeSettings;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse, .name = "ServerRuntimeSettings"};
  static constexpr auto fields = std::tuple{
      field("default_zone", &T::default_zone),
      field("quic_cert", &T::quic_cert),
      field("quic_key", &T::quic_key),
      field("database_url", &T::database_url).secret(),  // holds the database password
  };
};
