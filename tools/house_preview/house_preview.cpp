// Writes sample houses and the house textures so that a person can look at them:
//
//   house_preview <output folder>
//   house_preview --zone <zone id> <output folder>   (run where "assets" is)
//
// With --zone: "<zone id>_spawn.png", the zone from the default orbit camera around the spawn at
// 1280 x 720, and "<zone id>_above.png", the whole zone from high above; ground tiles, houses and
// placed models, no lighting effects.
//
// For each sample house: "<name>.obj" with "<name>.mtl" (its five meshes as named groups, in
// world units) and "<name>.png", the house drawn from two sides by a small software rasteriser
// (depth-tested, textured, lit by one sun from both sides like the world shading). The three
// textures are written as "building_stone.png", "building_flagstone.png" and
// "building_thatch.png".

#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <map>

#include "client/geometry/house/building_mesh.hpp"
#include "client/math/orbit_camera.hpp"
#include "world/zone/zone.hpp"

namespace {

using namespace kestrove;
using geometry::MeshData;
using geometry::building_mesh::BuildingMeshes;
using building::BuildingEdge;
using building::BuildingOpening;
using building::BuildingStyle;
using building::EdgeSide;
using building::OpeningKind;
using building::ZoneBuilding;
using zone::TilePosition;
using Vec3 = std::array<float, 3>;

// Size of one view in pixels. write_views puts two of them side by side, so a sample's main
// picture is 1280 x 480, while its door picture is a single 640 x 480 view.
constexpr int kViewWidth = 640;
constexpr int kViewHeight = 480;

// The name becomes the file stem of the .obj, .mtl and .png files, so two samples of the same name
// would overwrite each other's output.
struct SampleHouse {
  std::string name;
  ZoneBuilding house;
};

// Tiles x to x + w - 1 and y to y + h - 1: rect(0, 4, 4, 4) gives the 16 tiles with x from 0 to 3
// and y from 4 to 7. A zero width or height gives an empty list.
std::vector<TilePosition> rect(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  std::vector<TilePosition> t;
  for (std::uint32_t i = x; i < x + w; ++i) {
    for (std::uint32_t j = y; j < y + h; ++j) t.push_back({i, j});
  }
  return t;
}

// Callers may join rectangles in any order and let them overlap, because the tile list is put in
// order and freed of duplicates here.
ZoneBuilding make(BuildingStyle style, std::vector<TilePosition> tiles, std::vector<BuildingOpening> openings,
                  BuildingEdge chimney, std::uint8_t storeys) {
  // Sorting has to come first: std::unique drops a duplicate only when it stands right next to its
  // equal.
  std::sort(tiles.begin(), tiles.end());
  tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
  ZoneBuilding h;
  h.style = style;
  h.tiles = std::move(tiles);
  h.openings = std::move(openings);
  h.chimney = chimney;
  h.storeys = storeys;
  return h;
}

BuildingOpening opening(std::uint32_t x, std::uint32_t y, EdgeSide side, OpeningKind kind) {
  return {{{x, y}, side}, kind};
}

// The houses use tile coordinates from 0 to 7, which keeps them inside the 12 x 12 grid of
// preview_zone. A larger sample needs a larger grid there. Each sample has a door on its south
// side, which write_door_view looks at.
std::vector<SampleHouse> sample_houses() {
  constexpr auto D = OpeningKind::Door;
  constexpr auto W = OpeningKind::Window;
  // The L is an 8 x 4 block with a 4 x 4 block on its low-x half: 32 + 16 = 48 tiles, reaching y =
  // 7 for x from 0 to 3 and y = 3 for the rest.
  auto l_tiles = rect(0, 0, 8, 4);
  const auto top = rect(0, 4, 4, 4);
  l_tiles.insert(l_tiles.end(), top.begin(), top.end());
  return {
      {"cottage", make(BuildingStyle::WoodThatch, rect(0, 0, 3, 4),
                       {opening(1, 0, EdgeSide::South, D), opening(2, 1, EdgeSide::East, W),
                        opening(0, 2, EdgeSide::West, W)},
                       {{1, 3}, EdgeSide::North}, 1)},
      {"timber_two_storey", make(BuildingStyle::WoodThatch, rect(0, 0, 4, 4),
                                 {opening(1, 0, EdgeSide::South, D), opening(2, 0, EdgeSide::South, W),
                                  opening(3, 2, EdgeSide::East, W)},
                                 {{0, 2}, EdgeSide::West}, 2)},
      {"stone_two_storey", make(BuildingStyle::StoneTiled, rect(0, 0, 4, 4),
                                {opening(1, 0, EdgeSide::South, D), opening(3, 0, EdgeSide::South, W),
                                 opening(0, 1, EdgeSide::West, W), opening(3, 2, EdgeSide::East, W)},
                                {{2, 3}, EdgeSide::North}, 2)},
      {"stone_l", make(BuildingStyle::StoneTiled, l_tiles,
                       {opening(5, 0, EdgeSide::South, D), opening(2, 0, EdgeSide::South, W),
                        opening(7, 2, EdgeSide::East, W), opening(0, 5, EdgeSide::West, W)},
                       {{7, 1}, EdgeSide::East}, 1)},
      {"castle", make(BuildingStyle::StoneCastle, rect(0, 0, 4, 4),
                      {opening(1, 0, EdgeSide::South, D), opening(3, 1, EdgeSide::East, W)},
                      {{0, 3}, EdgeSide::West}, 2)},
  };
}

// With tile size 1 and the origin at (0, 0), one tile is one world unit and tile coordinates can
// be read directly as scene coordinates.
zone::ZoneDefinition preview_zone() {
  zone::ZoneDefinition z;
  z.id = "house_preview";
  z.tile_size = 1.0f;
  z.scene_origin = std::array<float, 2>{0.0f, 0.0f};
  z.tiles.assign(12, std::vector<std::string>(12, "grass"));
  return z;
}

// ---- OBJ -----------------------------------------------------------------------------------

bool write_obj(const std::filesystem::path& folder, const std::string& name, const BuildingMeshes& m) {
  // An ofstream does not create directories, so the folder must exist by now; main creates it. A
  // failed open is not reported here but leaves the stream bad, which the return value picks up.
  std::ofstream obj(folder / (name + ".obj"));
  std::ofstream mtl(folder / (name + ".mtl"));
  obj << "# " << name << ": floor, walls, roof, wall windows, upper windows\nmtllib " << name << ".mtl\n";
  // "plain" serves primitives without a texture. The other material names must equal the texture
  // names without their "building:" prefix, and the picture names must match those main writes.
  mtl << "newmtl plain\nKd 1 1 1\n";
  for (const char* t : {"stone", "flagstone", "thatch"}) {
    mtl << "newmtl " << t << "\nKd 1 1 1\nmap_Kd building_" << t << ".png\n";
  }
  const std::array<std::pair<const char*, const MeshData*>, 5> meshes{
      {{"floor", &m.floor}, {"walls", &m.walls}, {"roof", &m.roof}, {"wall_windows", &m.wall_windows},
       {"upper_windows", &m.upper_windows}}};
  // OBJ numbers vertices from 1 and counts on through the whole file, not per group. If the floor
  // has 4 vertices they are 1 to 4, and the first vertex of the walls is 5.
  std::size_t base = 1;
  for (const auto& [label, mesh] : meshes) {
    obj << "g " << label << "\n";
    for (const auto& v : mesh->vertices) {
      // Position, texture coordinate and normal are written once per vertex, so one number serves
      // for all three in a face. The colour after the position is a common extension of the
      // format. The second texture coordinate changes sign because OBJ counts it upwards, while
      // draw reads texture rows from the top down.
      obj << "v " << v.position[0] << ' ' << v.position[1] << ' ' << v.position[2] << ' ' << v.color[0] << ' '
          << v.color[1] << ' ' << v.color[2] << "\nvt " << v.tex_coords[0] << ' ' << -v.tex_coords[1] << "\nvn "
          << v.normal[0] << ' ' << v.normal[1] << ' ' << v.normal[2] << '\n';
    }
    for (const auto& p : mesh->primitives) {
      std::string material = "plain";
      if (p.texture) {
        // "building:stone" becomes "stone". The name must be at least as long as the prefix, or
        // substr throws.
        material = mesh->textures[*p.texture].name.substr(std::string("building:").size());
      }
      obj << "usemtl " << material << '\n';
      // Comparing i + 2 with the end leaves out an incomplete last triangle and also copes with an
      // empty primitive, where subtracting from an unsigned count would wrap around.
      for (std::uint32_t i = p.first_index; i + 2 < p.first_index + p.index_count; i += 3) {
        obj << 'f';
        for (std::uint32_t k = 0; k < 3; ++k) {
          const std::size_t n = base + mesh->indices[i + k];
          obj << ' ' << n << '/' << n << '/' << n;
        }
        obj << '\n';
      }
    }
    // Moves past this mesh's vertices; without it the faces of the next group would point into
    // this one.
    base += mesh->vertices.size();
  }
  return obj.good() && mtl.good();
}

// ---- Software rasteriser -------------------------------------------------------------------

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
// The clamp matters because draw can light a surface above 1; it keeps the later byte conversion
// within 0 to 255. Linear 0.5 comes out as about 0.735, which is byte 188.
float linear_to_srgb(float c) {
  c = std::clamp(c, 0.0f, 1.0f);
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}
Vec3 sub(Vec3 a, Vec3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(Vec3 a, Vec3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(Vec3 a, Vec3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
// The vector must not have zero length, since the division would then yield NaN or infinity.
Vec3 unit(Vec3 a) {
  const float l = std::sqrt(dot(a, a));
  return {a[0] / l, a[1] / l, a[2] / l};
}

// right, up and forward are perpendicular unit vectors, so three dot products turn an offset from
// the eye into view coordinates. A point one unit ahead and one unit to the right lands focal
// pixels from the image centre.
struct Camera {
  Vec3 eye, right, up, forward;
  float focal;  // pixels
};

// Eye and target must differ, and the line between them must not be vertical, because the cross
// product with the up axis would be zero. The view from above in preview_zone_views keeps to this
// by standing 40 units aside.
Camera camera(Vec3 eye, Vec3 target, float fov_degrees, int height) {
  const Vec3 f = unit(sub(target, eye));
  const Vec3 r = unit(cross(f, {0, 1, 0}));
  const Vec3 u = cross(r, f);
  // Half the image height divided by the tangent of half the vertical field of view. For 480 rows
  // and 50 degrees that is 240 / 0.466, about 515 pixels. The width plays no part, so a wider
  // image shows more at the sides.
  return {eye, r, u, f, static_cast<float>(height) * 0.5f / std::tan(fov_degrees * 0.5f * 3.14159265f / 180.0f)};
}

// Pixels are stored row by row with row 0 at the top, three floats each, which is the order the
// PNG writer expects. The background is a vertical gradient, and depth starts at a huge value so
// that the first surface drawn on a pixel wins.
struct Image {
  int width, height;
  std::vector<float> rgb;  // linear
  std::vector<float> depth;
  Image(int w, int h) : width(w), height(h), rgb(std::size_t(w) * h * 3), depth(std::size_t(w) * h, 1e30f) {
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const float t = static_cast<float>(y) / static_cast<float>(h);
        float* px = &rgb[(std::size_t(y) * w + x) * 3];
        px[0] = 0.35f + 0.2f * t;
        px[1] = 0.45f + 0.15f * t;
        px[2] = 0.6f - 0.1f * t;
      }
    }
  }
};

// Draws one mesh over what the image already holds. The depth buffer lives in the image, so
// several meshes can be drawn one after another and hide each other correctly whatever their
// order. Vertex alpha is not used.
void draw(Image& img, const Camera& cam, const MeshData& mesh) {
  // Points from the scene towards the sun, to lower x and z, which is the side the first picture
  // of write_views is taken from.
  const Vec3 sun = unit({-0.5f, 0.8f, -0.35f});
  struct Projected {
    float x, y, z;
  };
  // Each vertex is projected once, even when several triangles share it. Vertices at or behind the
  // eye get meaningless x and y here; the depth check in the triangle loop must therefore come
  // before these are used.
  std::vector<Projected> p(mesh.vertices.size());
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    const Vec3 d = sub(mesh.vertices[i].position, cam.eye);
    const float z = dot(d, cam.forward);
    // The vertical term is subtracted because image rows count downwards while the camera's up
    // points upwards.
    p[i] = {static_cast<float>(img.width) * 0.5f + dot(d, cam.right) * cam.focal / z,
            static_cast<float>(img.height) * 0.5f - dot(d, cam.up) * cam.focal / z, z};
  }
  for (const auto& prim : mesh.primitives) {
    const geometry::MeshTexture* tex = prim.texture ? &mesh.textures[*prim.texture] : nullptr;
    for (std::uint32_t i = prim.first_index; i + 2 < prim.first_index + prim.index_count; i += 3) {
      const std::uint32_t ia = mesh.indices[i], ib = mesh.indices[i + 1], ic = mesh.indices[i + 2];
      const Projected a = p[ia], b = p[ib], c = p[ic];
      // There is no clipping: a triangle with any corner nearer than 0.05 units is left out as a
      // whole.
      if (a.z < 0.05f || b.z < 0.05f || c.z < 0.05f) continue;
      // Twice the signed area in pixels; the sign depends on the winding. Triangles of both
      // windings are drawn, because dividing the weights below by the signed value makes them
      // positive inside either way.
      const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
      if (std::abs(area) < 1e-9f) continue;
      // The first corner's normal lights the whole triangle, so shading is flat.
      Vec3 n = mesh.vertices[ia].normal;
      // Normals face the viewer, as in the world shading.
      if (dot(n, sub(mesh.vertices[ia].position, cam.eye)) > 0.0f) n = {-n[0], -n[1], -n[2]};
      // Surfaces turned away from the sun keep 0.35, and one facing it squarely gets 1.25.
      const float light = 0.35f + 0.9f * std::max(0.0f, dot(n, sun));
      // The bounding box is cut to the image. For a triangle wholly outside, the start passes the
      // end and the loops do nothing.
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({a.x, b.x, c.x}))));
      const int x1 = std::min(img.width - 1, static_cast<int>(std::ceil(std::max({a.x, b.x, c.x}))));
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({a.y, b.y, c.y}))));
      const int y1 = std::min(img.height - 1, static_cast<int>(std::ceil(std::max({a.y, b.y, c.y}))));
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
          // Each weight is the area of the triangle formed by the pixel centre and the two other
          // corners, divided by the whole area: w0 is 1 at corner a and 0 on the edge from b to c.
          const float w0 = ((b.x - px) * (c.y - py) - (b.y - py) * (c.x - px)) / area;
          const float w1 = ((c.x - px) * (a.y - py) - (c.y - py) * (a.x - px)) / area;
          const float w2 = 1.0f - w0 - w1;
          if (w0 < 0 || w1 < 0 || w2 < 0) continue;
          // Perspective-correct interpolation.
          const float iz = w0 / a.z + w1 / b.z + w2 / c.z;
          // Not depth but its reciprocal varies linearly across the screen. Halfway between
          // corners at depths 1 and 3 it is 0.5 + 0.167 = 0.667, so the depth is 1.5 and not 2.
          const float z = 1.0f / iz;
          float& depth = img.depth[std::size_t(y) * img.width + x];
          // At equal depth the surface drawn first stays.
          if (z >= depth) continue;
          depth = z;
          const auto& va = mesh.vertices[ia];
          const auto& vb = mesh.vertices[ib];
          const auto& vc = mesh.vertices[ic];
          // These weights sum to 1. In the example of depths 1 and 3 they are 0.75 and 0.25, so
          // the nearer corner counts for more than its share on the screen.
          const float ka = w0 / a.z * z, kb = w1 / b.z * z, kc = w2 / c.z * z;
          std::array<float, 3> color{};
          for (int k = 0; k < 3; ++k) color[k] = va.color[k] * ka + vb.color[k] * kb + vc.color[k] * kc;
          if (tex) {
            const float u = va.tex_coords[0] * ka + vb.tex_coords[0] * kb + vc.tex_coords[0] * kc;
            const float v = va.tex_coords[1] * ka + vb.tex_coords[1] * kb + vc.tex_coords[1] * kc;
            // Repeats the texture outside 0 to 1: -0.25 reads the same texel as 0.75. For a tiny
            // negative t the fraction can round up to exactly 1, and the min then keeps the index
            // inside the texture.
            const auto wrap = [](float t, std::uint32_t size) {
              const float f = t - std::floor(t);
              return std::min(static_cast<std::uint32_t>(f * static_cast<float>(size)), size - 1);
            };
            const std::size_t at = (std::size_t{wrap(v, tex->height)} * tex->width + wrap(u, tex->width)) * 4;
            // Texture bytes are sRGB, so they are made linear before being multiplied with the
            // vertex colour, which is taken as linear already.
            for (int k = 0; k < 3; ++k) color[k] *= srgb_to_linear(tex->rgba[at + k] / 255.0f);
          }
          float* out = &img.rgb[(std::size_t(y) * img.width + x) * 3];
          for (int k = 0; k < 3; ++k) out[k] = color[k] * light;
        }
      }
    }
  }
}

