#include "config/runtime_config/client_settings.hpp"

#include <array>

#include "core/file.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "config/runtime_config/runtime_config.hpp"

namespace kestrove::runtime_config {

namespace {

constexpr std::string_view kLogTarget = "kestrove_online::runtime_config";

// The client's environment variables, in the order they are read.
constexpr std::array<std::string_view, 6> kClientVariables{
    "KESTROVE_SERVER_ADDR", "KESTROVE_QUIC_SERVER_NAME", "KESTROVE_QUIC_CA",
    "KESTROVE_AUTH_URL",    "KESTROVE_AUTH_CA",          "KESTROVE_START_IN_WORLD",
};

Result<bool> parse_start_in_world(std::string_view value) {
  std::string v(text::trim(value));
  for (char& c : v) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (v == "true" || v == "1") return true;
  if (v == "false" || v == "0") return false;
  return fail("KESTROVE_START_IN_WORLD must be true, false, 1, or 0");
}

}  // namespace

Status RenderingSettings::validate() const {
  if (fog_march_steps < kMinFogMarchSteps || fog_march_steps > kMaxFogMarchSteps) {
    return failf("[rendering].fog_march_steps must be between {} and {}", kMinFogMarchSteps, kMaxFogMarchSteps);
  }
  return ok();
}

Status check_auth_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return fail(std::move(parsed.error()).context("client auth_url must be an absolute HTTPS URL"));
  const url::Url& u = *parsed;
  const bool origin = u.scheme == "https" && u.host && !u.host->empty() && u.username.empty() &&
                      u.password.empty() && !u.has_opaque_path && u.path_text() == "/" && !u.query && !u.fragment;
  if (!origin) return fail("client auth_url must be an HTTPS origin without credentials, path, query, or fragment");
  return ok();
}

Result<ClientRuntimeSettings> ClientRuntimeSettings::load_from_path(const std::string& path) {
  ClientRuntimeSettings settings = KS_TRY(runtime_config::load_from_path<ClientRuntimeSettings>(path));
  settings.settings_path = path;

  auto values = KS_TRY(read_environment_overrides(kClientVariables));
  if (values[0]) settings.server_addr = std::move(*values[0]);
  if (values[1]) settings.quic_server_name = std::move(*values[1]);
  if (values[2]) settings.quic_ca = std::move(*values[2]);
  if (values[3]) settings.auth_url = std::move(*values[3]);
  if (values[4]) settings.auth_ca = std::move(*values[4]);
  if (values[5]) settings.start_in_world = KS_TRY(parse_start_in_world(*values[5]));

  KS_CHECK(settings.rendering.validate());

  if (settings.ui) {
    settings.ui.reset();
    log::warn(kLogTarget, "ignoring the retired [ui] button theme settings; the menus now use the HUD style",
              {{"path", display_path(path)}});
  }

  KS_CHECK(check_auth_url(settings.auth_url));
  return settings;
}

Result<ClientRuntimeSettings> ClientRuntimeSettings::load() { return load_from_path(std::string(kClientSettingsFile)); }

Status ClientRuntimeSettings::save_rendering_settings(std::uint32_t fog_march_steps, bool see_through_occluders) {
  const RenderingSettings updated{fog_march_steps, see_through_occluders};
  KS_CHECK(updated.validate());
  KS_CHECK(save_rendering_settings_to_path(settings_path, updated));
  rendering = updated;
  return ok();
}

Status save_rendering_settings_to_path(const std::string& path, const RenderingSettings& rendering) {
  const std::string shown = display_path(path);
  auto existing = file::read_text_if_exists(path);
  if (!existing) return fail(std::move(existing.error()).context(fmt::format("read client settings from {}", shown)));
  auto doc = toml::Document::parse(existing->value_or(std::string{}));
  if (!doc) return fail(std::move(doc.error()).context(fmt::format("parse client settings from {}", shown)));
  if (toml::top_level_table_shape(*doc, "rendering") == toml::TableShape::Other) {
    return fail("client setting [rendering] must be a TOML table");
  }
  const std::array<toml::EntryUpdate, 2> updates{{
      {"fog_march_steps", std::int64_t{rendering.fog_march_steps}},
      {"see_through_occluders", rendering.see_through_occluders},
  }};
  const std::string write_phrase = fmt::format("write client rendering settings to {}", shown);
  auto edited = toml::set_table_entries(*doc, "rendering", updates);
  if (!edited) return fail(std::move(edited.error()).context(write_phrase));
  static constexpr file::AtomicSaveTexts kTexts{
      .no_file_name = "the settings path names no file",
      .create_context = "create a temporary file in {}",
      .write_context = "write temporary file {}",
      .rename_context = "replace {}",
  };
  auto written = file::replace_atomically(path, *edited, kTexts);
  if (!written) return fail(std::move(written.error()).context(write_phrase));
  return ok();
}

}  // namespace kestrove::runtime_config
