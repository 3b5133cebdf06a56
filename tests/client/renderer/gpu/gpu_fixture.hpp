#pragma once
// A real window and renderer for GPU tests: Mesa's software driver under Xvfb with the Khronos
// validation layer (scripts/with-services sets both up). Every validation warning or error fails
// the test; tests skip when there is no display or no Vulkan device.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/renderer/renderer_state.hpp"
#include "client/renderer/vulkan_renderer.hpp"
#include "platform/window/window.hpp"

namespace kestrove::test {

class ManualClock final : public renderer::MonotonicClock {
 public:
  std::chrono::nanoseconds now() const override { return t; }
  std::chrono::nanoseconds t{std::chrono::seconds(100)};
};

class GpuTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kWidth = 320;
  static constexpr std::uint32_t kHeight = 240;

  void SetUp() override {
    const char* display = ::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no DISPLAY: run the GPU tests under scripts/with-services";
    auto w = window::Window::open({"Kestrove GPU test", kWidth, kHeight, true});
    ASSERT_TRUE(w) << w.error().chain();
    window_ = std::move(*w);
    auto r = renderer::VulkanRenderer::create(*window_, options());
    if (!r) {
      const std::string chain = r.error().chain();
      if (chain.find("load the Vulkan loader") != std::string::npos ||
          chain.find("no suitable Vulkan physical device was found") != std::string::npos) {
        GTEST_SKIP() << "no Vulkan device: " << chain;
      }
      FAIL() << chain;
    }
    renderer_ = std::move(*r);
  }

  void TearDown() override {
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
    return o;
  }

  renderer::RendererState& state() { return renderer_->state(); }
  const renderer::VulkanContext& context() { return *state().context; }

  // Waits (briefly) for the window to report the given inner size, as the event loop would.
  bool wait_for_resize(std::uint32_t width, std::uint32_t height) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      while (auto e = window_->poll_event()) {
        if (e->kind == window::WindowEventKind::Resized && e->size == window::InnerSize{width, height}) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return window_->inner_size() == window::InnerSize{width, height};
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
};

}  // namespace kestrove::test
