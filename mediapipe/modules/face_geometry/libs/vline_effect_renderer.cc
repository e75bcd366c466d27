#include <array>
#include <memory>
#include <string>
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

// A linked program and the location of its "texture" sampler.
struct VlineProgram {
  UniqueProgram program;
  GLint texture_location = -1;
};

absl::StatusOr<VlineProgram> LinkVlineProgram(const std::string& fragment_shader) {
  const GLchar* attributes[] = {"position", "tex_coord"};
  const GLint locations[] = {kPositionAttribute, kTexCoordAttribute};
  GLuint program_handle = 0;
  GlhCreateProgram(kVlineVertexShader, fragment_shader.c_str(), 2, attributes, locations,
                   &program_handle);
  RENDERER_RET_CHECK(program_handle, 422) << "Problem initializing the texture vprogram!";
  const GLint texture_location = glGetUniformLocation(program_handle, "texture");
  return VlineProgram{UniqueProgram(program_handle), texture_location};
}

constexpr uint32_t kAllPoints = (1u << kVlinePointCount) - 1;

// The V-line programs: the warp's variants, linked when first drawn (the one with every point at
// once), and the copy that draws the frame where GL cannot copy it.
class VlineRenderer {
 public:
  // Reports 422 when a program cannot be built and 424 (without failing) when the warp has no
  // "texture" uniform. Without `use_variants` the warp with every point draws every region: a
  // point that cannot reach a region moves none of its pixels, so the output is the same, and no
  // new program is compiled after the first frame.
  static absl::StatusOr<std::unique_ptr<VlineRenderer>> Create(bool use_variants) {
    auto renderer = std::unique_ptr<VlineRenderer>(new VlineRenderer(use_variants));
    ASSIGN_OR_RETURN(const VlineProgram* warp, renderer->Warp(kAllPoints));
    ReportMissingUniforms(warp->program.get(), kVlineRequiredUniforms);
    ASSIGN_OR_RETURN(renderer->copy_, LinkVlineProgram(kVlineCopyFragmentShader));
    return renderer;
  }

  // The warp with the steps of `points` (bit i for point i).
  absl::StatusOr<const VlineProgram*> Warp(uint32_t points) {
    if (!use_variants_) points = kAllPoints;
    VlineProgram& warp = warps_[points & kAllPoints];
    if (!warp.program) {
      ASSIGN_OR_RETURN(warp, LinkVlineProgram(VlineFragmentShader(points)));
    }
    return &warp;
  }

  const VlineProgram& copy() const { return copy_; }

  // The record of the frame being drawn, copied from the renderer's `effect_params_`.
  std::shared_ptr<VKEffect> effect;

 private:
  explicit VlineRenderer(bool use_variants) : use_variants_(use_variants) {}

  const bool use_variants_;
  std::array<VlineProgram, kAllPoints + 1> warps_;
  VlineProgram copy_;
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

    // One face is warped per call (the effect node calls once per face); given several, the last.
    const FaceGeometry* face = multi_face_geometry.empty() ? nullptr : &multi_face_geometry.back();
    const VlineWarp warp =
        ComputeVlineWarp(face, frame_width, frame_height, renderer_->effect->vlineLevel);
    // The copy replaces every pixel, so the target needs no clearing.
    CopySource(src_texture, dst_texture);
    for (const VlineRegion& region : VlineRegions(warp, frame_width, frame_height)) {
      ASSIGN_OR_RETURN(const VlineProgram* program, renderer_->Warp(region.points));
      const ScopedScissor scissor(region.pixels);
      glUseProgram(program->program.get());
      SetVlineUniforms(program->program.get(), warp);
      Render(program->program.get(), program->texture_location, /*matrices=*/nullptr,
             render_target_, src_texture, quad_mesh_, RenderMode::kOverwrite);
    }
    glFlush();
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
    Render(renderer_->copy().program.get(), renderer_->copy().texture_location,
           /*matrices=*/nullptr, render_target_, src_texture, quad_mesh_, RenderMode::kOverwrite);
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
                   ReportedOnFailure(VlineRenderer::Create(DriverCachesCompiledShaders()), 405),
                   _ << "Failed to create a vline renderer!");
  ASSIGN_OR_RETURN(RenderableMesh quad_mesh,
                   ReportedOnFailure(CreateRenderableMesh(CreateQuadMesh()), 403),
                   _ << "Failed to create a renderable quad mesh!");
  return std::make_unique<VlineEffectRendererImpl>(std::move(render_target), std::move(copier),
                                                   std::move(renderer), std::move(quad_mesh));
}

}  // namespace mediapipe::face_geometry
