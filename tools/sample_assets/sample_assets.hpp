#pragma once
// The sample asset tree the running system needs: the starting zone, the game content file and
// a few tiny models with their side files. Every file is generated here with the project's own
// writers, so regenerating always gives the same bytes.

#include <string>
#include <vector>

#include "core/error.hpp"

namespace kestrove::tools {

struct GeneratedFile {
  std::string path;  // relative to the "assets" folder
  std::string bytes;
};

// Every sample file, in a fixed order.
Result<std::vector<GeneratedFile>> sample_asset_files();

}  // namespace kestrove::tools