std::vector<std::uint8_t> to_srgb_bytes(const Image& img) {
  std::vector<std::uint8_t> out(img.rgb.size());
  for (std::size_t i = 0; i < img.rgb.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::lround(linear_to_srgb(img.rgb[i]) * 255.0f));
  }
  return out;
}

// A close look at the first door of the house from outside, at eye height.
bool write_door_view(const std::filesystem::path& file, const ZoneBuilding& house, const BuildingMeshes& m) {
  const auto door = std::find_if(house.openings.begin(), house.openings.end(),
                                 [](const BuildingOpening& o) { return o.kind == OpeningKind::Door; });
  // A house without a door gets no picture, and that counts as success.
  if (door == house.openings.end()) return true;
  // Target and eye are both given in the frame of the door's edge, so the view turns with the side
  // the door is on.
  const geometry::building_mesh::EdgeFrame f(door->edge);
  const Vec3 target = f.point(0.5f, 0.0f, 1.2f);
  const Vec3 eye = f.point(0.1f, 2.6f, 2.2f);
  Image img(kViewWidth, kViewHeight);
  const Camera cam = camera(eye, target, 50.0f, kViewHeight);
  for (const MeshData* mesh : {&m.floor, &m.walls, &m.roof, &m.wall_windows, &m.upper_windows}) draw(img, cam, *mesh);
  const auto bytes = to_srgb_bytes(img);
  return stbi_write_png(file.c_str(), kViewWidth, kViewHeight, 3, bytes.data(), kViewWidth * 3) != 0;
}

