/*
 * Computes the pixels of three repeating building images and the block layout behind the masonry
 * ones, using integer hashes as the only source of variation. A layout is built first: heights
 * split the image into courses, then each course is split into blocks with leaning joints. The
 * masonry painter finds the block under each pixel from that layout and shades it by its distance
 * to the block's edges, while the thatch painter works from strands and noise alone. The outline
 * functions repeat the same layout across a wall rectangle with the same hash keys, so changing a
 * key or the layout moves both the painted and the outlined stones.
 */
#include "client/geometry/house/building_textures.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace kestrove::geometry::building_textures {

namespace {

constexpr std::uint32_t kFnvOffsetBasis = 0x811c9dc5u;
constexpr std::uint32_t kFnvPrime = 0x01000193u;
constexpr std::uint32_t kFinaliserMultiplier = 0x2c1b3c6du;
constexpr float kSize = static_cast<float>(kTextureSize);

// Longest hash key built here: a prefix of up to five words and one index word.
constexpr std::size_t kMaxKeyWords = 8;

float lerp(float a, float b, float t) { return a + (b - a) * t; }

// std::fmod keeps the sign of its dividend, so a negative remainder is moved up by one image
// width: -3 becomes 253 and 260 becomes 4.
float wrap256(float a) {
  float r = std::fmod(a, kSize);
  if (r < 0.0f) r += kSize;
  return r;
}

// The key words followed by one more word, without allocating.
struct Key {
  std::array<std::uint32_t, kMaxKeyWords> words{};
  std::size_t size = 0;
  Key(std::span<const std::uint32_t> prefix, std::uint32_t last) {
    // One slot stays free for the index word, so at most seven prefix words are used and two
    // longer prefixes differing only after the seventh would give the same hash.
    size = std::min(prefix.size(), kMaxKeyWords - 1);
    std::copy_n(prefix.begin(), size, words.begin());
    words[size++] = last;
  }
  float hash() const { return building_textures::hash(std::span<const std::uint32_t>(words.data(), size)); }
};

std::array<float, 3> scaled(std::array<float, 3> c, float f) { return {f * c[0], f * c[1], f * c[2]}; }

}  // namespace

// Thatch leaves the switch to share the final return, so a value outside the enumeration also gets
// the thatch scale. texture_name and texture follow the same pattern.
float texture_scale(HouseTexture texture) {
  switch (texture) {
    case HouseTexture::Stone:
      return 2.5f;
    case HouseTexture::Flagstone:
      return 2.0f;
    case HouseTexture::Thatch:
      break;
  }
  return 1.0f;
}

std::string_view texture_name(HouseTexture texture) {
  switch (texture) {
    case HouseTexture::Stone:
      return "building:stone";
    case HouseTexture::Flagstone:
      return "building:flagstone";
    case HouseTexture::Thatch:
      break;
  }
  return "building:thatch";
}

MeshTexture texture(std::string_view name, std::vector<std::uint8_t> pixels) {
  return MeshTexture{std::string(name), std::move(pixels), kTextureSize, kTextureSize};
}

const MeshTexture& texture(HouseTexture which) {
  // Function-local statics: initialised once, thread-safe, then only read.
  switch (which) {
    case HouseTexture::Stone: {
      // The image is painted only when this case is first reached, so asking for one texture does
      // not build the others. The returned reference stays valid because the static lives until
      // the process ends.
      static const MeshTexture stone = texture(texture_name(which), masonry(kStoneMasonry));
      return stone;
    }
    case HouseTexture::Flagstone: {
      static const MeshTexture flagstone = texture(texture_name(which), masonry(kFlagstoneMasonry));
      return flagstone;
    }
    case HouseTexture::Thatch:
      break;
  }
  static const MeshTexture thatch_image = texture(texture_name(HouseTexture::Thatch), thatch());
  return thatch_image;
}

// Each word is fed in lowest byte first through shifts, so the result does not depend on the
// machine's byte order. Word order matters too: {1, 2} and {2, 1} are different keys.
float hash(std::span<const std::uint32_t> words) {
  std::uint32_t state = kFnvOffsetBasis;
  for (std::uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) {
      state = (state ^ ((w >> shift) & 0xffu)) * kFnvPrime;
    }
  }
  // Multiplication carries only towards higher bits, so the low bits know nothing of the high ones
  // until these shifts fold them down. That has to happen before the low 16 bits are taken.
  state ^= state >> 15;
  state *= kFinaliserMultiplier;
  state ^= state >> 12;
  // The largest result is 65535 / 65536, which a float holds exactly, so 1.0 is never returned.
  return static_cast<float>(state & 0xffffu) / 65536.0f;
}

