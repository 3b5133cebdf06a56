#pragma once
// A real window and renderer for GPU tests: Mesa's software driver under Xvfb with the Khronos
// validation layer (scripts/with-services sets both up). Every validation warning or error fails
// the test, and so does a run without the layer. Tests skip when there is no display or no Vulkan
// device, except in CI (CI=true, or KESTROVE_CI=1 as scripts/check sets), where that fails them.

#include <gtest/gtest.h>
#include <stb_image_write.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <deque>
#include <vector>

#include "client/renderer/renderer_state.hpp"
#include "client/renderer/vulkan_renderer.hpp"
#include "platform/window/window.hpp"
#include "support/wait_until.hpp"

namespace kestrove::test {

class ManualClock final : public renderer::MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return t; }
  std::chrono::nanoseconds t{std::chrono::seconds(100)};
};

// Writes a captured frame as an RGB PNG below the build's test-artifacts folder, for a person to
// look at; returns the file's path.
inline std::string write_screenshot(const renderer::CapturedFrame& frame, const std::string& name) {
  std::vector<std::uint8_t> rgb(std::size_t{frame.width} * frame.height * 3);
  for (std::size_t i = 0; i < std::size_t{frame.width} * frame.height; ++i) {
    const std::uint8_t* p = &frame.pixels[i * 4];
    rgb[i * 3 + 0] = frame.bgra ? p[2] : p[0];
    rgb[i * 3 + 1] = p[1];
    rgb[i * 3 + 2] = frame.bgra ? p[0] : p[2];
  }
  const std::filesystem::path dir = KESTROVE_TEST_ARTIFACT_DIR;
  std::filesystem::create_directories(dir);
  const std::string file = (dir / (name + ".png")).string();
  EXPECT_NE(stbi_write_png(file.c_str(), static_cast<int>(frame.width), static_cast<int>(frame.height), 3, rgb.data(),
                           static_cast<int>(frame.width) * 3),
            0)
      << file;
  return file;
}

// True when CI runs the tests: a GPU test that cannot run there fails instead of skipping.
inline bool ci_run() {
  const char* ci = ::getenv("CI");
  const char* ours = ::getenv("KESTROVE_CI");
  return (ci != nullptr && std::strcmp(ci, "true") == 0) || (ours != nullptr && std::strcmp(ours, "1") == 0);
}

// Skips the test, or fails it when CI runs.
#define KESTROVE_GPU_UNAVAILABLE(why)                                                          \
  do {                                                                                         \
    if (::kestrove::test::ci_run()) FAIL() << why << " (CI runs every GPU test)";              \
    GTEST_SKIP() << why;                                                                       \
  } while (0)

class GpuTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kWidth = 320;
  static constexpr std::uint32_t kHeight = 240;

  void SetUp() override {
    const char* display = ::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      KESTROVE_GPU_UNAVAILABLE("no DISPLAY: run the GPU tests under scripts/with-services");
    }
    // SDL's own choice falls back to its offscreen driver, which has no Vulkan, whenever X does
    // not answer at once; the tests want the X server or a clear failure.
    ::setenv("SDL_VIDEODRIVER", "x11", 0);
    auto w = window::Window::open({"Kestrove GPU test", kWidth, kHeight, true});
    ASSERT_TRUE(w) << w.error().chain();
    window_ = std::move(*w);
    auto r = renderer::VulkanRenderer::create(*window_, options());
    if (!r) {
      const std::string chain = r.error().chain();
      if (chain.find("load the Vulkan loader") != std::string::npos ||
          chain.find("no suitable Vulkan physical device was found") != std::string::npos) {
        KESTROVE_GPU_UNAVAILABLE("no Vulkan device: " << chain);
      }
      FAIL() << chain;
    }
    renderer_ = std::move(*r);
    expect_validation_layer();
  }

  // Without the validation layer the "no validation message" check of every test could never
  // fail, so the layer must show it is there: a buffer without a usage is invalid, and the layer
  // says so. Its message is then dropped.
  void expect_validation_layer() {
    const renderer::VulkanContext& c = context();
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = 16;
    bi.usage = 0;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer probe = VK_NULL_HANDLE;
    (void)c.vk.CreateBuffer(c.device, &bi, nullptr, &probe);
    if (probe != VK_NULL_HANDLE) c.vk.DestroyBuffer(c.device, probe, nullptr);
    const auto is_probe = [](const renderer::ValidationMessage& m) {
      return m.id_name.find("VkBufferCreateInfo") != std::string::npos;
    };
    const bool layer = std::any_of(messages_.begin(), messages_.end(), is_probe);
    std::erase_if(messages_, is_probe);
    ASSERT_TRUE(layer) << "the Vulkan validation layer is not loaded: run the GPU tests under scripts/with-services "
                          "(VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation, package vulkan-validationlayers)";
  }

  void TearDown() override {
    if (renderer_) {
      const renderer::VulkanContext& c = context();
      c.vk.DeviceWaitIdle(c.device);
      for (ColorTarget& t : color_targets_) {
        c.vk.DestroyFramebuffer(c.device, t.framebuffer, nullptr);
        c.vk.DestroyRenderPass(c.device, t.pass, nullptr);
        c.vk.DestroyImageView(c.device, t.view, nullptr);
        c.vk.DestroyImage(c.device, t.image.image, nullptr);
        c.vk.FreeMemory(c.device, t.image.memory, nullptr);
      }
    }
    color_targets_.clear();
    renderer_.reset();
    window_.reset();
    std::string all;
    for (std::size_t i = 0; i < messages_.size() && i < 5; ++i) all += messages_[i].text + "\n";
    EXPECT_TRUE(messages_.empty()) << messages_.size() << " validation messages:\n" << all;
  }

  renderer::RendererOptions options() {
    renderer::RendererOptions o;
    // Nothing is filtered: our shaders raise no warning (not even the known `invariant
    // gl_Position` one of some glslang and layer pairs).
    o.validation = [this](const renderer::ValidationMessage& m) { messages_.push_back(m); };
    o.clock = &clock_;
    o.readback = true;
    customize(o);
    return o;
  }
  // Fixtures that need other renderer options change them here.
  virtual void customize(renderer::RendererOptions&) {}

  renderer::RendererState& state() { return renderer_->state(); }
  const renderer::VulkanContext& context() { return *state().context; }

  // Waits for the window to report the given inner size, as the event loop would.
  ::testing::AssertionResult wait_for_resize(std::uint32_t width, std::uint32_t height) {
    return test::wait_until("the window's resize event", [&] {
      while (auto e = window_->poll_event()) {
        if (e->kind == window::WindowEventKind::Resized && e->size == window::InnerSize{width, height}) return true;
      }
      return false;
    });
  }

  // Records `record` into a one-shot command buffer and waits for it.
  void run_commands(const std::function<void(VkCommandBuffer)>& record) {
    const renderer::VulkanContext& c = context();
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = state().frame.command_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cmd = VK_NULL_HANDLE;
    ASSERT_EQ(c.vk.AllocateCommandBuffers(c.device, &ai, &cmd), VK_SUCCESS);
    VkCommandBufferBeginInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    c.vk.BeginCommandBuffer(cmd, &bi);
    record(cmd);
    c.vk.EndCommandBuffer(cmd);
    VkSubmitInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &cmd;
    ASSERT_EQ(c.vk.QueueSubmit(c.graphics_queue, 1, &si, VK_NULL_HANDLE), VK_SUCCESS);
    ASSERT_EQ(c.vk.QueueWaitIdle(c.graphics_queue), VK_SUCCESS);
    c.vk.FreeCommandBuffers(c.device, state().frame.command_pool, 1, &cmd);
  }

  // A colour image to draw into and copy from (colour attachment and transfer source usage), its
  // view, and a one-attachment render pass that clears it and leaves it in `final_layout`, with
  // `dependency` as its only dependency; released by the fixture.
  struct ColorTarget {
    renderer::OffscreenImage image;
    VkImageView view = VK_NULL_HANDLE;
    VkRenderPass pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
  };
  const ColorTarget& make_color_target(VkFormat format, std::uint32_t width, std::uint32_t height,
                                       VkImageLayout final_layout, const VkSubpassDependency& dependency) {
    const renderer::VulkanContext& c = context();
    VkAttachmentDescription a{};
    a.format = format;
    a.samples = VK_SAMPLE_COUNT_1_BIT;
    a.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
    a.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    a.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    a.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    a.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    a.finalLayout = final_layout;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sub{};
    sub.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sub.colorAttachmentCount = 1;
    sub.pColorAttachments = &ref;
    VkRenderPassCreateInfo rci{};
    rci.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    rci.attachmentCount = 1;
    rci.pAttachments = &a;
    rci.subpassCount = 1;
    rci.pSubpasses = &sub;
    rci.dependencyCount = 1;
    rci.pDependencies = &dependency;
    VkRenderPass pass = VK_NULL_HANDLE;
    EXPECT_EQ(c.vk.CreateRenderPass(c.device, &rci, nullptr, &pass), VK_SUCCESS);
    return make_color_target_on(format, width, height, pass);
  }

  // A colour target of one colour attachment on `pass`, which the target owns from then on.
  const ColorTarget& make_color_target_on(VkFormat format, std::uint32_t width, std::uint32_t height, VkRenderPass pass) {
    const renderer::VulkanContext& c = context();
    ColorTarget& t = color_targets_.emplace_back();
    t.pass = pass;
    auto image = renderer::create_offscreen_image_with_extent(
        c, format, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, width, height);
    EXPECT_TRUE(image) << image.error().chain();
    if (!image) return t;
    t.image = *image;
    VkImageViewCreateInfo vci{};
    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = t.image.image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = format;
    vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    EXPECT_EQ(c.vk.CreateImageView(c.device, &vci, nullptr, &t.view), VK_SUCCESS);
    VkFramebufferCreateInfo fci{};
    fci.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    fci.renderPass = t.pass;
    fci.attachmentCount = 1;
    fci.pAttachments = &t.view;
    fci.width = width;
    fci.height = height;
    fci.layers = 1;
    EXPECT_EQ(c.vk.CreateFramebuffer(c.device, &fci, nullptr, &t.framebuffer), VK_SUCCESS);
    return t;
  }

  // A host-visible buffer the GPU copies into, read after `record` has run.
  std::vector<std::uint8_t> read_back(VkDeviceSize size, const std::function<void(VkCommandBuffer, VkBuffer)>& record) {
    const renderer::VulkanContext& c = context();
    auto host = renderer::create_gpu_buffer(c, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, renderer::kHostMemory);
    EXPECT_TRUE(host) << host.error().chain();
    if (!host) return {};
    run_commands([&](VkCommandBuffer cmd) {
      record(cmd, host->buffer);
      VkMemoryBarrier to_host{};
      to_host.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
      to_host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      to_host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      c.vk.CmdPipelineBarrier(cmd, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &to_host, 0,
                              nullptr, 0, nullptr);
    });
    std::vector<std::uint8_t> out(size);
    void* mapped = nullptr;
    EXPECT_EQ(c.vk.MapMemory(c.device, host->memory, 0, size, 0, &mapped), VK_SUCCESS);
    std::memcpy(out.data(), mapped, size);
    c.vk.UnmapMemory(c.device, host->memory);
    host->destroy(c);
    return out;
  }

  std::unique_ptr<window::Window> window_;
  std::unique_ptr<renderer::VulkanRenderer> renderer_;
  std::vector<renderer::ValidationMessage> messages_;
  ManualClock clock_;
  std::deque<ColorTarget> color_targets_;  // references handed out stay valid
};

}  // namespace kestrove::test
