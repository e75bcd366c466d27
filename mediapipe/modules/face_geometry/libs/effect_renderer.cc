#include "mediapipe/modules/face_geometry/libs/effect_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "mediapipe/framework/formats/matrix_data.pb.h"
#include "mediapipe/framework/port/ret_check.h"
#include "mediapipe/framework/port/status_macros.h"
#include "mediapipe/gpu/gl_names.h"
#include "mediapipe/gpu/shader_util.h"
#include "mediapipe/modules/face_geometry/libs/beauty_programs.h"
#include "mediapipe/modules/face_geometry/libs/beauty_shader.h"
#include "mediapipe/modules/face_geometry/libs/blended_mesh_region.h"
#include "mediapipe/modules/face_geometry/libs/render_objects.h"
#include "mediapipe/modules/face_geometry/libs/renderer_qos.h"
#include "mediapipe/modules/face_geometry/libs/validation_utils.h"

namespace mediapipe::face_geometry {
namespace {

using Matrix4 = std::array<float, 16>;

constexpr Matrix4 kIdentityMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The variants linked ahead, in the background, from the start: everything off, each effect
// alone and the tools' presets ("natural": smoothing, whitening, lip; "strong": with contrast,
// vibrance and sharpness), for both parts of the source pass (the face box and the rest) and
// the effect mesh pass.
std::vector<uint32_t> StartupVariants() {
  constexpr uint32_t kStrongColor = kColorFilter | kContrast | kVibrance | kSharpness;
  std::vector<uint32_t> variants = {0,
                                    kEffectMeshPass,
                                    kSkinSmoothing,
                                    kSkinWhitening,
                                    kSkinSmoothing | kSkinWhitening,
                                    kSkinWhitening | kStrongColor,
                                    kSkinSmoothing | kSkinWhitening | kStrongColor,
                                    kEffectMeshPass | kStrongColor};
  for (uint32_t step : {kBrightness, kContrast, kSaturation, kVibrance, kExposure, kSharpness,
                        kVignetteDarken, kVignetteLighten}) {
    variants.push_back(kColorFilter | step);
  }
  return variants;
}

// The programs of the beauty renderer and the record of the frame being drawn.
class Renderer {
 public:
  // Links the general programs, so that a GL that cannot build the program fails at creation.
  // Missing uniforms are reported (425, 426, 423) but do not fail.
  static absl::StatusOr<std::unique_ptr<Renderer>> Create() {
    BeautyPrograms::Options options;
    options.use_variants = DriverCachesCompiledShaders();
    ASSIGN_OR_RETURN(std::unique_ptr<BeautyPrograms> programs,
                     BeautyPrograms::Create(StartupVariants(), std::move(options)));
    return std::unique_ptr<Renderer>(new Renderer(std::move(programs)));
  }

  BeautyPrograms& programs() { return *programs_; }

  // The record of the frame being drawn, copied from the renderer's `effect_params_`.
  std::shared_ptr<VKEffect> effect;