// Draws parts until they reach the total, then stretches or shrinks them all to fit. The final
// rescale can push a part slightly outside the given range.
std::vector<float> split(float total, std::array<float, 2> range, std::span<const std::uint32_t> key) {
  std::vector<float> parts;
  // Written as a negated comparison so that NaN also yields an empty list.
  if (!(total > 0.0f)) return parts;
  const auto [lo, hi] = range;
  float sum = 0.0f;
  for (std::uint32_t k = 0; sum < total; ++k) {
    const float part = lo + Key(key, k).hash() * (hi - lo);
    parts.push_back(part);
    sum += part;
    // A range that cannot grow the sum would never reach the total.
    if (!(part > 0.0f)) break;
  }
  // Drops the last part when the overshoot exceeds half the smallest part. With lo = 22 and total
  // = 256, a sum of 270 ending in a part of 30 falls back to 240 and is stretched by 256 / 240; a
  // sum of 264 overshoots by only 8, so it keeps its last part and is shrunk.
  if (parts.size() >= 2 && sum - total > 0.5f * lo) {
    sum -= parts.back();
    parts.pop_back();
  }
  for (float& part : parts) part = part * total / sum;
  return parts;
}

// The second key word separates the uses of one seed: 1 for course heights, 2 for a course's
// starting offset, 3 for block lengths and 4 for joint skews. masonry continues with 5 and 6, so a
// new use needs a word of its own.
std::vector<Course> masonry_layout(const MasonryParams& params) {
  const std::uint32_t seed = params.seed;
  const std::array<std::uint32_t, 2> height_key{seed, 1};
  const std::vector<float> heights = split(kSize, params.course_height, height_key);
  std::vector<Course> courses;
  courses.reserve(heights.size());
  float y = 0.0f;
  for (std::uint32_t c = 0; c < heights.size(); ++c) {
    Course course;
    course.y = y;
    course.height = heights[c];
    // A separate start for each course keeps the vertical joints of neighbouring courses from all
    // lining up at the image edge.
    const float offset = hash({seed, 2, c}) * kSize;
    const std::array<std::uint32_t, 3> block_key{seed, 3, c};
    course.block_lengths = split(kSize, params.block_length, block_key);
    course.joints.reserve(course.block_lengths.size());
    float along = 0.0f;
    for (std::uint32_t i = 0; i < course.block_lengths.size(); ++i) {
      // Maps the hash from [0, 1) to a lean between -joint_skew and +joint_skew.
      const float skew = (hash({seed, 4, c, i}) - 0.5f) * 2.0f * params.joint_skew;
      // Joints stay in block order, not in order of x. With an offset of 200 and blocks of 40 and
      // 50, the first three joints lie at 200, 240 and 34.
      course.joints.push_back({wrap256(offset + along), skew});
      along += course.block_lengths[i];
    }
    courses.push_back(std::move(course));
    y += heights[c];
  }
  return courses;
}

const std::vector<Course>& stone_layout() {
  static const std::vector<Course> layout = masonry_layout(kStoneMasonry);
  return layout;
}

