#pragma once
// The interface scale: every menu and HUD measure is a constant times s.

#include <cstdint>

#include "client/hud/hud_math.hpp"

namespace kestrove::hud {

struct HudMetrics {
  // Window height at which the interface is drawn at its design size.
  static constexpr float kDesignHeight = 900.0f;
  // Smallest and largest scale: below, texts become unreadable; above, panels fill the screen.
  static constexpr float kMinScale = 0.65f;
  static constexpr float kMaxScale = 2.2f;

  // s = clamp(height / 900, 0.65, 2.2); a height of 0 gives 0.65.
  static float for_height(std::uint32_t height) {
    return clampf(static_cast<float>(height) / kDesignHeight, kMinScale, kMaxScale);
  }
};

}  // namespace kestrove::hud
