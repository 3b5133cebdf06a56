/*
 * Feeds a frame counter hand-picked times instead of a real clock, to pin down when it publishes a
 * rate, how it rounds and what a full count does.
 */
#include "client/renderer/frame_rate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kestrove::renderer {
namespace {

using std::chrono::milliseconds;

TEST(FrameRate, MeasuresEveryHalfSecondCountingTheCurrentFrame) {
  FrameRateCounter f;
  f.measured_at = milliseconds(1000);
  f.count_frame(milliseconds(1200));
  f.count_frame(milliseconds(1400));
  EXPECT_EQ(f.frames, 2u);
  EXPECT_FALSE(f.rate);
  f.count_frame(milliseconds(1500));  // 3 frames in 0.5 s
  EXPECT_EQ(f.rate, 6u);
  EXPECT_EQ(f.frames, 0u);
  EXPECT_EQ(f.measured_at, milliseconds(1500));
}

TEST(FrameRate, RoundsHalvesAwayFromZeroAndSaturatesTheCount) {
  FrameRateCounter f;
  f.frames = 4;  // 5 frames over 0.8 s: 6.25 -> 6
  f.count_frame(milliseconds(800));
  EXPECT_EQ(f.rate, 6u);
  f.frames = 6;  // 7 frames over 1 s
  f.count_frame(milliseconds(1800));
  EXPECT_EQ(f.rate, 7u);
  f.frames = 4;  // 5 frames over 2 s: 2.5 -> 3
  f.count_frame(milliseconds(3800));
  EXPECT_EQ(f.rate, 3u);

  FrameRateCounter full;
  // One more frame would wrap the count to 0. At 100 ms no measurement is due that could reset it,
  // so it has to stay at its maximum.
  full.frames = std::numeric_limits<std::uint32_t>::max();
  full.count_frame(milliseconds(100));
  EXPECT_EQ(full.frames, std::numeric_limits<std::uint32_t>::max());
}

}  // namespace
}  // namespace kestrove::renderer
