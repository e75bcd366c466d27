#include "mediapipe/modules/face_geometry/libs/vline_shader.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_cat.h"
#include "absl/types/span.h"

namespace mediapipe::face_geometry {
namespace {

// The divisor at level 100.
constexpr float kStrongestDivisor = 11;
constexpr float kPi = 3.141593f;

struct Point {
  float x;
  float y;
};

// The point (x, y) of normalised image coordinates in kilopixels.
Point Kilopixels(float x, float y, float width, float height) {
  return {x * width / 1000, y * height / 1000};
}

// A drawn pixel's centre lies within a pixel and a half of its region's box (the covering
// rectangle has a pixel to spare); two pixels, in kilopixels, cover it.
constexpr float kMargin = 0.002f;

// What one control point can move, in kilopixels, widened by kMargin.
struct Reach {
  uint32_t bit;  // 1 << the point's index
  float x, y;
  float moves;    // a pixel nearer than this to the point can be moved by it...
  float touches;  // ...or, moved by the points before, come within its reach
};

// The reaches of the points that reach at all. A point off every finite position (a face
// geometry of infinities) reaches nowhere: its box would have no edges to sort.
absl::InlinedVector<Reach, kVlinePointCount> Reaches(const VlineWarp& warp) {
  absl::InlinedVector<Reach, kVlinePointCount> reaches;
  float moved_before = 0;  // the farthest the points before can move a pixel
  for (int i = 0; i < kVlinePointCount; ++i) {
    const float* point = &warp.control_points[i * 4];
    const float reach = point[2];
    if (!(reach > 0) || !std::isfinite(point[0] + point[1] + reach)) continue;
    reaches.push_back(
        {1u << i, point[0], point[1], reach + kMargin, reach + moved_before + kMargin});
    moved_before += std::hypot(warp.pulls[i * 2], warp.pulls[i * 2 + 1]);
  }
  return reaches;
}

using Edges = absl::InlinedVector<float, 2 * kVlinePointCount>;

// The sorted edges, along the coordinate `axis`, of the boxes of the discs pixels can be moved
// in: the grid the regions are cut from.
Edges GridEdges(absl::Span<const Reach> reaches, float Reach::*axis) {
  Edges edges;
  for (const Reach& r : reaches) {
    edges.push_back(r.*axis - r.moves);
    edges.push_back(r.*axis + r.moves);
  }
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  return edges;
}

// Whether the disc around (x, y) of `radius` meets the cell [x0, x1] x [y0, y1].
bool Meets(float x, float y, float radius, float x0, float y0, float x1, float y1) {
  const float dx = x - std::clamp(x, x0, x1);
  const float dy = y - std::clamp(y, y0, y1);
  return dx * dx + dy * dy < radius * radius;
}

// The points that may move the cell's pixels; none when no point can move them first.
uint32_t CellPoints(absl::Span<const Reach> reaches, float x0, float y0, float x1, float y1) {
  uint32_t points = 0;
  bool moved = false;
  for (const Reach& r : reaches) {
    moved |= Meets(r.x, r.y, r.moves, x0, y0, x1, y1);
    if (Meets(r.x, r.y, r.touches, x0, y0, x1, y1)) points |= r.bit;
  }
  return moved ? points : 0;
}

}  // namespace

// The warp and the copy share precision, input and sampler.
#define VLINE_FRAGMENT_HEADER           \
  "#ifdef GL_FRAGMENT_PRECISION_HIGH\n" \
  "precision highp float;\n"            \
  "#else\n"                             \
  "precision mediump float;\n"          \
  "#endif\n"                            \
  "varying vec2 sample_coordinate;\n"   \
  "uniform sampler2D texture;\n"

const char kVlineVertexShader[] = R"(
attribute vec4 position;
attribute vec4 tex_coord;
varying vec2 sample_coordinate;
void main() {
  sample_coordinate = tex_coord.xy;
  gl_Position = position;
}
)";

// One control point's step, kept as the displacement of a loop over all four would be: the
// variants leave out steps, never change one.
constexpr char kVlineWarpDeclarations[] = R"(
uniform vec2 frameSize;     // kilopixels
// Per control point, in the order they apply: (x, y, reach, pi / reach) and the pull at V.
uniform vec4 controlPoints[4];
uniform vec2 pulls[4];

vec2 Displaced(vec2 pos, vec4 point, vec2 pull) {
  float d = length(point.xy - pos);
  if (d < point.z) pos += pull * ((cos(d * point.w) + 1.0) * 0.5);
  return pos;
}

