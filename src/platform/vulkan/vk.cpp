/*
 * Fills the function tables of vk.hpp level by level and turns result codes into text. The
 * loader's lookup function yields the global table, whose lookup, given an instance, yields the
 * instance and surface tables; the instance table's GetDeviceProcAddr then yields the device
 * table. Each loader stops at the first entry point that resolves to null and returns an error
 * naming it, so success means that every entry it asked for is set.
 */
#include "platform/vulkan/vk.hpp"

#include <fmt/format.h>

namespace kestrove::vk {

namespace {

// Takes the name without its prefix: "CreateBuffer" is reported as vkCreateBuffer.
tl::unexpected<Error> missing(const char* name) { return failf("Vulkan entry point vk{} is missing", name); }

}  // namespace

Result<GlobalFunctions> load_global(PFN_vkGetInstanceProcAddr get_instance_proc_addr) {
  GlobalFunctions f;
  f.GetInstanceProcAddr = get_instance_proc_addr;
  if (f.GetInstanceProcAddr == nullptr) return missing("GetInstanceProcAddr");
// The macro returns from the enclosing function, so it only works where an error converts to the
// return type. These lookups pass a null instance because none exists yet.
#define KESTROVE_VK_LOAD(name)                                                                  \
  f.name = reinterpret_cast<PFN_vk##name>(get_instance_proc_addr(VK_NULL_HANDLE, "vk" #name)); \
  if (f.name == nullptr) return missing(#name);
  KESTROVE_VK_GLOBAL_FUNCTIONS(KESTROVE_VK_LOAD)
#undef KESTROVE_VK_LOAD
  return f;
}

Result<InstanceFunctions> load_instance(const GlobalFunctions& global, VkInstance instance, bool debug_utils) {
  InstanceFunctions f;
#define KESTROVE_VK_LOAD(name)                                                             \
  f.name = reinterpret_cast<PFN_vk##name>(global.GetInstanceProcAddr(instance, "vk" #name)); \
  if (f.name == nullptr) return missing(#name);
  KESTROVE_VK_INSTANCE_FUNCTIONS(KESTROVE_VK_LOAD)
  if (debug_utils) {
    // Without debug_utils these entries stay null and loading still succeeds, so test them before
    // calling.
    KESTROVE_VK_DEBUG_FUNCTIONS(KESTROVE_VK_LOAD)
  }
#undef KESTROVE_VK_LOAD
  return f;
}

// Needs an instance created with VK_KHR_surface; otherwise the lookups give null and this fails.
Result<SurfaceFunctions> load_surface(const GlobalFunctions& global, VkInstance instance) {
  SurfaceFunctions f;
#define KESTROVE_VK_LOAD(name)                                                             \
  f.name = reinterpret_cast<PFN_vk##name>(global.GetInstanceProcAddr(instance, "vk" #name)); \
  if (f.name == nullptr) return missing(#name);
  KESTROVE_VK_SURFACE_FUNCTIONS(KESTROVE_VK_LOAD)
#undef KESTROVE_VK_LOAD
  return f;
}

// Fills the caller's table in place because the wrapped entries keep pointers into it. After a
// failure the table is only partly filled.
Status load_device(const InstanceFunctions& instance, VkDevice device, DeviceFunctions& f) {
  f.objects_created = 0;
  f.memory = MemoryLedger{};
#define KESTROVE_VK_LOAD(name)                                                          \
  f.name = reinterpret_cast<PFN_vk##name>(instance.GetDeviceProcAddr(device, "vk" #name)); \
  if (f.name == nullptr) return missing(#name);
// The wrapper counts calls, not objects or successes: one AllocateCommandBuffers call for three
// buffers adds 1.
#define KESTROVE_VK_LOAD_COUNTED(name)                                                     \
  f.name.fn = reinterpret_cast<PFN_vk##name>(instance.GetDeviceProcAddr(device, "vk" #name)); \
  f.name.counter = &f.objects_created;                                                     \
  if (f.name.fn == nullptr) return missing(#name);
  // The swapchain entries are required too, so the device must have VK_KHR_swapchain enabled.
  KESTROVE_VK_DEVICE_CREATE_FUNCTIONS(KESTROVE_VK_LOAD_COUNTED)
  KESTROVE_VK_DEVICE_FUNCTIONS(KESTROVE_VK_LOAD)
  KESTROVE_VK_SWAPCHAIN_CREATE_FUNCTIONS(KESTROVE_VK_LOAD_COUNTED)
  KESTROVE_VK_SWAPCHAIN_FUNCTIONS(KESTROVE_VK_LOAD)
  f.AllocateMemory.fn = reinterpret_cast<PFN_vkAllocateMemory>(instance.GetDeviceProcAddr(device, "vkAllocateMemory"));
  f.AllocateMemory.counter = &f.objects_created;
  f.AllocateMemory.ledger = &f.memory;
  if (f.AllocateMemory.fn == nullptr) return missing("AllocateMemory");
  f.FreeMemory.fn = reinterpret_cast<PFN_vkFreeMemory>(instance.GetDeviceProcAddr(device, "vkFreeMemory"));
  // Must be the ledger that AllocateMemory writes, since freeing looks up the size recorded there.
  f.FreeMemory.ledger = &f.memory;
  if (f.FreeMemory.fn == nullptr) return missing("FreeMemory");
#undef KESTROVE_VK_LOAD
#undef KESTROVE_VK_LOAD_COUNTED
  return ok();
}

std::string result_name(VkResult result) {
  switch (result) {
// An alias sharing a listed code's value cannot be added, as duplicate case labels do not compile.
#define KESTROVE_VK_RESULT(name) \
  case name:                     \
    return #name;
    KESTROVE_VK_RESULT(VK_SUCCESS)
    KESTROVE_VK_RESULT(VK_NOT_READY)
    KESTROVE_VK_RESULT(VK_TIMEOUT)
    KESTROVE_VK_RESULT(VK_EVENT_SET)
    KESTROVE_VK_RESULT(VK_EVENT_RESET)
    KESTROVE_VK_RESULT(VK_INCOMPLETE)
    KESTROVE_VK_RESULT(VK_ERROR_OUT_OF_HOST_MEMORY)
    KESTROVE_VK_RESULT(VK_ERROR_OUT_OF_DEVICE_MEMORY)
    KESTROVE_VK_RESULT(VK_ERROR_INITIALIZATION_FAILED)
    KESTROVE_VK_RESULT(VK_ERROR_DEVICE_LOST)
    KESTROVE_VK_RESULT(VK_ERROR_MEMORY_MAP_FAILED)
    KESTROVE_VK_RESULT(VK_ERROR_LAYER_NOT_PRESENT)
    KESTROVE_VK_RESULT(VK_ERROR_EXTENSION_NOT_PRESENT)
    KESTROVE_VK_RESULT(VK_ERROR_FEATURE_NOT_PRESENT)
    KESTROVE_VK_RESULT(VK_ERROR_INCOMPATIBLE_DRIVER)
    KESTROVE_VK_RESULT(VK_ERROR_TOO_MANY_OBJECTS)
    KESTROVE_VK_RESULT(VK_ERROR_FORMAT_NOT_SUPPORTED)
    KESTROVE_VK_RESULT(VK_ERROR_FRAGMENTED_POOL)
    KESTROVE_VK_RESULT(VK_ERROR_UNKNOWN)
    KESTROVE_VK_RESULT(VK_ERROR_OUT_OF_POOL_MEMORY)
    KESTROVE_VK_RESULT(VK_ERROR_INVALID_EXTERNAL_HANDLE)
    KESTROVE_VK_RESULT(VK_ERROR_FRAGMENTATION)
    KESTROVE_VK_RESULT(VK_ERROR_SURFACE_LOST_KHR)
    KESTROVE_VK_RESULT(VK_ERROR_NATIVE_WINDOW_IN_USE_KHR)
    KESTROVE_VK_RESULT(VK_SUBOPTIMAL_KHR)
    KESTROVE_VK_RESULT(VK_ERROR_OUT_OF_DATE_KHR)
    KESTROVE_VK_RESULT(VK_ERROR_VALIDATION_FAILED_EXT)
#undef KESTROVE_VK_RESULT
    default:
      // Keeps the number of an unlisted code, so -5000 gives "VkResult(-5000)".
      return fmt::format("VkResult({})", static_cast<int>(result));
  }
}

}  // namespace kestrove::vk
