// The renderer's decisions over synthetic capability tables, including what the software driver
// never shows (two queue families, missing formats, memory types in an awkward order).

#include "client/renderer/choices.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kestrove::renderer {
namespace {

// One device as the driver would describe it, with optional failures of its queries.
struct FakeDevice {
  bool swapchain = true;
  // Families and present are parallel: entry i of present answers the support query for family i.
  // A test that widens one should widen the other, because surface_support reads present with a
  // checked at() that throws when the entry is absent.
  std::vector<VkQueueFlags> families{VK_QUEUE_GRAPHICS_BIT};
  std::vector<VkBool32> present{VK_TRUE};
  // How many entries the surface queries return. Zero models a surface that offers nothing while
  // the query itself still succeeds, which is a reason to skip the device rather than an error.
  std::size_t formats = 1;
  std::size_t modes = 1;
  VkResult extensions_result = VK_SUCCESS;
  // The default of -1 matches no index in a family table, so support queries succeed unless a test
  // names a family here.
  int failing_present_family = -1;  // this family's support query fails
  VkResult formats_result = VK_SUCCESS;
};

// Encodes a device's index as a pointer value, so index 0 becomes 0x1000 and index 1 becomes
// 0x1010. The offset keeps device 0 distinct from a null handle. These values point at nothing and
// must not reach a real Vulkan call; index() below undoes the encoding.
VkPhysicalDevice handle(std::size_t i) { return reinterpret_cast<VkPhysicalDevice>(0x1000 + i * 0x10); }

// Answers the device search from a table of FakeDevice entries instead of a driver. Each query
// turns the handle back into a table index and fills the output from that entry. The object owns
// its copy of the table, and present_asked grows over its whole life, so a test that counts
// queries needs a fresh instance.
class FakeQueries final : public DeviceQueries {
 public:
  explicit FakeQueries(std::vector<FakeDevice> devices) : devices_(std::move(devices)) {}
  VkResult enumerate_result = VK_SUCCESS;
  // Which (device, family) pairs the search asked about presentation.
  std::vector<std::pair<std::size_t, std::uint32_t>> present_asked;

  VkResult physical_devices(std::vector<VkPhysicalDevice>& out) override {
    out.clear();
    for (std::size_t i = 0; i < devices_.size(); ++i) out.push_back(handle(i));
    // The list is filled even when the result is a failure. In the "enumeration" case a good
    // device arrives together with VK_ERROR_INITIALIZATION_FAILED, so a search that ignored the
    // result would choose it and fail the test.
    return enumerate_result;
  }
  VkResult device_extensions(VkPhysicalDevice d, std::vector<VkExtensionProperties>& out) override {
    const FakeDevice& f = at(d);
    out.clear();
    VkExtensionProperties other{};
    // Every device reports this extension, whose name begins with the full text of
    // VK_KHR_swapchain. A search that compared only the prefix would accept devices whose
    // swapchain flag is false.
    std::snprintf(other.extensionName, sizeof other.extensionName, "%s", "VK_KHR_swapchain_mutable_format");
    out.push_back(other);
    if (f.swapchain) {
      VkExtensionProperties e{};
      std::snprintf(e.extensionName, sizeof e.extensionName, "%s", VK_KHR_SWAPCHAIN_EXTENSION_NAME);
      out.push_back(e);
    }
    return f.extensions_result;
  }
  void queue_families(VkPhysicalDevice d, std::vector<VkQueueFamilyProperties>& out) override {
    out.clear();
    for (VkQueueFlags flags : at(d).families) {
      VkQueueFamilyProperties p{};
      p.queueFlags = flags;
      p.queueCount = 1;
      out.push_back(p);
    }
  }
  VkResult surface_support(VkPhysicalDevice d, std::uint32_t family, VkBool32& out) override {
    // Recorded before the failure check, so a query that fails is counted as well.
    present_asked.emplace_back(index(d), family);
    const FakeDevice& f = at(d);
    // Returns without writing to out, so the caller has only the result code to go by.
    if (static_cast<int>(family) == f.failing_present_family) return VK_ERROR_SURFACE_LOST_KHR;
    out = f.present.at(family);
    return VK_SUCCESS;
  }
  VkResult surface_formats(VkPhysicalDevice d, std::vector<VkSurfaceFormatKHR>& out) override {
    // Repeats one format and colour space pair; the device search is tested on whether the list is
    // empty, not on its contents. The list is filled whatever formats_result says.
    out.assign(at(d).formats, VkSurfaceFormatKHR{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR});
    return at(d).formats_result;
  }
  VkResult present_modes(VkPhysicalDevice d, std::vector<VkPresentModeKHR>& out) override {
    out.assign(at(d).modes, VK_PRESENT_MODE_FIFO_KHR);
    return VK_SUCCESS;
  }

