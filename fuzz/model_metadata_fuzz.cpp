// Model side files come from the asset tree: any bytes must end in a record or an error, never a
// crash or a hang. A record that reads has non-blank texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/text.hpp"
#include "content/model_metadata/model_metadata.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrove;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The file reader refuses text that is not UTF-8 before the TOML reader sees it.
  if (!text::is_valid_utf8(bytes)) return 0;
  auto r = model_metadata::parse_model_metadata(bytes, "assets/models/fuzz.glb.metadata.toml");
  if (r && (text::is_blank(r->name) || text::is_blank(r->examine))) std::abort();
  return 0;
}
