// File: effect_renderer.h
//
// The effect node's two GPU renderers behind one interface:
//
//  - the beauty renderer (CreateEffectRenderer) draws the frame through the beauty shader (skin
//    smoothing inside the face box, whitening, colour filter) and then, when the lip effect is
//    on, blends the effect texture over every face mesh;
//  - the V-line renderer (CreateVlineEffectRenderer) redraws a frame through a warp that pulls
//    the jaw line towards the face's centre.
//
//   ASSIGN_OR_RETURN(std::unique_ptr<EffectRenderer> renderer,
//                    CreateEffectRenderer(environment, std::nullopt, std::move(texture)));
//   renderer->effect_params_ = effect;          // this frame's converted VKEffect
//   MP_RETURN_IF_ERROR(renderer->RenderEffect(faces, width, height, GL_TEXTURE_2D, src,
//                                             GL_TEXTURE_2D, dst));
//
// Every function and method here must run with the GL context current (inside
// GlCalculatorHelper::RunInGlContext), the destructors included. Failures are reported to QoS
// (cmd 30706) before the status is returned.

#ifndef MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_EFFECT_RENDERER_H_
#define MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_EFFECT_RENDERER_H_

#include <memory>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/framework/formats/image_frame.h"
#include "mediapipe/gpu/gl_base.h"
#include "mediapipe/modules/face_geometry/effect_params.h"
#include "mediapipe/modules/face_geometry/protos/environment.pb.h"
#include "mediapipe/modules/face_geometry/protos/face_geometry.pb.h"
#include "mediapipe/modules/face_geometry/protos/mesh_3d.pb.h"

namespace mediapipe::face_geometry {

class EffectRenderer {
 public:
  virtual ~EffectRenderer() = default;

  // Draws one frame from the source texture into the destination texture, both caller-owned
  // textures of `frame_width` x `frame_height` that must be different textures. Reads the faces'
  // face box, centre and jaw points (normalised image coordinates, y down), mesh and pose.
  // REQUIRES: `effect_params_` is set (it is read without a null test).
  //
  // A failed call leaves the destination as it was: a texture name of 0 fails before anything
  // is drawn, and a face whose mesh or pose cannot be drawn fails before the first pass.
  virtual absl::Status RenderEffect(const std::vector<FaceGeometry>& multi_face_geometry,
                                    int frame_width, int frame_height, GLenum src_texture_target,
                                    GLuint src_texture_name, GLenum dst_texture_target,
                                    GLuint dst_texture_name) = 0;

  // effect_params_: the converted settings of the frame to render. The node replaces it before
  // every RenderEffect; the renderers only read it. Shared: the node gives both renderers the
  // same record.
  std::shared_ptr<VKEffect> effect_params_;
};

// The beauty renderer. `effect_mesh_3d`, when given, is drawn with each face's pose instead of
// the face's own mesh; `effect_texture` (SRGB or SRGBA, rows aligned to 4 bytes) is the texture
// blended over the faces. `environment` gives the perspective camera of the effect mesh pass.
absl::StatusOr<std::unique_ptr<EffectRenderer>> CreateEffectRenderer(
    const Environment& environment, const std::optional<Mesh3d>& effect_mesh_3d,
    ImageFrame&& effect_texture);

// The V-line renderer. The warp needs no camera; `environment` is accepted for symmetry with
// CreateEffectRenderer and not read.
absl::StatusOr<std::unique_ptr<EffectRenderer>> CreateVlineEffectRenderer(
    const Environment& environment);

}  // namespace mediapipe::face_geometry

#endif  // MEDIAPIPE_MODULES_FACE_GEOMETRY_LIBS_EFFECT_RENDERER_H_