bool write_views(const std::filesystem::path& file, const BuildingMeshes& m) {
  // Two views side by side: from the south-west and from the north-east, both from above.
  const MeshData* meshes[] = {&m.floor, &m.walls, &m.roof, &m.wall_windows, &m.upper_windows};
  // The limits start inside out, so the first mesh with bounds replaces them all. Meshes without
  // bounds are passed over.
  Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  for (const MeshData* mesh : meshes) {
    if (!mesh->bounds) continue;
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], mesh->bounds->min[k]);
      hi[k] = std::max(hi[k], mesh->bounds->max[k]);
    }
  }
  const Vec3 centre{(lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2, (lo[2] + hi[2]) / 2};
  const float radius = std::sqrt(dot(sub(hi, lo), sub(hi, lo))) * 0.5f;
  // A sphere around the box would just fill a 45 degree view from 1 / sin(22.5°), about 2.61 radii
  // away. The offsets used for the eye have a combined length of almost exactly 1, so the camera
  // really stands about this far off.
  const float distance = radius * 2.6f;
  std::vector<std::uint8_t> out(std::size_t(kViewWidth) * 2 * kViewHeight * 3);
  for (int view = 0; view < 2; ++view) {
    const float s = view == 0 ? -1.0f : 1.0f;
    const Vec3 eye{centre[0] + s * distance * 0.62f, centre[1] + distance * 0.5f, centre[2] + s * distance * 0.6f};
    Image img(kViewWidth, kViewHeight);
    const Camera cam = camera(eye, centre, 45.0f, kViewHeight);
    for (const MeshData* mesh : meshes) draw(img, cam, *mesh);
    for (int y = 0; y < kViewHeight; ++y) {
      for (int x = 0; x < kViewWidth; ++x) {
        for (int k = 0; k < 3; ++k) {
          const float c = linear_to_srgb(img.rgb[(std::size_t(y) * kViewWidth + x) * 3 + k]);
          // The second view starts 640 pixels into each row of the joint picture, so its first
          // pixel goes to column 640 of row 0.
          out[(std::size_t(y) * kViewWidth * 2 + view * kViewWidth + x) * 3 + k] =
              static_cast<std::uint8_t>(std::lround(c * 255.0f));
        }
      }
    }
  }
  return stbi_write_png(file.c_str(), kViewWidth * 2, kViewHeight, 3, out.data(), kViewWidth * 2 * 3) != 0;
}

