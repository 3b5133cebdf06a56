/*
 * Turns a stream of frame timestamps into a whole frames-per-second figure, refreshed once per
 * interval rather than per frame.
 */
#include "client/renderer/frame_rate.hpp"

#include <cmath>
#include <limits>

namespace kestrove::renderer {

void FrameRateCounter::count_frame(std::chrono::nanoseconds now) {
  if (frames != std::numeric_limits<std::uint32_t>::max()) ++frames;
  const std::chrono::nanoseconds elapsed = now - measured_at;
  // Until 500 ms have passed the count keeps growing and the old rate stands; 31 frames over 500
  // ms give 62.
  if (elapsed < kFrameRateInterval) return;
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double per_second = std::round(static_cast<double>(frames) / seconds);
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  rate = static_cast<std::uint32_t>(per_second < 0.0 ? 0.0 : (per_second > kMax ? kMax : per_second));
  frames = 0;
  measured_at = now;
}

}  // namespace kestrove::renderer
