#pragma once
// Model side files and level-of-detail file names.
//
// Beside a model file "oak.glb" may lie a TOML side file "oak.glb.metadata.toml" with the model's
// display name, examine text and whether it blocks movement:
//
//   name = "Old oak"
//   examine = "A gnarled oak, older than the village."
//   blocks_movement = true
//
// Exactly these three keys, all required. Hand-made coarser versions of a model lie beside it as
// "oak.lod1.glb" and "oak.lod2.glb" (levels 1 and 2; level 0 is the model file itself).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"

namespace kestrove::model_metadata {

struct ModelMetadata {
  std::string name;
  std::string examine;
  bool blocks_movement = false;

  friend bool operator==(const ModelMetadata&, const ModelMetadata&) = default;

  // Reads the side file of the model at `model_path` (an on-disk path). Absent when the model has
  // no side file; an error when the side file cannot be read, is not valid TOML of the form
  // above, or has a blank name or examine text. Texts are returned as read, untrimmed. Every call
  // reads the file system again.
  static Result<std::optional<ModelMetadata>> load_for_model(std::string_view model_path);
};

// Reads side-file text: the TOML form above, then the blank-name and blank-examine rules, with
// `side_file` named in the errors ("parse model metadata {}", "model metadata {} has an empty
// name", "model metadata {} has an empty examine description").
Result<ModelMetadata> parse_model_metadata(std::string_view text, std::string_view side_file);

// The side-file path of a model: its file name followed by ".metadata.toml", in the same folder.
std::string metadata_path_for_model(std::string_view model_path);

// The path of level `level` of a model ("models/oak.glb", 2 -> "models/oak.lod2.glb"); absent when
// the path has no file stem or no extension, or either is not UTF-8. Looks at no file.
std::optional<std::string> model_lod_path(std::string_view model_path, std::uint64_t level);

// True when the path names a level-of-detail file of level 1 or 2 ("oak.lod1.glb", also
// "oak.lod01.glb" and "oak.lod+2.glb"). Inspects only the text of the path.
bool is_model_lod_path(std::string_view path);

}  // namespace kestrove::model_metadata

namespace kestrove::describe {

template <>
struct Record<model_metadata::ModelMetadata> {
  using T = model_metadata::ModelMetadata;
  static constexpr RecordOptions options{.unknown_keys = UnknownKeys::Refuse, .array_form = false, .name = "ModelMetadata"};
  static constexpr auto fields = std::tuple{
      field("name", &T::name).required(),
      field("examine", &T::examine).required(),
      field("blocks_movement", &T::blocks_movement).required(),
  };
};

}  // namespace kestrove::describe