 private:
  // Inverse of handle(): 0x1010 gives (0x1010 - 0x1000) / 0x10 = 1. A null handle wraps to a huge
  // unsigned index, which at() then rejects by throwing.
  std::size_t index(VkPhysicalDevice d) const { return (reinterpret_cast<std::uintptr_t>(d) - 0x1000) / 0x10; }
  const FakeDevice& at(VkPhysicalDevice d) const { return devices_.at(index(d)); }
  std::vector<FakeDevice> devices_;
};

// One row of the table below. The expected device is an index into this row's own list, and
// families holds the graphics family first and the presentation family second.
struct DeviceCase {
  const char* name;
  std::vector<FakeDevice> devices;
  std::size_t device;  // index of the expected choice
  QueueFamilies families;
};

// Each faulty device differs from a default FakeDevice, which qualifies, in a single respect.
// Where one is followed by a good device, the expected index 1 therefore shows that this one
// defect caused the skip.
TEST(DeviceChoice, ChoosesFirstQualifyingDeviceAndItsFamilies) {
  FakeDevice no_swapchain;
  no_swapchain.swapchain = false;
  FakeDevice split;  // graphics family 0 cannot present, family 1 can
  split.families = {VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_TRANSFER_BIT};
  split.present = {VK_FALSE, VK_TRUE};
  FakeDevice independent;  // a family that does both is not preferred over a lower graphics-only one
  // Family 1 could serve both roles, yet {0, 1} is expected: graphics takes the lowest family with
  // the graphics bit, and presentation separately takes the lowest family that can present.
  independent.families = {VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT};
  independent.present = {VK_FALSE, VK_TRUE};
  FakeDevice no_modes;
  no_modes.modes = 0;
  FakeDevice no_formats;
  no_formats.formats = 0;
  // Its only family keeps the default ability to present, so the missing graphics bit is what
  // rules it out.
  FakeDevice no_graphics;
  no_graphics.families = {VK_QUEUE_COMPUTE_BIT};
  const std::vector<DeviceCase> cases = {
      {"second has the swapchain", {no_swapchain, FakeDevice{}}, 1, {0, 0}},
      {"one family does both", {FakeDevice{}}, 0, {0, 0}},
      {"graphics and present apart", {split}, 0, {0, 1}},
      {"chosen independently", {independent}, 0, {0, 1}},
      {"no present modes is skipped", {no_modes, FakeDevice{}}, 1, {0, 0}},
      {"no formats is skipped", {no_formats, FakeDevice{}}, 1, {0, 0}},
      {"no graphics family is skipped", {no_graphics, FakeDevice{}}, 1, {0, 0}},
      {"no ranking: the first of two good ones", {FakeDevice{}, FakeDevice{}}, 0, {0, 0}},
  };
  for (const DeviceCase& c : cases) {
    FakeQueries q(c.devices);
    auto chosen = choose_physical_device(q);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value. The assertion also ends the test before the result is
    // dereferenced below.
    ASSERT_TRUE(chosen) << c.name << ": " << chosen.error().chain();
    EXPECT_EQ(chosen->device, handle(c.device)) << c.name;
    EXPECT_EQ(chosen->families, c.families) << c.name;
  }
}

// Vulkan requires each queue family to appear once among a device's queue create records, so a
// shared family collapses to one entry. The order is graphics then presentation, not numeric: {2,
// 1} stays {2, 1}.
TEST(DeviceChoice, QueueCreateRecordsFollowDistinctFamilies) {
  EXPECT_EQ(queue_families_to_create({0, 0}), (std::vector<std::uint32_t>{0}));
  EXPECT_EQ(queue_families_to_create({0, 1}), (std::vector<std::uint32_t>{0, 1}));
  EXPECT_EQ(queue_families_to_create({2, 1}), (std::vector<std::uint32_t>{2, 1}));
}

// Family 0 already satisfies both roles, yet three queries are expected. Stopping early would hide
// a failure on a later family, which the "presentation support" case in the next test depends on.
TEST(DeviceChoice, AsksEveryFamilyEvenOnceSettled) {
  FakeDevice d;
  d.families = {VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_TRANSFER_BIT};
  d.present = {VK_TRUE, VK_TRUE, VK_TRUE};
  FakeQueries q({d});
  ASSERT_TRUE(choose_physical_device(q));
  EXPECT_EQ(q.present_asked.size(), 3u);
}

// A failed query must stop the search with an error, even when a good device follows in the list.
// The expected phrases run from the attempted operation to the Vulkan result name; where every
// query succeeded and nothing qualified, there is a single phrase.
TEST(DeviceChoice, QueryFailuresEndTheSearch) {
  struct FailureCase {
    const char* name;
    std::vector<FakeDevice> devices;
    VkResult enumerate;
    std::vector<std::string> phrases;
  };
  FakeDevice present_fails;  // on the second device's family 1, after a device that would be skipped
  present_fails.families = {VK_QUEUE_GRAPHICS_BIT, VK_QUEUE_GRAPHICS_BIT};
  present_fails.present = {VK_TRUE, VK_TRUE};
  // Family 0 can already do graphics and presentation, so this failure shows up only if the search
  // goes on to ask about family 1.
  present_fails.failing_present_family = 1;
  FakeDevice skipped;
  skipped.swapchain = false;
  FakeDevice extensions_fail;
  extensions_fail.extensions_result = VK_ERROR_OUT_OF_HOST_MEMORY;
  FakeDevice formats_fail;
  formats_fail.formats_result = VK_ERROR_SURFACE_LOST_KHR;
  FakeDevice none;
  none.swapchain = false;
  const std::vector<FailureCase> cases = {
      {"enumeration", {FakeDevice{}}, VK_ERROR_INITIALIZATION_FAILED,
       {"enumerate Vulkan physical devices", "VK_ERROR_INITIALIZATION_FAILED"}},
      {"extensions fail rather than skip", {extensions_fail, FakeDevice{}}, VK_SUCCESS,
       {"enumerate Vulkan device extensions", "VK_ERROR_OUT_OF_HOST_MEMORY"}},
      {"presentation support", {skipped, present_fails, FakeDevice{}}, VK_SUCCESS,
       {"query Vulkan surface presentation support", "VK_ERROR_SURFACE_LOST_KHR"}},
      {"formats", {formats_fail}, VK_SUCCESS, {"query Vulkan surface formats", "VK_ERROR_SURFACE_LOST_KHR"}},
      {"nothing qualifies", {none, none}, VK_SUCCESS, {"no suitable Vulkan physical device was found"}},
      {"no devices", {}, VK_SUCCESS, {"no suitable Vulkan physical device was found"}},
  };
  for (const FailureCase& c : cases) {
    FakeQueries q(c.devices);
    q.enumerate_result = c.enumerate;
    auto chosen = choose_physical_device(q);
    ASSERT_FALSE(chosen) << c.name;
    EXPECT_EQ(chosen.error().phrases(), c.phrases) << c.name;
  }
}

TEST(SwapchainChoice, SurfaceFormat) {
  using F = VkSurfaceFormatKHR;
  const F srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const F unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
  const F srgb_other_space{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};
  // An undefined format in the first entry leaves the format open to the chooser. The expected
  // result fills in B8G8R8A8_SRGB but keeps this entry's own colour space, not that of the sRGB
  // pair.
  const F undefined{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT};
  struct Case {
    std::vector<F> offered;
    F expected;
  };
  const std::vector<Case> cases = {
      {{unorm, srgb}, srgb},                 // the sRGB pair wins wherever it is listed
      {{unorm}, unorm},                      // else the first entry
      {{srgb_other_space, unorm}, srgb_other_space},
      {{undefined, srgb_other_space}, {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}},
  };
  for (const Case& c : cases) {
    auto chosen = choose_surface_format(c.offered);
    ASSERT_TRUE(chosen);
    // Compared field by field because VkSurfaceFormatKHR is a plain C struct without an equality
    // operator.
    EXPECT_EQ(chosen->format, c.expected.format);
    EXPECT_EQ(chosen->colorSpace, c.expected.colorSpace);
  }
  EXPECT_EQ(choose_surface_format({}).error().chain(), "Vulkan surface has no supported formats");
}

// Mailbox is preferred over FIFO, and list order does not matter: mailbox wins from second place,
// and FIFO wins although immediate is listed before it.
TEST(SwapchainChoice, PresentMode) {
  using M = std::vector<VkPresentModeKHR>;
  EXPECT_EQ(*choose_present_mode(M{VK_PRESENT_MODE_FIFO_KHR}), VK_PRESENT_MODE_FIFO_KHR);
  EXPECT_EQ(*choose_present_mode(M{VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR}),
            VK_PRESENT_MODE_MAILBOX_KHR);
  EXPECT_EQ(*choose_present_mode(M{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR}),
            VK_PRESENT_MODE_FIFO_KHR);
  // Immediate and FIFO-relaxed are never chosen.
  auto none = choose_present_mode(M{VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_RELAXED_KHR});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "Vulkan surface has no supported presentation modes");
}

