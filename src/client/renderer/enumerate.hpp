#pragma once
// Vulkan's two-call list queries: the count, then the data; a list that grew between the two calls
// (VK_INCOMPLETE) is asked again from the count.

#include <cstdint>
#include <vector>

#include "platform/vulkan/vk.hpp"

namespace kestrove::renderer {

template <class T, class Call>
VkResult enumerate(std::vector<T>& out, Call&& call) {
  for (;;) {
    std::uint32_t count = 0;
    VkResult r = call(&count, static_cast<T*>(nullptr));
    if (r != VK_SUCCESS) return r;
    out.resize(count);
    r = call(&count, out.data());
    if (r == VK_INCOMPLETE) continue;
    if (r != VK_SUCCESS) return r;
    out.resize(count);
    return VK_SUCCESS;
  }
}

}  // namespace kestrove::renderer