// The ground of a zone: two triangles per tile in its colour.
MeshData ground_of(const zone::ZoneDefinition& z) {
  MeshData m;
  const auto [ox, oz] = z.tile_grid_origin();
  const float s = z.tile_size;
  for (std::uint32_t y = 0; y < z.height(); ++y) {
    for (std::uint32_t x = 0; x < z.width(); ++x) {
      // A tile for which no colour is found is drawn dark grey instead of leaving a hole.
      const auto color = z.tile_color({x, y}).value_or(std::array<float, 4>{0.3f, 0.3f, 0.3f, 1.0f});
      const auto base = static_cast<std::uint32_t>(m.vertices.size());
      for (const auto& [dx, dz] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{1, 1}, std::pair{0, 1}}) {
        geometry::MeshVertex v;
        // The tile's y runs along the world's z axis; the ground lies at height 0.
        v.position = {ox + static_cast<float>(x + dx) * s, 0.0f, oz + static_cast<float>(y + dz) * s};
        v.color = color;
        m.vertices.push_back(v);
      }
      // The four corners go round the tile, so both triangles share the diagonal from the first to
      // the third. Tiles share no vertices, which keeps a sharp colour border between neighbours.
      m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
    }
  }
  m.primitives = {{std::nullopt, 0, static_cast<std::uint32_t>(m.indices.size())}};
  return m;
}

