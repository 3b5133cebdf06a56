#include "platform/window/window.hpp"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_vulkan.h>
// Xlib, pulled in by SDL_syswm.h, defines Status as a macro.
#undef Status

namespace kestrove::window {

namespace {

std::string sdl_message() {
  const char* text = SDL_GetError();
  return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown SDL error");
}

// SDL's video subsystem is reference counted: every window and every loaded Vulkan library holds
// one reference, so neither outlives the other's needs.
bool acquire_video() {
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
}

void release_video() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }

}  // namespace

VulkanLibrary::~VulkanLibrary() {
  SDL_Vulkan_UnloadLibrary();
  release_video();
}

Result<std::unique_ptr<Window>> Window::open(const WindowOptions& options) {
  if (!acquire_video()) return fail(Error(sdl_message()).context("open the game window"));
  Uint32 flags = SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  SDL_Window* w = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   static_cast<int>(options.width), static_cast<int>(options.height), flags);
  if (w == nullptr) {
    Error e = Error(sdl_message()).context("open the game window");
    release_video();
    return fail(std::move(e));
  }
  return std::unique_ptr<Window>(new Window(w));
}

Window::~Window() {
  if (window_ != nullptr) {
    SDL_DestroyWindow(window_);
    release_video();
  }
}

InnerSize Window::inner_size() const {
  if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED) != 0) return {};
  int w = 0;
  int h = 0;
  SDL_Vulkan_GetDrawableSize(window_, &w, &h);
  return {static_cast<std::uint32_t>(w > 0 ? w : 0), static_cast<std::uint32_t>(h > 0 ? h : 0)};
}

void Window::set_inner_size(std::uint32_t width, std::uint32_t height) {
  SDL_SetWindowSize(window_, static_cast<int>(width), static_cast<int>(height));
}

std::optional<WindowEvent> Window::poll_event() {
  SDL_Event event;
  const Uint32 id = SDL_GetWindowID(window_);
  while (SDL_PollEvent(&event) != 0) {
    if (event.type == SDL_QUIT) return WindowEvent{WindowEventKind::CloseRequested, {}};
    if (event.type != SDL_WINDOWEVENT || event.window.windowID != id) continue;
    switch (event.window.event) {
      case SDL_WINDOWEVENT_SIZE_CHANGED:
        return WindowEvent{WindowEventKind::Resized, inner_size()};
      case SDL_WINDOWEVENT_CLOSE:
        return WindowEvent{WindowEventKind::CloseRequested, {}};
      case SDL_WINDOWEVENT_MINIMIZED:
        return WindowEvent{WindowEventKind::Minimized, {}};
      case SDL_WINDOWEVENT_RESTORED:
        return WindowEvent{WindowEventKind::Restored, inner_size()};
      case SDL_WINDOWEVENT_EXPOSED:
        return WindowEvent{WindowEventKind::Exposed, {}};
      default:
        break;
    }
  }
  return std::nullopt;
}

Result<std::shared_ptr<VulkanLibrary>> Window::load_vulkan() {
  if (!acquire_video()) return fail(Error(sdl_message()).context("load the Vulkan loader"));
  if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
    Error e = Error(sdl_message()).context("load the Vulkan loader");
    release_video();
    return fail(std::move(e));
  }
  void* gipa = SDL_Vulkan_GetVkGetInstanceProcAddr();
  if (gipa == nullptr) {
    Error e = Error(sdl_message()).context("load the Vulkan loader");
    SDL_Vulkan_UnloadLibrary();
    release_video();
    return fail(std::move(e));
  }
  return std::shared_ptr<VulkanLibrary>(new VulkanLibrary(reinterpret_cast<void (*)()>(gipa)));
}

Status Window::check_native_handle() const {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (SDL_GetWindowWMInfo(window_, &info) != SDL_TRUE) {
    return fail(Error(sdl_message()).context("get the native window handle"));
  }
  return ok();
}

Result<std::vector<std::string>> Window::vulkan_instance_extensions() const {
  unsigned int count = 0;
  if (SDL_Vulkan_GetInstanceExtensions(window_, &count, nullptr) != SDL_TRUE) return fail(sdl_message());
  std::vector<const char*> names(count);
  if (SDL_Vulkan_GetInstanceExtensions(window_, &count, names.data()) != SDL_TRUE) return fail(sdl_message());
  return std::vector<std::string>(names.begin(), names.begin() + count);
}

Result<std::uint64_t> Window::create_vulkan_surface(void* instance) const {
  VkSurfaceKHR surface{};
  if (SDL_Vulkan_CreateSurface(window_, static_cast<VkInstance>(instance), &surface) != SDL_TRUE) {
    return fail(sdl_message());
  }
  // Non-dispatchable handles are 64-bit values; SDL declares them as pointers on 64-bit hosts.
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(surface));
}

}  // namespace kestrove::window
