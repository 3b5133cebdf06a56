/*
 * Brings Vulkan up from the loader to the device queues and takes it down again.
 * VulkanContext::create fills one context step by step, and each step uses handles and function
 * tables stored by earlier ones, so the order is fixed. When a step fails, its error is returned
 * and the destructor releases what the half-built context already holds. The device search runs in
 * the middle, with DriverQueries reading the instance and surface from that same context. If a
 * validation sink was given, messages reach it through on_validation_message, from instance
 * creation to instance destruction.
 */
#include "client/renderer/context.hpp"

#include <string>
#include <vector>

#include "client/renderer/enumerate.hpp"

namespace kestrove::renderer {

namespace {

// The device search's questions, asked of the real driver.
class DriverQueries final : public DeviceQueries {
 public:
  // Borrows the context, which must outlive this object and already have its instance, its surface
  // and both function tables when a query is made.
  explicit DriverQueries(const VulkanContext& c) : c_(c) {}

  VkResult physical_devices(std::vector<VkPhysicalDevice>& out) override {
    return enumerate(out, [&](std::uint32_t* n, VkPhysicalDevice* p) {
      return c_.vki.EnumeratePhysicalDevices(c_.instance, n, p);
    });
  }
  VkResult device_extensions(VkPhysicalDevice d, std::vector<VkExtensionProperties>& out) override {
    return enumerate(out, [&](std::uint32_t* n, VkExtensionProperties* p) {
      return c_.vki.EnumerateDeviceExtensionProperties(d, nullptr, n, p);
    });
  }
  // Asks for the count, then for the data. This Vulkan call returns no result code, so the last
  // resize trims the list to the number the driver actually wrote.
  void queue_families(VkPhysicalDevice d, std::vector<VkQueueFamilyProperties>& out) override {
    std::uint32_t count = 0;
    c_.vki.GetPhysicalDeviceQueueFamilyProperties(d, &count, nullptr);
    out.resize(count);
    c_.vki.GetPhysicalDeviceQueueFamilyProperties(d, &count, out.data());
    out.resize(count);
  }
  VkResult surface_support(VkPhysicalDevice d, std::uint32_t family, VkBool32& out) override {
    return c_.surface_fn.GetPhysicalDeviceSurfaceSupportKHR(d, family, c_.surface, &out);
  }
  VkResult surface_formats(VkPhysicalDevice d, std::vector<VkSurfaceFormatKHR>& out) override {
    return enumerate(out, [&](std::uint32_t* n, VkSurfaceFormatKHR* p) {
      return c_.surface_fn.GetPhysicalDeviceSurfaceFormatsKHR(d, c_.surface, n, p);
    });
  }
  VkResult present_modes(VkPhysicalDevice d, std::vector<VkPresentModeKHR>& out) override {
    return enumerate(out, [&](std::uint32_t* n, VkPresentModeKHR* p) {
      return c_.surface_fn.GetPhysicalDeviceSurfacePresentModesKHR(d, c_.surface, n, p);
    });
  }

