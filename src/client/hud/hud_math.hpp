#pragma once
// The arithmetic rules every interface measure follows.
//
// Minimum and maximum keep their left operand when the comparison is undefined (a NaN on either
// side): min(a, b) is b only when b < a, max(a, b) is b only when b > a. std::min and std::max
// already behave so; the helpers below extend the rule to three operands and to clamping, so that
// a composer can write the measures as they read. Rounding is half away from zero (std::round).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace kestrove::hud {

constexpr float min3(float a, float b, float c) { return std::min(std::min(a, b), c); }
constexpr float max3(float a, float b, float c) { return std::max(std::max(a, b), c); }

// max(v, lo), then min(.., hi): a NaN value stays NaN, as the left operand each time.
constexpr float clampf(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Half away from zero: 0.5 -> 1, -0.5 -> -1, 1.505 -> 2.
inline float round_half_away(float v) { return std::round(v); }

// Unsigned offset plus a signed step, saturating at 0 and at the type's largest value.
template <class U>
constexpr U saturating_add(U value, std::int64_t delta) {
  static_assert(std::is_unsigned_v<U>);
  if (delta < 0) {
    const auto down = static_cast<std::uint64_t>(-(delta + 1)) + 1;
    return down >= value ? U{0} : static_cast<U>(value - down);
  }
  const auto up = static_cast<std::uint64_t>(delta);
  const U room = std::numeric_limits<U>::max() - value;
  return up >= room ? std::numeric_limits<U>::max() : static_cast<U>(value + up);
}

}  // namespace kestrove::hud
