#pragma once
// The 2400-second day/night cycle. A zone's environment describes the zone at the top of the
// sun's arc; these turn it into the lighting of any moment: the sun crosses the sky during the
// first 1200 s, a moon opposite it lights the second 1200 s, and ambient light, fog colour and
// fog scattering blend between day and night values as the sun passes the horizon.
//
// Both are pure functions of their inputs and allocate nothing. Every float expression keeps the
// order written here so that every build gives the same bits.

#include "content/environment/environment.hpp"

namespace kestrove::day_night {

// One full cycle, day and night, in seconds.
inline constexpr double kCycleSeconds = 2400.0;
// Each of the two halves (sun up, sun down), in seconds.
inline constexpr double kHalfCycleSeconds = 1200.0;

// The lighting of the moment `time_seconds` of the cycle. Any finite time is accepted; it wraps.
environment::ZoneEnvironment environment_at_time(const environment::ZoneEnvironment& environment,
                                                 double time_seconds);

// The daylight factor (0 at night, 0.5 with the sun on the horizon, 1 by day) of that moment; the
// same value environment_at_time blends with. Reads only sun.elevation_degrees.
float daylight_at_time(const environment::ZoneEnvironment& environment, double time_seconds);

}  // namespace kestrove::day_night
