// Reading model side files through the shared TOML layer: every key of the record is required
// and must have its TOML type, any other key is refused, and repeated keys are refused by the
// TOML grammar itself. Reader errors carry the line and column of the fault with a frame of the
// offending line.

#include "content/model_metadata/model_metadata.hpp"

#include "core/file.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "core/toml.hpp"

namespace kestrove::model_metadata {

namespace {
constexpr std::string_view kSideFileSuffix = ".metadata.toml";
}  // namespace

std::string metadata_path_for_model(std::string_view model_path) {
  const auto name = path::file_name(model_path);
  if (!name) {
    // No file name to replace: the side-file name (with an empty model name) goes below the path.
    std::string out(model_path);
    if (!out.empty() && !path::is_separator(out.back())) out += '/';
    out += kSideFileSuffix;
    return out;
  }
  std::string out(model_path.substr(0, static_cast<std::size_t>(name->data() - model_path.data())));
  out += text::to_utf8_lossy(*name);
  out += kSideFileSuffix;
  return out;
}

Result<ModelMetadata> parse_model_metadata(std::string_view text, std::string_view side_file) {
  auto record = toml::parse<ModelMetadata>(text);
  if (!record) return fail(std::move(record.error()).context(fmt::format("parse model metadata {}", side_file)));
  if (text::is_blank(record->name)) return failf("model metadata {} has an empty name", side_file);
  if (text::is_blank(record->examine)) return failf("model metadata {} has an empty examine description", side_file);
  return std::move(*record);
}

Result<std::optional<ModelMetadata>> ModelMetadata::load_for_model(std::string_view model_path) {
  const std::string side_file = metadata_path_for_model(model_path);
  auto doc = file::read_text_if_exists(side_file);
  if (!doc) return fail(std::move(doc.error()).context(fmt::format("read model metadata {}", side_file)));
  if (!*doc) return std::optional<ModelMetadata>{};
  return std::optional<ModelMetadata>(KS_TRY(parse_model_metadata(**doc, side_file)));
}

}  // namespace kestrove::model_metadata
