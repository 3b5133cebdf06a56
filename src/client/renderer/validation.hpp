#pragma once
// Messages of the Vulkan validation layer, for tests that must fail on any of them. The layer
// itself is switched on from the environment; with a sink in the renderer options the context
// also enables VK_EXT_debug_utils and hands every warning and error to the sink. The game never
// passes a sink, so its instance has only the surface extensions.

#include <cstdint>
#include <functional>
#include <string>

namespace kestrove::renderer {

struct ValidationMessage {
  bool is_error = false;  // else a warning (validation or performance)
  std::int32_t id_number = 0;
  std::string id_name;
  std::string text;
};

using ValidationSink = std::function<void(const ValidationMessage&)>;

}  // namespace kestrove::renderer
