#include "mediapipe/modules/face_geometry/libs/vline_shader.h"

#include <algorithm>
#include <cmath>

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

const char kVlineFragmentShader[] = VLINE_FRAGMENT_HEADER R"(
uniform vec2 frameSize;     // kilopixels
// Per control point, in the order they apply: (x, y, reach, pi / reach) and the pull at V.
uniform vec4 controlPoints[4];
uniform vec2 pulls[4];

void main() {
  vec2 pos = sample_coordinate * frameSize;
  for (int i = 0; i < 4; ++i) {
    float d = length(controlPoints[i].xy - pos);
    if (d < controlPoints[i].z) {
      pos += pulls[i] * ((cos(d * controlPoints[i].w) + 1.0) * 0.5);
    }
  }
  gl_FragColor = texture2D(texture, pos / frameSize);
}
)";

const char kVlineCopyFragmentShader[] = VLINE_FRAGMENT_HEADER R"(
void main() { gl_FragColor = texture2D(texture, sample_coordinate); }
)";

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

  bool box_empty = true;
  for (int i = 0; i < 4; ++i) {
    const Point& v = points[i];
    const float reach = std::hypot(v.x - center.x, v.y - center.y);
    warp.control_points[i * 4 + 0] = v.x;
    warp.control_points[i * 4 + 1] = v.y;
    warp.control_points[i * 4 + 2] = reach;
    warp.control_points[i * 4 + 3] = reach > 0 ? kPi / reach : 0;
    // The sampling point moves away from the centre, so content from farther out shows at V.
    warp.pulls[i * 2 + 0] = (v.x - center.x) / divisor;
    warp.pulls[i * 2 + 1] = (v.y - center.y) / divisor;
    if (reach > 0) {
      float* box = warp.box;
      box[0] = box_empty ? v.x - reach : std::min(box[0], v.x - reach);
      box[1] = box_empty ? v.y - reach : std::min(box[1], v.y - reach);
      box[2] = box_empty ? v.x + reach : std::max(box[2], v.x + reach);
      box[3] = box_empty ? v.y + reach : std::max(box[3], v.y + reach);
      box_empty = false;
    }
  }
  return warp;
}

void SetVlineUniforms(GLuint program, const VlineWarp& warp) {
  glUniform2f(glGetUniformLocation(program, "frameSize"), warp.frame_size[0], warp.frame_size[1]);
  glUniform4fv(glGetUniformLocation(program, "controlPoints"), 4, warp.control_points);
  glUniform2fv(glGetUniformLocation(program, "pulls"), 4, warp.pulls);
}

}  // namespace mediapipe::face_geometry
