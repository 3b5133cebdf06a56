#pragma once
// A small software rasteriser for the house meshes: it draws a house from fixed views with a depth
// buffer and finds the pixels where the visible surface shares its plane with another face of a
// different look (colour or texture). A GPU resolves such a tie differently from pixel to pixel
// and from frame to frame: the surface flickers. The views are written as PNG pictures, the
// flickering pixels in magenta (in yellow where the caller tolerates the pair), for a person to
// look at.
//
// The meshes must be in grid units (a zone of tile size 1 with its grid corner at the origin).

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/geometry/house/house_fixtures.hpp"
#include "client/geometry/mesh.hpp"

namespace kestrove::geometry::house_test::depth {


// Two faces lie in one plane when every corner of one is this close to the other's plane (grid
// units): well below the 0.002 by which relief stones keep off the wall face they stand on.
inline constexpr float kPlaneTolerance = 2e-4f;
// A face covers a pixel for the flicker test only when the pixel's centre lies this far inside
// it (barycentric), so that faces which merely meet along an edge do not count.
inline constexpr float kInsideMargin = 1e-4f;
// Nothing nearer to the eye than this is drawn.
inline constexpr double kNearPlane = 0.05;


// One triangle of the scene with its plane and its look (an index into the scene's looks).
struct Triangle {
  std::array<Point3, 3> p;
  std::array<Point2, 3> uv{};
  const MeshTexture* texture = nullptr;
  Color color{};
  std::size_t look = 0;
  Point3 normal{};
  float offset = 0.0f;  // normal . p for the points of the plane
  // Another triangle of a different look lies in this one's plane: only such triangles can
  // flicker.
  bool has_rival = false;

  bool in_plane_of(const Triangle& other) const {
    return std::all_of(p.begin(), p.end(), [&](const Point3& q) {
      return std::abs(dot3(other.normal, q) - other.offset) < kPlaneTolerance;
    });
  }
};

class Scene {
 public:
  // Every triangle of the mesh with a usable plane (the repeated corner of a triangle written as a
  // quad gives a second, empty triangle, which is left out).
  void add(const MeshData& mesh) {
    for (const MeshPrimitive& prim : mesh.primitives) {
      const MeshTexture* texture = prim.texture ? &mesh.textures[*prim.texture] : nullptr;
      for (std::uint32_t i = prim.first_index; i + 2 < prim.first_index + prim.index_count; i += 3) {
        Triangle t;
        for (std::size_t k = 0; k < 3; ++k) {
          const MeshVertex& v = mesh.vertices[mesh.indices[i + k]];
          t.p[k] = v.position;
          t.uv[k] = v.tex_coords;
        }
        t.texture = texture;
        t.color = mesh.vertices[mesh.indices[i]].color;
        push(t);
        close_pinhole(t);
      }
    }
    rivals_found_ = false;
  }
  // The ground at height 0, which hides what lies below it.
  void add_ground(float x0, float z0, float x1, float z1) {
    Triangle a;
    a.p = {Point3{x0, 0.0f, z0}, Point3{x1, 0.0f, z0}, Point3{x1, 0.0f, z1}};
    a.color = {0.2f, 0.35f, 0.15f, 1.0f};
    Triangle b = a;
    b.p = {Point3{x0, 0.0f, z0}, Point3{x1, 0.0f, z1}, Point3{x0, 0.0f, z1}};
    push(a);
    push(b);
    rivals_found_ = false;
  }

  std::span<const Triangle> triangles() {
    if (!rivals_found_) find_rivals();
    return triangles_;
  }
  const Color& look_color(std::size_t look) const { return looks_[look].color; }

 private:
  struct Look {
    Color color;
    const MeshTexture* texture;
  };

  void push(Triangle t) {
    const Point3 n = cross3(sub3(t.p[1], t.p[0]), sub3(t.p[2], t.p[0]));
    const float length = std::sqrt(dot3(n, n));
    if (!(length > 1e-9f)) return;
    t.normal = {n[0] / length, n[1] / length, n[2] / length};
    t.offset = dot3(t.normal, t.p[0]);
    const auto [found, added] = look_index_.try_emplace({t.color, t.texture ? t.texture->name : std::string()},
                                                        looks_.size());
    if (added) looks_.push_back({t.color, t.texture});
    t.look = found->second;
    triangles_.push_back(t);
  }

