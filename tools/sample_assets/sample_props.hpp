#pragma once
// The models the client draws for world entities that carry no model of their own: a chest for
// world objects and a tied sack for items lying on the ground, each with its side file.

#include <vector>

#include "core/error.hpp"
#include "sample_assets/glb_writer.hpp"
#include "sample_assets/sample_assets.hpp"

namespace kestrove::tools {

// Paths below "assets"; the renderer looks for the same names.
inline constexpr const char* kChestPath = "models/props/chest.glb";
inline constexpr const char* kItemBagPath = "models/props/item_bag.glb";

// A wooden chest 0.72 x 0.48 units standing on the ground, its front (lock and hasp) towards +Z:
// a box body, a rounded lid, two iron bands over both and a brass lock.
SimpleMesh chest_model();
// A sack of burlap tied with a cord below a ruffled mouth, about 0.9 units wide and 0.94 tall.
// Its base lies half a unit below its origin: the renderer lifts a ground drop by half its
// scale, so the sack rests on the ground.
SimpleMesh item_bag_model();

// Both models' GLB files, each followed by its side file.
Result<std::vector<GeneratedFile>> prop_model_files();

}  // namespace kestrove::tools
