#include <memory>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/framework/port/ret_check.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/gpu/gl_names.h"
#include "mediapipe/gpu/shader_util.h"
#include "mediapipe/modules/face_geometry/libs/effect_renderer.h"
#include "mediapipe/modules/face_geometry/libs/render_objects.h"
#include "mediapipe/modules/face_geometry/libs/renderer_qos.h"
#include "mediapipe/modules/face_geometry/libs/vline_shader.h"

namespace mediapipe::face_geometry {
namespace {

absl::StatusOr<UniqueProgram> LinkVlineProgram(const char* fragment_shader) {
  const GLchar* attributes[] = {"position", "tex_coord"};
  const GLint locations[] = {kPositionAttribute, kTexCoordAttribute};
  GLuint program_handle = 0;
  GlhCreateProgram(kVlineVertexShader, fragment_shader, 2, attributes, locations, &program_handle);
  RENDERER_RET_CHECK(program_handle, 422) << "Problem initializing the texture vprogram!";
  return UniqueProgram(program_handle);
}

// The V-line programs: the warp, and the copy that draws the frame outside the warp's box.
class VlineRenderer {
 public:
  // Reports 422 when a program cannot be built and 424 (without failing) when the warp has no
  // "texture" uniform.
  static absl::StatusOr<std::unique_ptr<VlineRenderer>> Create() {
    ASSIGN_OR_RETURN(UniqueProgram warp, LinkVlineProgram(kVlineFragmentShader));
    ASSIGN_OR_RETURN(UniqueProgram copy, LinkVlineProgram(kVlineCopyFragmentShader));
    ReportMissingUniforms(warp.get(), kVlineRequiredUniforms);
    const GLint texture_location = glGetUniformLocation(warp.get(), "texture");
    const GLint copy_texture_location = glGetUniformLocation(copy.get(), "texture");
    return std::unique_ptr<VlineRenderer>(new VlineRenderer(
        std::move(warp), texture_location, std::move(copy), copy_texture_location));
  }

  GLuint program() const { return program_.get(); }
  GLint texture_location() const { return texture_location_; }
  GLuint copy_program() const { return copy_program_.get(); }
  GLint copy_texture_location() const { return copy_texture_location_; }

  // The record of the frame being drawn, copied from the renderer's `effect_params_`.
  std::shared_ptr<VKEffect> effect;

 private:
  VlineRenderer(UniqueProgram program, GLint texture_location, UniqueProgram copy_program,
                GLint copy_texture_location)
      : program_(std::move(program)),
        texture_location_(texture_location),
        copy_program_(std::move(copy_program)),
        copy_texture_location_(copy_texture_location) {}

  UniqueProgram program_;
  GLint texture_location_;
  UniqueProgram copy_program_;
  GLint copy_texture_location_;
};

class VlineEffectRendererImpl : public EffectRenderer {
 public:
  VlineEffectRendererImpl(RenderTarget render_target, TextureCopier copier,
                          std::unique_ptr<VlineRenderer> renderer, RenderableMesh quad_mesh)
      : render_target_(std::move(render_target)),
        copier_(std::move(copier)),
        renderer_(std::move(renderer)),
        quad_mesh_(std::move(quad_mesh)) {}

  absl::Status RenderEffect(const std::vector<FaceGeometry>& multi_face_geometry, int frame_width,
                            int frame_height, GLenum src_texture_target, GLuint src_texture_name,
                            GLenum dst_texture_target, GLuint dst_texture_name) override {
    ASSIGN_OR_RETURN(const Texture src_texture,
                     ReportedOnFailure(Texture::WrapExternal(src_texture_name, src_texture_target,
                                                             frame_width, frame_height),
                                       417),
                     _ << "Failed to wrap the external source texture");
    ASSIGN_OR_RETURN(const Texture dst_texture,
                     ReportedOnFailure(Texture::WrapExternal(dst_texture_name, dst_texture_target,
                                                             frame_width, frame_height),
                                       418),
                     _ << "Failed to wrap the external destination texture");
    MP_RETURN_IF_ERROR(ReportedOnFailure(render_target_.SetColorbuffer(dst_texture), 420))
        << "Failed to set the destination texture as the colorbuffer!";
    renderer_->effect = effect_params_;

    // With several faces only the last one is warped.
    const FaceGeometry* face = multi_face_geometry.empty() ? nullptr : &multi_face_geometry.back();
    const VlineWarp warp =
        ComputeVlineWarp(face, frame_width, frame_height, renderer_->effect->vlineLevel);
    // The copy replaces every pixel, so the target needs no clearing.
    CopySource(src_texture, dst_texture);
    if (warp.empty()) return absl::OkStatus();
    const PixelRect warped_pixels =
        CoveringPixelRect(warp.box[0] * 1000, warp.box[1] * 1000, warp.box[2] * 1000,
                          warp.box[3] * 1000, frame_width, frame_height);
    if (warped_pixels.empty()) return absl::OkStatus();
    const ScopedScissor scissor(warped_pixels);
    glUseProgram(renderer_->program());
    SetVlineUniforms(renderer_->program(), warp);
    Render(renderer_->program(), renderer_->texture_location(), /*matrices=*/nullptr,
           render_target_, src_texture, quad_mesh_, RenderMode::kOverwrite);
    return absl::OkStatus();
  }

 private:
  // The source as it is, into the destination: a memory copy, or a drawn one from the first
  // frame whose textures GL cannot copy between.
  void CopySource(const Texture& src_texture, const Texture& dst_texture) {
    if (!memory_copy_refused_ && copier_.Copy(src_texture, dst_texture)) return;
    memory_copy_refused_ = true;
    // The copy reads every pixel at its centre: nearest sampling reads the same texel.
    const ScopedNearestSampling nearest(src_texture);
    Render(renderer_->copy_program(), renderer_->copy_texture_location(), /*matrices=*/nullptr,
           render_target_, src_texture, quad_mesh_, RenderMode::kOverwrite);
  }

  RenderTarget render_target_;
  const TextureCopier copier_;
  bool memory_copy_refused_ = false;
  std::unique_ptr<VlineRenderer> renderer_;
  const RenderableMesh quad_mesh_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<EffectRenderer>> CreateVlineEffectRenderer(
    const Environment& environment) {
  ASSIGN_OR_RETURN(RenderTarget render_target, ReportedOnFailure(RenderTarget::Create(), 407),
                   _ << "Failed to create a vline renderer target!");
  ASSIGN_OR_RETURN(TextureCopier copier, ReportedOnFailure(TextureCopier::Create(), 407),
                   _ << "Failed to create a vline renderer target!");
  ASSIGN_OR_RETURN(std::unique_ptr<VlineRenderer> renderer,
                   ReportedOnFailure(VlineRenderer::Create(), 405),
                   _ << "Failed to create a vline renderer!");
  ASSIGN_OR_RETURN(RenderableMesh quad_mesh,
                   ReportedOnFailure(CreateRenderableMesh(CreateQuadMesh()), 403),
                   _ << "Failed to create a renderable quad mesh!");
  return std::make_unique<VlineEffectRendererImpl>(std::move(render_target), std::move(copier),
                                                   std::move(renderer), std::move(quad_mesh));
}

}  // namespace mediapipe::face_geometry
