#include "mediapipe/modules/face_geometry/libs/blended_mesh_region.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mediapipe::face_geometry {
namespace {

using Matrix4 = std::array<float, 16>;

// One vertex where the rasteriser sees it.
struct ProjectedVertex {
  double x, y;  // window coordinates, in pixels
  double w;     // clip w: the depth that perspective-correct interpolation divides by
  double u, v;  // texture coordinates, in level-0 texels
};

// `m` (column-major) times (x, y, z, 1).
std::array<double, 4> Transform(const Matrix4& m, const std::array<double, 4>& p) {
  std::array<double, 4> out = {0, 0, 0, 0};
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 4; ++col) out[row] += m[col * 4 + row] * p[col];
  }
  return out;
}

// The mip level a fragment of the triangle can sample at most, with a two-fold margin over
// the rasteriser's scale factor: the triangle's affine texel-per-pixel Jacobian (its Frobenius
// norm bounds every direction's scale), grown by the square of its depth ratio, which bounds
// what perspective-correct interpolation adds.
int HighestMipLevel(const ProjectedVertex (&v)[3]) {
  const double sx1 = v[1].x - v[0].x, sy1 = v[1].y - v[0].y;
  const double sx2 = v[2].x - v[0].x, sy2 = v[2].y - v[0].y;
  const double det = sx1 * sy2 - sx2 * sy1;
  if (std::abs(det) < 1e-9) return 64;  // a sliver: anything
  const double tu1 = v[1].u - v[0].u, tv1 = v[1].v - v[0].v;
  const double tu2 = v[2].u - v[0].u, tv2 = v[2].v - v[0].v;
  // J = dT * inverse(dS).
  const double j11 = (tu1 * sy2 - tu2 * sy1) / det, j12 = (tu2 * sx1 - tu1 * sx2) / det;
  const double j21 = (tv1 * sy2 - tv2 * sy1) / det, j22 = (tv2 * sx1 - tv1 * sx2) / det;
  const double w_min = std::min({v[0].w, v[1].w, v[2].w});
  const double w_max = std::max({v[0].w, v[1].w, v[2].w});
  const double depth_ratio = w_max / w_min;
  const double rho =
      std::sqrt(j11 * j11 + j12 * j12 + j21 * j21 + j22 * j22) * depth_ratio * depth_ratio * 2;
  if (!(rho > 1)) return 1;  // magnified: level 0, and level 1 at most between levels
  if (!(rho < 1e18)) return 64;
  // Between mip levels the next one down is blended in.
  return static_cast<int>(std::floor(std::log2(rho))) + 1;
}

// Whether the triangle's texture coordinates (a convex hull holding every fragment's, after
// clamping to the edges) come within `margin` texels of the footprint.
bool ReachesFootprint(const ProjectedVertex (&v)[3], const AlphaFootprint& f, double margin) {
  const auto clamped = [](double value, int size) { return std::clamp(value, 0.0, 1.0 * size); };
  const double u_min = clamped(std::min({v[0].u, v[1].u, v[2].u}), f.texture_width);
  const double u_max = clamped(std::max({v[0].u, v[1].u, v[2].u}), f.texture_width);
  const double v_min = clamped(std::min({v[0].v, v[1].v, v[2].v}), f.texture_height);
  const double v_max = clamped(std::max({v[0].v, v[1].v, v[2].v}), f.texture_height);
  return u_max >= f.left - margin && u_min <= f.right + margin && v_max >= f.top - margin &&
         v_min <= f.bottom + margin;
}

}  // namespace

AlphaFootprint FindAlphaFootprint(const ImageFrame& texture) {
  AlphaFootprint footprint;
  footprint.texture_width = texture.Width();
  footprint.texture_height = texture.Height();
  if (texture.NumberOfChannels() != 4) {
    footprint.right = texture.Width();
    footprint.bottom = texture.Height();
    return footprint;
  }
  int left = texture.Width(), top = texture.Height(), right = 0, bottom = 0;
  for (int y = 0; y < texture.Height(); ++y) {
    const uint8_t* row = texture.PixelData() + static_cast<size_t>(y) * texture.WidthStep();
    for (int x = 0; x < texture.Width(); ++x) {
      if (row[x * 4 + 3] == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x + 1);
      top = std::min(top, y);
      bottom = std::max(bottom, y + 1);
    }
  }
  if (right > left) {
    footprint.left = left;
    footprint.top = top;
    footprint.right = right;
    footprint.bottom = bottom;
  }
  return footprint;
}

PixelRect BlendedMeshPixels(const RenderableMesh& mesh, const Matrix4& projection,
                            const Matrix4& model, const AlphaFootprint& footprint, int target_width,
                            int target_height) {
  if (footprint.empty()) return {};
  const PixelRect whole_target = {0, 0, target_width, target_height};
  double left = 0, top = 0, right = -1, bottom = -1;
  for (size_t i = 0; i + 2 < mesh.index_buffer.size(); i += 3) {
    ProjectedVertex corners[3];
    for (int k = 0; k < 3; ++k) {
      const float* vertex =
          &mesh.vertex_buffer[mesh.index_buffer[i + k] * RenderableMesh::kVertexSize];
      const std::array<double, 4> clip =
          Transform(projection, Transform(model, {vertex[0], vertex[1], vertex[2], 1}));
      // Behind the camera the triangle is clipped into shapes not worth bounding here.
      if (!(clip[3] > 1e-6)) return whole_target;
      corners[k] = {(clip[0] / clip[3] + 1) / 2 * target_width,
                    (clip[1] / clip[3] + 1) / 2 * target_height, clip[3],
                    vertex[RenderableMesh::kTexCoordOffset] * footprint.texture_width,
                    vertex[RenderableMesh::kTexCoordOffset + 1] * footprint.texture_height};
    }
    // A texel of level L spans 2^L level-0 texels; two of them to spare cover its filtering.
    const int level = std::min(HighestMipLevel(corners), 40);
    if (!ReachesFootprint(corners, footprint, std::ldexp(1.0, level + 1))) continue;
    const double x_min = std::min({corners[0].x, corners[1].x, corners[2].x});
    const double x_max = std::max({corners[0].x, corners[1].x, corners[2].x});
    const double y_min = std::min({corners[0].y, corners[1].y, corners[2].y});
    const double y_max = std::max({corners[0].y, corners[1].y, corners[2].y});
    const bool first = right < left;
    left = first ? x_min : std::min(left, x_min);
    top = first ? y_min : std::min(top, y_min);
    right = first ? x_max : std::max(right, x_max);
    bottom = first ? y_max : std::max(bottom, y_max);
  }
  if (right < left) return {};
  return CoveringPixelRect(static_cast<float>(left), static_cast<float>(top),
                           static_cast<float>(right), static_cast<float>(bottom), target_width,
                           target_height);
}

PixelRect BoundingRect(const PixelRect& a, const PixelRect& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  const int x0 = std::min(a.x, b.x);
  const int y0 = std::min(a.y, b.y);
  const int x1 = std::max(a.x + a.width, b.x + b.width);
  const int y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace mediapipe::face_geometry