// A placed model moved into the world: scaled by the placement and the tile size, turned about
// the vertical axis, moved to its tile.
MeshData placed(const MeshData& model, const zone::ZoneDefinition& z, std::size_t index) {
  // Works on a copy, so the caller's cached model can be placed again.
  MeshData m = model;
  const auto& p = z.assets[index];
  // The index must be that of an asset for which a translation exists.
  const Vec3 at = *z.asset_world_translation(index);
  const float r = p.rotation_degrees * 0.017453292f;
  const float c = std::cos(r), s = std::sin(r);
  const float ts = z.tile_size;
  for (auto& v : m.vertices) {
    // Scaling comes before turning, so the factors apply along the model's own axes.
    const float x = v.position[0] * p.scale[0] * ts, y = v.position[1] * p.scale[1] * ts, zz = v.position[2] * p.scale[2] * ts;
    // At 90 degrees the model's x axis ends up along the world's negative z axis.
    v.position = {c * x + s * zz + at[0], y + at[1], -s * x + c * zz + at[2]};
    const Vec3 n = v.normal;
    v.normal = {c * n[0] + s * n[2], n[1], -s * n[0] + c * n[2]};
  }
  return m;
}

int preview_zone_views(const std::string& id, const std::filesystem::path& folder) {
  auto loaded = zone::ZoneDefinition::load_by_id(id);
  if (!loaded) {
    std::fprintf(stderr, "%s\n", loaded.error().chain().c_str());
    return 1;
  }
  const zone::ZoneDefinition& z = *loaded;
  std::vector<MeshData> meshes;
  meshes.push_back(ground_of(z));
  for (const auto& house : z.buildings) {
    BuildingMeshes b = geometry::building_mesh::building_meshes(z, house);
    for (MeshData* m : {&b.floor, &b.walls, &b.roof, &b.wall_windows, &b.upper_windows}) meshes.push_back(std::move(*m));
  }
  // Models by path, so a file placed many times is read once and then copied for each placement.
  std::map<std::string, MeshData> models;
  for (std::size_t i = 0; i < z.assets.size(); ++i) {
    const std::string& path = z.assets[i].path;
    if (!models.contains(path)) {
      auto model = MeshData::load_gltf("assets/" + path);
      if (!model) {
        std::fprintf(stderr, "%s\n", model.error().chain().c_str());
        return 1;
      }
      models.emplace(path, std::move(*model));
    }
    meshes.push_back(placed(models.at(path), z, i));
  }
  // Draws whatever the list holds when called, so it has to run after ground, houses and models
  // have been added.
  const auto render = [&](const Camera& cam, int w, int h, const std::filesystem::path& file) {
    Image img(w, h);
    for (const MeshData& m : meshes) draw(img, cam, m);
    const auto bytes = to_srgb_bytes(img);
    return stbi_write_png(file.c_str(), w, h, 3, bytes.data(), w * 3) != 0;
  };
  const math::OrbitCamera orbit;
  const auto target = math::spawn_target(z);
  const auto eye = orbit.position(target);
  // The orbit camera's vertical field of view is 50 degrees.
  const bool ok = render(camera(eye, target, 50.0f, 720), 1280, 720, folder / (id + "_spawn.png")) &&
                  render(camera({target[0], 120.0f, target[2] + 40.0f}, {target[0], 0.0f, target[2]}, 50.0f, 1024),
                         1024, 1024, folder / (id + "_above.png"));
  // The two views are joined with &&, so a failed first picture means that the second is not
  // attempted.
  return ok ? 0 : 1;
}

}  // namespace

