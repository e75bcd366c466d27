// File: vline_shader.h
//
// The V-line warp's shaders and uniforms. The warp pulls the jaw line towards the face's centre:
// each of four jaw control points V displaces the sampling point by (V - centre) / divisor at V
// itself, fading with a raised cosine to nothing at the distance R = |V - centre|. Positions are
// in kilopixels, so the warp stays round whatever the frame's aspect.
//
// Per-frame constants are folded on the CPU (each point's reach and pull). A pixel outside every
// reach disc is never moved, and a point whose disc a pixel cannot come near leaves it alone:
// the renderer copies the frame and draws the warp only where the discs reach, in regions, each
// with a shader variant that has only the steps of the points that may reach it.

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_VLINE_SHADER_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_VLINE_SHADER_H_

#include <cstdint>
#include <string>

#include "absl/container/inlined_vector.h"
#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/modules/face_geometry/libs/render_objects.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"

namespace mediapipe::face_geometry {

inline constexpr int kVlinePointCount = 4;

extern const char kVlineVertexShader[];
// The warp with the steps of the control points in `points` (bit i for point i), in order.
std::string VlineFragmentShader(uint32_t points);
// A plain copy, with the warp shader's vertex stage: the frame outside the warp's box, where GL
// cannot copy between the two textures directly.
extern const char kVlineCopyFragmentShader[];

// The warp's uniform that must be there, with the event reported when it is not.
inline constexpr RequiredUniform kVlineRequiredUniforms[] = {
    {"texture", 424, "Failed to find `texture` uniform!"},
};

// The warp divisor for the converted V-line level. Levels above 100 convert below 11, through
// zero at about 118.6, which would reverse and hugely amplify the warp; the divisor is held at
// its level-100 value there.
float VlineDivisor(float vline_level);

// The warp of one frame, in kilopixels: what the warp shader's uniforms carry.
struct VlineWarp {
  float frame_size[2] = {0, 0};
  // Per control point, in the order they apply: x, y, reach, pi / reach.
  float control_points[16] = {};
  float pulls[8] = {};  // per control point, the displacement at the point itself
};

// The warp for `face` (null: no face, nothing is warped), the frame size and the converted
// V-line level.
VlineWarp ComputeVlineWarp(const FaceGeometry* face, int frame_width, int frame_height,
                           float vline_level);

// A part of the frame and the control points that may move its pixels.
struct VlineRegion {
  PixelRect pixels;
  uint32_t points;  // bit i for point i
};

// The parts of a `frame_width` x `frame_height` frame that `warp` can move, each with the points
// that may move its pixels (a step may move a pixel that earlier steps brought within reach).
// Pixels outside every region keep their place; none when no point reaches.
absl::InlinedVector<VlineRegion, 16> VlineRegions(const VlineWarp& warp, int frame_width,
                                                  int frame_height);

// Sets the warp shader's uniforms on `program` (in use).
void SetVlineUniforms(GLuint program, const VlineWarp& warp);

}  // namespace mediapipe::face_geometry

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_VLINE_SHADER_H_