 private:
  explicit Renderer(std::unique_ptr<BeautyPrograms> programs) : programs_(std::move(programs)) {}
  std::unique_ptr<BeautyPrograms> programs_;
};

// Uses `program` to draw variant `features`: its uniforms, and its switches if it is general.
void UseBeautyProgram(const BeautyProgram& program, uint32_t features, const VKEffect& effect,
                      int frame_width, int frame_height) {
  const GLuint program_name = program.program.get();
  glUseProgram(program_name);
  if (program.general) SetBeautySwitches(program_name, features);
  SetBeautyUniforms(program_name, features, effect, frame_width, frame_height);
}

absl::StatusOr<Matrix4> ConvertPoseMatrix(const MatrixData& matrix_data) {
  RET_CHECK(matrix_data.rows() == 4 && matrix_data.cols() == 4 &&
            matrix_data.packed_data_size() == 16)
      << "The matrix data must define a 4x4 matrix!";
  Matrix4 matrix;
  for (int i = 0; i < 16; ++i) matrix[i] = matrix_data.packed_data(i);
  if (matrix_data.layout() == MatrixData::ROW_MAJOR) {
    for (int row = 0; row < 4; ++row) {
      for (int col = 0; col < 4; ++col)
        matrix[col * 4 + row] = matrix_data.packed_data(row * 4 + col);
    }
  }
  return matrix;
}

Matrix4 PerspectiveMatrix(const Environment& environment, float aspect_ratio) {
  const PerspectiveCamera& camera = environment.perspective_camera();
  constexpr float kDegreesToRadians = 3.14159265358979323846f / 180.f;
  const float f = 1.0f / std::tan(camera.vertical_fov_degrees() * kDegreesToRadians * 0.5f);
  const float denominator = 1.0f / (camera.near() - camera.far());
  Matrix4 matrix = {};
  matrix[0] = f / aspect_ratio;
  matrix[5] = environment.origin_point_location() == OriginPointLocation::TOP_LEFT_CORNER ? -f : f;
  matrix[10] = (camera.near() + camera.far()) * denominator;
  matrix[11] = -1.0f;
  matrix[14] = 2.0f * camera.far() * camera.near() * denominator;
  return matrix;
}

// The pixels of a `width` x `height` target whose centres lie inside `box` (normalised left,
// top, right, bottom), as the beauty shader's box test sees them. Empty for an empty box, one
// outside the target or one that is not a number.
PixelRect InnerPixelRect(const std::array<float, 4>& box, int width, int height) {
  if (!(box[0] < box[2] && box[1] < box[3])) return {};
  // Pixel i's centre, (i + 1/2) / size, lies inside (low, high) for first <= i < end.
  const auto first = [](float low, int size) {
    return static_cast<int>(std::clamp(std::floor(low * size - 0.5f) + 1.f, 0.f, 1.f * size));
  };
  const auto end = [](float high, int size) {
    return static_cast<int>(std::clamp(std::ceil(high * size - 0.5f), 0.f, 1.f * size));
  };
  const int x0 = first(box[0], width), x1 = end(box[2], width);
  const int y0 = first(box[1], height), y1 = end(box[3], height);
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

class EffectRendererImpl : public EffectRenderer {
 public:
  EffectRendererImpl(const Environment& environment, RenderTarget render_target,
                     std::unique_ptr<Renderer> renderer, RenderableMesh quad_mesh,
                     std::optional<RenderableMesh> effect_mesh, Texture effect_texture,
                     const AlphaFootprint& effect_texture_footprint)
      : environment_(environment),
        render_target_(std::move(render_target)),
        renderer_(std::move(renderer)),
        quad_mesh_(std::move(quad_mesh)),
        effect_mesh_(std::move(effect_mesh)),
        effect_texture_(std::move(effect_texture)),
        effect_texture_footprint_(effect_texture_footprint) {}

  absl::Status RenderEffect(const std::vector<FaceGeometry>& multi_face_geometry, int frame_width,
                            int frame_height, GLenum src_texture_target, GLuint src_texture_name,
                            GLenum dst_texture_target, GLuint dst_texture_name) override {
    ASSIGN_OR_RETURN(const Texture src_texture,
                     ReportedOnFailure(Texture::WrapExternal(src_texture_name, src_texture_target,
                                                             frame_width, frame_height),
                                       415),
                     _ << "Failed to wrap the external source texture");
    ASSIGN_OR_RETURN(const Texture dst_texture,
                     ReportedOnFailure(Texture::WrapExternal(dst_texture_name, dst_texture_target,
                                                             frame_width, frame_height),
                                       416),
                     _ << "Failed to wrap the external destination texture");
    MP_RETURN_IF_ERROR(ReportedOnFailure(render_target_.SetColorbuffer(dst_texture), 419))
        << "Failed to set the destination texture as the colorbuffer!";
    renderer_->effect = effect_params_;
    const VKEffect& effect = *renderer_->effect;
    renderer_->programs().AdoptLinked();

    std::vector<Matrix4> poses(multi_face_geometry.size());
    std::vector<RenderableMesh> meshes(multi_face_geometry.size());
    for (size_t i = 0; i < multi_face_geometry.size(); ++i) {
      const FaceGeometry& face = multi_face_geometry[i];
      ASSIGN_OR_RETURN(poses[i],
                       ReportedOnFailure(ConvertPoseMatrix(face.pose_transform_matrix()), 427),
                       _ << "Failed to extract the face pose transformation matrix!");
      ASSIGN_OR_RETURN(meshes[i], ReportedOnFailure(CreateRenderableMesh(face.mesh()), 400),
                       _ << "Failed to extract a renderable face mesh!");
    }

    MP_RETURN_IF_ERROR(RenderSourcePass(multi_face_geometry, effect, src_texture));
    if (effect.lipEnable && !multi_face_geometry.empty()) {
      const Matrix4 projection = PerspectiveMatrix(
          environment_, static_cast<float>(frame_width) / static_cast<float>(frame_height));
      MP_RETURN_IF_ERROR(
          RenderEffectMeshPass(effect, frame_width, frame_height, projection, poses, meshes));
    }
    glFlush();
    return absl::OkStatus();
  }

 private:
  // The whole frame through the beauty shader, replacing the destination. Smoothing, by far the
  // costliest step, changes only the face box: the box (with a pixel to spare) is drawn with it
  // and the rest of the frame without, each confined by the scissor test. The shader's own box
  // test still decides every pixel, so the result is that of one draw with smoothing. The shader
  // reads the source only at whole-pixel offsets from pixel centres, where nearest sampling reads
  // what linear sampling does, at a fraction of a software rasteriser's cost.
  absl::Status RenderSourcePass(const std::vector<FaceGeometry>& multi_face_geometry,
                                const VKEffect& effect, const Texture& src_texture) {
    if (multi_face_geometry.size() > 1) {
      return RenderSourcePassPerFace(multi_face_geometry, effect, src_texture);
    }
    // Without a face no box is smoothed.
    std::array<float, 4> box = {0, 0, 0, 0};
    if (!multi_face_geometry.empty()) {
      const FaceGeometry& face = multi_face_geometry.back();
      box = {face.top_left_x(), face.top_left_y(), face.bottom_right_x(), face.bottom_right_y()};
    }
    const ScopedNearestSampling nearest(src_texture);
    const uint32_t features = BeautyFeatures(effect, BeautyPass::kSource);
    const int width = src_texture.width();
    const int height = src_texture.height();
    const PixelRect face_pixels =
        (features & kSkinSmoothing)
            ? CoveringPixelRect(box[0] * width, box[1] * height, box[2] * width, box[3] * height,
                                width, height)
            : PixelRect();
    if (face_pixels.empty()) {
      return DrawSource(features & ~kSkinSmoothing, effect, box, src_texture);
    }
    for (const PixelRect& part : PixelRectsAround(face_pixels, width, height)) {
      const ScopedScissor scissor(part);
      MP_RETURN_IF_ERROR(DrawSource(features & ~kSkinSmoothing, effect, box, src_texture));
    }
    const ScopedScissor scissor(face_pixels);
    return DrawSource(features, effect, box, src_texture);
  }

  // The source pass with several faces, each face's box smoothed: the frame is drawn without
  // smoothing, then each box's inner pixels (their centres inside the box, so that the shader's
  // box test passes for all of them) with it and that box. Boxes may overlap: a pixel inside any
  // box comes out smoothed, whichever face drew it last.
  absl::Status RenderSourcePassPerFace(const std::vector<FaceGeometry>& multi_face_geometry,
                                       const VKEffect& effect, const Texture& src_texture) {
    const ScopedNearestSampling nearest(src_texture);
    const uint32_t features = BeautyFeatures(effect, BeautyPass::kSource);
    const std::array<float, 4> no_box = {0, 0, 0, 0};
    MP_RETURN_IF_ERROR(DrawSource(features & ~kSkinSmoothing, effect, no_box, src_texture));
    if (!(features & kSkinSmoothing)) return absl::OkStatus();
    for (const FaceGeometry& face : multi_face_geometry) {
      const std::array<float, 4> box = {face.top_left_x(), face.top_left_y(), face.bottom_right_x(),
                                        face.bottom_right_y()};
      const PixelRect inner = InnerPixelRect(box, src_texture.width(), src_texture.height());
      if (inner.empty()) continue;
      const ScopedScissor scissor(inner);
      MP_RETURN_IF_ERROR(DrawSource(features, effect, box, src_texture));
    }
    return absl::OkStatus();
  }

  // One draw of the source pass variant `features` over the viewport.
  absl::Status DrawSource(uint32_t features, const VKEffect& effect,
                          const std::array<float, 4>& box, const Texture& src_texture) {
    const BeautyProgram& program = renderer_->programs().ForDraw(features);
    const GLuint program_name = program.program.get();
    UseBeautyProgram(program, features, effect, src_texture.width(), src_texture.height());
    if (features & kSkinSmoothing) {
      glUniform2f(glGetUniformLocation(program_name, "faceLeftTop"), box[0], box[1]);
      glUniform2f(glGetUniformLocation(program_name, "faceRightBottom"), box[2], box[3]);
    }
    const MatrixUniforms matrices = {program.projection_mat_location, kIdentityMatrix.data(),
                                     program.model_mat_location, kIdentityMatrix.data()};
    Render(program_name, program.texture_location, &matrices, render_target_, src_texture,
           quad_mesh_, RenderMode::kOverwrite);
    return absl::OkStatus();
  }

  // The effect texture over every face, first face first, blended onto the source pass. Only
  // the pixels where the texture's alpha can reach are drawn (every face's mesh over all of
  // them, so that depth decides there as before); the rest keep the source pass.
  absl::Status RenderEffectMeshPass(const VKEffect& effect, int frame_width, int frame_height,
                                    const Matrix4& projection, const std::vector<Matrix4>& poses,
                                    const std::vector<RenderableMesh>& meshes) {
    PixelRect changed;
    for (size_t i = 0; i < meshes.size(); ++i) {
      changed = BoundingRect(
          changed,
          BlendedMeshPixels(effect_mesh_.has_value() ? *effect_mesh_ : meshes[i], projection,
                            poses[i], effect_texture_footprint_, frame_width, frame_height));
    }
    if (changed.empty()) return absl::OkStatus();
    const ScopedScissor scissor(changed);
    // The source pass replaced every pixel; only depth needs clearing, and only here.
    render_target_.ClearDepth();
    const uint32_t features = BeautyFeatures(effect, BeautyPass::kEffectMesh);
    const BeautyProgram& program = renderer_->programs().ForDraw(features);
    const GLuint program_name = program.program.get();
    UseBeautyProgram(program, features, effect, frame_width, frame_height);
    for (size_t i = 0; i < meshes.size(); ++i) {
      const MatrixUniforms matrices = {program.projection_mat_location, projection.data(),
                                       program.model_mat_location, poses[i].data()};
      Render(program_name, program.texture_location, &matrices, render_target_, effect_texture_,
             effect_mesh_.has_value() ? *effect_mesh_ : meshes[i], RenderMode::kBlended);
    }
    return absl::OkStatus();
  }

  const Environment environment_;
  RenderTarget render_target_;
  std::unique_ptr<Renderer> renderer_;
  const RenderableMesh quad_mesh_;
  const std::optional<RenderableMesh> effect_mesh_;
  const Texture effect_texture_;
  const AlphaFootprint effect_texture_footprint_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<EffectRenderer>> CreateEffectRenderer(
    const Environment& environment, const std::optional<Mesh3d>& effect_mesh_3d,
    ImageFrame&& effect_texture) {
  MP_RETURN_IF_ERROR(ValidateEnvironment(environment)) << "Invalid environment!";
  if (effect_mesh_3d.has_value()) {
    MP_RETURN_IF_ERROR(ValidateMesh3d(*effect_mesh_3d)) << "Invalid effect 3D mesh!";
  }
  ASSIGN_OR_RETURN(RenderTarget render_target, ReportedOnFailure(RenderTarget::Create(), 406),
                   _ << "Failed to create a render target!");
  ASSIGN_OR_RETURN(std::unique_ptr<Renderer> renderer, ReportedOnFailure(Renderer::Create(), 404),
                   _ << "Failed to create a renderer!");
  ASSIGN_OR_RETURN(RenderableMesh quad_mesh,
                   ReportedOnFailure(CreateRenderableMesh(CreateQuadMesh()), 401),
                   _ << "Failed to create a renderable quad mesh!");
  std::optional<RenderableMesh> effect_mesh;
  if (effect_mesh_3d.has_value()) {
    ASSIGN_OR_RETURN(effect_mesh, ReportedOnFailure(CreateRenderableMesh(*effect_mesh_3d), 402),
                     _ << "Failed to create a renderable effect mesh!");
  }
  const ImageFrame texture_frame = std::move(effect_texture);
  ASSIGN_OR_RETURN(Texture texture,
                   ReportedOnFailure(Texture::CreateFromImageFrame(texture_frame), 408),
                   _ << "Failed to create an effect texture!");
  return std::make_unique<EffectRendererImpl>(
      environment, std::move(render_target), std::move(renderer), std::move(quad_mesh),
      std::move(effect_mesh), std::move(texture), FindAlphaFootprint(texture_frame));
}

}  // namespace mediapipe::face_geometry
