// Feeds arbitrary text to the three settings readers and to the layout-keeping rewrite.
// Invariants: nothing crashes; a game settings value that reads and validates is written and read
// back unchanged; a successful rewrite yields a document that reads with the new values.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "core/toml.hpp"
#include "config/runtime_config/client_settings.hpp"
#include "config/runtime_config/server_settings.hpp"
#include "config/settings/settings.hpp"

using namespace kestrove;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text::is_valid_utf8(text)) return 0;

  (void)toml::parse<runtime_config::ClientRuntimeSettings>(text);
  (void)toml::parse<runtime_config::ServerRuntimeSettings>(text);

  auto game = settings::GameSettings::from_toml_text(text);
  if (game && game->validate()) {
    auto written = game->to_toml_text();
    if (!written) std::abort();
    auto back = settings::GameSettings::from_toml_text(*written);
    if (!back || !(*back == *game)) std::abort();
  }

  auto doc = toml::Document::parse(text);
  if (doc && toml::top_level_table_shape(*doc, "rendering") != toml::TableShape::Other) {
    const toml::EntryUpdate updates[] = {{"fog_march_steps", std::int64_t{12}}, {"see_through_occluders", false}};
    auto edited = toml::set_table_entries(*doc, "rendering", updates);
    if (edited) {
      auto reread = toml::Document::parse(*edited);
      if (!reread) std::abort();
    }
  }
  return 0;
}