TEST(SwapchainChoice, ExtentAndImageCount) {
  VkSurfaceCapabilitiesKHR caps{};
  caps.minImageExtent = {64, 48};
  caps.maxImageExtent = {1920, 1080};
  // In Vulkan this all-ones extent means the surface takes its size from the swapchain. The
  // requested size is then clamped on each axis separately, so 10 by 5000 becomes 64 by 1080.
  caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
  EXPECT_EQ(choose_extent(caps, 800, 600).width, 800u);
  EXPECT_EQ(choose_extent(caps, 10, 5000).width, 64u);
  EXPECT_EQ(choose_extent(caps, 10, 5000).height, 1080u);
  // Any other current extent is used unchanged, even when it differs from the window.
  caps.currentExtent = {320, 240};
  EXPECT_EQ(choose_extent(caps, 800, 600).width, 320u);
  EXPECT_EQ(choose_extent(caps, 800, 600).height, 240u);

  struct Count {
    std::uint32_t min, max, expected;
  };
  // The count is one more than the minimum, capped by the maximum, where a maximum of 0 means no
  // limit. So {2, 0} gives 3 and {3, 8} gives 4, while {3, 3} is held at 3.
  for (const Count& c : {Count{2, 0, 3}, Count{3, 3, 3}, Count{3, 8, 4}, Count{1, 1, 1}}) {
    caps.minImageCount = c.min;
    caps.maxImageCount = c.max;
    EXPECT_EQ(choose_image_count(caps), c.expected) << c.min << " " << c.max;
  }
}

