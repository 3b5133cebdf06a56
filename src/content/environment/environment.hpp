#pragma once
// A zone's lighting and atmosphere: 59 floats in five records, each record with its own
// defaults. The JSON form accepts every key as optional (a missing one takes its record's
// default) and the array form at every level; the binary form is the 59 floats in order,
// 236 bytes, with no counts or tags.

#include <array>
#include <string_view>
#include <tuple>

#include "core/describe.hpp"
#include "core/error.hpp"

namespace kestrove::environment {

using Color = std::array<float, 3>;

struct SunLight {
  float azimuth_degrees = 200.0f;
  float elevation_degrees = 20.0f;
  Color color{1.0f, 0.74f, 0.47f};
  float intensity = 3.0f;
  friend bool operator==(const SunLight&, const SunLight&) = default;
};

struct AmbientLight {
  Color sky_color{0.56f, 0.5f, 0.6f};
  Color ground_color{0.38f, 0.26f, 0.17f};
  float intensity = 0.5f;
  friend bool operator==(const AmbientLight&, const AmbientLight&) = default;
};

// The default palette is the day palette.
struct SkyPalette {
  Color zenith_color{0.112f, 0.144f, 0.687f};
  Color middle_color{0.631f, 0.262f, 0.597f};
  Color horizon_color{0.888f, 0.242f, 0.048f};

  static SkyPalette night_default() {
    return SkyPalette{{0.004f, 0.018f, 0.162f}, {0.175f, 0.019f, 0.392f}, {0.871f, 0.045f, 0.527f}};
  }
  // Checks the three colours under the names "sky.{name}.zenith_color" and so on.
  Status validate(std::string_view name) const;
  friend bool operator==(const SkyPalette&, const SkyPalette&) = default;
};

struct SkyEnvironment {
  SkyPalette day{};
  SkyPalette night = SkyPalette::night_default();
  float intensity = 1.6f;
  float sun_disc_degrees = 1.4f;
  float sun_glow = 1.0f;
  float cloud_coverage = 0.3f;
  float star_brightness = 1.0f;
  friend bool operator==(const SkyEnvironment&, const SkyEnvironment&) = default;
};

struct FogEnvironment {
  Color color{1.0f, 0.84f, 0.64f};
  float density = 0.022f;
  float base_height = 0.5f;
  float height_falloff = 0.14f;
  float noise_scale = 0.07f;
  float noise_strength = 0.35f;
  std::array<float, 2> wind{0.35f, 0.12f};
  float max_distance = 100.0f;
  float ambient_scattering = 1.0f;
  float sun_scattering = 0.3f;
  float anisotropy = 0.6f;
  friend bool operator==(const FogEnvironment&, const FogEnvironment&) = default;
};

struct PostProcessEnvironment {
  float exposure_ev = 0.0f;
  float contrast = 1.08f;
  float saturation = 1.05f;
  Color white_balance{1.0f, 0.97f, 0.92f};
  float vignette = 0.3f;
  float bloom_intensity = 0.25f;
  float bloom_threshold = 1.0f;

  Status validate() const;
  friend bool operator==(const PostProcessEnvironment&, const PostProcessEnvironment&) = default;
};

struct ZoneEnvironment {
  SunLight sun{};
  AmbientLight ambient{};
  SkyEnvironment sky{};
  FogEnvironment fog{};
  PostProcessEnvironment post{};

  // Every value finite and inside its range, checked in declaration order; the first failure is
  // "zone environment {name} must be finite and between {min} and {max}".
  Status validate() const;
  // IEEE-754 equality of all 59 values: 0 equals -0, and NaN equals nothing.
  bool eq(const ZoneEnvironment& other) const { return *this == other; }
  friend bool operator==(const ZoneEnvironment&, const ZoneEnvironment&) = default;
};

// Size of the binary form: 59 floats.
inline constexpr std::size_t kBinarySize = 59 * 4;

struct Range {
  float min;
  float max;
};

// Each channel finite and within 0 to 1, all reported under the one name.
Status ensure_color(std::string_view name, const Color& color);
Status ensure_in_range(std::string_view name, float value, Range range);

}  // namespace kestrove::environment

namespace kestrove::describe {

inline constexpr RecordOptions kEnvironmentRecord{.unknown_keys = UnknownKeys::Refuse, .array_form = true};

template <>
struct Record<environment::SunLight> {
  using T = environment::SunLight;
  static constexpr RecordOptions options = kEnvironmentRecord;
  static constexpr auto fields = std::tuple{
      field("azimuth_degrees", &T::azimuth_degrees), field("elevation_degrees", &T::elevation_degrees),
      field("color", &T::color), field("intensity", &T::intensity)};
};

template <>
struct Record<environment::AmbientLight> {
  using T = environment::AmbientLight;
  static constexpr RecordOptions options = kEnvironmentRecord;
  static constexpr auto fields = std::tuple{field("sky_color", &T::sky_color),
                                            field("ground_color", &T::ground_color), field("intensity", &T::intensity)};
};

template <>
struct Record<environment::SkyPalette> {
  using T = environment::SkyPalette;
  static constexpr RecordOptions options = kEnvironmentRecord;
  static constexpr auto fields = std::tuple{field("zenith_color", &T::zenith_color),
                                            field("middle_color", &T::middle_color),
                                            field("horizon_color", &T::horizon_color)};
};

template <>
struct Record<environment::SkyEnvironment> {
  using T = environment::SkyEnvironment;
  static constexpr RecordOptions options = kEnvironmentRecord;
  static constexpr auto fields = std::tuple{
      field("day", &T::day),           field("night", &T::night),
      field("intensity", &T::intensity), field("sun_disc_degrees", &T::sun_disc_degrees),
      field("sun_glow", &T::sun_glow), field("cloud_coverage", &T::cloud_coverage),
      field("star_brightness", &T::star_brightness)};
};

template <>
struct Record<environment::FogEnvironment> {
  using T = environment::FogEnvironment;
  static constexpr RecordOptions options = kEnvironmentRecord;
  static constexpr auto fields = std::tuple{
      field("color", &T::color),
      field("density", &T::density),
      field("base_height", &T::base_height),
      field("height_falloff", &T::height_falloff),
      field("noise_scale", &T::noise_scale),
      field("noise_strength", &T::noise_strength),
      field("wind", &T::wind),
      field("max_distance", &T::max_distance),
      field("ambient_scattering", &T::ambient_scattering),
      field("sun_scattering", &T::sun_scattering),
      field("anisotropy", &T::anisotropy)};
};

template <>
struct Record<environment::PostProcessEnvironment> {
  using T = environment::PostProcessEnvironment;
  static constexpr RecordOptions options = kEnvironmentRecord;
  static constexpr auto fields = std::tuple{
      field("exposure_ev", &T::exposure_ev),         field("contrast", &T::contrast),
      field("saturation", &T::saturation),           field("white_balance", &T::white_balance),
      field("vignette", &T::vignette),               field("bloom_intensity", &T::bloom_intensity),
      field("bloom_threshold", &T::bloom_threshold)};
};

template <>
struct Record<environment::ZoneEnvironment> {
  using T = environment::ZoneEnvironment;
  static constexpr RecordOptions options = kEnvironmentRecord;
  static constexpr auto fields = std::tuple{field("sun", &T::sun), field("ambient", &T::ambient),
                                            field("sky", &T::sky), field("fog", &T::fog), field("post", &T::post)};
};

}  // namespace kestrove::describe