  // The corner triangle of a bevelled block stands on the box's edges, c from the corner along
  // each axis, while the three bevels it should join end 2c from the corner: every block has a
  // pinhole at each corner. Seen through it, two blocks' touching faces would count as flicker
  // that no face of the outside shows, so the scene closes the hole with the triangle through
  // the bevels' ends (the pinholes are a fault of their own, at every stone).
  void close_pinhole(const Triangle& t) {
    // The box corner: on each axis the coordinate two of the three points share.
    Point3 corner{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
      const float a = t.p[0][axis];
      const float b = t.p[1][axis];
      const float c = t.p[2][axis];
      if (a == b || a == c) {
        corner[axis] = a;
      } else if (b == c) {
        corner[axis] = b;
      } else {
        return;
      }
    }
    // Each point moved off the corner along one axis of its own, all by the same step.
    std::array<int, 3> moved{-1, -1, -1};
    float step = -1.0f;
    for (std::size_t k = 0; k < 3; ++k) {
      for (std::size_t axis = 0; axis < 3; ++axis) {
        const float d = std::abs(t.p[k][axis] - corner[axis]);
        if (d == 0.0f) continue;
        if (moved[k] >= 0 || (step >= 0.0f && std::abs(d - step) > 1e-6f)) return;
        moved[k] = static_cast<int>(axis);
        step = d;
      }
    }
    if (moved[0] < 0 || moved[1] < 0 || moved[2] < 0 || moved[0] == moved[1] || moved[1] == moved[2] ||
        moved[0] == moved[2]) {
      return;
    }
    Triangle closing = t;
    const auto joint = [&](std::size_t i, std::size_t j) {
      return Point3{t.p[i][0] + t.p[j][0] - corner[0], t.p[i][1] + t.p[j][1] - corner[1],
                    t.p[i][2] + t.p[j][2] - corner[2]};
    };
    closing.p = {joint(0, 1), joint(1, 2), joint(0, 2)};
    push(closing);
  }

  static bool boxes_meet(const Triangle& a, const Triangle& b) {
    for (std::size_t k = 0; k < 3; ++k) {
      const auto [a_lo, a_hi] = std::minmax({a.p[0][k], a.p[1][k], a.p[2][k]});
      const auto [b_lo, b_hi] = std::minmax({b.p[0][k], b.p[1][k], b.p[2][k]});
      if (a_hi < b_lo - kPlaneTolerance || b_hi < a_lo - kPlaneTolerance) return false;
    }
    return true;
  }

  // Marks the triangles that share their plane, and where they lie in it, with a triangle of another
  // look: triangles are
  // grouped by their normal (turned to point the same way), sorted by the plane's offset, and
  // compared with their neighbours in that order.
  void find_rivals() {
    struct Key {
      std::array<long, 3> normal;
      float offset;
      std::size_t index;
    };
    std::vector<Key> keys;
    keys.reserve(triangles_.size());
    for (std::size_t i = 0; i < triangles_.size(); ++i) {
      const Triangle& t = triangles_[i];
      std::size_t major = 0;
      for (std::size_t k = 1; k < 3; ++k) {
        if (std::abs(t.normal[k]) > std::abs(t.normal[major])) major = k;
      }
      const float sign = t.normal[major] < 0.0f ? -1.0f : 1.0f;
      keys.push_back({{std::lround(t.normal[0] * sign * 1000.0f), std::lround(t.normal[1] * sign * 1000.0f),
                       std::lround(t.normal[2] * sign * 1000.0f)},
                      t.offset * sign, i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      return a.normal != b.normal ? a.normal < b.normal : a.offset < b.offset;
    });
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (std::size_t j = i + 1; j < keys.size() && keys[j].normal == keys[i].normal &&
                                  keys[j].offset - keys[i].offset < kPlaneTolerance;
           ++j) {
        Triangle& a = triangles_[keys[i].index];
        Triangle& b = triangles_[keys[j].index];
        if (a.look != b.look && boxes_meet(a, b)) a.has_rival = b.has_rival = true;
      }
    }
    rivals_found_ = true;
  }