 private:
  const VulkanContext& c_;
};

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                     VkDebugUtilsMessageTypeFlagsEXT,
                                                     const VkDebugUtilsMessengerCallbackDataEXT* data, void* user) {
  // The user pointer is the address that messenger_info was given, so the sink must stay at that
  // address as long as messages can arrive.
  const auto& sink = *static_cast<const ValidationSink*>(user);
  ValidationMessage m;
  m.is_error = (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0;
  m.id_number = data->messageIdNumber;
  // Vulkan allows the id name to be null; the field then keeps its default value, as assigning a
  // null pointer to a string would be undefined.
  if (data->pMessageIdName != nullptr) m.id_name = data->pMessageIdName;
  if (data->pMessage != nullptr) m.text = data->pMessage;
  sink(m);
  // VK_FALSE lets the Vulkan call that raised the message carry on; VK_TRUE would ask the layer to
  // abort it.
  return VK_FALSE;
}

VkDebugUtilsMessengerCreateInfoEXT messenger_info(const ValidationSink* sink) {
  VkDebugUtilsMessengerCreateInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
  info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
  // General messages are the loader's own notes (such as the layers it added from the environment).
  info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
  info.pfnUserCallback = on_validation_message;
  // pUserData takes a non-const pointer, hence the cast; the callback reads the sink as const
  // again.
  info.pUserData = const_cast<ValidationSink*>(sink);
  return info;
}

}  // namespace

// Needs the physical device, so it can be called only once step 5 of create has stored one.
VkFormatFeatureFlags VulkanContext::optimal_features(VkFormat format) const {
  VkFormatProperties p{};
  vki.GetPhysicalDeviceFormatProperties(physical_device, format, &p);
  return p.optimalTilingFeatures;
}

Result<std::unique_ptr<VulkanContext>> VulkanContext::create(window::Window& window, ContextOptions options) {
  std::unique_ptr<VulkanContext> c(new VulkanContext());
  // The sink moves into the context before its address is taken below. The context lives on the
  // heap, so that address stays valid when the owning pointer is returned.
  c->validation_ = std::move(options.validation);
  // An empty sink turns off all three debug parts: the extension, the chained messenger info and
  // the messenger itself.
  const bool debug = static_cast<bool>(c->validation_);

  // 1. The loader.
  c->library = KS_TRY(window.load_vulkan());
  auto gipa = reinterpret_cast<PFN_vkGetInstanceProcAddr>(c->library->get_instance_proc_addr());
  c->global = KS_TRY_CTX("load the Vulkan loader", vk::load_global(gipa));

  // 2. The native window.
  KS_CHECK(window.check_native_handle());

  // 3. The instance: Vulkan 1.0, no layers of our own, the surface extensions of the platform.
  std::vector<std::string> extension_names =
      KS_TRY_CTX("create the Vulkan instance", window.vulkan_instance_extensions());
  if (debug) extension_names.emplace_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
  // These pointers refer to the strings in extension_names, so they are collected after its last
  // change: growing the vector could move the strings. Both vectors must live until CreateInstance
  // returns.
  std::vector<const char*> extensions;
  for (const std::string& n : extension_names) extensions.push_back(n.c_str());
  VkApplicationInfo app{};
  app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
  app.pApplicationName = kApplicationName;
  app.applicationVersion = kApplicationVersion;
  app.pEngineName = kEngineName;
  app.engineVersion = kApplicationVersion;
  app.apiVersion = VK_API_VERSION_1_0;
  VkDebugUtilsMessengerCreateInfoEXT messenger = messenger_info(&c->validation_);
  VkInstanceCreateInfo ici{};
  ici.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
  // Chained so that messages of instance creation and destruction reach the sink as well.
  ici.pNext = debug ? &messenger : nullptr;
  ici.pApplicationInfo = &app;
  ici.enabledExtensionCount = static_cast<std::uint32_t>(extensions.size());
  ici.ppEnabledExtensionNames = extensions.data();
  KS_CHECK(vk::check(c->global.CreateInstance(&ici, nullptr, &c->instance), "create the Vulkan instance"));
  c->vki = KS_TRY_CTX("create the Vulkan instance", vk::load_instance(c->global, c->instance, debug));
  c->surface_fn = KS_TRY_CTX("create the Vulkan instance", vk::load_surface(c->global, c->instance));
  if (debug) {
    // The chained info covers only the creation and destruction of the instance; this messenger
    // reports what happens in between.
    KS_CHECK(vk::check(c->vki.CreateDebugUtilsMessengerEXT(c->instance, &messenger, nullptr, &c->messenger_),
                       "create the Vulkan instance"));
  }

  // 4. The surface.
  const std::uint64_t surface = KS_TRY_CTX("create the Vulkan window surface", window.create_vulkan_surface(c->instance));
  // The window hands the surface over as a 64-bit integer, which goes through a pointer-sized
  // integer to become a handle.
  c->surface = reinterpret_cast<VkSurfaceKHR>(static_cast<std::uintptr_t>(surface));

  // 5. The physical device.
  DriverQueries queries(*c);
  const DeviceChoice choice =
      KS_TRY_CTX("find a Vulkan device that can present to the window", choose_physical_device(queries));
  c->physical_device = choice.device;
  c->graphics_family = choice.families.graphics;
  c->present_family = choice.families.present;
  c->vki.GetPhysicalDeviceMemoryProperties(c->physical_device, &c->memory_properties);

  // 6. The logical device: one queue per distinct family, graphics first; only VK_KHR_swapchain.
  const float priority = 1.0f;
  // Two entries are enough because queue_families_to_create returns one family or two. The entries
  // point at priority, which must therefore live until CreateDevice returns.
  VkDeviceQueueCreateInfo queues[2]{};
  std::uint32_t queue_count = 0;
  for (std::uint32_t family : queue_families_to_create(choice.families)) {
    VkDeviceQueueCreateInfo& q = queues[queue_count++];
    q.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    q.queueFamilyIndex = family;
    q.queueCount = 1;
    q.pQueuePriorities = &priority;
  }
  // Support for this extension needs no further check, since choose_physical_device passes over
  // devices without it.
  const char* device_extensions[] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
  VkDeviceCreateInfo dci{};
  dci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
  dci.queueCreateInfoCount = queue_count;
  dci.pQueueCreateInfos = queues;
  dci.enabledExtensionCount = 1;
  dci.ppEnabledExtensionNames = device_extensions;
  dci.pEnabledFeatures = nullptr;
  KS_CHECK(vk::check(c->vki.CreateDevice(c->physical_device, &dci, nullptr, &c->device),
                     "create the Vulkan logical device"));

  // 7. Device functions and queues.
  KS_CHECK_CTX("create the Vulkan logical device", vk::load_device(c->vki, c->device, c->vk));
  // Queue 0 is the only one created in each family. When both families are the same, the two
  // handles name the same queue.
  c->vk.GetDeviceQueue(c->device, c->graphics_family, 0, &c->graphics_queue);
  c->vk.GetDeviceQueue(c->device, c->present_family, 0, &c->present_queue);
  return c;
}

// Children go before the instance, and the messenger goes after the device and surface so that
// their destruction is still reported. The null checks let this run on a context that create
// abandoned halfway. The members, among them the sink and the loader library, are destroyed after
// this body, so DestroyInstance can still use both.
VulkanContext::~VulkanContext() {
  if (device != VK_NULL_HANDLE && vk.DestroyDevice != nullptr) vk.DestroyDevice(device, nullptr);
  device = VK_NULL_HANDLE;
  if (surface != VK_NULL_HANDLE) surface_fn.DestroySurfaceKHR(instance, surface, nullptr);
  surface = VK_NULL_HANDLE;
  if (messenger_ != VK_NULL_HANDLE) vki.DestroyDebugUtilsMessengerEXT(instance, messenger_, nullptr);
  messenger_ = VK_NULL_HANDLE;
  if (instance != VK_NULL_HANDLE) {
    // The instance table may be missing when loading it was what failed.
    auto destroy = vki.DestroyInstance != nullptr ? vki.DestroyInstance
                                                  : reinterpret_cast<PFN_vkDestroyInstance>(
                                                        global.GetInstanceProcAddr(instance, "vkDestroyInstance"));
    if (destroy != nullptr) destroy(instance, nullptr);
  }
  instance = VK_NULL_HANDLE;
}

}  // namespace kestrove::renderer
