// Loading a zone by identifier, resolving its models' solidity, and saving it atomically.

#include <fmt/format.h>

#include <map>

#include "core/file.hpp"
#include "core/json.hpp"
#include "core/path.hpp"
#include "core/text.hpp"
#include "content/model_footprint/model_footprint.hpp"
#include "content/model_metadata/model_metadata.hpp"
#include "world/zone/zone.hpp"

namespace kestrove::zone {

namespace {

// Every asset path is relative to this folder of the working directory.
constexpr std::string_view kAssetsFolder = "assets";

constexpr file::AtomicSaveTexts kZoneSaveTexts{
    .no_file_name = "zone settings path has no file name",
    .create_context = "create temporary zone definition in {}",
    .write_context = "write temporary zone definition {}",
    .rename_context = "save zone definition to {}",
};

}  // namespace

// The ID goes into the path as it is, so callers check it first: load_by_id tests is_identifier,
// and save runs validate, which tests the same rule. The ID "meadow" gives
// "assets/zones/meadow.json".
std::string zone_file_path(std::string_view zone_id) {
  return fmt::format("{}/zones/{}.json", kAssetsFolder, zone_id);
}

Result<ZoneDefinition> ZoneDefinition::load_by_id(std::string_view zone_id) {
  if (!text::is_identifier(zone_id)) return failf("invalid zone ID {}", text::quote(zone_id));
  const std::string file = zone_file_path(zone_id);
  auto text = file::read_text(file);
  if (!text) return fail(std::move(text.error()).context(fmt::format("read zone definition {}", file)));
  auto zone = parse_zone_json(*text);
  // The size error is passed on without added context: is_zone_too_large matches only an error of
  // depth 1, so wrapping it here would keep later callers from recognising it.
  if (!zone && is_zone_too_large(zone.error())) return fail(std::move(zone.error()));
  if (!zone) return fail(std::move(zone.error()).context(fmt::format("parse zone definition {}", file)));
  // save forms its target from the ID inside the zone. Without this check, a file copied under
  // another name would load and then be saved over the zone it was copied from.
  if (zone->id != zone_id) {
    return failf("zone file ID {} does not match {}", text::quote(zone->id), text::quote(zone_id));
  }
  // Validation comes first, so the model lookups below run only for a zone whose grid and asset
  // paths have passed.
  KS_CHECK(zone->validate());
  KS_CHECK(zone->resolve_asset_metadata());
  return std::move(*zone);
}

Result<std::string> ZoneDefinition::resolve_asset_path(std::string_view asset_path) {
  KS_CHECK(validate_asset_path(asset_path));
  return path::join_below(kAssetsFolder, asset_path);
}

// Missing metadata and metadata that does not block movement both count as not solid. They give an
// empty list rather than a null pointer, and the footprint is not computed for them.
Result<std::pair<bool, SharedGroundPoints>> ZoneDefinition::model_solidity(std::string_view asset_path) {
  const std::string model = KS_TRY(resolve_asset_path(asset_path));
  const auto metadata = KS_TRY(model_metadata::ModelMetadata::load_for_model(model));
  if (!metadata || !metadata->blocks_movement) {
    return std::pair{false, std::make_shared<const std::vector<GroundPoint>>()};
  }
  auto points = KS_TRY(model_footprint::ground_points(model));
  return std::pair{true, std::make_shared<const std::vector<GroundPoint>>(std::move(points))};
}

// Placements are updated one by one, so an error part way leaves the earlier ones resolved and the
// later ones as they were.
Status ZoneDefinition::resolve_asset_metadata() {
  // One side-file read and one footprint per distinct path in this pass, shared by every
  // placement of that path.
  std::map<std::string, std::pair<bool, SharedGroundPoints>, std::less<>> solidity;
  for (auto& placement : assets) {
    auto it = solidity.find(placement.path);
    if (it == solidity.end()) {
      auto resolved = KS_TRY(model_solidity(placement.path));
      it = solidity.emplace(placement.path, std::move(resolved)).first;
    }
    placement.blocks_movement = it->second.first;
    placement.ground_points = it->second.second;
  }
  return ok();
}

Status ZoneDefinition::save() const {
  // Checked before the ID becomes a file name. save_to_path repeats the check for callers that
  // reach it directly with their own target.
  KS_CHECK(validate());
  return save_to_path(*this, zone_file_path(id));
}

Status save_to_path(const ZoneDefinition& zone, const std::string& target) {
  KS_CHECK(zone.validate());
  // Writing into memory cannot fail, so "serialize the zone definition" never arises here.
  std::string data = json::to_string(zone, json::Layout::Pretty);
  data.push_back('\n');
  return file::replace_atomically(target, data, kZoneSaveTexts);
}

}  // namespace kestrove::zone