// Exits with 0 on success, 1 when something could not be loaded or written, and 2 for wrong
// arguments.
int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--zone") return preview_zone_views(argv[2], argv[3]);
  if (argc != 2) {
    std::fprintf(stderr, "Usage: house_preview [--zone <zone id>] <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code ec;
  // An existing folder is no error. Failure is not checked here; it shows up when the first
  // texture cannot be written.
  std::filesystem::create_directories(folder, ec);
  for (const auto which : {geometry::HouseTexture::Stone, geometry::HouseTexture::Flagstone,
                           geometry::HouseTexture::Thatch}) {
    const auto& t = geometry::building_textures::texture(which);
    // "building:stone" becomes "building_stone.png", the name the .mtl files refer to.
    const std::string name = "building_" + t.name.substr(std::string("building:").size()) + ".png";
    if (stbi_write_png((folder / name).c_str(), static_cast<int>(t.width), static_cast<int>(t.height), 4,
                       t.rgba.data(), static_cast<int>(t.width * 4)) == 0) {
      std::fprintf(stderr, "could not write %s\n", name.c_str());
      return 1;
    }
  }
  const auto zone = preview_zone();
  for (const SampleHouse& sample : sample_houses()) {
    const BuildingMeshes meshes = geometry::building_mesh::building_meshes(zone, sample.house);
    if (!write_obj(folder, sample.name, meshes) || !write_views(folder / (sample.name + ".png"), meshes) ||
        !write_door_view(folder / (sample.name + "_door.png"), sample.house, meshes)) {
      std::fprintf(stderr, "could not write %s\n", sample.name.c_str());
      return 1;
    }
    std::printf("%s: %zu + %zu + %zu + %zu + %zu vertices\n", sample.name.c_str(), meshes.floor.vertices.size(),
                meshes.walls.vertices.size(), meshes.roof.vertices.size(), meshes.wall_windows.vertices.size(),
                meshes.upper_windows.vertices.size());
  }
  return 0;
}
