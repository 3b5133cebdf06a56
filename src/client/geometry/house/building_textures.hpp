#pragma once
// The three procedural house textures (dressed stone, flagstone, thatch), the hash that every
// variation in houses comes from, and the stone course layout that the raised wall stones are cut
// from, so that each relief stone sits on a stone painted in the texture.
//
// Everything here is a pure function of constants in single precision: the images and the layout
// are the same on every machine and every run. The images and the stone layout are built once per
// process on first use (from any thread) and only read afterwards.
//
// Image: 256 x 256 RGBA8, row 0 first, alpha always 255. Texture repeat in grid units:
//   stone 2.5, flagstone 2.0, thatch 1.0
// Stone layout on a wall: u along the wall, v up; 256 pixels = 2.5 units, pixel y = -v / (2.5/256).

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "client/geometry/mesh.hpp"

namespace kestrove::geometry {

// Keys the per-texture index lists of a house mesh; no texture orders before all three.
enum class HouseTexture : std::uint8_t { Stone = 0, Flagstone = 1, Thatch = 2 };

}  // namespace kestrove::geometry

namespace kestrove::geometry::building_textures {

// Side of every house texture in pixels.
inline constexpr std::uint32_t kTextureSize = 256;
inline constexpr std::size_t kTextureBytes = std::size_t{kTextureSize} * kTextureSize * 4;
// Wall units covered by one pixel of the stone texture (2.5 units per repeat).
inline constexpr float kStonePixelUnits = 0.009765625f;

// Grid units per texture repeat of each house texture.
float texture_scale(HouseTexture texture);
// "building:stone", "building:flagstone", "building:thatch".
std::string_view texture_name(HouseTexture texture);

// The shared image of a house texture, built on first use.
const MeshTexture& texture(HouseTexture texture);
// 262,144 pixel bytes wrapped as a 256 x 256 texture.
MeshTexture texture(std::string_view name, std::vector<std::uint8_t> pixels);

// FNV-1a over the words' little-endian bytes with a finaliser; a value in [0, 1) with 16 bits.
float hash(std::span<const std::uint32_t> words);
inline float hash(std::initializer_list<std::uint32_t> words) {
  return hash(std::span<const std::uint32_t>(words.begin(), words.size()));
}

// Hashed parts between range[0] and range[1] rescaled to add up to `total`; empty for total <= 0.
std::vector<float> split(float total, std::array<float, 2> range, std::span<const std::uint32_t> key);

// The look of one masonry image; lengths in pixels, colours as 8-bit channel values.
struct MasonryParams {
  std::array<float, 2> course_height;  // smallest and largest course
  std::array<float, 2> block_length;   // shortest and longest block along a course
  std::uint32_t seed;                  // first word of every hash key of the image
  float joint_skew;                    // largest lean of a vertical joint over a course
  float mortar_width;                  // distance from the stone edge below which a pixel is mortar
  float bevel_width;                   // width of the lit or shaded bevel inside the mortar line
  float corner_radius;                 // rounding of stone corners
  float edge_wave;                     // how far top and bottom edges sink at the stone's ends
  std::array<float, 3> light_color;
  std::array<float, 3> mortar_color;
  float stone_variation;  // per-stone brightness change
  float bevel_light;      // brightening at top and left edges
  float bevel_shadow;     // darkening at bottom and right edges
  float surface_noise;
};
static_assert(sizeof(MasonryParams) == 80);

inline constexpr MasonryParams kStoneMasonry{
    {22.0f, 34.0f}, {34.0f, 70.0f}, 1, 2.5f, 2.0f, 3.0f, 3.0f, 1.0f,
    {172.0f, 174.0f, 178.0f}, {104.0f, 106.0f, 112.0f}, 0.2f, 0.08f, 0.06f, 0.3f};
inline constexpr MasonryParams kFlagstoneMasonry{
    {60.0f, 130.0f}, {60.0f, 130.0f}, 2, 3.0f, 2.0f, 5.0f, 4.0f, 2.0f,
    {137.0f, 133.0f, 123.0f}, {100.0f, 97.0f, 90.0f}, 0.2f, 0.12f, 0.16f, 1.0f};

// One horizontal course: block i runs from joint i to joint i + 1, the last to joint 0 + 256.
struct Course {
  struct Joint {
    float x;     // left joint of the block in [0, 256)
    float skew;  // lean over the course height
  };
  std::vector<Joint> joints;
  std::vector<float> block_lengths;
  float y;  // top of the course in pixels
  float height;
};

std::vector<Course> masonry_layout(const MasonryParams& params);
// The shared layout of the stone texture, built once.
const std::vector<Course>& stone_layout();

std::vector<std::uint8_t> masonry(const MasonryParams& params);
std::vector<std::uint8_t> thatch();

// One stone of the stone layout on a wall, corners (u, v) in wall units: top-left, top-right,
// bottom-right, bottom-left. tile_x and tile_y name the texture repeat it lies in.
struct StoneOutline {
  std::array<std::array<float, 2>, 4> corners;
  std::int32_t tile_x;
  std::int32_t tile_y;
  std::uint32_t course;
  std::uint32_t block;
};
static_assert(sizeof(StoneOutline) == 48);

// The stones of the shared layout that overlap a wall rectangle (u across, v up), each inset
// two pixels from its joints so that neighbouring stones keep a mortar line between them.
std::vector<StoneOutline> stone_outlines(std::array<float, 2> u_range, std::array<float, 2> v_range);
// The same into a list the caller keeps (cleared first), so that walls reuse one list.
void stone_outlines_into(std::vector<StoneOutline>& out, std::array<float, 2> u_range, std::array<float, 2> v_range);

// Linear colour of one dressed stone: the stone texture's colour brightened by up to 20 %.
std::array<float, 3> dressed_stone_color(std::span<const std::uint32_t> key);
inline std::array<float, 3> dressed_stone_color(std::initializer_list<std::uint32_t> key) {
  return dressed_stone_color(std::span<const std::uint32_t>(key.begin(), key.size()));
}

std::array<float, 3> mix(std::array<float, 3> a, std::array<float, 3> b, float t);
// Appends one pixel: channels rounded half away from zero and clamped to 0..255, then alpha 255.
void push_pixel(std::vector<std::uint8_t>& pixels, std::array<float, 3> rgb);
// Smoothly interpolated hashed lattice values; the lattice repeats every `period` (a power of two).
float value_noise(float x, float y, std::uint32_t period, std::uint32_t salt);

}  // namespace kestrove::geometry::building_textures