  std::vector<Triangle> triangles_;
  std::vector<Look> looks_;
  std::map<std::pair<Color, std::string>, std::size_t> look_index_;
  bool rivals_found_ = false;
};

struct View {
  std::string name;
  Point3 eye{};
  Point3 target{};
  float fov_degrees = 50.0f;
  int width = 320;
  int height = 240;
};

// Whether a flickering pair of looks is one the caller knows of and leaves alone.
using Tolerated = std::function<bool(const Triangle& visible, const Triangle& other)>;

// One drawn view: per pixel the triangle of the visible surface, its shaded colour, and whether
// another face of a different look lies in its plane there (1) or a tolerated one does (2).
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<std::array<float, 3>> rgb;  // linear
  std::vector<std::uint8_t> fighting;
  // Flickering pixels by the pair of looks (visible, other), the tolerated ones left out.
  std::map<std::pair<std::size_t, std::size_t>, std::size_t> pairs;

  // Flickering pixels that lie in a flickering square of 2 x 2 pixels: a face a player sees
  // flicker, not a pixel that falls between the triangles of two solids.
  std::size_t patch_pixels() const {
    std::vector<std::uint8_t> in_patch(fighting.size(), 0);
    const auto at = [&](int x, int y) { return static_cast<std::size_t>(y) * width + x; };
    for (int y = 0; y + 1 < height; ++y) {
      for (int x = 0; x + 1 < width; ++x) {
        const std::array<std::size_t, 4> square{at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y + 1)};
        if (std::all_of(square.begin(), square.end(), [&](std::size_t i) { return fighting[i] == 1; })) {
          for (std::size_t i : square) in_patch[i] = 1;
        }
      }
    }
    return static_cast<std::size_t>(std::count(in_patch.begin(), in_patch.end(), std::uint8_t{1}));
  }

  bool write_png(const std::filesystem::path& file) const {
    const auto encode = [](float c) {
      c = std::clamp(c, 0.0f, 1.0f);
      const float s = c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
      return static_cast<std::uint8_t>(std::lround(s * 255.0f));
    };
    constexpr std::array<float, 3> kFlicker{1.0f, 0.0f, 1.0f};
    constexpr std::array<float, 3> kTolerated{1.0f, 0.85f, 0.0f};
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i) {
      const std::array<float, 3>& c = fighting[i] == 1 ? kFlicker : (fighting[i] == 2 ? kTolerated : rgb[i]);
      for (std::size_t k = 0; k < 3; ++k) bytes[i * 3 + k] = encode(c[k]);
    }
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    return stbi_write_png(file.c_str(), width, height, 3, bytes.data(), width * 3) != 0;
  }
};

namespace detail {

using Screen = std::array<double, 3>;

struct Camera {
  Point3 eye, right, up, forward;
  double focal = 0.0;  // pixels
  int width = 0;
  int height = 0;

  explicit Camera(const View& v) : eye(v.eye), width(v.width), height(v.height) {
    forward = unit3(sub3(v.target, v.eye));
    right = unit3(cross3(forward, {0.0f, 1.0f, 0.0f}));
    up = cross3(right, forward);
    focal = static_cast<double>(v.height) * 0.5 / std::tan(v.fov_degrees * 0.5 * 3.14159265358979 / 180.0);
  }
  // Screen x and y in pixels and the distance along the view direction.
  Screen project(const Point3& p) const {
    const std::array<double, 3> d{double{p[0]} - eye[0], double{p[1]} - eye[1], double{p[2]} - eye[2]};
    const auto along = [&d](const Point3& axis) { return d[0] * axis[0] + d[1] * axis[1] + d[2] * axis[2]; };
    const double z = along(forward);
    return {width * 0.5 + along(right) * focal / z, height * 0.5 - along(up) * focal / z, z};
  }
};

// One edge of a triangle on the screen as a line function: twice the signed area of (a, b, p),
// with the end points taken in one fixed order (and the sign turned back) so that the two
// triangles on either side of an edge compute exactly opposite values: no pixel falls through
// the crack between them, and none is drawn by both.
struct EdgeFunction {
  double ux, uy, dx, dy, sign;
  bool owned;  // a pixel centre exactly on the edge belongs to this triangle