namespace {

// Value noise at (x, y) from the lattice values at the four surrounding integer points,
// smoothly interpolated.
template <class Corner>
float interpolate_lattice(float x, float y, const Corner& corner) {
  // Floor rather than truncation keeps the fractions in the 0 to 1 range for negative coordinates
  // as well.
  const float x_floor = std::floor(x);
  const float y_floor = std::floor(y);
  const auto xi = static_cast<std::int32_t>(x_floor);
  const auto yi = static_cast<std::int32_t>(y_floor);
  const float fx = x - x_floor;
  const float fy = y - y_floor;
  // The smoothing weight has zero slope at both ends, which hides creases along lattice lines. A
  // fraction of 0.25 gives a weight of 0.15625.
  const float sx = fx * fx * (3.0f - 2.0f * fx);
  const float sy = fy * fy * (3.0f - 2.0f * fy);
  return lerp(lerp(corner(xi, yi), corner(xi + 1, yi), sx), lerp(corner(xi, yi + 1), corner(xi + 1, yi + 1), sx), sy);
}

// The hashed corner values of one value-noise lattice, computed once per image instead of four
// times per sample.
class Lattice {
 public:
  // Takes period * period hashes, so a period of 256 costs 65,536 of them up front. The key order
  // {i, j, salt} matches value_noise, so both give the same noise for the same period and salt.
  Lattice(std::uint32_t period, std::uint32_t salt) : period_(period), values_(std::size_t{period} * period) {
    for (std::uint32_t j = 0; j < period; ++j) {
      for (std::uint32_t i = 0; i < period; ++i) values_[std::size_t{j} * period + i] = hash({i, j, salt});
    }
  }
  float sample(float x, float y) const {
    return interpolate_lattice(x, y, [this](std::int32_t i, std::int32_t j) {
      // The mask wraps an index only if the period is a power of two. It handles negatives too:
      // with a period of 32, -1 & 31 is 31.
      const auto mask = static_cast<std::int32_t>(period_ - 1);
      return values_[static_cast<std::size_t>(j & mask) * period_ + static_cast<std::size_t>(i & mask)];
    });
  }

 private:
  std::uint32_t period_;
  std::vector<float> values_;
};

}  // namespace

// Hashes four corners on every call and stores nothing, which suits occasional samples; the image
// painters use Lattice instead.
float value_noise(float x, float y, std::uint32_t period, std::uint32_t salt) {
  const auto mask = static_cast<std::int32_t>(period - 1);
  return interpolate_lattice(x, y, [&](std::int32_t i, std::int32_t j) {
    return hash({static_cast<std::uint32_t>(i & mask), static_cast<std::uint32_t>(j & mask), salt});
  });
}

// Unlike lerp, this limits t to 0..1, so the result never goes beyond either colour.
std::array<float, 3> mix(std::array<float, 3> a, std::array<float, 3> b, float t) {
  const float k = std::clamp(t, 0.0f, 1.0f);
  return {a[0] + (b[0] - a[0]) * k, a[1] + (b[1] - a[1]) * k, a[2] + (b[2] - a[2]) * k};
}

void push_pixel(std::vector<std::uint8_t>& pixels, std::array<float, 3> rgb) {
  for (float channel : rgb) {
    // The clamp must come before the cast, because converting an out-of-range float to an 8-bit
    // integer is undefined.
    pixels.push_back(static_cast<std::uint8_t>(std::clamp(std::round(channel), 0.0f, 255.0f)));
  }
  pixels.push_back(255);
}

