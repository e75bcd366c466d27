// File: vline_shader.h
//
// The V-line warp's shaders and uniforms. The warp pulls the jaw line towards the face's centre:
// each of four jaw control points V displaces the sampling point by (V - centre) / divisor at V
// itself, fading with a raised cosine to nothing at the distance R = |V - centre|. Positions are
// in kilopixels, so the warp stays round whatever the frame's aspect.
//
// Per-frame constants are folded on the CPU (each point's reach and pull), and the warp runs only
// inside the bounding box of the four reach discs: a pixel outside every disc is never moved,
// so it keeps its own position through all four steps. The renderer copies the frame and draws
// the warp over that box alone.

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_VLINE_SHADER_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_VLINE_SHADER_H_

#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/modules/face_geometry/libs/render_objects.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"

namespace mediapipe::face_geometry {

extern const char kVlineVertexShader[];
extern const char kVlineFragmentShader[];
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
  // The bounding box of the reach discs: min x, min y, max x, max y. It starts empty (min above
  // max), so that no pixel is warped when no point reaches.
  float box[4] = {0, 0, -1, -1};

  bool empty() const { return box[0] > box[2]; }
};

// The warp for `face` (null: no face, nothing is warped), the frame size and the converted
// V-line level.
VlineWarp ComputeVlineWarp(const FaceGeometry* face, int frame_width, int frame_height,
                           float vline_level);

// Sets the warp shader's uniforms on `program` (in use).
void SetVlineUniforms(GLuint program, const VlineWarp& warp);

}  // namespace mediapipe::face_geometry

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_VLINE_SHADER_H_
