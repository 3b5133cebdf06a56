#pragma once
// The game window: a small layer of ours over SDL2 (X11 on Linux), and the only code that
// includes SDL. It opens a resizable window that Vulkan can present to, reports its drawable
// size, and gives the renderer what it needs to reach Vulkan through SDL: the loader library,
// its vkGetInstanceProcAddr, the instance extensions for a surface and the surface itself.
// Vulkan handles cross this interface as plain pointers and 64-bit values so that neither SDL
// nor the Vulkan headers leak into the files that include this one.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

struct SDL_Window;

namespace kestrove::window {

struct WindowOptions {
  std::string title = "Kestrove Online";
  std::uint32_t width = 1280;
  std::uint32_t height = 720;
  bool resizable = true;
};

// Inner (drawable) size in pixels.
struct InnerSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const InnerSize&, const InnerSize&) = default;
};

enum class WindowEventKind : std::uint8_t { Resized, CloseRequested, Minimized, Restored, Exposed };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Exposed;
  InnerSize size{};  // the new inner size for Resized
};

// The dynamically opened Vulkan loader. Held by whoever uses Vulkan through this window; the
// library is released with the last holder.
class VulkanLibrary {
 public:
  VulkanLibrary(const VulkanLibrary&) = delete;
  VulkanLibrary& operator=(const VulkanLibrary&) = delete;
  ~VulkanLibrary();

  // The loader's vkGetInstanceProcAddr, as an untyped function pointer.
  void (*get_instance_proc_addr() const)() { return get_instance_proc_addr_; }

 private:
  friend class Window;
  explicit VulkanLibrary(void (*gipa)()) : get_instance_proc_addr_(gipa) {}
  void (*get_instance_proc_addr_)() = nullptr;
};

class Window {
 public:
  // Opens the window (shown, Vulkan-capable). Error: "open the game window" over SDL's message.
  static Result<std::unique_ptr<Window>> open(const WindowOptions& options);

  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  ~Window();

  // The drawable size; 0 x 0 while the window is minimised (X11 keeps the old size then).
  InnerSize inner_size() const;
  // Asks for a new inner size; the change arrives as a Resized event.
  void set_inner_size(std::uint32_t width, std::uint32_t height);
  // The next pending event of this window, without blocking.
  std::optional<WindowEvent> poll_event();

  // Opens the Vulkan loader ("load the Vulkan loader" over SDL's message on failure).
  Result<std::shared_ptr<VulkanLibrary>> load_vulkan();
  // Checks that the platform window handle can be had ("get the native window handle").
  Status check_native_handle() const;
  // The instance extensions a surface for this window needs (VK_KHR_surface and the
  // platform's own surface extension), in the platform's order.
  Result<std::vector<std::string>> vulkan_instance_extensions() const;
  // Creates a VkSurfaceKHR for the window on the given VkInstance.
  Result<std::uint64_t> create_vulkan_surface(void* instance) const;

 private:
  explicit Window(SDL_Window* window) : window_(window) {}
  SDL_Window* window_ = nullptr;
};

}  // namespace kestrove::window
