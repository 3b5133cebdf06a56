#pragma once
// The client's runtime settings: "client_settings.toml" (or the file the command line names),
// overlaid with the KESTROVE_* environment variables. Read once at start-up; invalid settings
// stop it.
//
//   auto settings = runtime_config::ClientRuntimeSettings::load_from_path(path);
//   if (!settings) { /* report settings.error().report() and stop */ }
//
// Readers: the game connection worker takes `server_addr`, `quic_server_name` and `quic_ca`; the
// sign-in code `auth_url` (exactly as written) and `auth_ca`; the application `start_in_world`,
// and it hands `rendering` to the renderer when it creates it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/toml.hpp"

namespace kestrove::runtime_config {

// The file that start-up reads when the command line names none.
inline constexpr std::string_view kClientSettingsFile = "client_settings.toml";

// Bounds of the volumetric fog ray march: fewer steps band visibly, more cost too much per frame.
inline constexpr std::uint32_t kMinFogMarchSteps = 4;
inline constexpr std::uint32_t kMaxFogMarchSteps = 32;

// The [rendering] table.
struct RenderingSettings {
  std::uint32_t fog_march_steps = 16;
  bool see_through_occluders = true;

  // "[rendering].fog_march_steps must be between 4 and 32" when the step count is out of range.
  Status validate() const;

  friend bool operator==(const RenderingSettings&, const RenderingSettings&) = default;
};

struct ClientRuntimeSettings {
  std::string server_addr = "127.0.0.1:4455";
  std::string quic_server_name = "localhost";
  std::optional<std::string> quic_ca;  // a PEM file trusted for the game server besides the system roots
  std::string auth_url = "https://localhost:8443";
  std::optional<std::string> auth_ca;  // a PEM file trusted for the account service besides the system roots
  bool start_in_world = false;
  RenderingSettings rendering;
  // The retired [ui] table: read only to warn about it, and always empty after loading.
  std::optional<toml::AnyValue> ui;
  // The file these settings came from and that the rendering rewrite edits; not a key of the file.
  std::string settings_path{kClientSettingsFile};

  // The defaults, with no environment applied (the same as a default-constructed value).
  static ClientRuntimeSettings defaults() { return ClientRuntimeSettings{}; }

  // Reads the file (a missing file gives the defaults), applies the six environment variables,
  // checks the fog range and `auth_url`, and warns about a retired [ui] table.
  static Result<ClientRuntimeSettings> load_from_path(const std::string& path);
  // The same with "client_settings.toml".
  static Result<ClientRuntimeSettings> load();

  // Rewrites the [rendering] table of `settings_path` in place and, once the file is written,
  // stores the two values in `rendering`. After a failure nothing in memory has changed.
  Status save_rendering_settings(std::uint32_t fog_march_steps, bool see_through_occluders);

  friend bool operator==(const ClientRuntimeSettings&, const ClientRuntimeSettings&) = default;
};

// The origin rule of `auth_url`: an absolute URL ("client auth_url must be an absolute HTTPS
// URL" over the parser's error) with the scheme https, a host, no user name or password, the path
// "/" and no query or fragment ("client auth_url must be an HTTPS origin without credentials,
// path, query, or fragment").
Status check_auth_url(std::string_view text);

// The layout-keeping rewrite of the [rendering] table of a client settings file: both keys are
// set, every other byte of the file stays as it was, and the file is replaced atomically. A file
// that does not exist is created holding only the table.
Status save_rendering_settings_to_path(const std::string& path, const RenderingSettings& rendering);

}  // namespace kestrove::runtime_config

template <>
struct kestrove::describe::Record<kestrove::runtime_config::RenderingSettings> {
  using T = kestrove::runtime_config::RenderingSettings;
  static constexpr RecordOptions options{
      .unknown_keys = UnknownKeys::Refuse, .array_form = true, .name = "RenderingSettings"};
  static constexpr auto fields = std::tuple{
      field("fog_march_steps", &T::fog_march_steps),
      field("see_through_occluders", &T::see_through_occluders),
  };
};

template <>
struct kestrove::describe::Record<kestrove::runtime_config::ClientRuntimeSettings> {
  using T = kestrove::runtime_config::ClientRuntimeSettings;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse, .name = "ClientRuntimeSettings"};
  static constexpr auto fields = std::tuple{
      field("server_addr", &T::server_addr),
      field("quic_server_name", &T::quic_server_name),
      field("quic_ca", &T::quic_ca),
      field("auth_url", &T::auth_url),
      field("auth_ca", &T::auth_ca),
      field("start_in_world", &T::start_in_world),
      field("rendering", &T::rendering),
      field("ui", &T::ui),
  };
};
