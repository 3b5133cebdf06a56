#pragma once
// The frame-rate figure the interface shows: frames counted since the last measurement, and
// every half second or more the rate over the elapsed time.

#include <chrono>
#include <cstdint>
#include <optional>

namespace kestrove::renderer {

// A rate is measured once at least this much time has passed since the previous measurement.
inline constexpr std::chrono::nanoseconds kFrameRateInterval = std::chrono::milliseconds(500);

struct FrameRateCounter {
  std::uint32_t frames = 0;            // since the last measurement, this frame included
  std::optional<std::uint32_t> rate;   // frames per second; none until the first measurement
  std::chrono::nanoseconds measured_at{};

  // Counts one frame drawn at `now` (saturating), and measures when the interval has passed:
  // rate = frames / elapsed seconds rounded to nearest (halves away from zero), then the count
  // restarts from 0 at `now`.
  void count_frame(std::chrono::nanoseconds now);
};

}  // namespace kestrove::renderer