// Paints row by row. Each row picks its course and places the leaning joints once, then each pixel
// finds its block, measures its distance to the nearest edge and becomes either mortar or shaded
// stone.
std::vector<std::uint8_t> masonry(const MasonryParams& params) {
  const std::vector<Course> layout = masonry_layout(params);
  const std::uint32_t seed = params.seed;
  // Per stone (course c, block j): the edge offsets at its top left, top right, bottom left and
  // bottom right, and its brightness.
  struct StoneHashes {
    std::array<float, 4> edge;
    float variation;
  };
  std::vector<std::vector<StoneHashes>> stones(layout.size());
  for (std::uint32_t c = 0; c < layout.size(); ++c) {
    for (std::uint32_t j = 0; j < layout[c].joints.size(); ++j) {
      stones[c].push_back({{hash({seed, 6, c, j, 0, 0}), hash({seed, 6, c, j, 0, 1}), hash({seed, 6, c, j, 1, 0}),
                            hash({seed, 6, c, j, 1, 1})},
                           hash({seed, 5, c, j})});
    }
  }
  // Each period times its sampling step below (32 * 8, 16 * 16, 64 * 4) equals 256 pixels, so the
  // noise meets itself at the image edges. Change a period and its divisor together.
  const Lattice mortar_noise(32, seed + 9);
  const Lattice coarse_noise(16, seed + 7);
  const Lattice fine_noise(64, seed + 8);
  std::vector<std::uint8_t> pixels;
  pixels.reserve(kTextureBytes);
  // (leaning joint position, joint index) of the current row, sorted.
  std::vector<std::pair<float, std::uint32_t>> row_joints;
  for (std::uint32_t r = 0; r < kTextureSize; ++r) {
    const float py = static_cast<float>(r) + 0.5f;
    // The last course is the fallback, since rounding in the summed heights may leave the bottom
    // just short of the final row.
    std::uint32_t c = static_cast<std::uint32_t>(layout.size() - 1);
    for (std::uint32_t k = 0; k < layout.size(); ++k) {
      if (layout[k].y + layout[k].height > py) {
        c = k;
        break;
      }
    }
    const Course& course = layout[c];
    // Runs from +0.5 at the top of the course to -0.5 at the bottom, so a joint pivots about its
    // middle. stone_outlines_into applies the same half skews to its corners.
    const float lean = 0.5f - (py - course.y) / course.height;
    row_joints.clear();
    for (std::uint32_t i = 0; i < course.joints.size(); ++i) {
      // Leaning can carry a joint over the image edge: 255.75 moved by 0.5 wraps to 0.25. This and
      // the wrapped layout are why each row is sorted, with the joint's index kept beside its
      // position.
      row_joints.emplace_back(wrap256(course.joints[i].x + course.joints[i].skew * lean), i);
    }
    std::stable_sort(row_joints.begin(), row_joints.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    for (std::uint32_t q = 0; q < kTextureSize; ++q) {
      const float px = static_cast<float>(q) + 0.5f;
      const auto right_it =
          std::find_if(row_joints.begin(), row_joints.end(), [px](const auto& j) { return j.first > px; });
      float x_left = 0.0f;
      float x_right = 0.0f;
      std::uint32_t j = 0;
      if (right_it != row_joints.end() && right_it != row_joints.begin()) {
        x_left = std::prev(right_it)->first;
        j = std::prev(right_it)->second;
        x_right = right_it->first;
      } else {
        // Before the first joint or after the last: the block that wraps round the image edge.
        x_left = row_joints.back().first;
        // With the first joint at 20 and the last at 230, pixel 5.5 gets the edges -26 and 20,
        // while pixel 250.5 gets 230 and 276. Both belong to the last joint's block.
        if (px < x_left) x_left -= kSize;
        j = row_joints.back().second;
        x_right = row_joints.front().first;
        if (x_right < px) x_right += kSize;
      }
      const StoneHashes& stone = stones[c][j];
      const float dl = px - x_left;
      const float dr = x_right - px;
      const float t = std::clamp(dl / (x_right - x_left), 0.0f, 1.0f);
      // The hashed offsets lower the top edge and raise the bottom edge by up to edge_wave,
      // blended along the block. A negative dt or db means the pixel lies beyond the stone's own
      // edge.
      const float dt = (py - course.y) - lerp(stone.edge[0], stone.edge[1], t) * params.edge_wave;
      const float db = (course.y + course.height - py) - lerp(stone.edge[2], stone.edge[3], t) * params.edge_wave;
      const float dx = std::min(dl, dr);
      const float dy = std::min(dt, db);
      const float radius = params.corner_radius;
      // Near a corner the distance is measured to an arc instead of the straight edges. For a
      // radius of 3 and dx = dy = 2.1, the plain minimum is 2.1 but the arc gives about 1.73,
      // which falls under a mortar width of 2 and rounds the corner.
      const float d = (dx >= radius || dy >= radius) ? std::min(dx, dy)
                                                     : radius - std::hypot(radius - dx, radius - dy);
      if (d < params.mortar_width || dt < 0.0f || db < 0.0f) {
        const float m = mortar_noise.sample(px / 8.0f, py / 8.0f);
        push_pixel(pixels, scaled(params.mortar_color, (m - 0.5f) * 0.2f + 1.0f));
        continue;
      }
      // Zero at the mortar line and one where the bevel ends, so the bevel shade fades out
      // inwards. With a mortar width of 2 and a bevel of 3, d = 3.5 gives 0.5.
      const float e = std::clamp((d - params.mortar_width) / params.bevel_width, 0.0f, 1.0f);
      // The nearest edge decides between light and shadow; a tie counts as lit.
      const float shade = std::min(db, dr) < std::min(dt, dl) ? -params.bevel_shadow : params.bevel_light;
      const float coarse = coarse_noise.sample(px / 16.0f, py / 16.0f);
      const float fine = fine_noise.sample(px / 4.0f, py / 4.0f);
      const float f = ((1.0f - e) * shade + 1.0f) * (stone.variation * params.stone_variation + 1.0f) *
                      ((fine * 0.04f + coarse * 0.1f) * params.surface_noise + 1.0f);
      push_pixel(pixels, scaled(params.light_color, f));
    }
  }
  return pixels;
}

std::vector<std::uint8_t> thatch() {
  constexpr std::array<float, 3> kPale{238.0f, 222.0f, 160.0f};
  constexpr std::array<float, 3> kStraw{218.0f, 195.0f, 124.0f};
  constexpr std::array<float, 3> kDark{155.0f, 132.0f, 76.0f};
  constexpr std::array<float, 3> kStubble{170.0f, 148.0f, 90.0f};
  const Lattice grain_noise(256, 15);
  const Lattice wide_noise(128, 12);
  const Lattice wider_noise(64, 11);
  // Per two-pixel strand: its stubble length and its brightness.
  std::array<std::array<float, 2>, kTextureSize / 2> strands{};
  for (std::uint32_t s = 0; s < strands.size(); ++s) strands[s] = {hash({s, 14}), hash({s, 13})};
  std::vector<std::uint8_t> pixels;
  pixels.reserve(kTextureBytes);
  for (std::uint32_t r = 0; r < kTextureSize; ++r) {
    // Runs from nearly 1 in the first row to nearly 0 in the last, so the pale colour and the
    // stubble are at the bottom of the image and the dark colour at the top.
    const float v = 1.0f - (static_cast<float>(r) + 0.5f) / kSize;
    const std::array<float, 3> base = v < 0.25f   ? mix(kPale, kStraw, 4.0f * v)
                                      : v < 0.75f ? kStraw
                                                  : mix(kStraw, kDark, 4.0f * (v - 0.75f));
    for (std::uint32_t q = 0; q < kTextureSize; ++q) {
      const float u = static_cast<float>(q) + 0.5f;
      const auto strand = static_cast<std::uint32_t>(std::floor(u / 2.0f));
      const auto [stubble, brightness] = strands[strand];
      // Squaring favours short stubble, with a limit between 0.02 and 0.15 of the image height. A
      // hash of 0.5 gives 0.0525, which covers the bottom 13 rows of that strand.
      if (0.13f * (stubble * stubble) + 0.02f > v) {
        push_pixel(pixels, kStubble);
        continue;
      }
      // Neighbouring pixels across are four lattice points apart and so unrelated, while rows
      // blend over four pixels, which draws the grain as vertical streaks.
      const float grain = grain_noise.sample(4.0f * u, 64.0f * v);
      // A fixed second coordinate makes these two noises vary by column only, so a bright or dark
      // band runs the full height.
      const float a = wide_noise.sample(u / 2.0f, 0.25f);
      const float b = wider_noise.sample(u / 4.0f, 0.125f);
      // The three weights add up to 1, so the second factor stays between 0.75 and 1.25.
      const float f = ((grain - 0.5f) * 0.25f + 1.0f) * ((0.2f * brightness + 0.5f * b + 0.3f * a) * 0.5f + 0.75f);
      push_pixel(pixels, scaled(base, f));
    }
  }
  return pixels;
}

std::vector<StoneOutline> stone_outlines(std::array<float, 2> u_range, std::array<float, 2> v_range) {
  std::vector<StoneOutline> out;
  stone_outlines_into(out, u_range, v_range);
  return out;
}

namespace {

// The hashed lifts of each stone's four corners (top left, top right, bottom right, bottom left)
// by course and block: the same in every tile of the layout, so hashed once rather than for
// every stone of every wall.
using CornerLifts = std::vector<std::vector<std::array<float, 4>>>;

const CornerLifts& stone_corner_lifts() {
  static const CornerLifts lifts = [] {
    const std::vector<Course>& layout = stone_layout();
    CornerLifts out(layout.size());
    for (std::uint32_t c = 0; c < layout.size(); ++c) {
      out[c].reserve(layout[c].joints.size());
      for (std::uint32_t j = 0; j < layout[c].joints.size(); ++j) {
        // These keys repeat those of masonry's edge offsets, with the literal 1 equal to
        // kStoneMasonry.seed, so both must change together. The last two are swapped because
        // outlines go round the stone, whereas masonry stores bottom left before bottom right.
        out[c].push_back({hash({1, 6, c, j, 0, 0}), hash({1, 6, c, j, 0, 1}), hash({1, 6, c, j, 1, 1}),
                          hash({1, 6, c, j, 1, 0})});
      }
    }
    return out;
  }();
  return lifts;
}

}  // namespace

// Tests every block of every tile the rectangle may touch. Stones are returned whole, not clipped,
// so their corners can lie outside the rectangle.
void stone_outlines_into(std::vector<StoneOutline>& out, std::array<float, 2> u_range, std::array<float, 2> v_range) {
  out.clear();
  const std::vector<Course>& layout = stone_layout();
  const CornerLifts& lifts = stone_corner_lifts();
  const float px0 = u_range[0] / kStonePixelUnits;
  const float px1 = u_range[1] / kStonePixelUnits;
  // Pixel y grows downwards while v grows upwards, so the ends swap: v from 0 to 2.5 becomes y
  // from -256 to 0.
  const float py0 = -v_range[1] / kStonePixelUnits;
  const float py1 = -v_range[0] / kStonePixelUnits;
  // Infinity and NaN cannot be converted to a tile number, so such input returns the already
  // cleared list.
  if (!(std::isfinite(px0) && std::isfinite(px1) && std::isfinite(py0) && std::isfinite(py1))) return;
  // Starts one tile early because a block may run past its tile's right edge: one at 230 with
  // length 50 also covers pixels 0 to 24 of the next tile.
  const auto first_tile = [](float p) { return static_cast<std::int32_t>(std::floor(p / kSize)) - 1; };
  const auto last_tile = [](float p) { return static_cast<std::int32_t>(std::floor(p / kSize)); };
  for (std::int32_t tile_y = first_tile(py0); tile_y <= last_tile(py1); ++tile_y) {
    for (std::int32_t tile_x = first_tile(px0); tile_x <= last_tile(px1); ++tile_x) {
      for (std::uint32_t c = 0; c < layout.size(); ++c) {
        const Course& course = layout[c];
        const std::size_t blocks = course.joints.size();
        for (std::uint32_t j = 0; j < blocks; ++j) {
          const float y0 = course.y + kSize * static_cast<float>(tile_y);
          const float y1 = y0 + course.height;
          const float x0 = course.joints[j].x + kSize * static_cast<float>(tile_x);
          // Uses the block length, not the next joint's x, which may have wrapped to the left side
          // of the image.
          const float x1 = x0 + course.block_lengths[j];
          // The margin of 2.5 pixels leaves room for the lean, which moves a corner by at most
          // 1.25 for kStoneMasonry.
          if (!(y0 <= py1 && y1 >= py0 && x0 - 2.5f <= px1 && x1 + 2.5f >= px0)) continue;
          const float sj = course.joints[j].skew;
          // The right edge leans with the next block's joint, and the last block takes joint 0.
          const float sn = course.joints[(j + 1) % blocks].skew;
          const std::array<float, 4>& lift = lifts[c][j];
          const std::array<std::array<float, 2>, 4> pixel_corners{{
              {x0 + sj / 2.0f + 2.0f, y0 + lift[0] + 2.0f},
              {x1 + sn / 2.0f - 2.0f, y0 + lift[1] + 2.0f},
              {x1 - sn / 2.0f - 2.0f, y1 - lift[2] - 2.0f},
              {x0 - sj / 2.0f + 2.0f, y1 - lift[3] - 2.0f},
          }};
          StoneOutline stone{{}, tile_x, tile_y, c, j};
          for (std::size_t k = 0; k < 4; ++k) {
            stone.corners[k] = {pixel_corners[k][0] * kStonePixelUnits, -pixel_corners[k][1] * kStonePixelUnits};
          }
          out.push_back(stone);
        }
      }
    }
  }
}

// Brightens in 8-bit colour space first and only then applies the sRGB decoding curve. A hash of
// 0.5 scales 172 to 189.2, or 0.742 of full range, which becomes about 0.51 in linear light.
std::array<float, 3> dressed_stone_color(std::span<const std::uint32_t> key) {
  const float k = 1.0f + 0.2f * hash(key);
  std::array<float, 3> out{};
  const std::array<float, 3> stone = kStoneMasonry.light_color;
  for (std::size_t i = 0; i < 3; ++i) {
    const float x = std::min(stone[i] * k / 255.0f, 1.0f);
    out[i] = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
  }
  return out;
}

}  // namespace kestrove::geometry::building_textures
