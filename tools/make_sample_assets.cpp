// Writes the sample asset tree, or checks that it is up to date.
//
//   make_sample_assets <assets folder>           write every sample file
//   make_sample_assets --check <assets folder>   exit 1 when a file is missing or differs

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file.hpp"
#include "sample_assets/sample_assets.hpp"

int main(int argc, char** argv) {
  using namespace kestrove;
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "Usage: make_sample_assets [--check] <assets folder>\n");
    return 2;
  }
  const std::string root = argv[argc - 1];
  auto files = tools::sample_asset_files();
  if (!files) {
    std::fprintf(stderr, "could not build the sample assets: %s\n", files.error().chain().c_str());
    return 1;
  }
  int status = 0;
  for (const auto& f : *files) {
    const std::string target = root + "/" + f.path;
    if (check) {
      auto on_disk = file::read_bytes(target);
      if (!on_disk || *on_disk != f.bytes) {
        std::fprintf(stderr, "%s is not what make_sample_assets writes\n", target.c_str());
        status = 1;
      }
      continue;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ec);
    auto saved = file::replace_atomically(target, f.bytes,
                                          {"sample asset path has no file name", "create temporary file in {}",
                                           "write temporary file {}", "save sample asset to {}"});
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().chain().c_str());
      return 1;
    }
    std::printf("wrote %s (%zu bytes)\n", target.c_str(), f.bytes.size());
  }
  return status;
}