// Preference does not follow the order of the bits in the mask: opaque beats inherit,
// post-multiplied also beats inherit, and inherit is taken when it is the only bit. An empty mask
// is an error.
TEST(SwapchainChoice, CompositeAlpha) {
  EXPECT_EQ(*choose_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR),
            VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
  EXPECT_EQ(*choose_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR),
            VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR);
  EXPECT_EQ(*choose_composite_alpha(VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR), VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);
  EXPECT_EQ(choose_composite_alpha(0).error().chain(), "choose Vulkan surface composite alpha");
}

// Features of a made-up device: every format listed has the given features, others none.
FormatFeatures features(std::map<VkFormat, VkFormatFeatureFlags> table) {
  // The table is moved into the closure, so the returned function owns its data and stays valid
  // after this call's parameter is gone.
  return [table = std::move(table)](VkFormat f) {
    auto it = table.find(f);
    return it == table.end() ? VkFormatFeatureFlags{0} : it->second;
  };
}

TEST(FormatChoice, DepthFallsBackToSampleableFormats) {
  constexpr VkFormatFeatureFlags kDepth = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
  constexpr VkFormatFeatureFlags kSampled = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
  EXPECT_EQ(*choose_depth_format(features({{VK_FORMAT_D32_SFLOAT, kDepth | kSampled}})), VK_FORMAT_D32_SFLOAT);
  // D32 can be a depth attachment but cannot be sampled, so it is passed over. D24S8 and D16 both
  // qualify, and D24S8 wins as the earlier preference.
  EXPECT_EQ(*choose_depth_format(features({{VK_FORMAT_D32_SFLOAT, kDepth},
                                           {VK_FORMAT_D24_UNORM_S8_UINT, kDepth | kSampled},
                                           {VK_FORMAT_D16_UNORM, kDepth | kSampled}})),
            VK_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_EQ(*choose_depth_format(features({{VK_FORMAT_D16_UNORM, kDepth | kSampled}})), VK_FORMAT_D16_UNORM);
  // Depth support without sampling is not accepted as a last resort; the result is an error.
  EXPECT_EQ(choose_depth_format(features({{VK_FORMAT_D32_SFLOAT, kDepth}})).error().chain(),
            "no supported sampled Vulkan depth attachment format was found");
}

TEST(FormatChoice, SceneColourFallsBackToTheSwapchainFormat) {
  constexpr VkFormatFeatureFlags kAll =
      VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
      VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  // Lacks only linear filtering, so a format rejected with these flags shows that filtering is
  // required as well as sampling, attachment use and blending.
  constexpr VkFormatFeatureFlags kNoFilter = kAll & ~VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
  // Differs from the other formats listed in this test, so getting it back can only mean that the
  // fallback argument was used.
  const VkFormat swapchain = VK_FORMAT_A2B10G10R10_UNORM_PACK32;
  EXPECT_EQ(*choose_scene_color_format(features({{VK_FORMAT_R16G16B16A16_SFLOAT, kAll}}), swapchain),
            VK_FORMAT_R16G16B16A16_SFLOAT);
  EXPECT_EQ(*choose_scene_color_format(
                features({{VK_FORMAT_R16G16B16A16_SFLOAT, kNoFilter}, {VK_FORMAT_R8G8B8A8_UNORM, kAll}}), swapchain),
            VK_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(*choose_scene_color_format(features({{VK_FORMAT_B8G8R8A8_UNORM, kAll}}), swapchain),
            VK_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(*choose_scene_color_format(features({{swapchain, kAll}}), swapchain), swapchain);
  EXPECT_EQ(choose_scene_color_format(features({{swapchain, kNoFilter}}), swapchain).error().chain(),
            "no supported sampled color attachment format was found");
}

// The mask needs only sampling and colour attachment support, without blending or linear
// filtering. R8 is tried first, then the format passed as the second argument, which must pass the
// same check: with an empty table both fail.
TEST(FormatChoice, SelectionMask) {
  constexpr VkFormatFeatureFlags kBoth = VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT;
  EXPECT_EQ(*choose_mask_format(features({{VK_FORMAT_R8_UNORM, kBoth}}), VK_FORMAT_R16G16B16A16_SFLOAT),
            VK_FORMAT_R8_UNORM);
  EXPECT_EQ(*choose_mask_format(features({{VK_FORMAT_R8_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT},
                                          {VK_FORMAT_R16G16B16A16_SFLOAT, kBoth}}),
                                VK_FORMAT_R16G16B16A16_SFLOAT),
            VK_FORMAT_R16G16B16A16_SFLOAT);
  EXPECT_EQ(choose_mask_format(features({}), VK_FORMAT_R16G16B16A16_SFLOAT).error().chain(),
            "no supported sampled selection-mask color format was found");
}

TEST(MemoryChoice, LowestAllowedTypeWithEveryRequiredBit) {
  VkPhysicalDeviceMemoryProperties p{};
  // Only the first three entries are valid. The rest of the array stays zeroed, and a request for
  // no property bits would match such an entry if the search ran past this count.
  p.memoryTypeCount = 3;
  // Host-visible memory listed before device-local memory.
  p.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  p.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  p.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                   VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  constexpr VkMemoryPropertyFlags kLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
  constexpr VkMemoryPropertyFlags kHost = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
  // Bit i of the mask permits memory type i. Types 1 and 2 are both device-local and permitted, so
  // the lower index wins.
  EXPECT_EQ(choose_memory_type(p, 0b111, kLocal), 1u);
  EXPECT_EQ(choose_memory_type(p, 0b111, kHost), 0u);
  EXPECT_EQ(choose_memory_type(p, 0b110, kHost), 2u);  // type 0 not allowed by the resource
  // Only type 0 is permitted and it is not device-local, so there is no answer; the search does
  // not fall back to a type outside the mask.
  EXPECT_EQ(choose_memory_type(p, 0b001, kLocal), std::nullopt);
  // Bits beyond the type count are ignored.
  EXPECT_EQ(choose_memory_type(p, 0b1000, 0), std::nullopt);
}

}  // namespace
}  // namespace kestrove::renderer