  EdgeFunction(const Screen& a, const Screen& b) {
    const bool ordered = a[0] < b[0] || (a[0] == b[0] && a[1] < b[1]);
    const Screen& u = ordered ? a : b;
    const Screen& v = ordered ? b : a;
    ux = u[0];
    uy = u[1];
    dx = v[0] - u[0];
    dy = v[1] - u[1];
    sign = ordered ? 1.0 : -1.0;
    owned = b[1] > a[1] || (b[1] == a[1] && b[0] < a[0]);
  }
  double row(double py) const { return dx * (py - uy); }
  double at(double row_value, double px) const { return sign * (row_value - dy * (px - ux)); }
};

struct Fragment {
  std::size_t pixel;
  std::array<float, 3> weights;      // barycentric on the screen
  std::array<float, 3> perspective;  // barycentric on the triangle
  float depth;
};

// Calls fn(fragment) for every pixel centre the triangle covers.
template <class Fn>
void scan(const Camera& cam, const Triangle& t, Fn&& fn) {
  const std::array<Screen, 3> s{cam.project(t.p[0]), cam.project(t.p[1]), cam.project(t.p[2])};
  if (s[0][2] < kNearPlane || s[1][2] < kNearPlane || s[2][2] < kNearPlane) return;
  // Counter-clockwise in the order a, b, c; vertex k of the triangle is order[k] of those.
  const EdgeFunction probe(s[0], s[1]);
  const double area0 = probe.at(probe.row(s[2][1]), s[2][0]);
  if (area0 == 0.0) return;
  const bool flipped = area0 < 0.0;
  const Screen& a = s[0];
  const Screen& b = flipped ? s[2] : s[1];
  const Screen& c = flipped ? s[1] : s[2];
  const double area = std::abs(area0);
  const EdgeFunction ea(b, c);  // weight of a
  const EdgeFunction eb(c, a);
  const EdgeFunction ec(a, b);
  const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
  const int x1 = std::min(cam.width - 1, static_cast<int>(std::ceil(std::max({a[0], b[0], c[0]}))));
  const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
  const int y1 = std::min(cam.height - 1, static_cast<int>(std::ceil(std::max({a[1], b[1], c[1]}))));
  const double iz0 = 1.0 / s[0][2];
  const double iz1 = 1.0 / s[1][2];
  const double iz2 = 1.0 / s[2][2];
  for (int y = y0; y <= y1; ++y) {
    const double py = y + 0.5;
    const double ra = ea.row(py);
    const double rb = eb.row(py);
    const double rc = ec.row(py);
    for (int x = x0; x <= x1; ++x) {
      const double px = x + 0.5;
      const double wa = ea.at(ra, px);
      if (wa < 0.0 || (wa == 0.0 && !ea.owned)) continue;
      const double wb = eb.at(rb, px);
      if (wb < 0.0 || (wb == 0.0 && !eb.owned)) continue;
      const double wc = ec.at(rc, px);
      if (wc < 0.0 || (wc == 0.0 && !ec.owned)) continue;
      // Weights of the triangle's own vertices 0, 1, 2.
      const double w0 = wa / area;
      const double w1 = (flipped ? wc : wb) / area;
      const double w2 = (flipped ? wb : wc) / area;
      const double inverse = w0 * iz0 + w1 * iz1 + w2 * iz2;
      fn(Fragment{static_cast<std::size_t>(y) * cam.width + x,
                  {static_cast<float>(w0), static_cast<float>(w1), static_cast<float>(w2)},
                  {static_cast<float>(w0 * iz0 / inverse), static_cast<float>(w1 * iz1 / inverse),
                   static_cast<float>(w2 * iz2 / inverse)},
                  static_cast<float>(1.0 / inverse)});
    }
  }
}

inline std::array<float, 3> shade(const Camera& cam, const Triangle& t, const std::array<float, 3>& k) {
  std::array<float, 3> c{t.color[0], t.color[1], t.color[2]};
  if (t.texture != nullptr && !t.texture->rgba.empty()) {
    const float u = t.uv[0][0] * k[0] + t.uv[1][0] * k[1] + t.uv[2][0] * k[2];
    const float v = t.uv[0][1] * k[0] + t.uv[1][1] * k[1] + t.uv[2][1] * k[2];
    const auto texel = [](float f, std::uint32_t size) {
      return std::min(static_cast<std::uint32_t>((f - std::floor(f)) * static_cast<float>(size)), size - 1);
    };
    const std::size_t at =
        (std::size_t{texel(v, t.texture->height)} * t.texture->width + texel(u, t.texture->width)) * 4;
    for (std::size_t i = 0; i < 3; ++i) {
      const float s = static_cast<float>(t.texture->rgba[at + i]) / 255.0f;
      c[i] *= s <= 0.04045f ? s / 12.92f : std::pow((s + 0.055f) / 1.055f, 2.4f);
    }
  }
  // Lit from both sides, as the world shading turns every normal towards the viewer.
  Point3 n = t.normal;
  if (dot3(n, sub3(t.p[0], cam.eye)) > 0.0f) n = {-n[0], -n[1], -n[2]};
  const float light = 0.35f + 0.9f * std::max(0.0f, dot3(n, unit3({-0.5f, 0.8f, -0.35f})));
  return {c[0] * light, c[1] * light, c[2] * light};
}

}  // namespace detail