void main() {
  vec2 pos = sample_coordinate * frameSize;
)";

constexpr char kVlineWarpEnd[] = R"(
  gl_FragColor = texture2D(texture, pos / frameSize);
}
)";

const char kVlineCopyFragmentShader[] = VLINE_FRAGMENT_HEADER R"(
void main() { gl_FragColor = texture2D(texture, sample_coordinate); }
)";

std::string VlineFragmentShader(uint32_t points) {
  std::string shader = absl::StrCat(VLINE_FRAGMENT_HEADER, kVlineWarpDeclarations);
  for (int i = 0; i < kVlinePointCount; ++i) {
    if (points & (1u << i)) {
      absl::StrAppend(&shader, "  pos = Displaced(pos, controlPoints[", i, "], pulls[", i, "]);\n");
    }
  }
  return absl::StrCat(shader, kVlineWarpEnd);
}

float VlineDivisor(float vline_level) { return std::max(vline_level, kStrongestDivisor); }

VlineWarp ComputeVlineWarp(const FaceGeometry* face, int frame_width, int frame_height,
                           float vline_level) {
  const float width = static_cast<float>(frame_width);
  const float height = static_cast<float>(frame_height);
  VlineWarp warp;
  warp.frame_size[0] = width / 1000;
  warp.frame_size[1] = height / 1000;

  // Without a face every point is the origin: no reach, nothing moves.
  const FaceGeometry none;
  const FaceGeometry& f = face != nullptr ? *face : none;
  const Point center = Kilopixels(f.center_x(), f.center_y(), width, height);
  const Point points[4] = {
      Kilopixels(f.left_v2_x(), f.left_v2_y(), width, height),
      Kilopixels(f.left_v1_x(), f.left_v1_y(), width, height),
      Kilopixels(f.right_v1_x(), f.right_v1_y(), width, height),
      Kilopixels(f.right_v2_x(), f.right_v2_y(), width, height),
  };
  const float divisor = VlineDivisor(vline_level);
  for (int i = 0; i < kVlinePointCount; ++i) {
    const Point& v = points[i];
    const float reach = std::hypot(v.x - center.x, v.y - center.y);
    warp.control_points[i * 4 + 0] = v.x;
    warp.control_points[i * 4 + 1] = v.y;
    warp.control_points[i * 4 + 2] = reach;
    warp.control_points[i * 4 + 3] = reach > 0 ? kPi / reach : 0;
    // The sampling point moves away from the centre, so content from farther out shows at V.
    warp.pulls[i * 2 + 0] = (v.x - center.x) / divisor;
    warp.pulls[i * 2 + 1] = (v.y - center.y) / divisor;
  }
  return warp;
}

absl::InlinedVector<VlineRegion, 16> VlineRegions(const VlineWarp& warp, int frame_width,
                                                  int frame_height) {
  const absl::InlinedVector<Reach, kVlinePointCount> reaches = Reaches(warp);
  if (reaches.empty()) return {};
  const Edges xs = GridEdges(reaches, &Reach::x);
  const Edges ys = GridEdges(reaches, &Reach::y);
  absl::InlinedVector<VlineRegion, 16> regions;
  for (size_t row = 0; row + 1 < ys.size(); ++row) {
    const float y0 = ys[row];
    const float y1 = ys[row + 1];
    // Cells of one row with the same points are drawn as one region.
    float run_x0 = xs.front();
    uint32_t run_points = 0;
    const auto end_run = [&](float run_x1) {
      if (run_points == 0) return;
      const PixelRect pixels = CoveringPixelRect(run_x0 * 1000, y0 * 1000, run_x1 * 1000, y1 * 1000,
                                                 frame_width, frame_height);
      if (!pixels.empty()) regions.push_back({pixels, run_points});
    };
    for (size_t column = 0; column + 1 < xs.size(); ++column) {
      const uint32_t points = CellPoints(reaches, xs[column], y0, xs[column + 1], y1);
      if (points != run_points) {
        end_run(xs[column]);
        run_x0 = xs[column];
        run_points = points;
      }
    }
    end_run(xs.back());
  }
  return regions;
}

void SetVlineUniforms(GLuint program, const VlineWarp& warp) {
  glUniform2f(glGetUniformLocation(program, "frameSize"), warp.frame_size[0], warp.frame_size[1]);
  glUniform4fv(glGetUniformLocation(program, "controlPoints"), 4, warp.control_points);
  glUniform2fv(glGetUniformLocation(program, "pulls"), 4, warp.pulls);
}

}  // namespace mediapipe::face_geometry