// Draws the scene with a depth test, then marks every pixel where a face of another look lies in
// the plane of the visible surface and covers the pixel at the same depth.
inline Frame draw(Scene& scene, const View& view, const Tolerated& tolerated) {
  const detail::Camera cam(view);
  const std::span<const Triangle> tris = scene.triangles();
  const std::size_t pixels = static_cast<std::size_t>(view.width) * view.height;
  std::vector<float> depth(pixels, 1e30f);
  std::vector<std::int64_t> nearest(pixels, -1);
  std::vector<std::array<float, 3>> weights(pixels);
  for (std::size_t i = 0; i < tris.size(); ++i) {
    detail::scan(cam, tris[i], [&](const detail::Fragment& f) {
      if (f.depth >= depth[f.pixel]) return;
      depth[f.pixel] = f.depth;
      nearest[f.pixel] = static_cast<std::int64_t>(i);
      weights[f.pixel] = f.perspective;
    });
  }
  Frame out;
  out.width = view.width;
  out.height = view.height;
  out.rgb.assign(pixels, {0.45f, 0.55f, 0.7f});
  out.fighting.assign(pixels, 0);
  for (std::size_t p = 0; p < pixels; ++p) {
    if (nearest[p] >= 0) out.rgb[p] = detail::shade(cam, tris[static_cast<std::size_t>(nearest[p])], weights[p]);
  }
  for (std::size_t i = 0; i < tris.size(); ++i) {
    if (!tris[i].has_rival) continue;
    detail::scan(cam, tris[i], [&](const detail::Fragment& f) {
      const std::int64_t n = nearest[f.pixel];
      if (n < 0 || static_cast<std::size_t>(n) == i || out.fighting[f.pixel] == 1) return;
      const Triangle& visible = tris[static_cast<std::size_t>(n)];
      if (visible.look == tris[i].look) return;
      if (std::min({f.weights[0], f.weights[1], f.weights[2]}) < kInsideMargin) return;
      if (std::abs(f.depth - depth[f.pixel]) > 1e-3f * depth[f.pixel]) return;
      if (!tris[i].in_plane_of(visible)) return;
      if (tolerated && tolerated(visible, tris[i])) {
        out.fighting[f.pixel] = 2;
        return;
      }
      out.fighting[f.pixel] = 1;
      ++out.pairs[{visible.look, tris[i].look}];
    });
  }
  return out;
}

}  // namespace kestrove::geometry::house_test::depth
